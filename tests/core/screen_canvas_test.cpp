#include "core/screen/canvas.h"

#include <gtest/gtest.h>

namespace vantoria_core::screen {
namespace {

EncodedTile raw_tile(Rect r, uint8_t value) {
  return {r, TileEncoding::Raw, Bytes(size_t{r.w} * r.h * 4, value)};
}

uint8_t at(const ScreenCanvas& c, uint32_t x, uint32_t y) {
  return c.frame->data[(size_t{y} * c.frame->width + x) * 4];
}

TEST(ScreenCanvas, ConfiguresAZeroedFrameWithTheWholeScreenDirty) {
  ScreenCanvas canvas;
  configure_canvas(canvas, {1280, 720, 64});
  ASSERT_TRUE(canvas.frame.has_value());
  EXPECT_EQ(canvas.frame->width, 1280u);
  EXPECT_EQ(canvas.frame->height, 720u);
  EXPECT_EQ(canvas.frame->data, PixelBytes(1280u * 720 * 4, 0));
  EXPECT_EQ(canvas.dirty, (std::vector<Rect>{{0, 0, 1280, 720}}));
  EXPECT_EQ(canvas.bytes_received, 0u);
}

TEST(ScreenCanvas, SameSizeKeepsThePictureAndANewSizeStartsOver) {
  ScreenCanvas canvas;
  configure_canvas(canvas, {128, 64, 64});
  canvas.dirty.clear();
  ASSERT_TRUE(apply_tile_batch(canvas, {raw_tile({0, 0, 64, 64}, 7)}).ok());
  configure_canvas(canvas, {128, 64, 0});  // tile_size is not looked at
  EXPECT_EQ(at(canvas, 10, 10), 7);
  EXPECT_EQ(canvas.dirty, (std::vector<Rect>{{0, 0, 64, 64}}));
  EXPECT_EQ(canvas.bytes_received, 16384u);

  configure_canvas(canvas, {64, 64, 64});
  EXPECT_EQ(at(canvas, 10, 10), 0);
  EXPECT_EQ(canvas.dirty, (std::vector<Rect>{{0, 0, 64, 64}}));
  EXPECT_EQ(canvas.bytes_received, 16384u);
}

TEST(ScreenCanvas, IgnoresSidesOfZeroOrAboveTheLimit) {
  struct Case {
    uint32_t w, h;
    bool accepted;
  };
  for (const Case c : {Case{0, 600, false}, Case{600, 0, false}, Case{16385, 10, false},
                       Case{10, 16385, false}, Case{16384, 1, true}, Case{1, 16384, true}}) {
    ScreenCanvas canvas;
    configure_canvas(canvas, {40, 30, 64});
    canvas.dirty.clear();
    configure_canvas(canvas, {c.w, c.h, 64});
    EXPECT_EQ(canvas.frame->width, c.accepted ? c.w : 40u) << c.w << "x" << c.h;
    EXPECT_EQ(canvas.dirty.size(), c.accepted ? 1u : 0u) << c.w << "x" << c.h;
  }
}

TEST(ScreenCanvas, TilesBeforeAnyScreenSizeAreUnexpected) {
  ScreenCanvas canvas;
  auto result = apply_tile_batch(canvas, {raw_tile({0, 0, 1, 1}, 1)});
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(CoreError::Kind::Unexpected));
  EXPECT_FALSE(canvas.frame.has_value());
  EXPECT_TRUE(canvas.dirty.empty());
  EXPECT_EQ(canvas.bytes_received, 0u);
}

TEST(ScreenCanvas, StopsAtTheFirstBadTileKeepingTheOnesBefore) {
  ScreenCanvas canvas;
  configure_canvas(canvas, {100, 70, 64});
  canvas.dirty.clear();
  const std::vector<EncodedTile> batch = {raw_tile({0, 0, 64, 64}, 1),
                                          raw_tile({64, 64, 64, 64}, 2),  // partly outside
                                          raw_tile({64, 0, 36, 64}, 3)};
  auto result = apply_tile_batch(canvas, batch);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().is(CoreError::Kind::Malformed));
  EXPECT_EQ(at(canvas, 0, 0), 1);
  EXPECT_EQ(at(canvas, 99, 69), 0);
  EXPECT_EQ(at(canvas, 64, 0), 0);
  EXPECT_EQ(canvas.dirty, (std::vector<Rect>{{0, 0, 64, 64}}));
  EXPECT_EQ(canvas.bytes_received, 16384u);
}

TEST(ScreenCanvas, CountsEncodedBytesAndListsPaintedRectangles) {
  ScreenCanvas canvas;
  configure_canvas(canvas, {128, 64, 64});
  canvas.dirty.clear();
  Frame flat{PixelBytes(64 * 64 * 4, 5), 64, 64};
  const EncodedTile packed = encode_tile(flat, {0, 0, 64, 64}, false);
  ASSERT_EQ(packed.encoding, TileEncoding::Zstd);
  EncodedTile placed = packed;
  placed.rect.x = 64;
  ASSERT_TRUE(apply_tile_batch(canvas, {placed, raw_tile({0, 0, 64, 64}, 9)}).ok());
  EXPECT_EQ(canvas.bytes_received, packed.data.size() + 16384);
  EXPECT_EQ(at(canvas, 100, 5), 5);
  EXPECT_EQ(at(canvas, 5, 5), 9);
  EXPECT_EQ(canvas.dirty, (std::vector<Rect>{{64, 0, 64, 64}, {0, 0, 64, 64}}));

  const auto before = canvas.frame->data;
  ASSERT_TRUE(apply_tile_batch(canvas, {}).ok());
  EXPECT_EQ(canvas.frame->data, before);
  EXPECT_EQ(canvas.dirty.size(), 2u);
}

}  // namespace
}  // namespace vantoria_core::screen
