#include "core/crypto/primitives.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace vantoria_core::crypto {
namespace {

// libsodium declares its pointers non-null even where the length is zero.
const uint8_t* nonnull(ByteView bytes) {
  static const uint8_t kNothing = 0;
  return bytes.empty() ? &kNothing : bytes.data();
}
uint8_t* nonnull(std::span<uint8_t> bytes) {
  static uint8_t nothing = 0;  // never written: the length is zero
  return bytes.empty() ? &nothing : bytes.data();
}

}  // namespace

void sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::fputs("libsodium não pôde ser iniciada\n", stderr);
    std::abort();
  }
}

void random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return;  // an empty span may have no storage, and libsodium takes no null pointer
  sodium_ready();
  randombytes_buf(out.data(), out.size());
}

Digest sha256(ByteView data) {
  sodium_ready();
  Digest digest;
  crypto_hash_sha256(digest.data(), data.data(), data.size());
  return digest;
}

Sha256::Sha256() {
  sodium_ready();
  crypto_hash_sha256_init(&state_);
}

void Sha256::update(ByteView data) { crypto_hash_sha256_update(&state_, nonnull(data), data.size()); }

Digest Sha256::finish() {
  Digest out{};
  crypto_hash_sha256_final(&state_, out.data());
  return out;
}

HmacSha256::HmacSha256(ByteView key) {
  sodium_ready();
  crypto_auth_hmacsha256_init(&state_, nonnull(key), key.size());
}

HmacSha256::~HmacSha256() { sodium_memzero(&state_, sizeof state_); }

void HmacSha256::update(ByteView data) {
  crypto_auth_hmacsha256_update(&state_, data.data(), data.size());
}

Digest HmacSha256::finish() {
  Digest mac;
  crypto_auth_hmacsha256_final(&state_, mac.data());
  return mac;
}

Digest hmac_sha256_of(ByteView key, ByteView data) {
  HmacSha256 hmac(key);
  hmac.update(data);
  return hmac.finish();
}

SecretKey hkdf_extract(ByteView salt, ByteView input_key_material) {
  HmacSha256 hmac(salt);
  hmac.update(input_key_material);
  Digest prk = hmac.finish();
  SecretKey result(prk);
  sodium_memzero(prk.data(), prk.size());
  return result;
}

void hkdf_expand(const SecretKey& prk, ByteView info, std::span<uint8_t> out) {
  assert(out.size() <= 255 * 32);
  Digest block{};
  std::size_t block_len = 0;
  std::size_t written = 0;
  for (uint8_t counter = 1; written < out.size(); ++counter) {
    HmacSha256 hmac(prk.view());
    hmac.update(ByteView(block.data(), block_len));
    hmac.update(info);
    hmac.update(ByteView(&counter, 1));
    block = hmac.finish();
    block_len = block.size();
    std::size_t take = std::min(block.size(), out.size() - written);
    std::copy_n(block.begin(), take, out.begin() + written);
    written += take;
  }
  sodium_memzero(block.data(), block.size());
}

bool aead_encrypt_in_place(std::span<const uint8_t, 32> key, const AeadNonce& nonce,
                           std::span<uint8_t> text, AeadTag& tag) {
  if (text.size() >= kAeadMessageLimit) return false;
  sodium_ready();
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(nonnull(text), tag.data(), nullptr, nonnull(text),
                                                     text.size(), nullptr, 0, nullptr,
                                                     nonce.data(), key.data());
  return true;
}

bool aead_decrypt_in_place(std::span<const uint8_t, 32> key, const AeadNonce& nonce,
                           std::span<uint8_t> text, const AeadTag& tag) {
  if (text.size() >= kAeadMessageLimit) return false;
  sodium_ready();
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(nonnull(text), nullptr, nonnull(text),
                                                            text.size(), tag.data(), nullptr, 0,
                                                            nonce.data(), key.data()) == 0;
}

SecretKey argon2id(ByteView password, std::span<const uint8_t, 16> salt) {
  static_assert(crypto_pwhash_SALTBYTES == 16);
  sodium_ready();
  SecretKey key;
  int rc = crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(nonnull(password)),
                         password.size(), salt.data(), 2, 19456 * 1024,
                         crypto_pwhash_ALG_ARGON2ID13);
  if (rc != 0) {
    // Fixed parameters within the algorithm's bounds: a failure is a broken invariant.
    std::fputs("parâmetros Argon2 padrão são válidos\n", stderr);
    std::abort();
  }
  return key;
}

SecretKey x25519(std::span<const uint8_t, 32> scalar, std::span<const uint8_t, 32> u) {
  sodium_ready();
  SecretKey out;
  // libsodium refuses small-order points with -1; the output then stays all zero, which is what
  // X25519 gives for them.
  if (crypto_scalarmult_curve25519(out.data(), scalar.data(), u.data()) != 0) out.wipe();
  return out;
}

PublicKey x25519_base(std::span<const uint8_t, 32> scalar) {
  sodium_ready();
  PublicKey public_key;
  crypto_scalarmult_curve25519_base(public_key.data(), scalar.data());
  return public_key;
}

bool ed25519_verify(const PublicKey& public_key, ByteView message, const Signature& signature) {
  sodium_ready();
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                             public_key.data()) == 0;
}

}  // namespace vantoria_core::crypto
