// The screen pipeline on 1920x1080 BGRA frames, beside plain memcmp/memcpy of the same 8 MB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "core/screen/canvas.h"
#include "core/screen/tiles.h"

namespace {

using namespace vantoria_core::screen;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr int64_t kFrameBytes = int64_t{kWidth} * kHeight * 4;

Frame blank(uint8_t b, uint8_t g, uint8_t r) {
  Frame f{vantoria_core::screen::PixelBytes(kFrameBytes), kWidth, kHeight};
  for (size_t i = 0; i < f.data.size(); i += 4) {
    f.data[i] = b, f.data[i + 1] = g, f.data[i + 2] = r, f.data[i + 3] = 255;
  }
  return f;
}

void fill(Frame& f, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t b, uint8_t g,
          uint8_t r) {
  for (uint32_t y = y0; y < std::min(y0 + h, f.height); ++y) {
    for (uint32_t x = x0; x < std::min(x0 + w, f.width); ++x) {
      uint8_t* p = &f.data[(size_t{y} * f.width + x) * 4];
      p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
  }
}

// Desktop-like: flat background, windows with title bars, borders and buttons.
Frame ui_like() {
  Frame f = blank(120, 90, 40);
  std::mt19937 rng(7);
  for (int w = 0; w < 6; ++w) {
    const uint32_t x = rng() % 1400, y = rng() % 700, width = 400 + rng() % 500,
                   height = 250 + rng() % 350;
    fill(f, x, y, width, height, 240, 240, 240);
    for (uint32_t row = 0; row < 30; ++row) {
      fill(f, x, y + row, width, 1, uint8_t(200 - row * 2), uint8_t(120 - row), 40);
    }
    for (int b = 0; b < 8; ++b) {
      fill(f, x + 20 + b * 48, y + 50, 40, 24, 225, 225, 225);
      fill(f, x + 20 + b * 48, y + 73, 40, 1, 160, 160, 160);
    }
  }
  fill(f, 0, kHeight - 40, kWidth, 40, 30, 30, 30);  // task bar
  return f;
}

// Lines of dark glyph-like strokes on a light background with a soft gradient.
Frame text_like() {
  Frame f{vantoria_core::screen::PixelBytes(kFrameBytes), kWidth, kHeight};
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &f.data[(size_t{y} * kWidth + x) * 4];
      p[0] = uint8_t(235 + x * 20 / kWidth), p[1] = uint8_t(235 + y * 20 / kHeight), p[2] = 240;
      p[3] = 255;
    }
  }
  std::mt19937 rng(11);
  for (uint32_t line = 20; line + 14 < kHeight; line += 18) {
    for (uint32_t cell = 16; cell + 8 < kWidth - 16; cell += 8) {
      if (rng() % 7 == 0) continue;  // spaces
      for (int stroke = 0; stroke < 5; ++stroke) {
        const uint32_t sx = cell + rng() % 6, sy = line + rng() % 12;
        const bool vertical = rng() & 1;
        fill(f, sx, sy, vertical ? 1 : 1 + rng() % 5, vertical ? 1 + rng() % 9 : 1, 30, 30, 30);
      }
    }
  }
  return f;
}

// Smooth colour fields with grain, like a photograph or a video frame.
Frame photo_like() {
  Frame f{vantoria_core::screen::PixelBytes(kFrameBytes), kWidth, kHeight};
  std::mt19937 rng(13);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = &f.data[(size_t{y} * kWidth + x) * 4];
      const int grain = int(rng() % 17) - 8;
      p[0] = uint8_t(std::clamp(int((x * 3 + y) % 220) + 20 + grain, 0, 255));
      p[1] = uint8_t(std::clamp(int((y * 2 + x / 3) % 200) + 30 + grain, 0, 255));
      p[2] = uint8_t(std::clamp(int((x + y * 3) % 180) + 40 + grain, 0, 255));
      p[3] = 255;
    }
  }
  return f;
}

Frame content(int64_t kind) {
  switch (kind) {
    case 0: return ui_like();
    case 1: return text_like();
    default: return photo_like();
  }
}

const char* kContentNames[] = {"ui", "text", "photo"};

void BM_Memcmp(benchmark::State& state) {
  const Frame a = ui_like(), b = ui_like();
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(a.data.data(), b.data.data(), kFrameBytes));
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_Memcmp)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const Frame a = ui_like();
  Frame b = blank(0, 0, 0);
  for (auto _ : state) {
    std::memcpy(b.data.data(), a.data.data(), kFrameBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// Argument: percent of the tiles changed (every tenth tile for 10%).
void BM_ChangedTiles(benchmark::State& state) {
  const Frame previous = ui_like();
  Frame current = previous;
  const auto grid = tile_grid(current);
  const int64_t percent = state.range(0);
  size_t expected = 0;
  for (size_t i = 0; i < grid.size(); ++i) {
    if (percent == 100 || (percent > 0 && i % (100 / percent) == 0)) {
      const Rect& r = grid[i];
      // The change sits in the tile's last row: the comparison has to read the whole tile.
      current.data[(size_t{r.y + r.h - 1} * kWidth + r.x) * 4] ^= 0xFF;
      ++expected;
    }
  }
  for (auto _ : state) {
    auto changed = changed_tiles(&previous, current);
    if (changed.size() != expected) state.SkipWithError("wrong tile count");
    benchmark::DoNotOptimize(changed);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
  state.counters["tiles"] = double(expected);
}
BENCHMARK(BM_ChangedTiles)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Every tile of a frame, lossy allowed as on a default host; single thread or the parallel path.
void BM_EncodeFrame(benchmark::State& state) {
  const Frame frame = content(state.range(0));
  const bool parallel = state.range(1) != 0;
  const auto grid = tile_grid(frame);
  size_t encoded_bytes = 0;
  for (auto _ : state) {
    std::vector<EncodedTile> tiles;
    if (parallel) {
      tiles = encode_tiles(frame, grid, true);
    } else {
      tiles.reserve(grid.size());
      for (const Rect& r : grid) tiles.push_back(encode_tile(frame, r, true));
    }
    encoded_bytes = 0;
    for (const auto& t : tiles) encoded_bytes += t.data.size();
    benchmark::DoNotOptimize(tiles);
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
  state.SetLabel(std::string(kContentNames[state.range(0)]) + (parallel ? "/parallel" : "/single"));
  state.counters["ratio_pct"] = 100.0 * double(encoded_bytes) / double(kFrameBytes);
}
BENCHMARK(BM_EncodeFrame)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The receiving side: decode and paint every tile of an encoded frame into a canvas.
void BM_CanvasApply(benchmark::State& state) {
  const Frame frame = content(state.range(0));
  const auto tiles = encode_tiles(frame, tile_grid(frame), true);
  ScreenCanvas canvas;
  configure_canvas(canvas, {kWidth, kHeight, kTileSize});
  for (auto _ : state) {
    canvas.dirty.clear();
    if (!apply_tile_batch(canvas, tiles).ok()) state.SkipWithError("apply failed");
  }
  state.SetBytesProcessed(state.iterations() * kFrameBytes);
  state.SetLabel(kContentNames[state.range(0)]);
}
BENCHMARK(BM_CanvasApply)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A new screen size: the canvas of the largest size (1 GiB) is made and one tile painted, as a
// recording or a session that changes to that size does before its first frame.
void BM_HugeCanvasSize(benchmark::State& state) {
  const Frame frame = content(0);
  const auto tiles = encode_tiles(frame, {Rect{0, 0, kTileSize, kTileSize}}, true);
  for (auto _ : state) {
    ScreenCanvas canvas;
    configure_canvas(canvas, {kMaxCanvasSide, kMaxCanvasSide, kTileSize});
    if (!apply_tile_batch(canvas, tiles).ok()) state.SkipWithError("apply failed");
    benchmark::DoNotOptimize(canvas.frame->data.data());
  }
}
BENCHMARK(BM_HugeCanvasSize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
