// Our own windows left out of the captured picture with what lies over them: only the parts of
// them that show are painted black; another program's window over ours is seen as it is, and so
// is whatever does not really cover (an unmapped, input-only or cut-out window). Real X windows
// under Xvfb; the capture is the one every source shares, and the change-driven source once.
#include <gtest/gtest.h>

#include "platform/capture/dxgi_capture.h"
#include "platform/capture/own_window_cover.h"
#include "platform/capture/screen_grabber.h"
#include "platform/window/capture_exclusion.h"
#include "platform/x11/xlib.h"  // for the shape extension; after the program's own headers
#include "x11_test_env.h"

namespace {

using namespace x11_test;
using vantoria_core::screen::close_slot;
using vantoria_core::screen::make_frame_slot;
namespace vp = vantoria_platform;
using vp::x11::Box;

TEST(UncoveredParts, LeavesWhatNoCoverOverlaps) {
  struct Case {
    const char* what;
    Box area;
    std::vector<Box> covers;
    std::vector<Box> parts;
  };
  const Box area{0, 0, 10, 10};
  const std::vector<Case> cases = {
      {"no cover", area, {}, {area}},
      {"cover beside it", area, {{10, 0, 20, 10}}, {area}},
      {"cover over all of it", area, {{-5, -5, 15, 15}}, {}},
      {"empty cover", area, {{3, 3, 3, 8}}, {area}},
      {"right half covered", area, {{5, -1, 11, 11}}, {{0, 0, 5, 10}}},
      {"hole in the middle", area, {{2, 3, 6, 7}},
       {{0, 0, 10, 3}, {0, 7, 10, 10}, {0, 3, 2, 7}, {6, 3, 10, 7}}},
      {"two covers", area, {{0, 0, 10, 5}, {0, 5, 4, 10}}, {{4, 5, 10, 10}}},
      {"empty area", {4, 4, 4, 9}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vp::x11::uncovered_parts(c.area, c.covers), c.parts) << c.what;
  }
}

// One of our windows: titled, registered by this thread and excluded from the capture; forgotten
// when the test ends, before another test's window can come with the same number.
struct OwnWindow {
  explicit OwnWindow(Window w) : window(w) {
    vp::window::register_own_window(window);
    vp::window::hide_windows_from_capture();
  }
  ~OwnWindow() { vp::window::forget_window(window); }
  Window window;
};

class Capture {
 public:
  Capture() {
    auto opened = vp::x11::ScreenGrabber::open(nullptr, true);
    if (!opened) return;
    grabber_ = std::move(*opened);
    auto size = grabber_->screen_size();
    if (!size || !grabber_->prepare(*size)) grabber_.reset();
  }
  bool ok() const { return grabber_ != nullptr; }
  // The screen as the technician would receive it now.
  Frame picture() {
    if (!grabber_->grab()) return {};
    grabber_->draw_overlays(false);
    return vp::x11::frame_from_image(grabber_->image());
  }

 private:
  std::unique_ptr<vp::x11::ScreenGrabber> grabber_;
};

struct Probe {
  const char* what;
  int x, y;
  Pixel expected;
};

void expect_pixels(const Frame& frame, const std::vector<Probe>& probes, const char* step) {
  ASSERT_GT(frame.width, 0u);
  for (const Probe& probe : probes) {
    EXPECT_EQ(pixel_at(frame, uint32_t(probe.x), uint32_t(probe.y)), probe.expected) << step << ": " << probe.what;
  }
}

constexpr Pixel kYellow{0, 255, 255, 255};
constexpr Pixel kGrey{128, 128, 128, 255};

TEST(OwnWindowCover, OnlyWhatShowsOfOurWindowIsBlack) {
  Client client;
  Display* display = client.display();
  Window below = client.window(50, 50, 100, 100, rgb(0, 0, 255));
  Window own = client.window(100, 100, 300, 200, rgb(255, 0, 0), "Nossa janela");
  OwnWindow ours(own);
  Window over = client.window(300, 150, 200, 100, rgb(0, 255, 0));
  // Windows above ours that do not cover it: never mapped, input-only, cut down by a shape.
  XSetWindowAttributes plain{};
  plain.override_redirect = True;
  Window unmapped = XCreateWindow(display, client.root(), 200, 200, 40, 40, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect, &plain);
  Window input_only = XCreateWindow(display, client.root(), 110, 250, 50, 30, 0, 0, InputOnly, CopyFromParent,
                                    CWOverrideRedirect, &plain);
  XMapRaised(display, input_only);
  Window shaped = client.window(120, 110, 60, 60, rgb(255, 255, 0));
  XRectangle corner{0, 0, 20, 20};
  XShapeCombineRectangles(display, shaped, ShapeBounding, 0, 0, &corner, 1, ShapeSet, Unsorted);
  XSync(display, False);

  Capture capture;
  ASSERT_TRUE(capture.ok());
  expect_pixels(capture.picture(),
                {{"ours, nothing over it", 200, 200, kBlack},
                 {"the other program's window over ours", 350, 200, kGreen},
                 {"the other program's window past ours", 450, 200, kGreen},
                 {"ours over the window below it", 120, 140, kBlack},
                 {"the window below, outside ours", 60, 60, kBlue},
                 {"ours under a window never mapped", 210, 210, kBlack},
                 {"ours under an input-only window", 120, 260, kBlack},
                 {"the shaped window's shape", 125, 115, kYellow},
                 {"ours where the shape cuts the window away", 160, 150, kBlack}},
                "stacked");

  XRaiseWindow(display, own);
  XSync(display, False);
  expect_pixels(capture.picture(),
                {{"ours raised over the other window", 350, 200, kBlack},
                 {"ours raised over the shaped window", 125, 115, kBlack},
                 {"the other window past ours", 450, 200, kGreen}},
                "ours raised");

  XMoveWindow(display, over, 150, 120);
  XRaiseWindow(display, over);
  XSync(display, False);
  expect_pixels(capture.picture(),
                {{"the other window moved over ours", 200, 200, kGreen},
                 {"ours where the other window was", 360, 260, kBlack}},
                "other moved over ours");

  XUnmapWindow(display, over);
  XSync(display, False);
  expect_pixels(capture.picture(), {{"ours once the other window is gone", 200, 200, kBlack}}, "other unmapped");

  for (Window w : {below, own, over, unmapped, input_only, shaped}) XDestroyWindow(display, w);
  XSync(display, False);
}

// With a window manager our window sits inside its frame, and the frame is what is stacked.
TEST(OwnWindowCover, OurWindowInsideAFrameIsCoveredByWhatIsOverTheFrame) {
  Client client;
  Display* display = client.display();
  Window frame = client.window(600, 100, 220, 180, rgb(128, 128, 128));
  XSetWindowAttributes attributes{};
  attributes.background_pixel = rgb(255, 0, 0);
  Window own = XCreateWindow(display, frame, 10, 20, 200, 150, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel, &attributes);
  XStoreName(display, own, "Nossa janela no quadro");
  XMapWindow(display, own);
  XSync(display, False);
  OwnWindow ours(own);
  Window over = client.window(700, 200, 200, 200, rgb(0, 255, 0));

  Capture capture;
  ASSERT_TRUE(capture.ok());
  expect_pixels(capture.picture(),
                {{"ours", 650, 150, kBlack},
                 {"the frame's edge", 605, 105, kGrey},
                 {"the other window over the frame and ours", 750, 250, kGreen}},
                "framed");
  XDestroyWindow(display, frame);
  XDestroyWindow(display, over);
  XSync(display, False);
}

// The change-driven source as a session runs it: another window mapped over ours, then gone.
TEST(OwnWindowCover, TheChangeDrivenCaptureFollowsAWindowOverOurs) {
  Client client;
  Display* display = client.display();
  Window own = client.window(100, 400, 300, 200, rgb(255, 0, 0), "Nossa janela");
  OwnWindow ours(own);
  vp::dxgi::DxgiCapture backend;
  auto slot = make_frame_slot();
  auto handle = backend.start(slot);
  ASSERT_TRUE(handle);
  auto shows = [](Pixel overlap, Pixel rest) {
    return [=](const Frame& f) { return pixel_at(f, 250, 450) == overlap && pixel_at(f, 150, 550) == rest; };
  };
  EXPECT_TRUE(wait_for_frame(*slot, shows(kBlack, kBlack)));
  Window over = client.window(200, 420, 300, 100, rgb(0, 255, 0));
  EXPECT_TRUE(wait_for_frame(*slot, shows(kGreen, kBlack)));
  XUnmapWindow(display, over);
  XSync(display, False);
  EXPECT_TRUE(wait_for_frame(*slot, shows(kBlack, kBlack)));
  close_slot(*slot);
  (*handle)->stop();
  EXPECT_TRUE(wait_until([] { return !thread_running("captura-dxgi"); }));
  XDestroyWindow(display, own);
  XDestroyWindow(display, over);
  XSync(display, False);
}

}  // namespace
