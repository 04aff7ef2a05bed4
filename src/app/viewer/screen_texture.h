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
// The same into `rgba`, whose memory is reused.
void bgra_to_rgba_opaque(vantoria_core::ByteView bgra, vantoria_core::Bytes& rgba);

// Where the picture goes: the window's texture, or a fake in tests.
class ScreenTextureSink {
 public:
  virtual ~ScreenTextureSink() = default;
  // A new blank texture of width x height, replacing (and freeing) the previous one; its rows
  // follow through write_rect, and it is not drawn before show_whole.
  virtual void create_blank(uint32_t width, uint32_t height) = 0;
  // Every row of the texture holds the picture: it may be drawn.
  virtual void show_whole() = 0;
  // Rows of rect.w * 4 bytes written at (rect.x, rect.y).
  virtual void write_rect(const vantoria_core::wire::Rect& rect, vantoria_core::ByteView rgba) = 0;
  // Frees the texture; the next picture loads a new one.
  virtual void release() = 0;
};

// The picture held by the texture: its size (0 x 0 when there is none) and how many of its rows,
// from the top, the whole picture has reached so far.
struct TextureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rows_loaded = 0;
  bool present() const { return width != 0 && height != 0; }
};

// The most bytes of a whole picture written in one frame: a huge picture comes in bands of rows
// over several frames, so no frame converts and uploads a gigabyte.
inline constexpr size_t kWholeBandBytes = size_t{32} << 20;

// Takes the canvas's dirty list (leaving it empty). With no picture yet nothing happens; a
// missing texture or a new (width, height) makes a new blank texture; the whole picture then
// goes in a band of rows per call, straight from the canvas, and the dirty rectangles only where
// the bands have been. True while rows of the whole picture are still to come: the caller draws
// another frame soon. The caller holds the canvas's lock.
bool update_screen_texture(vantoria_core::screen::ScreenCanvas& canvas, TextureSize& size,
                           ScreenTextureSink& sink);

// The whole picture is written again, a band per call, into the texture that stays on screen
// meanwhile (a seek: everything may have changed, the size has not).
inline void reload_whole(TextureSize& size) { size.rows_loaded = 0; }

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
