#include "core/recording/export_frames.h"

#include <gtest/gtest.h>

namespace vantoria_core::recording {
namespace {

using screen::Frame;

Frame solid(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
  Frame f{screen::PixelBytes(screen::frame_byte_len(w, h)), w, h};
  for (size_t i = 0; i < f.data.size(); i += 4) {
    f.data[i] = b;
    f.data[i + 1] = g;
    f.data[i + 2] = r;
    f.data[i + 3] = 255;
  }
  return f;
}

// Blue, green, red of one pixel.
std::array<uint8_t, 3> px(const Frame& f, uint32_t x, uint32_t y) {
  const size_t at = (size_t{y} * f.width + x) * 4;
  return {f.data[at], f.data[at + 1], f.data[at + 2]};
}

constexpr std::array<uint8_t, 3> kBackground{24, 20, 20};
constexpr std::array<uint8_t, 3> kBlue{200, 0, 0};
constexpr std::array<uint8_t, 3> kRed{0, 0, 200};

TEST(ExportFrames, FittedSizeKeepsProportions) {
  struct Case {
    uint32_t w, h, box_w, box_h, out_w, out_h;
  };
  for (const Case c : {Case{320, 240, 213, 159, 212, 159}, Case{1920, 1080, 1280, 720, 1280, 720},
                       Case{640, 480, 800, 600, 800, 600}, Case{4, 1, 100, 100, 100, 25},
                       Case{1, 1000, 50, 50, 1, 50}}) {
    EXPECT_EQ(fitted_size(c.w, c.h, c.box_w, c.box_h), (FrameSize{c.out_w, c.out_h}))
        << c.w << "x" << c.h;
    const Frame scaled = fit_and_scale(solid(c.w, c.h, 1, 2, 3), c.box_w, c.box_h);
    EXPECT_EQ(scaled.width, c.out_w);
    EXPECT_EQ(px(scaled, c.out_w - 1, c.out_h - 1), (std::array<uint8_t, 3>{1, 2, 3}));
  }
}

TEST(ExportFrames, CallOnlyShowsTheClientLeftAndTheTechnicianRight) {
  screen::ScreenCanvas no_screen;
  ExportCameras both{solid(320, 240, 200, 0, 0), solid(320, 240, 0, 0, 200)};
  const Frame frame = compose_export_frame(true, 640, 240, no_screen, both);
  EXPECT_EQ(px(frame, 0, 0), kRed);      // client
  EXPECT_EQ(px(frame, 319, 239), kRed);
  EXPECT_EQ(px(frame, 320, 0), kBlue);   // technician
  EXPECT_EQ(px(frame, 639, 239), kBlue);

  const ExportCameras technician_only{solid(320, 240, 200, 0, 0), std::nullopt};
  const Frame half = compose_export_frame(true, 640, 240, no_screen, technician_only);
  EXPECT_EQ(px(half, 100, 100), kBackground);
  EXPECT_EQ(px(half, 500, 100), kBlue);
}

TEST(ExportFrames, FullCopiesAScreenOfTheOutputSizeAndPlacesTheInsets) {
  screen::ScreenCanvas canvas;
  const Frame empty = compose_export_frame(false, 64, 48, canvas, {});
  EXPECT_EQ(empty.data, solid(64, 48, 24, 20, 20).data);  // uniform background

  canvas.frame = solid(1280, 720, 10, 20, 30);
  canvas.frame->data[4 * 7] = 99;  // one marked pixel at (7, 0)
  const Frame copied = compose_export_frame(false, 1280, 720, canvas, {});
  EXPECT_EQ(copied.data, canvas.frame->data);

  // 1280 x 720: margin 12, boxes 213 x 159; 320 x 240 cameras become 212 x 159.
  const ExportCameras both{solid(320, 240, 200, 0, 0), solid(320, 240, 0, 0, 200)};
  const Frame inset = compose_export_frame(false, 1280, 720, canvas, both);
  EXPECT_EQ(px(inset, 1280 - 12 - 212, 720 - 12 - 159), kBlue);  // technician, bottom right
  EXPECT_EQ(px(inset, 1280 - 12 - 1, 720 - 12 - 1), kBlue);
  EXPECT_EQ(px(inset, 1280 - 12, 720 - 13), (std::array<uint8_t, 3>{10, 20, 30}));  // margin
  const uint32_t client_right = 1280 - 12 - 212 - 12;
  EXPECT_EQ(px(inset, client_right - 1, 720 - 13), kRed);
  EXPECT_EQ(px(inset, client_right - 212, 720 - 12 - 159), kRed);
  EXPECT_EQ(px(inset, client_right - 213, 720 - 13), (std::array<uint8_t, 3>{10, 20, 30}));
}

TEST(ExportFrames, AScreenOfAnotherSizeIsFittedAndCentred) {
  screen::ScreenCanvas canvas;
  canvas.frame = solid(100, 100, 0, 0, 200);
  const Frame frame = compose_export_frame(false, 200, 100, canvas, {});
  EXPECT_EQ(px(frame, 49, 50), kBackground);
  EXPECT_EQ(px(frame, 50, 50), kRed);
  EXPECT_EQ(px(frame, 149, 99), kRed);
  EXPECT_EQ(px(frame, 150, 0), kBackground);
}

TEST(ExportFrames, AnInsetThatDoesNotFitIsSkippedAndTheNextMayStillFit) {
  screen::ScreenCanvas canvas;
  // 100 x 70: margin 4, boxes 80 x 60. A tall technician picture fits the box as 30 x 60, which
  // with the margin is 64 <= 70; a 80 x 60 client picture needs right >= 4 + 80, but right is
  // 100 - 4 - 30 - 4 = 62 after the technician: skipped.
  const ExportCameras cameras{solid(30, 60, 200, 0, 0), solid(80, 60, 0, 0, 200)};
  const Frame frame = compose_export_frame(false, 100, 70, canvas, cameras);
  EXPECT_EQ(px(frame, 95, 65), kBlue);
  for (uint32_t x = 0; x < 62; ++x) ASSERT_EQ(px(frame, x, 40), kBackground) << x;

  // A technician picture too tall for the frame is skipped; the client's still goes in.
  // 100 x 60: the 4:3 technician fills the 80 x 60 box, taller than 60 - 4; the wide client
  // picture becomes 80 x 20 at x 16..95, y 36..55.
  const ExportCameras tall{solid(80, 60, 200, 0, 0), solid(160, 40, 0, 0, 200)};
  const Frame low = compose_export_frame(false, 100, 60, canvas, tall);
  EXPECT_EQ(px(low, 95, 55), kRed);
  EXPECT_EQ(px(low, 16, 36), kRed);
  EXPECT_EQ(px(low, 50, 30), kBackground);
  EXPECT_EQ(px(low, 97, 55), kBackground);
}

}  // namespace
}  // namespace vantoria_core::recording
