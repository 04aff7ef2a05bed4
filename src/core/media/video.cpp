#include "core/media/video.h"

#include <algorithm>

#include "core/screen/jpeg.h"

namespace vantoria_core::media {
namespace {

// Source rows (or columns) [first, last) of output row (column) `i` out of `out` over `in`.
struct Span {
  uint64_t first;
  uint64_t last;
};
Span box_span(uint64_t i, uint64_t out, uint64_t in) {
  const uint64_t first = i * in / out;
  const uint64_t last = std::min(in, std::max((i + 1) * in / out, first + 1));
  return {first, last};
}

// The height that keeps the aspect at 320 wide: truncated, then even, at least 2.
uint32_t scaled_height(uint32_t width, uint32_t height) {
  const uint64_t t = uint64_t{height} * kCameraMaxWidth / width;
  if (t < 3) return 2;
  return static_cast<uint32_t>(t & ~uint64_t{1});  // below `height`, as width > 320
}

}  // namespace

screen::Frame downscale_box(const screen::Frame& source, uint32_t width, uint32_t height) {
  const uint32_t w = std::max(width, 1u), h = std::max(height, 1u);
  screen::Frame out{screen::PixelBytes(screen::frame_byte_len(w, h)), w, h};
  if (source.width == 0 || source.height == 0) return out;
  for (uint32_t y = 0; y < h; ++y) {
    const Span rows = box_span(y, h, source.height);
    for (uint32_t x = 0; x < w; ++x) {
      const Span cols = box_span(x, w, source.width);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (uint64_t sy = rows.first; sy < rows.last; ++sy) {
        const uint8_t* row = source.data.data() + sy * source.width * 4;
        for (uint64_t sx = cols.first; sx < cols.last; ++sx) {
          for (int c = 0; c < 4; ++c) sum[c] += row[sx * 4 + c];
        }
      }
      const uint64_t count = (rows.last - rows.first) * (cols.last - cols.first);
      uint8_t* pixel = out.data.data() + (uint64_t{y} * w + x) * 4;
      for (int c = 0; c < 4; ++c) pixel[c] = static_cast<uint8_t>(sum[c] / count);
    }
  }
  return out;
}

Result<Bytes> encode_video_jpeg(const screen::Frame& frame, int quality) {
  auto jpeg = screen::jpeg_encode_bgra(frame.data, frame.width, frame.height, quality);
  if (!jpeg) return CoreError::malformed();
  return std::move(*jpeg);
}

std::optional<EncodedCameraFrame> encode_video_frame(CameraFrameEncoder& encoder,
                                                     const screen::Frame& frame,
                                                     CameraClock::time_point now) {
  if (encoder.last_sent) {
    const auto elapsed = std::max(now - *encoder.last_sent, CameraClock::duration::zero());
    if (elapsed < encoder.min_interval) return std::nullopt;
  }
  screen::Frame scaled = (frame.width > kCameraMaxWidth && frame.height > 0)
                             ? downscale_box(frame, kCameraMaxWidth,
                                             scaled_height(frame.width, frame.height))
                             : frame;
  auto jpeg = encode_video_jpeg(scaled, kCameraJpegQuality);
  if (!jpeg.ok()) return std::nullopt;
  encoder.last_sent = now;
  encoder.seq += 1;
  wire::VideoFrame message{encoder.seq, static_cast<uint16_t>(scaled.width),
                           static_cast<uint16_t>(scaled.height), std::move(jpeg).value()};
  return EncodedCameraFrame{std::move(message), std::move(scaled)};
}

Result<screen::Frame> decode_video_frame(const wire::VideoFrame& frame) {
  if (frame.jpeg.size() > kVideoMaxJpegBytes || frame.width == 0 ||
      frame.width > kVideoMaxWidth || frame.height == 0 || frame.height > kVideoMaxHeight) {
    return CoreError::malformed();
  }
  screen::Frame picture{screen::PixelBytes(screen::frame_byte_len(frame.width, frame.height)),
                        frame.width, frame.height};
  auto decoded = screen::jpeg_decode_bgra_into(frame.jpeg, frame.width, frame.height, picture.data);
  if (!decoded) return std::move(decoded).error();
  return picture;
}

}  // namespace vantoria_core::media
