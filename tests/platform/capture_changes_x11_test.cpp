// The damage-driven capture under a real X server: it takes from the server only the rows that
// were drawn on, fills the frames the stream gives back with only the tiles that changed, and
// says where each frame changed. Pictures recorded while the screen is drawn on in many ways are
// encoded both ways, with the changed areas and with a full comparison: the tiles and their
// bytes must be the same, and every settled picture must equal a full grab of the screen.
#include <gtest/gtest.h>

#include "core/screen/stream.h"
#include "platform/capture/dxgi_capture.h"
#include "platform/capture/screen_grabber.h"
#include "platform/capture/wgc_capture.h"
#include "x11_test_env.h"

namespace {

using namespace x11_test;
using vantoria_core::screen::CaptureBackend;
using vantoria_core::screen::ChangedAreas;
using vantoria_core::screen::close_slot;
using vantoria_core::screen::make_frame_slot;
using vantoria_core::screen::recycle_frame;
using vantoria_core::screen::try_take_frame;
using vantoria_core::screen::stream::encode_frame_blocking;
namespace vp = vantoria_platform;

// The whole screen as one full grab with the pointer drawn in, as a frame.
Frame full_grab() {
  auto grabber = vp::x11::ScreenGrabber::open(nullptr, true);
  if (!grabber) return {};
  auto size = (*grabber)->screen_size();
  if (!size || !(*grabber)->prepare(*size) || !(*grabber)->grab()) return {};
  (*grabber)->draw_overlays(true);
  return vp::x11::frame_from_image((*grabber)->image());
}

struct Recorder {
  std::shared_ptr<FrameSlot> slot = make_frame_slot();
  std::unique_ptr<vantoria_core::screen::CaptureHandle> handle;
  std::optional<Frame> previous;
  size_t pictures = 0;
  size_t narrowed = 0;  // pictures that came with their changed areas

  explicit Recorder(CaptureBackend& backend) {
    auto started = backend.start(slot);
    if (started) handle = std::move(*started);
  }
  ~Recorder() {
    close_slot(*slot);
    if (handle) handle->stop();
    EXPECT_TRUE(wait_until([] { return !thread_running("captura-dxgi"); }));
  }

  // Takes pictures until none came for `quiet`; each is encoded both ways against the one
  // before, then the one before goes back to the source to be filled again. Quiet counts only
  // once the source's first picture came (bounded): starting it is slow on a sanitizer build.
  void take_until_quiet(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    auto last = Clock::now();
    const auto first_picture_deadline = last + std::chrono::seconds(10);
    while (Clock::now() - last < quiet || (!previous && Clock::now() < first_picture_deadline)) {
      ChangedAreas changed;
      std::optional<Frame> frame = try_take_frame(*slot, &changed);
      if (!frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      ++pictures;
      if (changed) ++narrowed;
      for (bool lossy : {false, true}) {
        const auto with_areas = encode_frame_blocking(*frame, previous, false, lossy, changed);
        const auto compared = encode_frame_blocking(*frame, previous, false, lossy);
        ASSERT_EQ(with_areas.tiles, compared.tiles) << "picture " << pictures << (lossy ? " lossy" : "");
      }
      if (previous) recycle_frame(*slot, std::move(*previous));
      previous = std::move(frame);
      last = Clock::now();  // quiet counts from here: encoding is slow on a loaded or sanitizer build
    }
  }
};

class CaptureChanges : public ::testing::TestWithParam<bool> {};

TEST_P(CaptureChanges, ChangedAreasLoseNothingAndSettledPicturesMatchTheScreen) {
  Client client;
  client.warp_pointer(300, 300);
  vp::dxgi::DxgiCapture dxgi;
  vp::wgc::WgcCapture wgc;
  CaptureBackend& backend = GetParam() ? static_cast<CaptureBackend&>(wgc) : dxgi;
  Recorder recorder(backend);
  ASSERT_TRUE(recorder.handle);
  Window big = client.window(0, 0, 900, 700, rgb(30, 60, 90));
  Window small = client.window(500, 400, 130, 70, rgb(250, 250, 0));
  Display* display = client.display();
  GC gc = XCreateGC(display, big, 0, nullptr);

  const std::vector<std::function<void()>> steps = {
      [&] { client.fill(big, rgb(200, 10, 10)); },
      [&] {
        XSetForeground(display, gc, rgb(0, 255, 0));
        XFillRectangle(display, big, gc, 70, 130, 3, 3);
        XFillRectangle(display, big, gc, 640, 10, 200, 600);
      },
      [&] {
        XSetForeground(display, gc, rgb(255, 255, 255));
        for (int line = 0; line < 20; ++line) XDrawString(display, big, gc, 10, 20 + line * 13, "texto que muda", 14);
      },
      [&] { XCopyArea(display, big, big, gc, 0, 4, 900, 600, 0, 0); },  // a scroll
      [&] { client.warp_pointer(63, 63); },
      [&] { client.warp_pointer(700, 500); },
      [&] { XUnmapWindow(display, small); },
      [&] { XMapRaised(display, small); },
      [&] { XMoveWindow(display, small, 1, 2); },
  };
  recorder.take_until_quiet();
  for (size_t i = 0; i < steps.size(); ++i) {
    steps[i]();
    XSync(display, False);
    // Settled: nothing new for the quiet period and the last picture is the screen. Bounded
    // retries: on a loaded or sanitizer build the source may see a change after a quiet period.
    const auto settle_deadline = Clock::now() + std::chrono::seconds(10);
    bool settled = false;
    do {
      recorder.take_until_quiet();
      settled = recorder.previous && recorder.previous->data == full_grab().data;
    } while (!settled && Clock::now() < settle_deadline);
    ASSERT_TRUE(recorder.previous) << "step " << i;
    EXPECT_TRUE(settled) << "step " << i;
  }
  EXPECT_GE(recorder.narrowed, steps.size()) << "the changed areas were used";
  XFreeGC(display, gc);
  XDestroyWindow(display, small);
  XDestroyWindow(display, big);
  XSync(display, False);
}

INSTANTIATE_TEST_SUITE_P(X11, CaptureChanges, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "wgc" : "dxgi"; });

}  // namespace
