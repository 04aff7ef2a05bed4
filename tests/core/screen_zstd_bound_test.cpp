#include "core/screen/zstd_bound.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <zstd.h>

namespace vantoria_core::screen {
namespace {

size_t zstd_level1_size(const Bytes& raw) {
  Bytes out(ZSTD_compressBound(raw.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  const size_t n = ZSTD_compressCCtx(context, out.data(), out.size(), raw.data(), raw.size(), 1);
  ZSTD_freeCCtx(context);
  EXPECT_FALSE(ZSTD_isError(n));
  return n;
}

// BGRA pixels as the screen grabber gives them (alpha 255): a smooth picture with grain.
Bytes photo(uint32_t w, uint32_t h, int grain, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &out[(size_t{y} * w + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const double v = 128 + 90 * std::sin((x + seed) / 30.0 + c) * std::cos(y / 25.0 - c) +
                         int(rng() % uint32_t(2 * grain + 1)) - grain;
        p[c] = uint8_t(std::clamp(v, 0.0, 255.0));
      }
      p[3] = 255;
    }
  }
  return out;
}

// Many kinds of tile, from flat to random, full and narrow.
std::vector<Bytes> corpus() {
  std::vector<Bytes> tiles;
  std::mt19937 rng(3);
  for (int grain : {0, 2, 4, 8, 12, 20, 40, 127}) {
    for (uint32_t seed : {1u, 2u}) {
      tiles.push_back(photo(64, 64, grain, seed));
      tiles.push_back(photo(17, 64, grain, seed));
      tiles.push_back(photo(64, 9, grain, seed));
    }
  }
  for (uint32_t bits = 0; bits <= 8; ++bits) {  // 0 to 8 random low bits on a ramp
    Bytes t(16384);
    for (size_t i = 0; i < t.size(); ++i) {
      t[i] = uint8_t(((i * 7) & ~((1u << bits) - 1)) | (rng() & ((1u << bits) - 1)));
    }
    tiles.push_back(std::move(t));
  }
  Bytes half = photo(64, 64, 12, 5);  // a photograph's edge over a flat background
  std::fill(half.begin(), half.begin() + 8192, uint8_t(0x3A));
  tiles.push_back(half);
  Bytes repeated = photo(64, 16, 20, 6);  // random-looking, yet one quarter repeated 4 times
  for (int i = 0; i < 3; ++i) repeated.insert(repeated.end(), repeated.begin(), repeated.begin() + 4096);
  tiles.push_back(repeated);
  Bytes text(16384, 255);
  for (int i = 0; i < 600; ++i) text[rng() % text.size()] = 0;
  tiles.push_back(text);
  return tiles;
}

// The claim is never wrong: whenever it says "longer", zstd's real frame is longer. At the real
// length it must say no, which holds the bound tight against zstd's own output.
TEST(ZstdBound, NeverClaimsMoreThanZstdMakes) {
  size_t claimed = 0;
  for (const Bytes& raw : corpus()) {
    const size_t real = zstd_level1_size(raw);
    EXPECT_FALSE(zstd_certainly_longer_than(raw, real)) << "tile " << claimed;
    for (size_t limit : {raw.size() * 2 / 5, real - 1, real / 2, real * 9 / 10}) {
      if (zstd_certainly_longer_than(raw, limit)) {
        EXPECT_GT(real, limit);
        ++claimed;
      }
    }
  }
  EXPECT_GT(claimed, 20u);  // the photographs are proved, not only let through
}

TEST(ZstdBound, ProvesGrainyPhotographsAndLeavesTheRestToZstd) {
  EXPECT_TRUE(zstd_certainly_longer_than(photo(64, 64, 12, 1), 16384 * 2 / 5));
  Bytes stripes = photo(64, 64, 12, 1);  // every row the same: zstd packs it far below the bound
  for (size_t row = 1; row < 64; ++row) std::copy_n(stripes.begin(), 256, stripes.begin() + row * 256);
  EXPECT_FALSE(zstd_certainly_longer_than(stripes, 16384 * 2 / 5));
  EXPECT_FALSE(zstd_certainly_longer_than(Bytes(16384, 0x33), 16384 * 2 / 5));
  EXPECT_FALSE(zstd_certainly_longer_than(photo(8, 8, 12, 1), 100));  // too small to bother
  EXPECT_FALSE(zstd_certainly_longer_than(photo(64, 64, 12, 1), 16384));  // raw always fits
}

}  // namespace
}  // namespace vantoria_core::screen
