#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/bytes.h"
#include "core/crypto/secret.h"

// Thin, checked wrappers over libsodium: the standard algorithms exactly as published. The
// compositions that the protocol defines on top of them are in crypto.h.
namespace vantoria_core::crypto {

using Digest = std::array<uint8_t, 32>;
using PublicKey = std::array<uint8_t, 32>;
using Signature = std::array<uint8_t, 64>;
using AeadNonce = std::array<uint8_t, 12>;
using AeadTag = std::array<uint8_t, 16>;

// ChaCha20-Poly1305 (RFC 8439) takes at most 2^38 - 64 bytes per message; libsodium aborts the
// process beyond its own limit, so every caller is checked against this first.
inline constexpr uint64_t kAeadMessageLimit = (uint64_t{1} << 38) - 64;

// Initialises libsodium once; every function here calls it, so callers need not.
void sodium_ready();

void random_bytes(std::span<uint8_t> out);

Digest sha256(ByteView data);

// SHA-256 fed piece by piece (a file as it is read or written).
class Sha256 {
 public:
  Sha256();
  void update(ByteView data);
  // Ends the computation; the object may not be updated afterwards.
  Digest finish();

 private:
  crypto_hash_sha256_state state_;
};

// HMAC-SHA256 (RFC 2104) with a key of any length; the state is wiped when dropped.
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;
  ~HmacSha256();

  void update(ByteView data);
  // Ends the computation; the object may not be updated afterwards.
  Digest finish();

 private:
  crypto_auth_hmacsha256_state state_;
};

Digest hmac_sha256_of(ByteView key, ByteView data);

// HKDF-SHA256 (RFC 5869). `out` may be at most 255 * 32 bytes long.
SecretKey hkdf_extract(ByteView salt, ByteView input_key_material);
void hkdf_expand(const SecretKey& prk, ByteView info, std::span<uint8_t> out);

// ChaCha20-Poly1305 (RFC 8439) with no associated data, in place. Both return false, without
// touching libsodium, for a text of kAeadMessageLimit bytes or more; decryption also returns false
// when the tag does not verify (the text is then left as it was).
bool aead_encrypt_in_place(std::span<const uint8_t, 32> key, const AeadNonce& nonce,
                           std::span<uint8_t> text, AeadTag& tag);
bool aead_decrypt_in_place(std::span<const uint8_t, 32> key, const AeadNonce& nonce,
                           std::span<uint8_t> text, const AeadTag& tag);

// Argon2id v0x13, 2 passes, 19456 KiB, one lane, 32-byte tag.
SecretKey argon2id(ByteView password, std::span<const uint8_t, 16> salt);

// X25519 (RFC 7748) of a scalar (clamped on a working copy) and a u-coordinate. A small-order
// input gives the all-zero result; callers that must refuse it check for it.
SecretKey x25519(std::span<const uint8_t, 32> scalar, std::span<const uint8_t, 32> u);
PublicKey x25519_base(std::span<const uint8_t, 32> scalar);

bool ed25519_verify(const PublicKey& public_key, ByteView message, const Signature& signature);

}  // namespace vantoria_core::crypto
