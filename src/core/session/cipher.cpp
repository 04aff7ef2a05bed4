#include "core/session/cipher.h"

#include <limits>

#include "core/crypto/primitives.h"

namespace vantoria_core::session {
namespace {

constexpr uint64_t kLastCounter = std::numeric_limits<uint64_t>::max();

crypto::AeadNonce nonce_for(uint64_t counter) {
  crypto::AeadNonce nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
  return nonce;
}

}  // namespace

Status seal_in_place(SessionCipher& cipher, Bytes& frame) {
  if (frame.size() < kSealedCounterSize) return CoreError::malformed();
  if (cipher.counter == kLastCounter) return CoreError::crypto();
  const uint64_t counter = cipher.counter++;
  const size_t text_size = frame.size() - kSealedCounterSize;
  // Checked before anything is allocated: libsodium would abort the process on such a length.
  if (text_size >= crypto::kAeadMessageLimit) return CoreError::crypto();

  for (size_t i = 0; i < kSealedCounterSize; ++i) frame[i] = static_cast<uint8_t>(counter >> (8 * i));
  std::span<uint8_t> text(frame.data() + kSealedCounterSize, text_size);
  crypto::AeadTag tag;
  if (!crypto::aead_encrypt_in_place(cipher.key.view(), nonce_for(counter), text, tag)) {
    return CoreError::crypto();
  }
  frame.insert(frame.end(), tag.begin(), tag.end());
  return {};
}

Result<Bytes> seal_message(SessionCipher& cipher, ByteView plaintext) {
  if (cipher.counter == kLastCounter) return CoreError::crypto();
  if (plaintext.size() >= crypto::kAeadMessageLimit) {
    ++cipher.counter;  // used up, as by any failed seal
    return CoreError::crypto();
  }
  Bytes frame;
  frame.reserve(kSealedOverhead + plaintext.size());
  frame.resize(kSealedCounterSize);
  frame.insert(frame.end(), plaintext.begin(), plaintext.end());
  Status sealed = seal_in_place(cipher, frame);
  if (!sealed.ok()) return std::move(sealed).error();
  return frame;
}

Result<Bytes> open_message(SessionCipher& cipher, ByteView frame) {
  if (frame.size() < kSealedOverhead) return CoreError::malformed();
  uint64_t counter = 0;
  for (size_t i = 0; i < kSealedCounterSize; ++i) counter |= uint64_t{frame[i]} << (8 * i);
  if (counter < cipher.counter) return CoreError::crypto();  // old or replayed: not decrypted

  const ByteView ciphertext = frame.subspan(kSealedCounterSize, frame.size() - kSealedOverhead);
  crypto::AeadTag tag;
  std::copy(frame.end() - kSealedTagSize, frame.end(), tag.begin());
  Bytes plaintext(ciphertext.begin(), ciphertext.end());
  if (!crypto::aead_decrypt_in_place(cipher.key.view(), nonce_for(counter), plaintext, tag)) {
    return CoreError::crypto();
  }
  if (counter == kLastCounter) return CoreError::crypto();  // no successor to move to
  cipher.counter = counter + 1;
  return plaintext;
}

}  // namespace vantoria_core::session
