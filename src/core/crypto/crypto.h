#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/bytes.h"
#include "core/crypto/primitives.h"
#include "core/crypto/secret.h"
#include "core/error/result.h"
#include "core/id/device_id.h"

// The protocol's own compositions of the standard algorithms: what goes into them, in which
// order, and what comes out.
namespace vantoria_core::crypto {

using Nonce = std::array<uint8_t, 32>;
using Mac = Digest;
// Host public key, host nonce, technician public key, technician nonce.
using Transcript = std::array<uint8_t, 128>;

// An ephemeral X25519 key pair: the secret exactly as drawn (clamped only inside each use).
struct X25519KeyPair {
  SecretKey secret;
  PublicKey public_key{};

  static X25519KeyPair from_secret(std::span<const uint8_t, 32> secret);
};

X25519KeyPair x25519_keypair();

// Consumes the key pair (its secret is wiped on both outcomes). An all-zero shared secret (the
// peer sent a small-order point) gives Crypto.
Result<SecretKey> x25519_agree(X25519KeyPair pair, const PublicKey& peer_public_key);

// Argon2id of the password with a salt bound to the device ID. About 45 ms and 19 MiB: keep it
// off the async threads.
SecretKey derive_password_key(ByteView password, id::DeviceId device_id);

// Three 32-byte keys: host-to-technician, technician-to-host, confirmation. Wiped when dropped.
class SessionKeys {
 public:
  std::span<const uint8_t, 32> host_to_technician() const { return bytes_.view().subspan<0, 32>(); }
  std::span<const uint8_t, 32> technician_to_host() const { return bytes_.view().subspan<32, 32>(); }
  std::span<const uint8_t, 32> confirmation() const { return bytes_.view().subspan<64, 32>(); }
  std::span<const uint8_t, 96> view() const { return bytes_.view(); }
  std::span<uint8_t, 96> span() { return bytes_.span(); }
  void wipe() { bytes_.wipe(); }

 private:
  Secret<96> bytes_;
};

SessionKeys derive_session_keys(const SecretKey& shared_secret, std::span<const uint8_t, 32> password_key,
                                const Transcript& transcript);

// HMAC-SHA256 under the key over the word followed directly by the transcript.
Mac hmac_sha256(std::span<const uint8_t, 32> key, ByteView word, const Transcript& transcript);

// Constant-time equality of two 32-byte values.
bool ct_eq32(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b);

// An Ed25519 signing key (RFC 8032) made from a 32-byte seed; the device identity holds one.
class SigningKey {
 public:
  static SigningKey generate();
  static SigningKey from_seed(std::span<const uint8_t, 32> seed);

  SecretKey seed() const;
  const PublicKey& public_key() const { return public_key_; }
  Signature sign(ByteView message) const;

 private:
  SigningKey() = default;
  Secret<64> expanded_;  // libsodium's form: seed followed by the public key
  PublicKey public_key_{};
};

// The proof of ownership sent in the relay registration: Ed25519 over the registration label,
// the server's nonce and the device ID (u32 little-endian) derived from the key.
Signature sign_registration(const SigningKey& identity, const Nonce& server_nonce);
// The 60-byte message that sign_registration signs (the relay checks the same bytes).
Bytes registration_message(const Nonce& server_nonce, id::DeviceId device_id);

}  // namespace vantoria_core::crypto
