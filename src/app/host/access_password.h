#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "app/host/host_shared.h"
#include "app/identity/device_identity.h"
#include "core/crypto/secret.h"

namespace vantoria_app::host {

// Lower-case letters without i, l, o; upper-case without I, O; digits 2 to 9.
inline constexpr std::string_view kSessionPasswordAlphabet =
    "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr size_t kSessionPasswordLength = 10;

// The password of the next session: the fixed (unattended) password, of which only its key is
// known, or a fresh session password with its derived key (wiped when dropped).
struct AccessPassword {
  struct Fixed {
    SharedUnattendedKey key;  // never null
  };
  struct Session {
    std::string text;
    vantoria_core::crypto::SecretKey key;
  };
  std::variant<Fixed, Session> value;

  // The 32 bytes the handshake takes.
  std::span<const uint8_t, 32> key() const;
  // The session password's text; null for the fixed password.
  const std::string* session_text() const;
};

// Ten characters of the alphabet, one random byte per draw; bytes of 220 and above are drawn
// again so that every character is equally likely.
std::string generate_session_password();
// The same rule over a caller's byte source (tests feed chosen bytes).
template <typename NextByte>
std::string session_password_from(NextByte&& next_byte) {
  std::string text;
  text.reserve(kSessionPasswordLength);
  while (text.size() < kSessionPasswordLength) {
    const uint8_t byte = next_byte();
    if (byte >= 220) continue;
    text.push_back(kSessionPasswordAlphabet[byte % kSessionPasswordAlphabet.size()]);
  }
  return text;
}

// The fixed key when one is set at this moment; otherwise a new session password whose key is
// derived on the blocking pool.
asio::awaitable<AccessPassword> prepare_session_password(const HostShared& shared,
                                                         const identity::DeviceIdentity& identity);

// The ID and the password between two lines of "=", one write per line.
void console_banner(const identity::DeviceIdentity& identity, const AccessPassword& password,
                    bool remote_control_enabled, std::FILE* out = stdout);

}  // namespace vantoria_app::host
