#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/screen/frame.h"

namespace vantoria_core::screen {

// A moving picture made in memory in place of a real screen: a gradient whose red level steps
// with every frame and a 24x24 square that wanders across it.
struct SyntheticCapture final : CaptureBackend {
  std::optional<uint32_t> frame_limit;  // stop publishing after this many frames
  std::chrono::milliseconds interval{100};  // sleep after each frame
  uint32_t width = 640;
  uint32_t height = 400;

  // Starts a detached thread that publishes frame 0 at once, then one frame per interval, until
  // stopped, the slot is closed or the limit is reached. It never closes the slot itself.
  Result<std::unique_ptr<CaptureHandle>> start(std::shared_ptr<FrameSlot> slot) override;
};

// Frame n of the synthetic picture.
Frame synthetic_frame(uint32_t width, uint32_t height, uint32_t n);

}  // namespace vantoria_core::screen
