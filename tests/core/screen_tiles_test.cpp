#include "core/screen/tiles.h"
#include "core/screen/jpeg.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zstd.h>

namespace vantoria_core::screen {
namespace {

Frame gradient(uint32_t w, uint32_t h) {
  Frame f{PixelBytes(frame_byte_len(w, h)), w, h};
  for (size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  return f;
}

Frame noise(uint32_t w, uint32_t h, uint32_t seed = 1) {
  Frame f{PixelBytes(frame_byte_len(w, h)), w, h};
  std::mt19937 rng(seed);
  for (auto& b : f.data) b = static_cast<uint8_t>(rng());
  return f;
}

void set_pixel(Frame& f, uint32_t x, uint32_t y, size_t channel, uint8_t v) {
  f.data[(size_t{y} * f.width + x) * 4 + channel] = v;
}

TEST(TileGrid, CutsRowByRowWithNarrowLastColumnAndRow) {
  const auto hd = tile_grid(1920, 1080);
  ASSERT_EQ(hd.size(), 510u);
  EXPECT_EQ(hd[29], (Rect{1856, 0, 64, 64}));
  EXPECT_EQ(hd[30], (Rect{0, 64, 64, 64}));
  EXPECT_EQ(hd.back(), (Rect{1856, 1024, 64, 56}));
  for (const Rect& r : hd) EXPECT_EQ(r.w, 64u);

  EXPECT_EQ(tile_grid(100, 1), (std::vector<Rect>{{0, 0, 64, 1}, {64, 0, 36, 1}}));
  EXPECT_EQ(tile_grid(64, 64), (std::vector<Rect>{{0, 0, 64, 64}}));
  EXPECT_TRUE(tile_grid(0, 500).empty());
  EXPECT_TRUE(tile_grid(500, 0).empty());
}

TEST(ChangedTiles, FindsOnlyTilesWithADifferingByte) {
  const Frame base = gradient(200, 130);
  struct Case {
    const char* name;
    uint32_t x, y;
    size_t channel;
    Rect expected;
  };
  for (const Case c : {Case{"inner", 130, 70, 0, {128, 64, 64, 64}},
                       Case{"alpha only", 0, 0, 3, {0, 0, 64, 64}},
                       Case{"right edge", 199, 10, 2, {192, 0, 8, 64}},
                       Case{"bottom-right corner", 199, 129, 1, {192, 128, 8, 2}},
                       Case{"last row of a tile", 70, 63, 0, {64, 0, 64, 64}}}) {
    Frame changed = base;
    set_pixel(changed, c.x, c.y, c.channel,
              static_cast<uint8_t>(base.data[(size_t{c.y} * 200 + c.x) * 4 + c.channel] + 1));
    EXPECT_EQ(changed_tiles(&base, changed), std::vector<Rect>{c.expected}) << c.name;
  }
  EXPECT_TRUE(changed_tiles(&base, base).empty());
  EXPECT_EQ(changed_tiles(nullptr, base), tile_grid(base));
  EXPECT_EQ(changed_tiles(&base, gradient(200, 129)), tile_grid(200, 129));
}

TEST(ChangedTiles, KeepsGridOrderAcrossBands) {
  const Frame base = gradient(300, 200);
  Frame changed = base;
  for (auto [x, y] : {std::pair{299u, 199u}, std::pair{0u, 0u}, std::pair{150u, 100u}}) {
    set_pixel(changed, x, y, 0, static_cast<uint8_t>(changed.data[(y * 300 + x) * 4] + 1));
  }
  EXPECT_EQ(changed_tiles(&base, changed),
            (std::vector<Rect>{{0, 0, 64, 64}, {128, 64, 64, 64}, {256, 192, 44, 8}}));
}

TEST(BlitTile, RoundTripsWithExtract) {
  const Frame source = gradient(100, 70);
  Frame target{PixelBytes(source.data.size(), 0), 100, 70};
  for (const Rect& r : tile_grid(source)) {
    ASSERT_TRUE(blit_tile(target, r, extract_tile(source, r)).ok());
  }
  EXPECT_EQ(target.data, source.data);
  EXPECT_EQ(extract_tile(source, {64, 64, 36, 6}).size(), 36u * 6 * 4);
}

TEST(BlitTile, RefusesBadRectanglesAndLeavesTheFrameUntouched) {
  struct Case {
    const char* name;
    Rect rect;
    size_t bytes;
  };
  for (const Case c : {Case{"zero width", {0, 0, 0, 4}, 0},
                       Case{"zero height", {0, 0, 4, 0}, 0},
                       Case{"one past the right edge", {61, 0, 4, 4}, 64},
                       Case{"one past the bottom", {0, 37, 4, 4}, 64},
                       Case{"x + w wraps", {0xFFFFFFF0u, 0, 32, 1}, 128},
                       Case{"y + h wraps", {0, 0xFFFFFFF0u, 1, 32}, 128},
                       Case{"short data", {0, 0, 4, 4}, 63},
                       Case{"long data", {0, 0, 4, 4}, 65}}) {
    Frame frame = gradient(64, 40);
    const PixelBytes before = frame.data;
    auto result = blit_tile(frame, c.rect, Bytes(c.bytes, 0xAB));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().is(CoreError::Kind::Malformed)) << c.name;
    EXPECT_EQ(frame.data, before) << c.name;
  }
}

TEST(EncodeTile, ChoosesTheCheapestEncoding) {
  Frame flat{PixelBytes(frame_byte_len(64, 64), 0x33), 64, 64};
  const Frame random = noise(64, 64);
  const Rect tile{0, 0, 64, 64};
  EXPECT_EQ(encode_tile(flat, tile, true).encoding, TileEncoding::Zstd);
  EXPECT_EQ(encode_tile(flat, tile, false).encoding, TileEncoding::Zstd);
  EXPECT_EQ(encode_tile(random, tile, false).encoding, TileEncoding::Raw);
  const EncodedTile lossy = encode_tile(random, tile, true);
  EXPECT_EQ(lossy.encoding, TileEncoding::Jpeg);
  EXPECT_LT(lossy.data.size(), 16384u);
  EXPECT_EQ(lossy.rect, tile);
  // A single pixel: zstd's frame overhead beats neither the 4 raw bytes nor JPEG's headers.
  EXPECT_EQ(encode_tile(random, {5, 5, 1, 1}, true).encoding, TileEncoding::Raw);
}

// Every encoding, on full and on edge tiles, decodes to exactly the tile's size; the lossless
// ones byte for byte.
TEST(EncodeTile, DecodesBackToTheTileSize) {
  Frame picture = gradient(100, 70);  // edge tiles 36 wide and 6 high
  const Frame random = noise(100, 70);
  for (size_t i = 0; i < picture.data.size() / 2; ++i) picture.data[i] = random.data[i];
  for (bool lossy : {false, true}) {
    for (const Rect& r : tile_grid(picture)) {
      const EncodedTile tile = encode_tile(picture, r, lossy);
      auto pixels = decode_tile(tile);
      ASSERT_TRUE(pixels.ok());
      ASSERT_EQ(pixels->size(), size_t{r.w} * r.h * 4);
      if (tile.encoding != TileEncoding::Jpeg) {
        EXPECT_EQ(*pixels, extract_tile(picture, r));
      } else {
        for (size_t a = 3; a < pixels->size(); a += 4) ASSERT_EQ((*pixels)[a], 255);
      }
    }
  }
}

Bytes make_jpeg(uint32_t w, uint32_t h) {
  const Frame f = gradient(w, h);
  tjhandle handle = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(handle, f.data.data(), int(w), 0, int(h), TJPF_BGRX, &buffer, &size,
                        TJSAMP_420, 70, 0),
            0);
  Bytes out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(handle);
  return out;
}

Bytes zstd_of(size_t len) {
  Bytes raw(len, 9), out(ZSTD_compressBound(len));
  out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 1));
  return out;
}

TEST(DecodeTile, RefusesWhatDoesNotDecodeToTheExactSize) {
  const size_t full = 64 * 64 * 4;
  Bytes corrupt_zstd = zstd_of(full);
  corrupt_zstd[corrupt_zstd.size() / 2] ^= 0x5A;
  corrupt_zstd.back() ^= 0xFF;
  Bytes truncated_jpeg = make_jpeg(64, 64);
  truncated_jpeg.resize(truncated_jpeg.size() / 2);
  Bytes trailing_zstd = zstd_of(full);
  trailing_zstd.push_back(0);
  struct Case {
    const char* name;
    EncodedTile tile;
  };
  const Case cases[] = {
      {"w 65", {{0, 0, 65, 1}, TileEncoding::Raw, Bytes(65 * 4)}},
      {"h 65", {{0, 0, 1, 65}, TileEncoding::Raw, Bytes(65 * 4)}},
      {"empty rect", {{0, 0, 0, 64}, TileEncoding::Raw, {}}},
      {"raw short", {{0, 0, 64, 64}, TileEncoding::Raw, Bytes(full - 1)}},
      {"raw long", {{0, 0, 64, 64}, TileEncoding::Raw, Bytes(full + 1)}},
      {"zstd content one byte long", {{0, 0, 64, 64}, TileEncoding::Zstd, zstd_of(full + 1)}},
      {"zstd content short", {{0, 0, 64, 64}, TileEncoding::Zstd, zstd_of(full - 4)}},
      {"zstd corrupt", {{0, 0, 64, 64}, TileEncoding::Zstd, corrupt_zstd}},
      {"zstd trailing byte", {{0, 0, 64, 64}, TileEncoding::Zstd, trailing_zstd}},
      {"zstd empty", {{0, 0, 64, 64}, TileEncoding::Zstd, {}}},
      {"jpeg 32x32 in 64x64", {{0, 0, 64, 64}, TileEncoding::Jpeg, make_jpeg(32, 32)}},
      {"jpeg 64x64 in 32x32", {{0, 0, 32, 32}, TileEncoding::Jpeg, make_jpeg(64, 64)}},
      {"jpeg truncated", {{0, 0, 64, 64}, TileEncoding::Jpeg, truncated_jpeg}},
      {"jpeg garbage", {{0, 0, 64, 64}, TileEncoding::Jpeg, Bytes(500, 0x42)}},
      {"jpeg empty", {{0, 0, 64, 64}, TileEncoding::Jpeg, {}}},
      {"unknown encoding", {{0, 0, 1, 1}, static_cast<TileEncoding>(7), Bytes(4)}},
  };
  for (const Case& c : cases) {
    auto pixels = decode_tile(c.tile);
    ASSERT_FALSE(pixels.ok()) << c.name;
    EXPECT_TRUE(pixels.error().is(CoreError::Kind::Malformed)) << c.name;
  }
  auto edge = decode_tile({{640, 320, 36, 6}, TileEncoding::Jpeg, make_jpeg(36, 6)});
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ(edge->size(), 36u * 6 * 4);
}

std::vector<std::vector<size_t>> batch_sizes(const std::vector<size_t>& lengths, uint64_t budget) {
  std::vector<EncodedTile> tiles;
  for (size_t i = 0; i < lengths.size(); ++i) {
    tiles.push_back({{uint32_t(i), 0, 1, 1}, TileEncoding::Raw, Bytes(lengths[i])});
  }
  std::vector<std::vector<size_t>> out;
  uint32_t next = 0;
  for (const auto& batch : batch_tiles(std::move(tiles), budget)) {
    out.emplace_back();
    for (const auto& t : batch) {
      EXPECT_EQ(t.rect.x, next++) << "order kept";
      out.back().push_back(t.data.size());
    }
  }
  return out;
}

TEST(BatchTiles, CutsUnderTheBudget) {
  using B = std::vector<std::vector<size_t>>;
  const uint64_t budget = 262144;
  EXPECT_EQ(batch_sizes({100000, 100000, 100000}, budget), (B{{100000, 100000}, {100000}}));
  EXPECT_EQ(batch_sizes({131072, 131072}, budget), (B{{131072, 131072}}));
  EXPECT_EQ(batch_sizes({10, 300000, 10}, budget), (B{{10}, {300000}, {10}}));
  EXPECT_EQ(batch_sizes({300000}, budget), (B{{300000}}));
  EXPECT_EQ(batch_sizes({0, 0, 5}, 4), (B{{0, 0}, {5}}));
  EXPECT_TRUE(batch_sizes({}, budget).empty());
}

TEST(ChangedTiles, ComparesOnlyWhereTheSourceSaysItDrew) {
  const Frame base = gradient(200, 130);
  Frame changed = base;
  set_pixel(changed, 130, 70, 0, 1);  // tile {128, 64}
  set_pixel(changed, 10, 10, 0, 1);   // tile {0, 0}
  const std::vector<Rect> everything = changed_tiles(&base, changed);
  ASSERT_EQ(everything.size(), 2u);
  // Areas that cover both changes give what a full comparison gives, whatever else they touch;
  // an area past the edges is cut; tiles no area touches are not looked at.
  const std::vector<Rect> covering = {{120, 60, 30, 30}, {0, 0, 500, 20}, {300, 300, 5, 5}};
  EXPECT_EQ(changed_tiles(&base, changed, &covering), everything);
  const std::vector<Rect> one = {{129, 65, 1, 1}};
  EXPECT_EQ(changed_tiles(&base, changed, &one), (std::vector<Rect>{{128, 64, 64, 64}}));
  const std::vector<Rect> none;
  EXPECT_TRUE(changed_tiles(&base, changed, &none).empty());
  // Without a previous frame of the same size the areas do not matter.
  EXPECT_EQ(changed_tiles(nullptr, changed, &none).size(), 12u);
}

TEST(EncodeTiles, ParallelEncodingGivesTheBytesOfOneByOne) {
  Frame frame = noise(700, 300, 3);
  for (size_t i = 0; i < frame.data.size() / 2; ++i) frame.data[i] = uint8_t(i / 4096);
  const std::vector<Rect> rects = tile_grid(frame);
  for (bool lossy : {false, true}) {
    const std::vector<EncodedTile> together = encode_tiles(frame, rects, lossy);
    ASSERT_EQ(together.size(), rects.size());
    for (size_t i = 0; i < rects.size(); ++i) EXPECT_EQ(together[i], encode_tile(frame, rects[i], lossy)) << i;
  }
}

// The codec rule as it reads: zstd in full, JPEG when it leaves more than 40%, the shortest wins.
EncodedTile encode_by_the_rule(const Frame& frame, const Rect& rect, bool allow_lossy) {
  EncodedTile tile{rect, TileEncoding::Raw, extract_tile(frame, rect)};
  const Bytes& raw = tile.data;
  Bytes z(ZSTD_compressBound(raw.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  const size_t n0 = ZSTD_compressCCtx(context, z.data(), z.size(), raw.data(), raw.size(), 1);
  ZSTD_freeCCtx(context);
  const uint64_t n = ZSTD_isError(n0) ? 0 : n0, L = raw.size();
  z.resize(n);
  if (allow_lossy && (n == 0 || L * 2 < n * 5)) {
    auto jpeg = jpeg_encode_bgra(raw, rect.w, rect.h, 70);
    if (jpeg && (n == 0 || jpeg->size() < n)) return {rect, TileEncoding::Jpeg, std::move(*jpeg)};
  }
  if (n != 0 && n < L) return {rect, TileEncoding::Zstd, std::move(z)};
  return tile;
}

// Tiles of every kind, near the 40% line too: the encoder gives the rule's encoding and bytes.
TEST(EncodeTile, SameEncodingAndBytesAsTheRuleSaysWhateverTheTile) {
  std::mt19937 rng(5);
  std::vector<Frame> tiles;
  for (uint32_t bits = 0; bits <= 8; ++bits) {  // noise of 0 to 8 random low bits over a gradient
    Frame f = gradient(64, 64);
    for (auto& b : f.data) b = uint8_t((b & ~((1u << bits) - 1)) | (rng() & ((1u << bits) - 1)));
    tiles.push_back(std::move(f));
  }
  for (uint32_t grain = 0; grain < 40; grain += 3) {  // photo-like, more or less grainy
    Frame f{PixelBytes(frame_byte_len(64, 64)), 64, 64};
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        for (uint32_t c = 0; c < 4; ++c) {
          const double v = 128 + 90 * std::sin(x / 20.0 + c) * std::cos(y / 15.0 - c) + double(rng() % (grain + 1)) - grain / 2.0;
          set_pixel(f, x, y, c, uint8_t(std::clamp(v, 0.0, 255.0)));
        }
      }
    }
    tiles.push_back(std::move(f));
  }
  for (uint32_t grain : {4u, 8u, 12u, 16u, 24u, 48u}) {  // as grabbed: opaque, a flat edge in some
    Frame f{PixelBytes(frame_byte_len(64, 64)), 64, 64};
    for (uint32_t y = 0; y < 64; ++y) {
      for (uint32_t x = 0; x < 64; ++x) {
        for (uint32_t c = 0; c < 3; ++c) {
          const double v = 128 + 90 * std::sin(x / 180.0 + c) * std::cos(y / 140.0 - c) + double(rng() % (grain + 1)) - grain / 2.0;
          set_pixel(f, x, y, c, grain % 8 == 0 && y < 20 ? uint8_t(0x3A) : uint8_t(std::clamp(v, 0.0, 255.0)));
        }
        set_pixel(f, x, y, 3, 255);
      }
    }
    tiles.push_back(std::move(f));
  }
  Frame text{PixelBytes(frame_byte_len(64, 64), 255), 64, 64};  // dark strokes on white
  for (int i = 0; i < 300; ++i) set_pixel(text, rng() % 64, rng() % 64, rng() % 3, 0);
  tiles.push_back(text);
  tiles.push_back(Frame{PixelBytes(frame_byte_len(64, 64), 0x33), 64, 64});
  tiles.push_back(noise(64, 64, 9));
  for (const Frame& tile : tiles) {
    for (const Rect& rect : {Rect{0, 0, 64, 64}, Rect{0, 0, 17, 64}, Rect{5, 3, 40, 9}}) {
      for (bool lossy : {true, false}) {
        EXPECT_EQ(encode_tile(tile, rect, lossy), encode_by_the_rule(tile, rect, lossy))
            << "tile " << (&tile - tiles.data()) << (lossy ? " lossy" : "");
      }
    }
  }
}

}  // namespace
}  // namespace vantoria_core::screen
