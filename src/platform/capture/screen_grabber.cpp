#include "platform/capture/screen_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/window/capture_exclusion.h"
#include "platform/x11/xlib.h"

namespace vantoria_platform::x11 {

using vantoria_core::IoError;
using vantoria_core::screen::ChangedAreas;
using vantoria_core::screen::Frame;
using vantoria_core::wire::Rect;

namespace {

CoreError lost_connection() { return CoreError::capture("conexão com o servidor X perdida"); }

// Frames are B, G, R, A bytes; the server's 32-bit pixels must already be laid out that way.
bool is_bgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
         image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

CoreError unsupported_format(const XImage& image) {
  return CoreError::capture("formato de pixel do servidor X não suportado (" +
                            std::to_string(image.bits_per_pixel) + " bits por pixel)");
}

}  // namespace

struct ScreenGrabber::Shm {
  XShmSegmentInfo info{};
  bool attached = false;
};

ScreenGrabber::ScreenGrabber(std::unique_ptr<Connection> connection, std::string display_name,
                             bool use_shm, bool require_shm)
    : connection_(std::move(connection)),
      display_name_(std::move(display_name)),
      use_shm_(use_shm),
      require_shm_(require_shm),
      shm_(std::make_unique<Shm>()) {}

ScreenGrabber::~ScreenGrabber() { release(); }

Result<std::unique_ptr<ScreenGrabber>> ScreenGrabber::open(const char* display_name,
                                                           bool require_shm) {
  auto connection = Connection::open(display_name);
  if (!connection) return std::move(connection).error();
  Display* display = (*connection)->display();
  const bool has_shm = XShmQueryExtension(display) == True;
  if (require_shm && !has_shm) {
    return CoreError::capture("o servidor X não oferece MIT-SHM");
  }
  std::unique_ptr<ScreenGrabber> grabber(new ScreenGrabber(
      std::move(*connection), display_name != nullptr ? display_name : "", has_shm, require_shm));
  int event_base = 0, error_base = 0;
  if (XFixesQueryExtension(display, &event_base, &error_base)) {
    int major = 4, minor = 0;
    grabber->has_xfixes_ = XFixesQueryVersion(display, &major, &minor) && major >= 1;
  }
  return grabber;
}

Result<ScreenSize> ScreenGrabber::screen_size() {
  if (connection_->broken()) return lost_connection();
  Window root_return = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!XGetGeometry(connection_->display(), connection_->root(), &root_return, &x, &y, &width,
                    &height, &border, &depth)) {
    return connection_->broken() ? lost_connection()
                                 : CoreError::capture("tamanho da tela indisponível");
  }
  return ScreenSize{width, height};
}

void ScreenGrabber::release() {
  Display* display = connection_->display();
  if (shm_->attached) {
    if (!connection_->broken()) {
      XShmDetach(display, &shm_->info);
      XSync(display, False);
    }
    shm_->attached = false;
  }
  if (image_ != nullptr) {
    if (use_shm_) {
      // The pixels live in the segment, not in Xlib's heap.
      if (shm_->info.shmaddr != nullptr) shmdt(shm_->info.shmaddr);
      image_->data = nullptr;
    }
    XDestroyImage(image_);
    image_ = nullptr;
  }
  shm_->info = {};
  prepared_ = {};
  image_current_ = false;
}

Status ScreenGrabber::make_shm_image(ScreenSize size) {
  Display* display = connection_->display();
  const int screen = connection_->screen();
  image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                           ZPixmap, nullptr, &shm_->info, size.width, size.height);
  if (image_ == nullptr) return CoreError::capture("XShmCreateImage falhou");
  if (!is_bgrx(*image_)) {
    CoreError error = unsupported_format(*image_);
    XDestroyImage(image_);
    image_ = nullptr;
    return error;
  }
  const size_t bytes = size_t(image_->bytes_per_line) * size_t(image_->height);
  XShmSegmentInfo& shm = shm_->info;
  shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm.shmid < 0) {
    return CoreError::capture("shmget: " + IoError::last_os_error().display());
  }
  void* address = shmat(shm.shmid, nullptr, 0);
  // Marked for removal at once: the segment goes away when both sides have detached.
  shmctl(shm.shmid, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void*>(-1)) {
    return CoreError::capture("shmat: " + IoError::last_os_error().display());
  }
  shm.shmaddr = image_->data = static_cast<char*>(address);
  shm.readOnly = False;
  ErrorTrap trap(display);
  XShmAttach(display, &shm);
  if (trap.failed_after_sync()) {
    return CoreError::capture("XShmAttach recusado: " + trap.error_text());
  }
  shm_->attached = true;
  return {};
}

Status ScreenGrabber::prepare(ScreenSize size) {
  if (image_ != nullptr && prepared_ == size) return {};
  release();
  if (connection_->broken()) return lost_connection();
  if (use_shm_) {
    Status made = make_shm_image(size);
    if (!made) {
      release();
      // A server that has the extension but cannot share our memory (another machine) still
      // serves plain copies, unless the caller depends on shared memory.
      if (require_shm_) return made;
      use_shm_ = false;
    }
  }
  prepared_ = size;
  return {};
}

Status ScreenGrabber::grab(const ChangedAreas& drawn) {
  changes_.reset();
  if (connection_->broken()) return lost_connection();
  Display* display = connection_->display();
  ErrorTrap trap(display);
  if (use_shm_) {
    if (image_ == nullptr) return CoreError::capture("imagem de captura não preparada");
    if (drawn && image_current_) {
      // What was painted over the last grab is taken from the server again as well.
      std::vector<Rect> areas = *drawn;
      areas.insert(areas.end(), overlays_.begin(), overlays_.end());
      Status taken = grab_rows(areas);
      if (!taken) {
        image_current_ = false;
        return taken;
      }
      changes_ = std::move(areas);
      return {};
    }
    image_current_ = false;
    if (!XShmGetImage(display, connection_->root(), image_, 0, 0, AllPlanes)) {
      if (connection_->broken()) return lost_connection();
      return CoreError::capture("XShmGetImage falhou: " + trap.error_text());
    }
    image_current_ = true;
    return {};
  }
  XImage* copy = XGetImage(display, connection_->root(), 0, 0, prepared_.width, prepared_.height,
                           AllPlanes, ZPixmap);
  if (copy == nullptr) {
    if (connection_->broken()) return lost_connection();
    return CoreError::capture("XGetImage falhou: " + trap.error_text());
  }
  if (!is_bgrx(*copy)) {
    CoreError error = unsupported_format(*copy);
    XDestroyImage(copy);
    return error;
  }
  if (image_ != nullptr) XDestroyImage(image_);
  image_ = copy;
  return {};
}

// The bands of whole rows that cover the areas, each copied by the server straight to its place
// in the image: a band of full rows is contiguous in the shared segment.
Status ScreenGrabber::grab_rows(const std::vector<Rect>& areas) {
  constexpr uint32_t kJoinGap = 16;  // rows between two bands that are taken along with them
  const uint32_t height = uint32_t(image_->height);
  std::vector<std::pair<uint32_t, uint32_t>> bands;
  for (const Rect& area : areas) {
    if (area.w == 0 || area.h == 0 || area.y >= height || area.x >= uint32_t(image_->width)) continue;
    bands.emplace_back(area.y, uint32_t(std::min<uint64_t>(uint64_t{area.y} + area.h, height)));
  }
  std::sort(bands.begin(), bands.end());
  Display* display = connection_->display();
  ErrorTrap trap(display);
  for (size_t i = 0; i < bands.size();) {
    uint32_t top = bands[i].first, bottom = bands[i].second;
    for (++i; i < bands.size() && bands[i].first <= bottom + kJoinGap; ++i) bottom = std::max(bottom, bands[i].second);
    XImage band = *image_;
    band.height = int(bottom - top);
    band.data = image_->data + size_t(top) * size_t(image_->bytes_per_line);
    if (!XShmGetImage(display, connection_->root(), &band, 0, int(top), AllPlanes)) {
      if (connection_->broken()) return lost_connection();
      return CoreError::capture("XShmGetImage falhou: " + trap.error_text());
    }
  }
  return {};
}

ImageView ScreenGrabber::image() const {
  if (image_ == nullptr) return {};
  return ImageView{reinterpret_cast<const uint8_t*>(image_->data), uint32_t(image_->width),
                   uint32_t(image_->height), size_t(image_->bytes_per_line), &changes_};
}

void ScreenGrabber::draw_overlays(bool with_pointer) {
  overlays_.clear();
  if (image_ == nullptr || connection_->broken()) return;
  black_out_excluded_windows();
  if (with_pointer) draw_pointer();
  if (changes_) changes_->insert(changes_->end(), overlays_.begin(), overlays_.end());
}

// Keeps where an overlay was painted (the part on the screen): the next grab takes it again
// from the server, and the picture differs there from the one before.
void ScreenGrabber::overlay_drawn(int x, int y, int w, int h) {
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t(x) + w, image_->width);
  const int64_t bottom = std::min<int64_t>(int64_t(y) + h, image_->height);
  if (left >= right || top >= bottom) return;
  overlays_.push_back({uint32_t(left), uint32_t(top), uint32_t(right - left), uint32_t(bottom - top)});
}

void ScreenGrabber::black_out_excluded_windows() {
  const std::vector<unsigned long> own = window::excluded_windows();
  if (own.empty()) {
    cover_.reset();
    return;
  }
  std::optional<std::vector<Box>> parts;
  if (!cover_) {
    auto opened = OwnWindowCover::open(display_name_);
    if (opened) cover_ = std::move(*opened);
  }
  if (cover_) parts = cover_->shown_parts(own);
  if (!parts) {
    // Where our windows are is not known: nothing of the screen may go out.
    cover_.reset();
    parts = std::vector<Box>{{0, 0, image_->width, image_->height}};
  }
  for (const Box& part : *parts) {
    const int w = part.right - part.left, h = part.bottom - part.top;
    fill_black(reinterpret_cast<uint8_t*>(image_->data), uint32_t(image_->width),
               uint32_t(image_->height), size_t(image_->bytes_per_line), part.left, part.top, w, h);
    overlay_drawn(part.left, part.top, w, h);
  }
}

void ScreenGrabber::draw_pointer() {
  if (!has_xfixes_) return;
  XFixesCursorImage* cursor = XFixesGetCursorImage(connection_->display());
  if (cursor == nullptr) return;
  PointerImage pointer{cursor->pixels, cursor->width, cursor->height, cursor->x - cursor->xhot,
                       cursor->y - cursor->yhot};
  draw_pointer_over(reinterpret_cast<uint8_t*>(image_->data), uint32_t(image_->width),
                    uint32_t(image_->height), size_t(image_->bytes_per_line), pointer);
  overlay_drawn(pointer.left, pointer.top, int(pointer.width), int(pointer.height));
  XFree(cursor);
}

void fill_black(uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, int x, int y,
                int w, int h) {
  const int64_t left = std::max<int64_t>(x, 0);
  const int64_t top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t(x) + w, width);
  const int64_t bottom = std::min<int64_t>(int64_t(y) + h, height);
  if (left >= right || top >= bottom) return;
  for (int64_t row = top; row < bottom; ++row) {
    std::memset(pixels + size_t(row) * stride + size_t(left) * 4, 0, size_t(right - left) * 4);
  }
}

void draw_pointer_over(uint8_t* pixels, uint32_t width, uint32_t height, size_t stride,
                       const PointerImage& pointer) {
  for (uint32_t py = 0; py < pointer.height; ++py) {
    const int64_t y = int64_t(pointer.top) + py;
    if (y < 0 || y >= int64_t(height)) continue;
    for (uint32_t px = 0; px < pointer.width; ++px) {
      const int64_t x = int64_t(pointer.left) + px;
      if (x < 0 || x >= int64_t(width)) continue;
      const uint32_t argb = uint32_t(pointer.pixels[size_t(py) * pointer.width + px]);
      const uint32_t alpha = argb >> 24;
      if (alpha == 0) continue;
      uint8_t* out = pixels + size_t(y) * stride + size_t(x) * 4;
      const uint32_t keep = 255 - alpha;
      // Premultiplied "over": source + destination * (1 - source alpha).
      out[0] = uint8_t(std::min<uint32_t>(255, (argb & 0xFF) + (out[0] * keep + 127) / 255));
      out[1] = uint8_t(std::min<uint32_t>(255, ((argb >> 8) & 0xFF) + (out[1] * keep + 127) / 255));
      out[2] = uint8_t(std::min<uint32_t>(255, ((argb >> 16) & 0xFF) + (out[2] * keep + 127) / 255));
    }
  }
}

namespace {

// Four pixels per step where SSE2 is there (every x86-64), two otherwise; byte pointers may
// alias anything, so the loops work on locals the compiler keeps in registers.
void copy_row_opaque(const uint8_t* __restrict source, uint8_t* __restrict target, size_t width) {
  size_t x = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
  for (; x + 4 <= width; x += 4) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 4 * x), _mm_or_si128(pixels, opaque));
  }
#endif
  constexpr uint64_t kOpaquePair = 0xFF000000FF000000ull;
  for (; x + 2 <= width; x += 2) {
    uint64_t pair;
    std::memcpy(&pair, source + 4 * x, 8);
    pair |= kOpaquePair;
    std::memcpy(target + 4 * x, &pair, 8);
  }
  if (x < width) {
    uint32_t pixel;
    std::memcpy(&pixel, source + 4 * x, 4);
    pixel |= 0xFF000000u;
    std::memcpy(target + 4 * x, &pixel, 4);
  }
}

}  // namespace

Frame frame_from_image(const ImageView& image) {
  Frame frame;
  frame.width = image.width;
  frame.height = image.height;
  frame.data.resize(vantoria_core::screen::frame_byte_len(image.width, image.height));
  if (frame.data.empty()) return frame;
  // One pass on this thread: the copy is bound by memory, and splitting it over the worker pool
  // measured slower (bench/x11_bench.cpp).
  const size_t width = image.width;
  uint8_t* out = frame.data.data();
  for (size_t row = 0; row < image.height; ++row) {
    copy_row_opaque(image.pixels + row * image.stride, out + row * width * 4, width);
  }
  return frame;
}

namespace {

constexpr uint32_t kTile = 64;
constexpr size_t kKeptPictures = 8;

// The 64x64 tiles the areas touch, one byte per tile row by row; every tile when unknown.
std::vector<uint8_t> touched_tiles(const ChangedAreas& changed, uint32_t width, uint32_t height) {
  const uint32_t cols = (width + kTile - 1) / kTile, rows = (height + kTile - 1) / kTile;
  std::vector<uint8_t> tiles(size_t(cols) * rows, changed ? 0 : 1);
  if (!changed) return tiles;
  for (const Rect& area : *changed) {
    if (area.w == 0 || area.h == 0 || area.x >= width || area.y >= height) continue;
    const uint32_t right = uint32_t(std::min<uint64_t>(uint64_t{area.x} + area.w, width));
    const uint32_t bottom = uint32_t(std::min<uint64_t>(uint64_t{area.y} + area.h, height));
    for (uint32_t r = area.y / kTile; r <= (bottom - 1) / kTile; ++r) {
      for (uint32_t c = area.x / kTile; c <= (right - 1) / kTile; ++c) tiles[size_t(r) * cols + c] = 1;
    }
  }
  return tiles;
}

// Copies the marked tiles, a run of neighbours in a tile row at a time.
void copy_tiles(const ImageView& image, const std::vector<uint8_t>& tiles, Frame& frame) {
  const uint32_t cols = (image.width + kTile - 1) / kTile, rows = (image.height + kTile - 1) / kTile;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols;) {
      if (!tiles[size_t(r) * cols + c]) {
        ++c;
        continue;
      }
      const uint32_t first = c;
      while (c < cols && tiles[size_t(r) * cols + c]) ++c;
      const uint32_t x = first * kTile, w = std::min(c * kTile, image.width) - x;
      const uint32_t bottom = std::min((r + 1) * kTile, image.height);
      for (uint32_t y = r * kTile; y < bottom; ++y) {
        copy_row_opaque(image.pixels + size_t(y) * image.stride + size_t(x) * 4,
                        frame.data.data() + (size_t(y) * image.width + x) * 4, w);
      }
    }
  }
}

}  // namespace

Frame FrameFiller::fill(const ImageView& image, std::optional<Frame> spare) {
  if (image.width != width_ || image.height != height_) {
    history_.clear();
    handed_.clear();
    width_ = image.width;
    height_ = image.height;
  }
  history_.push_back(touched_tiles(image.changed ? *image.changed : ChangedAreas{}, image.width, image.height));
  if (history_.size() > kKeptPictures) history_.pop_front();
  ++number_;

  const uint64_t bytes = vantoria_core::screen::frame_byte_len(image.width, image.height);
  std::optional<uint64_t> holds;  // the number of the picture the spare holds, when known
  if (spare && spare->width == image.width && spare->height == image.height && spare->data.size() == bytes) {
    for (auto it = handed_.rbegin(); it != handed_.rend(); ++it) {
      if (it->pixels != spare->data.data()) continue;
      if (number_ - it->number <= history_.size()) holds = it->number;
      break;
    }
  } else {
    spare.reset();
  }
  Frame frame;
  if (!spare) {
    frame = frame_from_image(image);
  } else if (!holds) {
    frame = std::move(*spare);
    copy_tiles(image, std::vector<uint8_t>(history_.back().size(), 1), frame);
  } else {
    // Every tile that changed in one of the pictures after the one the frame holds.
    std::vector<uint8_t> stale(history_.back().size(), 0);
    for (size_t back = 0; back < number_ - *holds; ++back) {
      const std::vector<uint8_t>& changed = history_[history_.size() - 1 - back];
      for (size_t t = 0; t < stale.size(); ++t) stale[t] |= changed[t];
    }
    frame = std::move(*spare);
    copy_tiles(image, stale, frame);
  }
  handed_.push_back({frame.data.data(), number_});
  if (handed_.size() > kKeptPictures) handed_.pop_front();
  return frame;
}

void publish_picture(vantoria_core::screen::FrameSlot& slot, FrameFiller& filler, const ImageView& image) {
  Frame frame = filler.fill(image, vantoria_core::screen::take_spare_frame(slot));
  ChangedAreas changed = image.changed != nullptr ? *image.changed : ChangedAreas{};
  vantoria_core::screen::publish_frame(slot, std::move(frame), std::move(changed));
}

}  // namespace vantoria_platform::x11
