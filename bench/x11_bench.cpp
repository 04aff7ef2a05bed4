// Screen capture on X11: the shared-memory grab, the conversion into a frame, and a whole
// capture pass, beside a plain copy of the same bytes. Needs an X server ($DISPLAY), e.g.
//   xvfb-run -s "-screen 0 1920x1080x24" ./build/bench/x11_bench
// Without one nothing is registered and the program only says so.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/capture/screen_grabber.h"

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
  benchmark::RegisterBenchmark("BM_MemcpyScreen", BM_MemcpyScreen)->Unit(benchmark::kMillisecond)->UseRealTime();
  return true;
}();

}  // namespace
