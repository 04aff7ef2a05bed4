#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/crypto/crypto.h"
#include "core/error/result.h"
#include "core/id/device_id.h"
#include "core/session/channel.h"
#include "core/session/transport.h"

namespace vantoria_core::session {

// The technician speaks and confirms first; the host answers and checks.
enum class HandshakeRole : uint8_t { Host, Technician };

inline constexpr uint16_t kHandshakeVersion = 1;
// Mixed into each side's confirmation; both ends of every build use this pair.
inline constexpr std::string_view kHostRoleWord = "host";
inline constexpr std::string_view kTechnicianRoleWord = "technician";

// Wire form, one unsealed frame each: tag 0 Hello {version varint, public key, nonce},
// tag 1 Confirm {mac}, tag 2 Reject.
struct HandshakeHello {
  uint16_t version = kHandshakeVersion;
  crypto::PublicKey public_key{};
  crypto::Nonce nonce{};
  bool operator==(const HandshakeHello&) const = default;
};
struct HandshakeConfirm {
  crypto::Mac mac{};
  bool operator==(const HandshakeConfirm&) const = default;
};
struct HandshakeReject {
  bool operator==(const HandshakeReject&) const = default;
};
using HandshakeMessage = std::variant<HandshakeHello, HandshakeConfirm, HandshakeReject>;

Bytes encode_handshake_message(const HandshakeMessage& message);
// Malformed for empty input, a bad varint, a tag above 2, a short field or leftover bytes.
Result<HandshakeMessage> decode_handshake_message(ByteView bytes);

asio::awaitable<Status> handshake_send(FrameTransport& transport, const HandshakeMessage& message);
asio::awaitable<Result<HandshakeMessage>> handshake_recv(FrameTransport& transport);

// The password side of the handshake: the text the technician typed (its key is derived here,
// on the blocking pool, from the text and the device ID), or a ready key the caller keeps and
// wipes itself (the host's current access password).
struct HandshakePassword {
  struct Typed {
    std::string text;
  };
  struct Key {
    std::span<const uint8_t, 32> key;  // borrowed for the length of the handshake
  };
  std::variant<Typed, Key> value;
};

// Runs the handshake over `transport` and returns it inside the sealed channel. On failure the
// transport is dropped. `device_id` is used only to derive the key of a typed password.
// Cancelling the wait (abandonment) wipes every secret held so far, like the other outcomes.
asio::awaitable<Result<SecureChannel>> session_handshake(std::unique_ptr<FrameTransport> transport,
                                                          HandshakeRole role,
                                                          HandshakePassword password,
                                                          id::DeviceId device_id);

}  // namespace vantoria_core::session
