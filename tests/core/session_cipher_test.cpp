#include <gtest/gtest.h>

#include <limits>

#include "core/crypto/primitives.h"
#include "core/session/cipher.h"
#include "core/session_testing.h"

using vantoria_core::Bytes;
using vantoria_core::ByteView;
using vantoria_core::CoreError;
using vantoria_core::session::open_message;
using vantoria_core::session::seal_message;
using vantoria_core::session::SessionCipher;
using vantoria_test::bytes_of;
using vantoria_test::from_hex;
using vantoria_test::to_hex;

namespace {

constexpr uint64_t kLast = std::numeric_limits<uint64_t>::max();

std::array<uint8_t, 32> test_key() {
  std::array<uint8_t, 32> key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x80 + i);
  return key;
}

Bytes seal(SessionCipher& cipher, std::string_view text) {
  auto frame = seal_message(cipher, bytes_of(text));
  EXPECT_TRUE(frame.ok());
  return frame.ok() ? *frame : Bytes{};
}

// Independent answer: RFC 8439 ChaCha20-Poly1305 with nonce 00000000 || 5 (u64 LE), no
// associated data, over "abc".
TEST(SessionCipher, KnownAnswerFrame) {
  SessionCipher sender(test_key(), 5);
  const Bytes frame = seal(sender, "abc");
  EXPECT_EQ(to_hex(frame), "0500000000000000" "528eb0" "708f891e5f8fdb64e67d6ae21dd22c78");
  EXPECT_EQ(sender.counter, 6u);

  SessionCipher receiver(test_key());
  auto plain = open_message(receiver, frame);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(to_hex(*plain), to_hex(bytes_of("abc")));
  EXPECT_EQ(receiver.counter, 6u);
}

TEST(SessionCipher, FrameOpensOnceOnly) {
  SessionCipher sender(test_key()), receiver(test_key());
  const Bytes frame = seal(sender, "abc");
  ASSERT_EQ(frame.size(), 27u);
  EXPECT_EQ(to_hex(ByteView(frame).first(8)), "0000000000000000");

  auto plain = open_message(receiver, frame);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(std::string(plain->begin(), plain->end()), "abc");
  EXPECT_EQ(receiver.counter, 1u);

  auto replay = open_message(receiver, frame);
  ASSERT_FALSE(replay.ok());
  EXPECT_EQ(replay.error(), CoreError::crypto());
  EXPECT_EQ(receiver.counter, 1u);
}

TEST(SessionCipher, CountersMaySkipButNeverGoBack) {
  SessionCipher sender(test_key()), receiver(test_key());
  const Bytes f0 = seal(sender, "zero"), f1 = seal(sender, "one"), f2 = seal(sender, "two");
  EXPECT_TRUE(open_message(receiver, f0).ok());
  EXPECT_TRUE(open_message(receiver, f2).ok());
  EXPECT_EQ(receiver.counter, 3u);
  auto late = open_message(receiver, f1);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), CoreError::crypto());
  EXPECT_EQ(receiver.counter, 3u);
}

TEST(SessionCipher, ShortAndEmptyFrames) {
  SessionCipher sender(test_key()), receiver(test_key());
  auto short_frame = open_message(receiver, Bytes(23, 0));
  ASSERT_FALSE(short_frame.ok());
  EXPECT_EQ(short_frame.error(), CoreError::malformed());

  const Bytes empty = seal(sender, "");
  ASSERT_EQ(empty.size(), 24u);
  auto plain = open_message(receiver, empty);
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->empty());
}

TEST(SessionCipher, EveryFlippedOrCutFrameIsRefused) {
  SessionCipher sender(test_key());
  const Bytes frame = seal(sender, "abc");
  for (size_t bit = 0; bit < frame.size() * 8; ++bit) {
    Bytes changed = frame;
    changed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    SessionCipher receiver(test_key());
    auto opened = open_message(receiver, changed);
    ASSERT_FALSE(opened.ok()) << "bit " << bit;
    EXPECT_EQ(opened.error(), CoreError::crypto()) << "bit " << bit;
    EXPECT_EQ(receiver.counter, 0u);
  }
  for (size_t cut = 1; cut <= 3; ++cut) {
    SessionCipher receiver(test_key());
    auto opened = open_message(receiver, ByteView(frame).first(frame.size() - cut));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), CoreError::crypto());
  }
}

TEST(SessionCipher, ExhaustedSendCounter) {
  SessionCipher sender(test_key(), kLast);
  auto frame = seal_message(sender, bytes_of("abc"));
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), CoreError::crypto());
  EXPECT_EQ(sender.counter, kLast);
}

TEST(SessionCipher, LastCounterIsNeverAccepted) {
  // Sealed by hand: the cipher itself never seals with the last counter.
  const auto key = test_key();
  Bytes frame(8, 0xff);
  Bytes text = bytes_of("abc");
  vantoria_core::crypto::AeadNonce nonce{};
  std::fill(nonce.begin() + 4, nonce.end(), 0xff);
  vantoria_core::crypto::AeadTag tag;
  ASSERT_TRUE(vantoria_core::crypto::aead_encrypt_in_place(key, nonce, text, tag));
  frame.insert(frame.end(), text.begin(), text.end());
  frame.insert(frame.end(), tag.begin(), tag.end());

  SessionCipher receiver(key, 7);
  auto opened = open_message(receiver, frame);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), CoreError::crypto());
  EXPECT_EQ(receiver.counter, 7u);
}

TEST(SessionCipher, OversizePlaintextIsRefusedNotAborted) {
  // Never read: the length check comes first, so a one-byte buffer stands in for the text.
  SessionCipher sender(test_key());
  uint8_t byte = 0;
  ByteView huge(&byte, static_cast<size_t>(vantoria_core::crypto::kAeadMessageLimit));
  auto frame = seal_message(sender, huge);
  ASSERT_FALSE(frame.ok());
  EXPECT_EQ(frame.error(), CoreError::crypto());
  EXPECT_EQ(sender.counter, 1u);  // the value is used up
}

}  // namespace
