#pragma once

#include <memory>

#include "core/crypto/crypto.h"
#include "core/error/chain.h"
#include "core/id/device_id.h"
#include "platform/vault/secret_store.h"

namespace vantoria_app::identity {

// Vault entry of the device's 32-byte Ed25519 seed.
inline constexpr const char* kDeviceKeyEntry = "device-key";

// The device's Ed25519 key pair; the seed is wiped when the identity is dropped.
class DeviceIdentity {
 public:
  explicit DeviceIdentity(vantoria_core::crypto::SigningKey key) : key_(std::move(key)) {}

  const vantoria_core::crypto::SigningKey& signing_key() const { return key_; }
  const vantoria_core::crypto::PublicKey& public_key() const { return key_.public_key(); }
  vantoria_core::id::DeviceId device_id() const;

 private:
  vantoria_core::crypto::SigningKey key_;
};

// Start-up shares one read-only identity between the host task and its sessions.
using SharedDeviceIdentity = std::shared_ptr<const DeviceIdentity>;

// A new identity from 32 random bytes.
DeviceIdentity generate_device_key();

// The identity stored under "device-key", or a new one stored there when the entry is absent
// (logged once, with its ID). A stored seed of the wrong length is an error and is left alone.
vantoria_core::AppResult<DeviceIdentity> load_or_create_device_key(vantoria_platform::vault::SecretStore& store);

}  // namespace vantoria_app::identity
