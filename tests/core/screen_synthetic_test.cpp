#include "core/screen/synthetic.h"

#include <array>
#include <thread>

#include <gtest/gtest.h>

namespace vantoria_core::screen {
namespace {

std::array<uint8_t, 4> pixel(const Frame& f, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * f.width + x) * 4;
  return {f.data[at], f.data[at + 1], f.data[at + 2], f.data[at + 3]};
}

using Px = std::array<uint8_t, 4>;
const Px kSquareColour{40, 40, 220, 255};

TEST(SyntheticFrame, KnownPixels) {
  struct Case {
    uint32_t n, x, y;
    Px expected;
  };
  for (const Case c : {
           Case{0, 0, 0, kSquareColour}, Case{0, 23, 23, kSquareColour},
           Case{0, 24, 0, Px{9, 0, 0, 255}}, Case{0, 320, 200, Px{127, 127, 0, 255}},
           Case{0, 639, 399, Px{254, 254, 0, 255}},
           Case{1, 17, 11, kSquareColour}, Case{1, 16, 11, Px{6, 7, 40, 255}},
           Case{1, 40, 34, kSquareColour}, Case{1, 41, 35, Px{16, 22, 40, 255}},
           Case{7, 119, 77, kSquareColour}, Case{7, 0, 0, Px{0, 0, 24, 255}},
           Case{37, 13, 31, kSquareColour}, Case{37, 12, 31, Px{4, 19, 200, 255}},
       }) {
    const Frame f = synthetic_frame(640, 400, c.n);
    ASSERT_EQ(f.data.size(), 640u * 400 * 4);
    EXPECT_EQ(pixel(f, c.x, c.y), c.expected) << "frame " << c.n << " at " << c.x << "," << c.y;
  }
}

TEST(SyntheticFrame, SmallAndEmptyPictures) {
  for (uint32_t n : {0u, 5u, 1000u}) {
    const Frame f = synthetic_frame(20, 10, n);  // the square covers it all, whatever n
    for (size_t i = 0; i < f.data.size(); i += 4) {
      ASSERT_EQ((Px{f.data[i], f.data[i + 1], f.data[i + 2], f.data[i + 3]}), kSquareColour);
    }
  }
  for (auto [w, h] : {std::pair{0u, 7u}, std::pair{7u, 0u}}) {
    const Frame f = synthetic_frame(w, h, 3);
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    EXPECT_TRUE(f.data.empty());
  }
}

// The detached thread holds a slot reference until it ends.
void wait_until_thread_gone(const std::shared_ptr<FrameSlot>& slot) {
  for (int i = 0; i < 10000 && slot.use_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(slot.use_count(), 1) << "source thread did not end";
}

TEST(SyntheticCapture, FrameLimitEndsTheThreadAndLeavesTheSlotOpen) {
  auto slot = make_frame_slot();
  SyntheticCapture source;
  source.frame_limit = 3;
  source.interval = std::chrono::milliseconds(0);
  source.width = 64;
  source.height = 48;
  auto handle = source.start(slot);
  ASSERT_TRUE(handle.ok());
  wait_until_thread_gone(slot);
  EXPECT_FALSE(slot_closed(*slot));
  auto last = try_take_frame(*slot);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->data, synthetic_frame(64, 48, 2).data);  // frame 2 was the last one
  (*handle)->stop();
}

TEST(SyntheticCapture, StopRightAfterStartPublishesOnlyTheFirstFrame) {
  auto slot = make_frame_slot();
  SyntheticCapture source;  // 100 ms interval
  source.width = 32;
  source.height = 32;
  auto handle = source.start(slot);
  ASSERT_TRUE(handle.ok());
  (*handle)->stop();
  wait_until_thread_gone(slot);
  auto only = try_take_frame(*slot);
  if (only) {
    EXPECT_EQ(only->data, synthetic_frame(32, 32, 0).data);
  }
}

TEST(SyntheticCapture, ClosedSlotEndsTheThread) {
  auto slot = make_frame_slot();
  SyntheticCapture source;
  source.interval = std::chrono::milliseconds(1);
  source.width = 16;
  source.height = 16;
  auto handle = source.start(slot);
  ASSERT_TRUE(handle.ok());
  close_slot(*slot);
  wait_until_thread_gone(slot);
  (*handle)->stop();
}

}  // namespace
}  // namespace vantoria_core::screen
