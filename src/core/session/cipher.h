#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.h"
#include "core/crypto/secret.h"
#include "core/error/result.h"

namespace vantoria_core::session {

// One direction of a sealed channel. On the sending side `counter` is what the next frame
// carries; on the receiving side it is the lowest counter still accepted. The key is wiped when
// the cipher is dropped.
struct SessionCipher {
  crypto::SecretKey key;
  uint64_t counter = 0;

  SessionCipher() = default;
  explicit SessionCipher(std::span<const uint8_t, 32> key_bytes, uint64_t start = 0)
      : key(key_bytes), counter(start) {}
};

// A sealed frame is the 8-byte little-endian counter, the ciphertext and the 16-byte tag.
inline constexpr size_t kSealedCounterSize = 8;
inline constexpr size_t kSealedTagSize = 16;
inline constexpr size_t kSealedOverhead = kSealedCounterSize + kSealedTagSize;

// Crypto when the counter is exhausted (the cipher is then unchanged) or the text is beyond the
// cipher's limit (the counter value is used up either way).
Result<Bytes> seal_message(SessionCipher& cipher, ByteView plaintext);
// The same where the text lies, with no copy: `frame` holds kSealedCounterSize bytes of room and
// then the plaintext; the counter goes into the room, the text is encrypted in place and the tag
// appended. Malformed when `frame` is shorter than the room.
Status seal_in_place(SessionCipher& cipher, Bytes& frame);

// Malformed for a frame shorter than 24 bytes; Crypto for an old or replayed counter, a tag that
// does not verify, or the last possible counter. The cipher changes only when a frame is taken.
Result<Bytes> open_message(SessionCipher& cipher, ByteView frame);

}  // namespace vantoria_core::session
