#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/screen/frame.h"
#include "platform/capture/own_window_cover.h"
#include "platform/x11/connection.h"

struct _XImage;

namespace vantoria_platform::x11 {

// A grabbed picture of the screen as the server wrote it: B, G, R and a fourth byte that X
// leaves at 0, rows `stride` bytes apart.
struct ImageView {
  const uint8_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  // Where this picture may differ from the one the grabber gave before; null or none: unknown.
  const vantoria_core::screen::ChangedAreas* changed = nullptr;
};

struct ScreenSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// The capture engine every screen source shares: the root window copied into one image kept
// across grabs (shared memory when the server offers MIT-SHM, a plain copy otherwise), with the
// parts of our own excluded windows that show painted black and the pointer drawn in. One
// thread uses it.
class ScreenGrabber {
 public:
  // `display_name` null means $DISPLAY. With `require_shm`, a server without MIT-SHM is refused.
  static Result<std::unique_ptr<ScreenGrabber>> open(const char* display_name, bool require_shm);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  Connection& connection() { return *connection_; }
  bool uses_shm() const { return use_shm_; }

  // The root window's size now (a round trip).
  Result<ScreenSize> screen_size();
  // Keeps the image when it was made for `size`, otherwise makes a new one.
  Status prepare(ScreenSize size);
  ScreenSize prepared_size() const { return prepared_; }
  // Drops the image, so that the next `prepare` makes a new one.
  void release();
  // Copies the root window into the image. Fails when the screen no longer matches the image
  // (it shrank since `prepare`), when shared memory is refused, or when the server is gone.
  // With `drawn` (where the screen was drawn on since the last grab), a shared-memory image
  // that is up to date elsewhere takes only the rows those areas and the last overlays cover:
  // the server then copies a part of the screen, not all of it.
  Status grab(const vantoria_core::screen::ChangedAreas& drawn = std::nullopt);
  // Paints what shows of the excluded windows black and draws the pointer into the last grab.
  void draw_overlays(bool with_pointer = true);
  // Where the last grab with its overlays may differ from the one before; none: unknown.
  const vantoria_core::screen::ChangedAreas& changes() const { return changes_; }
  // Whether the server can give the pointer's image (XFixes).
  bool can_draw_pointer() const { return has_xfixes_; }
  ImageView image() const;

 private:
  ScreenGrabber(std::unique_ptr<Connection> connection, std::string display_name, bool use_shm, bool require_shm);
  Status make_shm_image(ScreenSize size);
  Status grab_rows(const std::vector<vantoria_core::wire::Rect>& areas);
  void black_out_excluded_windows();
  void draw_pointer();
  void overlay_drawn(int x, int y, int w, int h);

  struct Shm;  // the shared-memory segment of the image

  std::unique_ptr<Connection> connection_;
  std::string display_name_;
  std::unique_ptr<OwnWindowCover> cover_;  // while we have windows to leave out
  bool use_shm_;
  bool require_shm_;
  bool has_xfixes_ = false;
  ScreenSize prepared_{};
  ::_XImage* image_ = nullptr;  // shared-memory image, or the last plain copy
  std::unique_ptr<Shm> shm_;
  bool image_current_ = false;  // the image holds the whole screen as of the last grab
  std::vector<vantoria_core::wire::Rect> overlays_;  // painted over the last grab
  vantoria_core::screen::ChangedAreas changes_;
};

// Makes the frames of one capture from its pictures. A frame that came back from the stream
// (take_spare_frame) is filled again: only the tiles that changed since the picture it holds
// when that is known, the whole picture otherwise; no new frame is allocated and zero-filled.
class FrameFiller {
 public:
  vantoria_core::screen::Frame fill(const ImageView& image, std::optional<vantoria_core::screen::Frame> spare);

 private:
  struct Handed {
    const uint8_t* pixels;  // the frame's buffer, which no one writes while it is away
    uint64_t number;
  };
  uint64_t number_ = 0;  // of the last picture handed out
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::deque<std::vector<uint8_t>> history_;  // per picture, newest last: tiles changed since the one before
  std::deque<Handed> handed_;
};

// The image as a Frame: rows without padding, alpha set to 255.
vantoria_core::screen::Frame frame_from_image(const ImageView& image);

// Publishes the picture into the slot as a frame that `filler` fills (reusing a frame the stream
// gave back), with where it changed since the picture before.
void publish_picture(vantoria_core::screen::FrameSlot& slot, FrameFiller& filler, const ImageView& image);

// Premultiplied ARGB pointer pixels (as XFixes gives them, one per unsigned long) drawn over a
// B,G,R,X picture with the image's top-left corner at (left, top); parts outside are clipped.
struct PointerImage {
  const unsigned long* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  int left = 0;
  int top = 0;
};
void draw_pointer_over(uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                       const PointerImage& pointer);

// Fills the part of the rectangle that lies inside the picture with black.
void fill_black(uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, int x, int y,
                int w, int h);

}  // namespace vantoria_platform::x11
