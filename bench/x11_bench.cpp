// Screen capture on X11: the shared-memory grab, the conversion into a frame, and a whole
// capture pass, beside a plain copy of the same bytes; and the pass with one of our windows on
// the screen, under another program's window and a desktop's worth of others, with the windows
// standing still or one moving every frame. Needs an X server ($DISPLAY), e.g.
//   xvfb-run -s "-screen 0 1920x1080x24" ./build/bench/x11_bench
// Without one nothing is registered and the program only says so.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/capture/screen_grabber.h"
#include "platform/window/capture_exclusion.h"
#include "platform/x11/xlib.h"

namespace {

namespace x11 = vantoria_platform::x11;

std::unique_ptr<x11::ScreenGrabber> open_grabber(benchmark::State& state, bool shm) {
  auto grabber = x11::ScreenGrabber::open(nullptr, shm);
  if (!grabber) {
    state.SkipWithError("no X server");
    return nullptr;
  }
  auto size = (*grabber)->screen_size();
  if (!size || !(*grabber)->prepare(*size) || (shm && !(*grabber)->uses_shm())) {
    state.SkipWithError("cannot prepare the grab");
    return nullptr;
  }
  state.SetLabel(std::to_string(size->width) + "x" + std::to_string(size->height));
  return std::move(*grabber);
}

int64_t screen_bytes(const x11::ScreenGrabber& grabber) {
  return int64_t(grabber.prepared_size().width) * grabber.prepared_size().height * 4;
}

void BM_XShmGrab(benchmark::State& state) {
  auto grabber = open_grabber(state, true);
  if (!grabber) return;
  for (auto _ : state) {
    if (!grabber->grab()) state.SkipWithError("grab failed");
  }
  state.SetBytesProcessed(state.iterations() * screen_bytes(*grabber));
}

void BM_FrameFromImage(benchmark::State& state) {
  auto grabber = open_grabber(state, true);
  if (!grabber || !grabber->grab()) return;
  for (auto _ : state) {
    auto frame = x11::frame_from_image(grabber->image());
    benchmark::DoNotOptimize(frame.data.data());
  }
  state.SetBytesProcessed(state.iterations() * screen_bytes(*grabber));
}

// What each capture source does per picture: grab, overlays (pointer), frame.
void BM_CapturePass(benchmark::State& state) {
  auto grabber = open_grabber(state, true);
  if (!grabber) return;
  for (auto _ : state) {
    if (!grabber->grab()) state.SkipWithError("grab failed");
    grabber->draw_overlays();
    auto frame = x11::frame_from_image(grabber->image());
    benchmark::DoNotOptimize(frame.data.data());
  }
  state.SetBytesProcessed(state.iterations() * screen_bytes(*grabber));
}

// Windows of another program (its own connection): a window of ours and, over part of it, the
// window it is compared with, then `others` small windows elsewhere and as many unmapped ones,
// as a desktop has.
class Desktop {
 public:
  explicit Desktop(int others) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    own_ = make(100, 100, 400, 300, 0x204060);
    XStoreName(display_, own_, "Vantoria — bancada");
    XMapRaised(display_, own_);
    cover_ = make(300, 200, 400, 300, 0x80c080);
    XMapRaised(display_, cover_);
    for (int i = 0; i < others; ++i) {
      XMapRaised(display_, make(900 + (i % 10) * 20, 20 + (i / 10) * 20, 16, 16, 0x808080));
      make(0, 0, 50, 50, 0x808080);  // never mapped
    }
    XSync(display_, False);
  }
  ~Desktop() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  bool ok() const { return display_ != nullptr; }
  unsigned long own() const { return own_; }
  // The covering window one pixel along, back and forth.
  void nudge() {
    step_ = (step_ + 1) % 20;
    XMoveWindow(display_, cover_, 300 + (step_ < 10 ? step_ : 20 - step_), 200);
    XSync(display_, False);
  }

 private:
  Window make(int x, int y, unsigned w, unsigned h, unsigned long colour) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    return XCreateWindow(display_, DefaultRootWindow(display_), x, y, w, h, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  }

  Display* display_;
  Window own_ = 0;
  Window cover_ = 0;
  int step_ = 0;
};

// How the capture left our windows out before it looked at the stacking: every excluded window
// asked for (attributes, position) on every pass and its whole rectangle painted black. Kept
// here to compare with.
void black_out_whole_windows(x11::ScreenGrabber& grabber) {
  Display* display = grabber.connection().display();
  const x11::ImageView image = grabber.image();
  for (unsigned long window : vantoria_platform::window::excluded_windows()) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) continue;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, grabber.connection().root(), 0, 0, &x, &y, &child)) continue;
    const int border = attributes.border_width;
    x11::fill_black(const_cast<uint8_t*>(image.pixels), image.width, image.height, image.stride, x - border,
                    y - border, attributes.width + 2 * border, attributes.height + 2 * border);
  }
}

// The capture pass with our window out of the picture: grab, our window's black, frame. CPU time
// is this thread's: the X server's share of each query is not in it.
void capture_with_own_window(benchmark::State& state, bool moving, bool whole_rectangles = false) {
  Desktop desktop(int(state.range(0)));
  if (!desktop.ok()) return state.SkipWithError("no X server");
  vantoria_platform::window::register_own_window(desktop.own());
  if (vantoria_platform::window::hide_windows_from_capture().size() != 1) {
    return state.SkipWithError("our window was not excluded");
  }
  auto grabber = open_grabber(state, true);
  if (!grabber) return;
  for (auto _ : state) {
    if (moving) {
      state.PauseTiming();
      desktop.nudge();
      state.ResumeTiming();
    }
    if (!grabber->grab()) state.SkipWithError("grab failed");
    // Without the pointer, which costs both ways the same.
    if (whole_rectangles) {
      black_out_whole_windows(*grabber);
    } else {
      grabber->draw_overlays(false);
    }
    auto frame = x11::frame_from_image(grabber->image());
    benchmark::DoNotOptimize(frame.data.data());
  }
  vantoria_platform::window::forget_window(desktop.own());
}

void BM_CapturePassOwnWindowStill(benchmark::State& state) { capture_with_own_window(state, false); }
void BM_CapturePassOwnWindowMoving(benchmark::State& state) { capture_with_own_window(state, true); }
void BM_CapturePassOwnWindowStillWhole(benchmark::State& state) { capture_with_own_window(state, false, true); }
void BM_CapturePassOwnWindowMovingWhole(benchmark::State& state) { capture_with_own_window(state, true, true); }

// The floor: copying the same number of bytes.
void BM_MemcpyScreen(benchmark::State& state) {
  auto grabber = open_grabber(state, true);
  if (!grabber) return;
  const size_t bytes = size_t(screen_bytes(*grabber));
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

const bool registered = [] {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    std::fprintf(stderr, "x11_bench: no DISPLAY, nothing to measure\n");
    return false;
  }
  benchmark::RegisterBenchmark("BM_XShmGrab", BM_XShmGrab)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_FrameFromImage", BM_FrameFromImage)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_CapturePass", BM_CapturePass)->Unit(benchmark::kMillisecond)->UseRealTime();
  const std::pair<const char*, void (*)(benchmark::State&)> passes[] = {
      {"BM_CapturePassOwnWindowStill", BM_CapturePassOwnWindowStill},
      {"BM_CapturePassOwnWindowMoving", BM_CapturePassOwnWindowMoving},
      {"BM_CapturePassOwnWindowStillWhole", BM_CapturePassOwnWindowStillWhole},
      {"BM_CapturePassOwnWindowMovingWhole", BM_CapturePassOwnWindowMovingWhole}};
  for (const auto& [name, pass] : passes) {
    benchmark::RegisterBenchmark(name, pass)->Arg(0)->Arg(40)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_MemcpyScreen", BM_MemcpyScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
  return true;
}();

}  // namespace
