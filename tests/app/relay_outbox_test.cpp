// The relay's queue of frames for one connection: frames relayed from a peer that sends faster
// than the connection reads are let in only while the queue holds at most one largest frame's
// memory, counted as the buffers hold it (a frame read in growing steps can hold more than its
// length); the queue gives its memory back when the connection closes.
#include <gtest/gtest.h>

#include "../../tools/relay/outbox.h"

namespace {

using vantoria_core::Bytes;
using vantoria_relay::Outbox;
constexpr size_t kLargest = vantoria_core::wire::kMaxFramePayload;

// A frame of `size` bytes whose buffer holds `held`.
Bytes frame(size_t size, size_t held) {
  Bytes payload;
  payload.reserve(held);
  payload.resize(size);
  return payload;
}

TEST(RelayOutbox, HoldsAtMostOneLargestFrameFromAPeer) {
  struct Case {
    const char* what;
    size_t size;
    size_t held;
    size_t admitted;  // frames let in before the peer must wait
  };
  const Case cases[] = {
      {"largest frames", kLargest, kLargest, 1},
      {"64 KiB frames", 64 * 1024, 64 * 1024, 64},
      {"frames just past half the largest, read into buffers that doubled", kLargest / 2 + 1, kLargest, 1},
      {"small frames in larger buffers", 1000, 16 * 1024, 256},
  };
  for (const Case& c : cases) {
    Outbox outbox;
    size_t admitted = 0;
    while (admitted < 10000 && outbox.has_room(frame(c.size, c.held))) {
      outbox.push(frame(c.size, c.held));
      ++admitted;
      ASSERT_LE(outbox.held(), kLargest) << c.what;
    }
    EXPECT_EQ(admitted, c.admitted) << c.what;
    // The writer taking a frame makes room for the next.
    ASSERT_TRUE(outbox.take());
    EXPECT_TRUE(outbox.has_room(frame(c.size, c.held))) << c.what;
  }
}

TEST(RelayOutbox, GivesItsMemoryBackWhenReleased) {
  Outbox outbox;
  outbox.push(frame(kLargest, kLargest));
  outbox.push(frame(10, 10));  // the relay's own answer goes in whatever the room
  EXPECT_EQ(outbox.held(), kLargest + 10);
  outbox.release();
  EXPECT_TRUE(outbox.empty());
  EXPECT_EQ(outbox.held(), 0u);
  EXPECT_FALSE(outbox.take());
}

}  // namespace
