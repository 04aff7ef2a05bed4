#include "core/crypto/crypto.h"

#include "core/crypto/labels.h"

namespace vantoria_core::crypto {
namespace {

void put_u32_le(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

X25519KeyPair X25519KeyPair::from_secret(std::span<const uint8_t, 32> secret) {
  X25519KeyPair pair;
  pair.secret = SecretKey(secret);
  pair.public_key = x25519_base(pair.secret.view());
  return pair;
}

X25519KeyPair x25519_keypair() {
  X25519KeyPair pair;
  random_bytes(pair.secret.span());
  pair.public_key = x25519_base(pair.secret.view());
  return pair;
}

Result<SecretKey> x25519_agree(X25519KeyPair pair, const PublicKey& peer_public_key) {
  SecretKey shared = x25519(pair.secret.view(), peer_public_key);
  pair.secret.wipe();
  static constexpr std::array<uint8_t, 32> kZero{};
  if (ct_eq32(shared.view(), kZero)) return CoreError::crypto();  // `shared` wipes itself
  return shared;
}

SecretKey derive_password_key(ByteView password, id::DeviceId device_id) {
  const auto label = label_bytes(kPasswordSaltLabel);
  std::array<uint8_t, kPasswordSaltLabel.size() + 4> salt_input;
  std::copy(label.begin(), label.end(), salt_input.begin());
  put_u32_le(salt_input.data() + label.size(), device_id.value);
  const Digest digest = sha256(salt_input);
  return argon2id(password, std::span<const uint8_t, 16>(digest.data(), 16));
}

SessionKeys derive_session_keys(const SecretKey& shared_secret, std::span<const uint8_t, 32> password_key,
                                const Transcript& transcript) {
  Secret<64> input_key_material;
  std::copy(shared_secret.view().begin(), shared_secret.view().end(), input_key_material.data());
  std::copy(password_key.begin(), password_key.end(), input_key_material.data() + 32);
  // The 128-byte salt is longer than a SHA-256 block; HMAC hashes it into the key by itself.
  const SecretKey prk = hkdf_extract(transcript, input_key_material.view());
  SessionKeys keys;
  hkdf_expand(prk, label_bytes(kSessionKeysLabel), keys.span());
  return keys;
}

Mac hmac_sha256(std::span<const uint8_t, 32> key, ByteView word, const Transcript& transcript) {
  HmacSha256 hmac(key);
  hmac.update(word);
  hmac.update(transcript);
  return hmac.finish();
}

bool ct_eq32(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b) {
  sodium_ready();
  return sodium_memcmp(a.data(), b.data(), 32) == 0;
}

SigningKey SigningKey::generate() {
  Secret<32> seed;
  random_bytes(seed.span());
  return from_seed(seed.view());
}

SigningKey SigningKey::from_seed(std::span<const uint8_t, 32> seed) {
  sodium_ready();
  SigningKey key;
  crypto_sign_ed25519_seed_keypair(key.public_key_.data(), key.expanded_.data(), seed.data());
  return key;
}

SecretKey SigningKey::seed() const {
  return SecretKey(expanded_.view().subspan<0, 32>());
}

Signature SigningKey::sign(ByteView message) const {
  Signature signature;
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(),
                               expanded_.data());
  return signature;
}

Bytes registration_message(const Nonce& server_nonce, id::DeviceId device_id) {
  const auto label = label_bytes(kRegistrationLabel);
  Bytes message(label.size() + server_nonce.size() + 4);
  std::copy(label.begin(), label.end(), message.begin());
  std::copy(server_nonce.begin(), server_nonce.end(), message.begin() + label.size());
  put_u32_le(message.data() + label.size() + server_nonce.size(), device_id.value);
  return message;
}

Signature sign_registration(const SigningKey& identity, const Nonce& server_nonce) {
  const id::DeviceId device_id = id::device_id_from_public_key(identity.public_key());
  return identity.sign(registration_message(server_nonce, device_id));
}

}  // namespace vantoria_core::crypto
