#pragma once

#include <string_view>

#include "core/bytes.h"

// Fixed labels that enter hashes, key derivations and signatures as bare bytes, placed first.
// Changing one changes every stored password key, device ID or relay signature made with it.
namespace vantoria_core::crypto {

inline constexpr std::string_view kPasswordSaltLabel = "vantoria/passwd-salt/v1";
inline constexpr std::string_view kSessionKeysLabel = "vantoria/session-key-hkdf/v1";
inline constexpr std::string_view kRegistrationLabel = "vantoria/registration/v1";
inline constexpr std::string_view kDeviceIdLabel = "vantoria/device-number/v1";
inline constexpr std::string_view kServerIdentityLabel = "vantoria/server-identity/v1";

static_assert(kPasswordSaltLabel.size() == 23);
static_assert(kSessionKeysLabel.size() == 28);
static_assert(kRegistrationLabel.size() == 24);
static_assert(kDeviceIdLabel.size() == 25);
static_assert(kServerIdentityLabel.size() == 27);

inline ByteView label_bytes(std::string_view label) {
  return ByteView(reinterpret_cast<const uint8_t*>(label.data()), label.size());
}

}  // namespace vantoria_core::crypto
