// The remote picture into the window's texture, and the frame and data rates.

#include <gtest/gtest.h>

#include "app/viewer/screen_texture.h"

namespace vantoria_app::viewer {
namespace {

namespace wire = vantoria_core::wire;
using vantoria_core::Bytes;
using vantoria_core::ByteView;
using vantoria_core::screen::ScreenCanvas;

struct Upload {
  wire::Rect rect;
  Bytes rgba;
};

class FakeTexture : public ScreenTextureSink {
 public:
  std::vector<std::pair<uint32_t, uint32_t>> created;  // width, height
  std::vector<Upload> uploads;
  int shown = 0;     // show_whole calls
  int releases = 0;

  void create_blank(uint32_t width, uint32_t height) override { created.emplace_back(width, height); }
  void show_whole() override { ++shown; }
  void write_rect(const wire::Rect& rect, ByteView rgba) override {
    uploads.push_back({rect, Bytes(rgba.begin(), rgba.end())});
  }
  void release() override { ++releases; }
};

// A canvas whose pixel at (x, y) is B = x, G = y, R = 7, A = 0.
ScreenCanvas canvas_of(uint32_t width, uint32_t height) {
  ScreenCanvas canvas;
  vantoria_core::screen::configure_canvas(canvas, wire::ScreenInfo{width, height, 64});
  auto& frame = *canvas.frame;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = frame.data.data() + (size_t{y} * width + x) * 4;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 7;
      p[3] = 0;
    }
  }
  return canvas;
}

TEST(ScreenTexture, BgraToRgbaOpaque) {
  const Bytes bgra{1, 2, 3, 4, 10, 20, 30, 0, 99, 98};
  EXPECT_EQ(bgra_to_rgba_opaque(bgra), (Bytes{3, 2, 1, 255, 30, 20, 10, 255}));
  EXPECT_TRUE(bgra_to_rgba_opaque(Bytes{1, 2, 3}).empty());
}

TEST(ScreenTexture, FirstPictureWholeThenDirtyRectanglesOnly) {
  ScreenCanvas canvas = canvas_of(200, 100);
  TextureSize size;
  FakeTexture texture;

  EXPECT_FALSE(update_screen_texture(canvas, size, texture)) << "a small picture goes in one frame";
  EXPECT_EQ(texture.created, (std::vector<std::pair<uint32_t, uint32_t>>{{200, 100}}));
  ASSERT_EQ(texture.uploads.size(), 1u);
  EXPECT_EQ(texture.uploads[0].rect, (wire::Rect{0, 0, 200, 100}));
  EXPECT_EQ(texture.uploads[0].rgba.size(), 200u * 100 * 4);
  EXPECT_EQ(texture.shown, 1);
  EXPECT_EQ(size.width, 200u);
  EXPECT_EQ(size.height, 100u);
  EXPECT_TRUE(canvas.dirty.empty());

  canvas.dirty = {wire::Rect{64, 0, 64, 64}, wire::Rect{192, 64, 8, 36}};
  update_screen_texture(canvas, size, texture);
  ASSERT_EQ(texture.uploads.size(), 3u);
  EXPECT_EQ(texture.created.size(), 1u);
  EXPECT_EQ(texture.uploads[1].rect, (wire::Rect{64, 0, 64, 64}));
  EXPECT_EQ(texture.uploads[1].rgba.size(), 64u * 64 * 4);
  // First pixel of the second rectangle: (192, 64) as R, G, B, 255.
  EXPECT_EQ(texture.uploads[2].rect, (wire::Rect{192, 64, 8, 36}));
  EXPECT_EQ((Bytes(texture.uploads[2].rgba.begin(), texture.uploads[2].rgba.begin() + 4)), (Bytes{7, 64, 192, 255}));
  EXPECT_TRUE(canvas.dirty.empty());

  update_screen_texture(canvas, size, texture);  // nothing dirty: nothing uploaded
  EXPECT_EQ(texture.uploads.size(), 3u);
}

TEST(ScreenTexture, NewSizeReloadsEvenWithTheSamePixelCount) {
  ScreenCanvas canvas = canvas_of(1920, 1080);
  TextureSize size;
  FakeTexture texture;
  update_screen_texture(canvas, size, texture);

  vantoria_core::screen::configure_canvas(canvas, wire::ScreenInfo{1080, 1920, 64});
  canvas.dirty = {wire::Rect{0, 0, 64, 64}};  // whatever the list says, the whole picture loads
  update_screen_texture(canvas, size, texture);
  EXPECT_EQ(texture.created, (std::vector<std::pair<uint32_t, uint32_t>>{{1920, 1080}, {1080, 1920}}));
  ASSERT_EQ(texture.uploads.size(), 2u);
  EXPECT_EQ(texture.uploads[1].rect, (wire::Rect{0, 0, 1080, 1920}));
  EXPECT_EQ(size.width, 1080u);
  EXPECT_EQ(size.height, 1920u);
}

// 4096 x 4500 is more than one band: it comes over several calls, each writing at most a band
// straight from the canvas, and is shown only once whole. A change below the bands arrives with
// its band; a dirty rectangle is written only where the bands have been.
TEST(ScreenTexture, AHugePictureComesInBandsAndShowsOnceWhole) {
  const uint32_t width = 4096, height = 4500;
  ScreenCanvas canvas = canvas_of(width, height);
  TextureSize size;
  FakeTexture texture;

  ASSERT_TRUE(update_screen_texture(canvas, size, texture));
  EXPECT_EQ(texture.shown, 0);
  ASSERT_EQ(texture.uploads.size(), 1u);
  const uint32_t frontier = texture.uploads[0].rect.h;
  ASSERT_LT(frontier, 4000u);
  // A tile changes across the frontier, and a pixel far below it.
  canvas.frame->data[(size_t{4200} * width + 5) * 4 + 2] = 99;
  canvas.dirty = {wire::Rect{0, frontier - 16, 64, 64}};
  bool more = true;
  for (int call = 0; more && call < 100; ++call) more = update_screen_texture(canvas, size, texture);
  ASSERT_FALSE(more);
  EXPECT_EQ(texture.shown, 1);
  EXPECT_EQ(texture.created.size(), 1u);

  uint32_t next_row = 0;
  bool clipped_tile_seen = false;
  for (const Upload& upload : texture.uploads) {
    EXPECT_LE(upload.rgba.size(), kWholeBandBytes);
    if (upload.rect.w != width) {
      EXPECT_EQ(upload.rect, (wire::Rect{0, frontier - 16, 64, 16})) << "only the part already loaded";
      clipped_tile_seen = true;
      continue;
    }
    EXPECT_EQ(upload.rect.y, next_row);
    if (upload.rect.y <= 4200 && 4200 < upload.rect.y + upload.rect.h) {
      const size_t at = (size_t{4200 - upload.rect.y} * width + 5) * 4;
      EXPECT_EQ((Bytes(upload.rgba.begin() + at, upload.rgba.begin() + at + 4)), (Bytes{99, 104, 5, 255}));
    }
    next_row += upload.rect.h;
  }
  EXPECT_EQ(next_row, height);
  EXPECT_TRUE(clipped_tile_seen);
  EXPECT_GE(texture.uploads.size(), 4u);
}

// After a seek the texture stays and the whole picture is written into it again.
TEST(ScreenTexture, ReloadWholeRewritesTheSameTexture) {
  ScreenCanvas canvas = canvas_of(200, 100);
  TextureSize size;
  FakeTexture texture;
  update_screen_texture(canvas, size, texture);
  reload_whole(size);
  EXPECT_FALSE(update_screen_texture(canvas, size, texture));
  EXPECT_EQ(texture.created.size(), 1u);
  ASSERT_EQ(texture.uploads.size(), 2u);
  EXPECT_EQ(texture.uploads[1].rect, (wire::Rect{0, 0, 200, 100}));
  EXPECT_EQ(texture.releases, 0);
}

TEST(ScreenTexture, NoPictureDropsTheDirtyList) {
  ScreenCanvas canvas;
  canvas.dirty = {wire::Rect{0, 0, 64, 64}};
  TextureSize size;
  FakeTexture texture;
  update_screen_texture(canvas, size, texture);
  EXPECT_TRUE(texture.uploads.empty());
  EXPECT_TRUE(canvas.dirty.empty());
  EXPECT_FALSE(size.present());
}

TEST(ScreenRates, FramesAndKilobytesPerSecond) {
  const Clock::time_point start{};
  RateMeter meter(start);
  update_rates(meter, 10, 10240, start + std::chrono::milliseconds(500));  // less than a second: no rate yet
  EXPECT_EQ(meter.frames_per_second, 0.0);
  update_rates(meter, 20, 20480, start + std::chrono::seconds(2));
  EXPECT_DOUBLE_EQ(meter.frames_per_second, 10.0);
  EXPECT_DOUBLE_EQ(meter.kilobytes_per_second, 10.0);

  // A second without frames gives 0.0.
  update_rates(meter, 20, 20480, start + std::chrono::seconds(3));
  EXPECT_EQ(meter.frames_per_second, 0.0);
  EXPECT_EQ(meter.kilobytes_per_second, 0.0);

  // Counters going down (a new session) add nothing.
  update_rates(meter, 5, 100, start + std::chrono::seconds(4));
  EXPECT_EQ(meter.frames_per_second, 0.0);
  EXPECT_EQ(meter.kilobytes_per_second, 0.0);

  // A clock that went back measures nothing.
  update_rates(meter, 50, 100, start + std::chrono::seconds(1));
  EXPECT_EQ(meter.frames_per_second, 0.0);
  EXPECT_EQ(meter.frames_counted, 45u);
}

}  // namespace
}  // namespace vantoria_app::viewer
