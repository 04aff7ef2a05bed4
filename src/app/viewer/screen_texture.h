#pragma once
// The remote picture on the support window's side: the canvas's changed rectangles brought into
// the GPU texture, and the frame and data rates measured from the canvas's counters.

#include <chrono>
#include <cstdint>

#include "core/bytes.h"
#include "core/screen/canvas.h"
#include "core/wire/message.h"

namespace vantoria_app::viewer {

// B, G, R, A groups to R, G, B, 255; a trailing partial group is dropped.
vantoria_core::Bytes bgra_to_rgba_opaque(vantoria_core::ByteView bgra);

// Where the picture goes: the window's texture, or a fake in tests.
class ScreenTextureSink {
 public:
  virtual ~ScreenTextureSink() = default;
  // A new texture of the whole picture, replacing (and freeing) the previous one.
  virtual void load_whole(uint32_t width, uint32_t height, vantoria_core::ByteView rgba) = 0;
  // Rows of rect.w * 4 bytes written at (rect.x, rect.y).
  virtual void write_rect(const vantoria_core::wire::Rect& rect, vantoria_core::ByteView rgba) = 0;
  // Frees the texture; the next picture loads a new one.
  virtual void release() = 0;
};

// The size of the picture held by the texture; 0 x 0 when there is none.
struct TextureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool present() const { return width != 0 && height != 0; }
};

// Takes the canvas's dirty list (leaving it empty). With no picture yet nothing happens; a
// missing texture or a new (width, height) loads the whole picture; otherwise only the dirty
// rectangles are written. The caller holds the canvas's lock.
void update_screen_texture(vantoria_core::screen::ScreenCanvas& canvas, TextureSize& size,
                           ScreenTextureSink& sink);

using Clock = std::chrono::steady_clock;

// Frames per second and KiB per second, each over windows of at least one second.
struct RateMeter {
  Clock::time_point fps_window_start;
  Clock::time_point kbps_window_start;
  uint64_t frames_counted = 0;
  uint64_t last_frame_seq = 0;
  uint64_t last_bytes_received = 0;
  double frames_per_second = 0;
  double kilobytes_per_second = 0;

  explicit RateMeter(Clock::time_point start = Clock::now()) : fps_window_start(start), kbps_window_start(start) {}
};

// One frame's look at the counters; called only while a picture exists.
void update_rates(RateMeter& meter, uint64_t frame_seq, uint64_t bytes_received, Clock::time_point now);

// A new session: counters and rates back to 0 (the measuring windows keep running).
void reset_rates(RateMeter& meter);

}  // namespace vantoria_app::viewer
