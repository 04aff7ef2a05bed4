// A window redrawing a 1920x1080 picture with 10% of it (51 tiles of 64x64) updated per frame,
// on each video engine, beside a plain copy of the same bytes; and the same at 1280x800 in a
// window opened at 420x300 and grown before the timing starts (as the support window grows when
// a session starts), beside one opened at 1280x800. Frames per second are the items per second.
// Needs an X server, e.g.
//   xvfb-run -s "-screen 0 1920x1080x24" ./build/bench/window_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <array>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "app/render/runner.h"

namespace {

using namespace vantoria_app::render;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kTile = 64;
constexpr int kChangedTiles = 51;  // 10% of the 30 x 17 tiles

std::vector<uint8_t> noise_picture() {
  std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
  std::mt19937 random(7);
  for (auto& byte : rgba) byte = static_cast<uint8_t>(random());
  return rgba;
}

class RedrawApp : public WindowApp {
 public:
  RedrawApp(benchmark::State& state, Texture picture, const std::vector<uint8_t>& pixels,
            std::optional<std::array<int, 2>> grow_to)
      : state_(state), picture_(std::move(picture)), pixels_(pixels), grow_to_(grow_to) {}

  void draw_frame(GuiContext&, Frame& frame) override {
    // The first frames build pipelines and caches (lavapipe compiles its shaders): not timed.
    if (warmup_ > 0) {
      if (warmup_ == 5 && grow_to_) frame.set_inner_size((*grow_to_)[0], (*grow_to_)[1]);
      --warmup_;
    } else if (!state_.KeepRunning()) {
      frame.close();
      return;
    }
    for (int i = 0; i < kChangedTiles; ++i) {
      const uint32_t x = (random_() % (kWidth / kTile)) * kTile;
      const uint32_t y = (random_() % (kHeight / kTile)) * kTile;
      picture_.update(x, y, kTile, kTile, pixels_.data() + (size_t(y) * kWidth + x) * 4, kWidth * 4);
    }
    picture_.draw_in(ImGui::GetBackgroundDrawList(), ImVec2(0, 0), ImVec2(kWidth, kHeight));
  }

 private:
  benchmark::State& state_;
  Texture picture_;
  const std::vector<uint8_t>& pixels_;
  std::mt19937 random_{11};
  std::optional<std::array<int, 2>> grow_to_;
  int warmup_ = 5;
};

// `start`: the window's size when it opens; `grow_to`: the size it is given before the timing.
void run_redraw(benchmark::State& state, Attempt attempt, std::array<int, 2> start,
                std::optional<std::array<int, 2>> grow_to) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X server");
    return;
  }
  static const std::vector<uint8_t> pixels = noise_picture();
  WindowSettings settings{"bench", start[0], start[1], true};
  RunnerOptions options;
  options.vsync = false;
  options.continuous = true;
  auto outcome = run_native(
      attempt, settings,
      [&](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<WindowApp>, std::string> {
        Texture picture = gui.create_texture(kWidth, kHeight, pixels.data(), kWidth * 4, "bench");
        return std::unique_ptr<WindowApp>(
            std::make_unique<RedrawApp>(state, std::move(picture), pixels, grow_to));
      },
      options);
  if (!outcome) {
    state.SkipWithError(outcome.error().c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kChangedTiles * kTile * kTile * 4);
}

void BM_WindowRedraw(benchmark::State& state, Attempt attempt) {
  run_redraw(state, attempt, {int(kWidth), int(kHeight)}, std::nullopt);
}

void BM_SessionFrame(benchmark::State& state, Attempt attempt) {
  run_redraw(state, attempt, {1280, 800}, std::nullopt);
}

void BM_SessionFrameAfterResize(benchmark::State& state, Attempt attempt) {
  run_redraw(state, attempt, {420, 300}, std::array<int, 2>{1280, 800});
}

void BM_MemcpyOfTheChangedTiles(benchmark::State& state) {
  static const std::vector<uint8_t> pixels = noise_picture();
  std::vector<uint8_t> target(pixels.size());
  std::mt19937 random(11);
  for (auto _ : state) {
    for (int i = 0; i < kChangedTiles; ++i) {
      const uint32_t x = (random() % (kWidth / kTile)) * kTile;
      const uint32_t y = (random() % (kHeight / kTile)) * kTile;
      for (uint32_t row = 0; row < kTile; ++row) {
        const size_t at = (size_t(y + row) * kWidth + x) * 4;
        std::memcpy(target.data() + at, pixels.data() + at, kTile * 4);
      }
    }
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kChangedTiles * kTile * kTile * 4);
}

BENCHMARK_CAPTURE(BM_WindowRedraw, vulkan, Attempt{RenderBackend::GpuEngine, false})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WindowRedraw, lavapipe, Attempt{RenderBackend::GpuEngine, true})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_WindowRedraw, opengl, Attempt{RenderBackend::OpenGl, false})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MemcpyOfTheChangedTiles)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SessionFrame, lavapipe, Attempt{RenderBackend::GpuEngine, true})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_SessionFrameAfterResize, lavapipe, Attempt{RenderBackend::GpuEngine, true})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_SessionFrame, opengl, Attempt{RenderBackend::OpenGl, false})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(BM_SessionFrameAfterResize, opengl, Attempt{RenderBackend::OpenGl, false})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
