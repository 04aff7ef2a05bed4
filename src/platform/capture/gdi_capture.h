#pragma once

#include <atomic>
#include <memory>

#include "core/screen/frame.h"

namespace vantoria_platform::gdi {

using vantoria_core::Result;
using vantoria_core::screen::CaptureBackend;
using vantoria_core::screen::CaptureHandle;
using vantoria_core::screen::FrameSlot;

// The capture of last resort: the root window copied every 80 ms on the thread "captura-gdi",
// the pointer drawn in. Works without MIT-SHM (plain copies) and without DAMAGE.
struct GdiCapture final : CaptureBackend {
  Result<std::unique_ptr<CaptureHandle>> start(std::shared_ptr<FrameSlot> slot) override;
};

// The handle of a source whose thread runs detached: stop() only raises the shared flag; the
// thread notices it at the end of its pass, closes the slot and cleans up by itself.
class StopFlagHandle final : public CaptureHandle {
 public:
  explicit StopFlagHandle(std::shared_ptr<std::atomic<bool>> stop_flag)
      : stop_flag_(std::move(stop_flag)) {}
  void stop() override { stop_flag_->store(true, std::memory_order_release); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_flag_;
};

}  // namespace vantoria_platform::gdi
