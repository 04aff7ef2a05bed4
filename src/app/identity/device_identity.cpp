#include "app/identity/device_identity.h"

#include "app/identity/identity_log.h"

namespace vantoria_app::identity {

using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::with_context;
namespace crypto = vantoria_core::crypto;
namespace id = vantoria_core::id;

id::DeviceId DeviceIdentity::device_id() const { return id::device_id_from_public_key(public_key()); }

DeviceIdentity generate_device_key() { return DeviceIdentity(crypto::SigningKey::generate()); }

AppResult<DeviceIdentity> load_or_create_device_key(vantoria_platform::vault::SecretStore& store) {
  auto stored = with_context(store.get(kDeviceKeyEntry), "lendo a chave do dispositivo no cofre");
  if (!stored) return std::move(stored).error();
  if (stored->has_value()) {
    const auto& seed = **stored;
    if (seed.size() != crypto::SecretKey::size()) {
      return ChainError::message("chave do dispositivo no cofre tem tamanho inválido");
    }
    return DeviceIdentity(crypto::SigningKey::from_seed(std::span<const uint8_t, 32>(seed.data(), 32)));
  }

  DeviceIdentity fresh = generate_device_key();
  const crypto::SecretKey seed = fresh.signing_key().seed();
  auto saved = with_context(store.set(kDeviceKeyEntry, seed.view()), "guardando a chave do dispositivo no cofre");
  if (!saved) return std::move(saved).error();
  log_identity_created(fresh.device_id());
  return fresh;
}

}  // namespace vantoria_app::identity
