// The X11 screen sources against a real X server: what they deliver, when, and after changes of
// the screen.
#include <gtest/gtest.h>

#include "platform/capture/select.h"
#include "platform/capture/dxgi_capture.h"
#include "platform/capture/gdi_capture.h"
#include "platform/capture/wgc_capture.h"
#include "platform/window/capture_exclusion.h"
#include "platform/capture/capture_component.h"
#include "platform/capture/screen_grabber.h"
#include "x11_test_env.h"

namespace {

using namespace x11_test;
using vantoria_core::screen::CaptureBackend;
using vantoria_core::screen::close_slot;
using vantoria_core::screen::make_frame_slot;
using vantoria_core::screen::slot_closed;
namespace vp = vantoria_platform;

struct SlotCase {
  const char* name;
  std::function<std::unique_ptr<CaptureBackend>()> make;
};

std::vector<SlotCase> slot_cases() {
  return {
      {"gdi", [] { return std::make_unique<vp::gdi::GdiCapture>(); }},
      {"dxgi", [] { return std::make_unique<vp::dxgi::DxgiCapture>(); }},
      {"wgc", [] { return std::make_unique<vp::wgc::WgcCapture>(); }},
  };
}

// A running source on a fresh slot; closing the slot and stopping, as the stream does, at the end.
struct Running {
  std::shared_ptr<FrameSlot> slot = make_frame_slot();
  std::unique_ptr<vantoria_core::screen::CaptureHandle> handle;

  explicit Running(CaptureBackend& backend) {
    auto started = backend.start(slot);
    if (started) handle = std::move(*started);
  }
  ~Running() {
    close_slot(*slot);
    if (handle) handle->stop();
  }
};

bool all_opaque(const Frame& frame) {
  for (size_t i = 3; i < frame.data.size(); i += 4) {
    if (frame.data[i] != 255) return false;
  }
  return true;
}

class CaptureSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(CaptureSlots, DeliversTheDrawnRectangleWithThePointer) {
  Client client;
  ASSERT_NE(client.display(), nullptr);
  Window green = client.window(200, 150, 120, 80, rgb(0, 255, 0));
  client.set_solid_pointer(green, 0xFFFF, 0, 0);
  client.warp_pointer(250, 180);

  auto backend = GetParam().make();
  Running running(*backend);
  ASSERT_TRUE(running.handle);
  auto frame = wait_for_frame(*running.slot, [](const Frame& f) {
    return f.width == 1280 && pixel_at(f, 200, 150) == kGreen && pixel_at(f, 252, 182) == kRed;
  });
  ASSERT_TRUE(frame) << "no frame with the rectangle and the pointer";
  EXPECT_EQ(frame->height, 800u);
  EXPECT_EQ(frame->data.size(), 1280u * 800 * 4);
  EXPECT_EQ(pixel_at(*frame, 319, 229), kGreen);  // last pixel of the rectangle
  EXPECT_NE(pixel_at(*frame, 199, 150), kGreen);  // just outside it
  EXPECT_NE(pixel_at(*frame, 320, 229), kGreen);
  EXPECT_EQ(pixel_at(*frame, 250, 180), kRed);    // the pointer's top-left corner
  EXPECT_EQ(pixel_at(*frame, 257, 187), kRed);    // its last pixel
  EXPECT_EQ(pixel_at(*frame, 258, 188), kGreen);  // and the window right after it
  EXPECT_TRUE(all_opaque(*frame));
  XDestroyWindow(client.display(), green);
  XSync(client.display(), False);
}

TEST_P(CaptureSlots, FollowsAChangeOfTheScreenSize) {
  Client client;
  auto backend = GetParam().make();
  Running running(*backend);
  ASSERT_TRUE(running.handle);
  ASSERT_TRUE(wait_for_frame(*running.slot, [](const Frame& f) { return f.width == 1280; }));

  ASSERT_TRUE(client.resize_screen(1024, 768));
  Window blue = client.window(1000, 700, 24, 68, rgb(0, 0, 255));
  auto smaller = wait_for_frame(*running.slot, [](const Frame& f) {
    return f.width == 1024 && f.height == 768 && pixel_at(f, 1023, 767) == kBlue;
  });
  ASSERT_TRUE(client.resize_screen(1280, 800));
  ASSERT_TRUE(smaller) << "no frame of the new size";
  EXPECT_EQ(smaller->data.size(), 1024u * 768 * 4);
  EXPECT_TRUE(wait_for_frame(*running.slot, [](const Frame& f) { return f.width == 1280; }))
      << "no frame after growing back";
  EXPECT_FALSE(slot_closed(*running.slot));
  XDestroyWindow(client.display(), blue);
  XSync(client.display(), False);
}

TEST_P(CaptureSlots, StopEndsTheSource) {
  auto backend = GetParam().make();
  auto slot = make_frame_slot();
  auto handle = backend->start(slot);
  ASSERT_TRUE(handle);
  (*handle)->stop();
  if (std::string(GetParam().name) == "wgc") {
    // Its stop has joined the capture thread: nothing is published any more.
    (void)vantoria_core::screen::try_take_frame(*slot);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(vantoria_core::screen::try_take_frame(*slot));
  } else {
    // The detached thread notices the flag by itself and closes the slot.
    EXPECT_TRUE(wait_until([&] { return slot_closed(*slot); }));
  }
}

INSTANTIATE_TEST_SUITE_P(X11, CaptureSlots, ::testing::ValuesIn(slot_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes frames until none has come for `quiet`, then reports whether one comes within `watch`.
bool frame_arrives_after_quiet(FrameSlot& slot, std::chrono::milliseconds quiet,
                               std::chrono::milliseconds watch) {
  auto last = Clock::now();
  while (Clock::now() - last < quiet) {
    if (vantoria_core::screen::try_take_frame(slot)) last = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return wait_for_frame(slot, [](const Frame&) { return true; }, watch).has_value();
}

TEST(DxgiSlot, IsQuietWhileTheScreenIsIdleAndWakesOnDrawing) {
  Client client;
  client.warp_pointer(5, 5);
  vp::dxgi::DxgiCapture backend;
  Running running(backend);
  ASSERT_TRUE(running.handle);
  ASSERT_TRUE(wait_for_frame(*running.slot, [](const Frame&) { return true; }))
      << "the first picture goes out without a change";
  EXPECT_FALSE(frame_arrives_after_quiet(*running.slot, std::chrono::milliseconds(400),
                                         std::chrono::milliseconds(1000)));

  Window drawn = client.window(10, 10, 50, 50, rgb(255, 0, 0));
  EXPECT_TRUE(wait_for_frame(*running.slot,
                             [](const Frame& f) { return pixel_at(f, 20, 20) == kRed; }));
  EXPECT_FALSE(frame_arrives_after_quiet(*running.slot, std::chrono::milliseconds(400),
                                         std::chrono::milliseconds(600)));
  client.warp_pointer(600, 400);  // a pointer that only moves is a change too
  EXPECT_TRUE(wait_for_frame(*running.slot, [](const Frame&) { return true; },
                             std::chrono::seconds(2)));
  XDestroyWindow(client.display(), drawn);
  XSync(client.display(), False);
}

}  // namespace
