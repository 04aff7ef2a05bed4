#include "core/media/video.h"

#include <vector>

#include <gtest/gtest.h>

namespace vantoria_core::media {
namespace {

using namespace std::chrono_literals;
using screen::Frame;
using screen::PixelBytes;

Frame bars(uint32_t w, uint32_t h) {
  Frame f{PixelBytes(screen::frame_byte_len(w, h)), w, h};
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = f.data.data() + (uint64_t{y} * w + x) * 4;
      const uint32_t bar = x * 8 / std::max(w, 1u);
      p[0] = (bar & 1) ? 230 : 20;
      p[1] = (bar & 2) ? 230 : 20;
      p[2] = (bar & 4) ? 230 : 20;
      p[3] = 0;
    }
  }
  return f;
}

wire::VideoFrame coded(uint32_t w, uint32_t h, int quality = 60) {
  auto jpeg = encode_video_jpeg(bars(w, h), quality);
  EXPECT_TRUE(jpeg.ok());
  return wire::VideoFrame{1, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                          std::move(jpeg).value()};
}

TEST(CameraEncoder, TakesAFrameOnceAtLeast100MillisecondsHavePassed) {
  CameraFrameEncoder encoder;
  const Frame frame = bars(64, 48);
  const auto start = CameraClock::time_point{} + 5s;
  std::vector<uint32_t> taken_at, seqs;
  for (uint32_t i = 0; i < 13; ++i) {
    auto out = encode_video_frame(encoder, frame, start + i * 33ms);
    if (!out) continue;
    taken_at.push_back(i * 33);
    seqs.push_back(out->message.seq);
  }
  EXPECT_EQ(taken_at, (std::vector<uint32_t>{0, 132, 264, 396}));
  EXPECT_EQ(seqs, (std::vector<uint32_t>{1, 2, 3, 4}));
  // A clock that steps back counts as no time passed.
  EXPECT_FALSE(encode_video_frame(encoder, frame, start).has_value());
  EXPECT_EQ(encoder.seq, 4u);
}

TEST(CameraEncoder, ScalesToAtMost320WideWithAnEvenHeight) {
  struct Case {
    uint32_t w, h, out_w, out_h;
  };
  for (const Case c : {Case{640, 480, 320, 240}, Case{1280, 720, 320, 180},
                       Case{1920, 1080, 320, 180}, Case{352, 288, 320, 260},
                       Case{1000, 1, 320, 2}, Case{320, 240, 320, 240}, Case{200, 150, 200, 150},
                       Case{160, 120, 160, 120}}) {
    CameraFrameEncoder encoder;
    auto out = encode_video_frame(encoder, bars(c.w, c.h), CameraClock::now());
    ASSERT_TRUE(out.has_value()) << c.w << "x" << c.h;
    EXPECT_EQ(out->scaled.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(out->scaled.height, c.out_h) << c.w << "x" << c.h;
    EXPECT_EQ(out->message.width, c.out_w);
    EXPECT_EQ(out->message.height, c.out_h);
    auto back = decode_video_frame(out->message);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->width, c.out_w);
  }
}

TEST(CameraEncoder, AFailedCodingLeavesTheEncoderUnchanged) {
  CameraFrameEncoder encoder;
  EXPECT_FALSE(encode_video_frame(encoder, Frame{{}, 0, 0}, CameraClock::now()).has_value());
  EXPECT_FALSE(encoder.last_sent.has_value());
  EXPECT_EQ(encoder.seq, 0u);
  EXPECT_TRUE(encode_video_frame(encoder, bars(8, 8), CameraClock::now()).has_value());
}

TEST(DownscaleBox, AveragesEveryChannelOverItsBox) {
  const Frame two{{10, 20, 30, 40, 11, 21, 31, 41, 12, 22, 32, 42, 13, 23, 33, 255}, 2, 2};
  const Frame one = downscale_box(two, 1, 1);
  EXPECT_EQ(one.data, (PixelBytes{11, 21, 31, 94}));  // 46/4, 86/4, 126/4, 378/4 truncated

  const Frame pixel{{1, 2, 3, 4}, 1, 1};
  const Frame nine = downscale_box(pixel, 3, 3);
  ASSERT_EQ(nine.data.size(), 36u);
  for (size_t i = 0; i < 36; ++i) EXPECT_EQ(nine.data[i], pixel.data[i % 4]);

  const Frame wide = bars(10, 10);
  EXPECT_EQ(downscale_box(wide, 0, 5).width, 1u);
  EXPECT_EQ(downscale_box(wide, 5, 0).height, 1u);
  EXPECT_EQ(downscale_box(Frame{{}, 0, 0}, 2, 2).data, PixelBytes(16, 0));
}

TEST(VideoJpeg, RefusesSidesBeyond65535) {
  const Frame too_wide{PixelBytes(65536 * 4), 65536, 1};
  EXPECT_TRUE(encode_video_jpeg(too_wide, 75).error().is(CoreError::Kind::Malformed));
  EXPECT_TRUE(encode_video_jpeg(bars(33, 17), 75).ok());
  EXPECT_TRUE(encode_video_jpeg(bars(33, 17), 95).ok());
}

TEST(VideoDecode, ChecksTheLimitsBeforeDecoding) {
  EXPECT_TRUE(decode_video_frame(coded(1920, 1080)).ok());

  wire::VideoFrame padded = coded(320, 240);
  padded.jpeg.resize(kVideoMaxJpegBytes, 0);  // bytes after the end marker are not read
  EXPECT_TRUE(decode_video_frame(padded).ok());
  padded.jpeg.push_back(0);
  EXPECT_FALSE(decode_video_frame(padded).ok());

  wire::VideoFrame wide = coded(1921, 8), tall = coded(8, 1081);
  EXPECT_FALSE(decode_video_frame(wide).ok());
  EXPECT_FALSE(decode_video_frame(tall).ok());
  wire::VideoFrame zero = coded(8, 8);
  zero.width = 0;
  EXPECT_FALSE(decode_video_frame(zero).ok());
}

TEST(VideoDecode, RefusesAnotherSizeOrDamagedDataAndMakesPicturesOpaque) {
  wire::VideoFrame frame = coded(320, 240);
  auto picture = decode_video_frame(frame);
  ASSERT_TRUE(picture.ok());
  for (size_t i = 3; i < picture->data.size(); i += 4) ASSERT_EQ(picture->data[i], 255);

  wire::VideoFrame announced_smaller = frame;
  announced_smaller.height = 180;
  EXPECT_TRUE(decode_video_frame(announced_smaller).error().is(CoreError::Kind::Malformed));
  wire::VideoFrame announced_larger = frame;
  announced_larger.width = 640;
  EXPECT_FALSE(decode_video_frame(announced_larger).ok());

  wire::VideoFrame cut = frame;
  cut.jpeg.resize(cut.jpeg.size() / 2);
  EXPECT_FALSE(decode_video_frame(cut).ok());
  wire::VideoFrame garbage = frame;
  garbage.jpeg = Bytes(500, 0x5A);
  EXPECT_FALSE(decode_video_frame(garbage).ok());
}

}  // namespace
}  // namespace vantoria_core::media
