#pragma once

#include <cstdint>
#include <memory>

#include "core/screen/frame.h"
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
};

struct ScreenSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ScreenSize&) const = default;
};

// The capture engine every screen source shares: the root window copied into one image kept
// across grabs (shared memory when the server offers MIT-SHM, a plain copy otherwise), with our
// own excluded windows painted black and the pointer drawn in. One thread uses it.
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
  Status grab();
  // Paints the excluded windows black and draws the pointer into the last grab.
  void draw_overlays(bool with_pointer = true);
  // Whether the server can give the pointer's image (XFixes).
  bool can_draw_pointer() const { return has_xfixes_; }
  ImageView image() const;

 private:
  ScreenGrabber(std::unique_ptr<Connection> connection, bool use_shm, bool require_shm);
  Status make_shm_image(ScreenSize size);
  void black_out_excluded_windows();
  void draw_pointer();

  struct Shm;  // the shared-memory segment of the image

  std::unique_ptr<Connection> connection_;
  bool use_shm_;
  bool require_shm_;
  bool has_xfixes_ = false;
  ScreenSize prepared_{};
  ::_XImage* image_ = nullptr;  // shared-memory image, or the last plain copy
  std::unique_ptr<Shm> shm_;
};

// The image as a Frame: rows without padding, alpha set to 255.
vantoria_core::screen::Frame frame_from_image(const ImageView& image);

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
