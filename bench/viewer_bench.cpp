// The support window's picture path on a 1920x1080 frame: the canvas's changed rectangles (10% of
// the screen) converted and handed to the texture, beside a whole-frame upload and a plain
// memcpy of the same 8 MB.
#include <benchmark/benchmark.h>

#include <cstring>

#include "app/viewer/screen_texture.h"

namespace {

using namespace vantoria_app::viewer;
namespace screen = vantoria_core::screen;
namespace wire = vantoria_core::wire;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Counts bytes; the conversion and the copy out of the frame are what is measured.
class CountingTexture : public ScreenTextureSink {
 public:
  uint64_t bytes = 0;
  void load_whole(uint32_t, uint32_t, vantoria_core::ByteView rgba) override { bytes += rgba.size(); }
  void write_rect(const wire::Rect&, vantoria_core::ByteView rgba) override { bytes += rgba.size(); }
  void release() override {}
};

// Every tenth 64x64 tile of the grid: 10% of the screen, spread over it.
std::vector<wire::Rect> tenth_of_tiles() {
  std::vector<wire::Rect> all = screen::tile_grid(kWidth, kHeight);
  std::vector<wire::Rect> some;
  for (size_t i = 0; i < all.size(); i += 10) some.push_back(all[i]);
  return some;
}

screen::ScreenCanvas full_canvas() {
  screen::ScreenCanvas canvas;
  screen::configure_canvas(canvas, wire::ScreenInfo{kWidth, kHeight, 64});
  for (size_t i = 0; i < canvas.frame->data.size(); ++i) canvas.frame->data[i] = static_cast<uint8_t>(i * 7);
  canvas.dirty.clear();
  return canvas;
}

void BM_DirtyTenPercent(benchmark::State& state) {
  screen::ScreenCanvas canvas = full_canvas();
  TextureSize size{kWidth, kHeight};
  CountingTexture texture;
  const std::vector<wire::Rect> dirty = tenth_of_tiles();
  for (auto _ : state) {
    canvas.dirty = dirty;
    update_screen_texture(canvas, size, texture);
  }
  state.SetBytesProcessed(static_cast<int64_t>(texture.bytes));
}
BENCHMARK(BM_DirtyTenPercent)->Unit(benchmark::kMillisecond);

void BM_WholeFrame(benchmark::State& state) {
  screen::ScreenCanvas canvas = full_canvas();
  CountingTexture texture;
  for (auto _ : state) {
    TextureSize size;  // no texture yet: the whole picture loads
    update_screen_texture(canvas, size, texture);
  }
  state.SetBytesProcessed(static_cast<int64_t>(texture.bytes));
}
BENCHMARK(BM_WholeFrame)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> from(size_t{kWidth} * kHeight * 4, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(from.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace
