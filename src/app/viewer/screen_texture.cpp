#include "app/viewer/screen_texture.h"

#include <algorithm>

#include "core/screen/tiles.h"

namespace vantoria_app::viewer {

using vantoria_core::Bytes;
using vantoria_core::ByteView;

void bgra_to_rgba_opaque(ByteView bgra, Bytes& rgba) {
  const size_t groups = bgra.size() / 4;
  rgba.resize(groups * 4);
  const uint8_t* in = bgra.data();
  uint8_t* out = rgba.data();
  for (size_t i = 0; i < groups; ++i, in += 4, out += 4) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    out[3] = 255;
  }
}

Bytes bgra_to_rgba_opaque(ByteView bgra) {
  Bytes rgba;
  bgra_to_rgba_opaque(bgra, rgba);
  return rgba;
}

namespace {

// The next band of whole rows, converted from the canvas without a copy of the picture.
void load_band(const vantoria_core::screen::Frame& frame, TextureSize& size, ScreenTextureSink& sink) {
  const size_t row_bytes = size_t{frame.width} * 4;
  const uint32_t rows = static_cast<uint32_t>(
      std::min<size_t>(frame.height - size.rows_loaded, std::max<size_t>(1, kWholeBandBytes / row_bytes)));
  const ByteView band(frame.data.data() + size.rows_loaded * row_bytes, rows * row_bytes);
  // One buffer for all the bands of a picture: fresh memory for each would be paid for again,
  // page by page, on every band. Freed with the last band.
  thread_local Bytes rgba;
  bgra_to_rgba_opaque(band, rgba);
  sink.write_rect(vantoria_core::wire::Rect{0, size.rows_loaded, frame.width, rows}, rgba);
  size.rows_loaded += rows;
  if (size.rows_loaded < frame.height) return;
  rgba = Bytes{};
  sink.show_whole();
}

}  // namespace

bool update_screen_texture(vantoria_core::screen::ScreenCanvas& canvas, TextureSize& size,
                           ScreenTextureSink& sink) {
  std::vector<vantoria_core::wire::Rect> dirty = std::move(canvas.dirty);
  canvas.dirty.clear();
  if (!canvas.frame) return false;
  const auto& frame = *canvas.frame;
  // Compare the pair: 1920x1080 and 1080x1920 hold as many pixels but need a new texture.
  if (!size.present() || size.width != frame.width || size.height != frame.height) {
    sink.create_blank(frame.width, frame.height);
    size = TextureSize{frame.width, frame.height, 0};
    dirty.clear();
  }
  // Rows below the bands come from the canvas as it is when their band goes.
  for (vantoria_core::wire::Rect rect : dirty) {
    if (rect.y >= size.rows_loaded) continue;
    rect.h = std::min(rect.h, size.rows_loaded - rect.y);
    if (rect.w == 0 || rect.h == 0) continue;
    const Bytes tile = vantoria_core::screen::extract_tile(frame, rect);
    sink.write_rect(rect, bgra_to_rgba_opaque(tile));
  }
  if (size.rows_loaded < frame.height) load_band(frame, size, sink);
  return size.rows_loaded < frame.height;
}

namespace {

// Whole seconds and more as a fraction; none for less than a second or a clock that went back.
std::optional<double> elapsed_seconds(Clock::time_point start, Clock::time_point now) {
  if (now < start || now - start < std::chrono::seconds(1)) return std::nullopt;
  return std::chrono::duration<double>(now - start).count();
}

}  // namespace

void update_rates(RateMeter& meter, uint64_t frame_seq, uint64_t bytes_received, Clock::time_point now) {
  if (frame_seq > meter.last_frame_seq) meter.frames_counted += frame_seq - meter.last_frame_seq;
  meter.last_frame_seq = frame_seq;
  if (auto seconds = elapsed_seconds(meter.fps_window_start, now)) {
    meter.frames_per_second = static_cast<double>(meter.frames_counted) / *seconds;
    meter.frames_counted = 0;
    meter.fps_window_start = now;
  }
  if (auto seconds = elapsed_seconds(meter.kbps_window_start, now)) {
    const uint64_t fresh =
        bytes_received > meter.last_bytes_received ? bytes_received - meter.last_bytes_received : 0;
    meter.kilobytes_per_second = static_cast<double>(fresh) / 1024.0 / *seconds;
    meter.last_bytes_received = bytes_received;
    meter.kbps_window_start = now;
  }
}

void reset_rates(RateMeter& meter) {
  meter.frames_counted = 0;
  meter.last_frame_seq = 0;
  meter.last_bytes_received = 0;
  meter.frames_per_second = 0;
  meter.kilobytes_per_second = 0;
}

}  // namespace vantoria_app::viewer
