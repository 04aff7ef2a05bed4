#pragma once

#include <cstdint>
#include <optional>

#include "core/screen/canvas.h"
#include "core/screen/frame.h"

namespace vantoria_core::recording {

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The largest size with the picture's proportions inside the box, touching it on one side; it may
// be larger than the picture. Every side is at least 1 and at most the box's.
FrameSize fitted_size(uint32_t width, uint32_t height, uint32_t max_width, uint32_t max_height);

// The picture resampled (area average) to fitted_size.
screen::Frame fit_and_scale(const screen::Frame& picture, uint32_t max_width, uint32_t max_height);

// The camera pictures of a replay, technician first.
struct ExportCameras {
  std::optional<screen::Frame> technician;
  std::optional<screen::Frame> client;
};

// One output picture of width x height on a near-black background. A call-only recording shows
// the client's camera in the left half and the technician's in the right; a full one shows the
// screen fitted and centred, with the camera insets along the bottom edge, technician rightmost.
screen::Frame compose_export_frame(bool call_only, uint32_t width, uint32_t height,
                                   const screen::ScreenCanvas& canvas,
                                   const ExportCameras& cameras);

}  // namespace vantoria_core::recording
