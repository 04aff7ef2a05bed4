#include "core/recording/export_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/media/video.h"

namespace vantoria_core::recording {

namespace {

using screen::Frame;

uint32_t scaled_side(uint32_t side, double scale, uint32_t limit) {
  double v = static_cast<double>(side) * scale;
  v = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 4294967295.0);
  return std::clamp<uint32_t>(static_cast<uint32_t>(v), 1, limit);
}

// Copies `src` with its top-left corner at (x, y) of `dst`, row by row, clipped to `dst`.
void blit(Frame& dst, const Frame& src, int64_t x, int64_t y) {
  const int64_t x0 = std::max<int64_t>(x, 0);
  const int64_t x1 = std::min<int64_t>(x + src.width, dst.width);
  if (x1 <= x0) return;
  const size_t row_bytes = static_cast<size_t>(x1 - x0) * 4;
  for (int64_t row = 0; row < src.height; ++row) {
    const int64_t dy = y + row;
    if (dy < 0) continue;
    if (dy >= dst.height) break;
    const uint8_t* from = src.data.data() + (static_cast<size_t>(row) * src.width + (x0 - x)) * 4;
    uint8_t* to = dst.data.data() + (static_cast<size_t>(dy) * dst.width + x0) * 4;
    std::memcpy(to, from, row_bytes);
  }
}

Frame background(uint32_t width, uint32_t height) {
  Frame frame{screen::PixelBytes(screen::frame_byte_len(width, height)), width, height};
  for (size_t i = 0; i < frame.data.size(); i += 4) {
    frame.data[i] = 24;      // blue
    frame.data[i + 1] = 20;  // green
    frame.data[i + 2] = 20;  // red
    frame.data[i + 3] = 255;
  }
  return frame;
}

void draw_call_only(Frame& frame, const ExportCameras& cameras) {
  const uint32_t half = frame.width / 2;
  const std::optional<Frame>* columns[2] = {&cameras.client, &cameras.technician};
  for (uint32_t i = 0; i < 2; ++i) {
    if (!columns[i]->has_value()) continue;
    const Frame fitted = fit_and_scale(**columns[i], half, frame.height);
    blit(frame, fitted, int64_t{i} * half + (half - fitted.width) / 2,
         (frame.height - fitted.height) / 2);
  }
}

// A screen of another size than the output, fitted and centred.
void draw_screen(Frame& frame, const screen::ScreenCanvas& canvas) {
  if (!canvas.frame) return;
  const Frame fitted = fit_and_scale(*canvas.frame, frame.width, frame.height);
  blit(frame, fitted, (frame.width - fitted.width) / 2, (frame.height - fitted.height) / 2);
}

void draw_camera_insets(Frame& frame, const ExportCameras& cameras) {
  const uint32_t w = frame.width;
  const uint32_t h = frame.height;
  const uint32_t margin = std::max<uint32_t>(w / 100, 4);
  const uint32_t box_w = std::max<uint32_t>(w / 6, 80);
  const uint32_t box_h = box_w * 3 / 4;
  int64_t right = int64_t{w} - margin;
  for (const std::optional<Frame>* side : {&cameras.technician, &cameras.client}) {
    if (!side->has_value()) continue;
    const Frame fitted = fit_and_scale(**side, box_w, box_h);
    if (right < int64_t{margin} + fitted.width || h < uint64_t{margin} + fitted.height) continue;
    const int64_t x = right - fitted.width;
    blit(frame, fitted, x, int64_t{h} - margin - fitted.height);
    right = std::max<int64_t>(x - margin, 0);
  }
}

}  // namespace

FrameSize fitted_size(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height) {
  const double by_width = static_cast<double>(max_width) / width;
  const double by_height = static_cast<double>(max_height) / height;
  double scale = std::min(by_width, by_height);
  if (std::isnan(scale)) scale = by_width;
  return {scaled_side(width, scale, max_width), scaled_side(height, scale, max_height)};
}

Frame fit_and_scale(const Frame& picture, uint32_t max_width, uint32_t max_height) {
  const FrameSize size = fitted_size(picture.width, picture.height, max_width, max_height);
  return media::downscale_box(picture, size.width, size.height);
}

Frame compose_export_frame(bool call_only, uint32_t width, uint32_t height,
                           const screen::ScreenCanvas& canvas, const ExportCameras& cameras) {
  const bool screen_fills_frame = !call_only && canvas.frame && canvas.frame->width == width &&
                                  canvas.frame->height == height;
  // The usual case: the screen covers every pixel, so one copy replaces the background fill.
  Frame frame = screen_fills_frame ? *canvas.frame : background(width, height);
  if (call_only) {
    draw_call_only(frame, cameras);
  } else {
    if (!screen_fills_frame) draw_screen(frame, canvas);
    draw_camera_insets(frame, cameras);
  }
  return frame;
}

}  // namespace vantoria_core::recording
