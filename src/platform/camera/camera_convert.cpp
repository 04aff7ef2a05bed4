#include "platform/camera/camera_convert.h"

#include <algorithm>
#include <memory>

#include <turbojpeg.h>

namespace vantoria_platform::camera {

using vantoria_core::CoreError;
using vantoria_core::screen::Frame;

namespace {

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601, limited range, in fixed point (8 fractional bits).
void yuv_to_bgra(int y, int u, int v, uint8_t* px) {
  const int c = (y - 16) * 298;
  const int d = u - 128;
  const int e = v - 128;
  px[0] = clamp_byte((c + 516 * d + 128) >> 8);
  px[1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
  px[2] = clamp_byte((c + 409 * e + 128) >> 8);
  px[3] = 255;
}

Frame black_frame(uint32_t width, uint32_t height) {
  Frame frame;
  frame.width = width;
  frame.height = height;
  frame.data.assign(vantoria_core::screen::frame_byte_len(width, height), 0);
  for (size_t i = 3; i < frame.data.size(); i += 4) frame.data[i] = 255;
  return frame;
}

struct TjDestroy {
  void operator()(void* handle) const { tjDestroy(handle); }
};

}  // namespace

Frame yuyv_to_bgra(vantoria_core::ByteView data, uint32_t width, uint32_t height, uint32_t stride) {
  Frame frame = black_frame(width, height);
  const uint64_t row_bytes = uint64_t{width} * 2;
  if (stride < row_bytes || height == 0 || data.size() < uint64_t{stride} * (height - 1) + row_bytes) return frame;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = data.data() + uint64_t{y} * stride;
    uint8_t* dst = frame.data.data() + uint64_t{y} * width * 4;
    for (uint32_t x = 0; x + 1 < width; x += 2, src += 4, dst += 8) {
      yuv_to_bgra(src[0], src[1], src[3], dst);
      yuv_to_bgra(src[2], src[1], src[3], dst + 4);
    }
    if (width % 2 == 1) yuv_to_bgra(src[0], src[1], src[3], dst);
  }
  return frame;
}

vantoria_core::Result<Frame> mjpeg_to_bgra(vantoria_core::ByteView data, uint32_t width, uint32_t height) {
  const CoreError invalid = CoreError::capture("câmera: quadro inválido");
  if (data.empty() || width == 0 || height == 0) return invalid;
  std::unique_ptr<void, TjDestroy> handle(tjInitDecompress());
  if (!handle) return invalid;
  int w = 0;
  int h = 0;
  int subsampling = 0;
  int colorspace = 0;
  auto* bytes = const_cast<unsigned char*>(data.data());
  const auto size = static_cast<unsigned long>(data.size());
  if (tjDecompressHeader3(handle.get(), bytes, size, &w, &h, &subsampling, &colorspace) != 0) return invalid;
  if (static_cast<uint32_t>(w) != width || static_cast<uint32_t>(h) != height) return invalid;
  Frame frame = black_frame(width, height);
  if (tjDecompress2(handle.get(), bytes, size, frame.data.data(), w, w * 4, h, TJPF_BGRA, 0) != 0 &&
      tjGetErrorCode(handle.get()) == TJERR_FATAL) {
    return invalid;
  }
  for (size_t i = 3; i < frame.data.size(); i += 4) frame.data[i] = 255;
  return frame;
}

}  // namespace vantoria_platform::camera
