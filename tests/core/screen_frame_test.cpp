#include "core/screen/frame.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace vantoria_core::screen {
namespace {

Frame solid(uint32_t w, uint32_t h, uint8_t value) {
  return Frame{PixelBytes(frame_byte_len(w, h), value), w, h};
}

// Starts next_frame on `io`; the future is ready once it returns.
std::future<std::optional<Frame>> start_next_frame(asio::io_context& io, FrameSlot& slot) {
  return asio::co_spawn(io, next_frame(slot), asio::use_future);
}

TEST(FrameSlot, KeepsOnlyTheLatestFrame) {
  auto slot = make_frame_slot();
  publish_frame(*slot, solid(1, 1, 1));
  publish_frame(*slot, solid(1, 1, 2));
  asio::io_context io;
  auto got = start_next_frame(io, *slot);
  io.run();
  auto frame = got.get();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->data[0], 2);
  EXPECT_FALSE(try_take_frame(*slot).has_value());
}

TEST(FrameSlot, WaitingTakeCompletesWithALaterFrameFromAnotherThread) {
  auto slot = make_frame_slot();
  asio::io_context io;
  auto got = start_next_frame(io, *slot);
  io.poll();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  std::thread([slot] { publish_frame(*slot, solid(3, 2, 9)); }).join();
  io.run();
  auto frame = got.get();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 3u);
  EXPECT_EQ(frame->data[0], 9);
}

TEST(FrameSlot, CloseEndsAWaitingTake) {
  auto slot = make_frame_slot();
  asio::io_context io;
  auto got = start_next_frame(io, *slot);
  io.poll();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  std::thread([slot] { close_slot(*slot); }).join();
  io.run();
  EXPECT_FALSE(got.get().has_value());
}

TEST(FrameSlot, ClosedSlotDeliversNoStoredOrLaterFrame) {
  auto slot = make_frame_slot();
  publish_frame(*slot, solid(1, 1, 1));
  close_slot(*slot);
  publish_frame(*slot, solid(1, 1, 2));  // no error, never taken
  EXPECT_TRUE(slot_closed(*slot));
  asio::io_context io;
  auto got = start_next_frame(io, *slot);
  io.run();
  EXPECT_FALSE(got.get().has_value());
}

TEST(FrameSlot, FramesFromManyThreadsNeverPileUp) {
  auto slot = make_frame_slot();
  std::vector<std::thread> producers;
  for (uint8_t t = 0; t < 4; ++t) {
    producers.emplace_back([slot, t] {
      for (int i = 0; i < 200; ++i) publish_frame(*slot, solid(8, 8, t));
    });
  }
  for (auto& p : producers) p.join();
  ASSERT_TRUE(try_take_frame(*slot).has_value());
  EXPECT_FALSE(try_take_frame(*slot).has_value());
}

TEST(FrameSlot, ChangedAreasOfAFrameNeverTakenCarryOver) {
  using wire::Rect;
  const std::vector<Rect> first = {{0, 0, 4, 4}}, second = {{8, 8, 2, 2}};
  struct Case {
    const char* name;
    ChangedAreas a, b;
    uint32_t b_width;
    ChangedAreas expected;
  };
  const Case cases[] = {
      {"both known: the union", first, second, 16, std::vector<Rect>{second[0], first[0]}},
      {"first unknown", std::nullopt, second, 16, std::nullopt},
      {"second unknown", first, std::nullopt, 16, std::nullopt},
      {"other size", first, second, 17, std::nullopt},
  };
  for (const Case& c : cases) {
    auto slot = make_frame_slot();
    publish_frame(*slot, solid(16, 16, 1), c.a);
    publish_frame(*slot, solid(c.b_width, 16, 2), c.b);
    ChangedAreas changed = std::vector<Rect>{};
    auto frame = try_take_frame(*slot, &changed);
    ASSERT_TRUE(frame) << c.name;
    EXPECT_EQ(frame->data[0], 2) << c.name;
    EXPECT_EQ(changed, c.expected) << c.name;
  }
  // After a take, the next frame's areas count alone.
  auto slot = make_frame_slot();
  publish_frame(*slot, solid(16, 16, 1), first);
  ASSERT_TRUE(try_take_frame(*slot));
  publish_frame(*slot, solid(16, 16, 2), second);
  ChangedAreas changed;
  ASSERT_TRUE(try_take_frame(*slot, &changed));
  EXPECT_EQ(changed, ChangedAreas(second));
}

TEST(FrameSlot, FramesDoneWithGoBackToTheSource) {
  auto slot = make_frame_slot();
  EXPECT_FALSE(take_spare_frame(*slot));
  // A frame the stream never took is given back at once.
  publish_frame(*slot, solid(2, 2, 1));
  publish_frame(*slot, solid(2, 2, 2));
  auto spare = take_spare_frame(*slot);
  ASSERT_TRUE(spare);
  EXPECT_EQ(spare->data, PixelBytes(16, 1));
  // A few at most are kept.
  for (uint8_t i = 0; i < 5; ++i) recycle_frame(*slot, solid(2, 2, i));
  int kept = 0;
  while (take_spare_frame(*slot)) ++kept;
  EXPECT_EQ(kept, 2);
}

}  // namespace
}  // namespace vantoria_core::screen
