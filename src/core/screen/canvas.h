#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/error/result.h"
#include "core/screen/frame.h"
#include "core/screen/tiles.h"
#include "core/wire/message.h"

namespace vantoria_core::screen {

// The receiving side's copy of the remote screen. No lock of its own: the holder serialises
// every access. A reader takes `dirty` (leaving it empty) and copies those rectangles out of
// `frame`; every rectangle in it lies inside `frame`.
struct ScreenCanvas {
  std::optional<Frame> frame;   // none until the first accepted screen size
  std::vector<Rect> dirty;      // painted since a reader last took the list
  uint64_t bytes_received = 0;  // encoded tile bytes applied since the canvas was made
};

constexpr uint32_t kMaxCanvasSide = 16384;

// Ignores a side of 0 or above 16384, and a size equal to the current one (the picture stays).
// Otherwise a zeroed frame of the new size, with the whole screen dirty.
void configure_canvas(ScreenCanvas& canvas, const wire::ScreenInfo& info);

// Decodes and paints the tiles in order. Unexpected before any screen size; at the first tile
// that fails (Malformed) it stops, and the tiles before it stay painted.
Status apply_tile_batch(ScreenCanvas& canvas, const std::vector<EncodedTile>& tiles);

}  // namespace vantoria_core::screen
