#include "core/screen/synthetic.h"

#include <thread>

namespace vantoria_core::screen {
namespace {

constexpr uint32_t kSquare = 24;

struct SyntheticHandle final : CaptureHandle {
  std::shared_ptr<std::atomic<bool>> stop_flag;

  // Returns at once; the thread notices the flag when it wakes.
  void stop() override {
    stop_flag->store(true);
    stop_flag.reset();
  }
};

void synthetic_screen_thread(std::shared_ptr<std::atomic<bool>> stop_flag,
                             std::shared_ptr<FrameSlot> slot, SyntheticCapture settings) {
  for (uint32_t n = 0;; ++n) {
    if (stop_flag->load()) return;
    if (slot_closed(*slot)) return;
    if (settings.frame_limit && n >= *settings.frame_limit) return;
    publish_frame(*slot, synthetic_frame(settings.width, settings.height, n));
    std::this_thread::sleep_for(settings.interval);
  }
}

}  // namespace

Result<std::unique_ptr<CaptureHandle>> SyntheticCapture::start(std::shared_ptr<FrameSlot> slot) {
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::thread(synthetic_screen_thread, stop_flag, std::move(slot), *this).detach();
  auto handle = std::make_unique<SyntheticHandle>();
  handle->stop_flag = std::move(stop_flag);
  return std::unique_ptr<CaptureHandle>(std::move(handle));
}

Frame synthetic_frame(uint32_t width, uint32_t height, uint32_t n) {
  Frame frame{PixelBytes(frame_byte_len(width, height)), width, height};
  const uint32_t x0 = (17u * n) % std::max(width > kSquare ? width - kSquare : 0u, 1u);
  const uint32_t y0 = (11u * n) % std::max(height > kSquare ? height - kSquare : 0u, 1u);
  const uint8_t red = static_cast<uint8_t>((40u * n) % 256u);
  uint8_t* pixel = frame.data.data();
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t green = static_cast<uint8_t>(y * 255u / height);
    const bool square_row = y >= y0 && y < y0 + kSquare;
    for (uint32_t x = 0; x < width; ++x, pixel += 4) {
      if (square_row && x >= x0 && x < x0 + kSquare) {
        pixel[0] = 40, pixel[1] = 40, pixel[2] = 220;
      } else {
        pixel[0] = static_cast<uint8_t>(x * 255u / width), pixel[1] = green, pixel[2] = red;
      }
      pixel[3] = 255;
    }
  }
  return frame;
}

}  // namespace vantoria_core::screen
