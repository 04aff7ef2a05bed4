#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/screen/frame.h"
#include "core/wire/message.h"

namespace vantoria_core::screen {

using wire::EncodedTile;
using wire::Rect;
using wire::TileEncoding;

constexpr uint32_t kTileSize = 64;

// The frame's 64x64 tiles row by row from the top, each row left to right; only the last column
// and row may be narrower. No tiles when a side is 0.
std::vector<Rect> tile_grid(uint32_t width, uint32_t height);
inline std::vector<Rect> tile_grid(const Frame& frame) {
  return tile_grid(frame.width, frame.height);
}

// The tiles of `current` that differ from `previous` (any byte, alpha included), in grid order;
// every tile when there is no previous frame (null) or its size differs. With `areas` (where
// `current` may differ from `previous`, as its source said), only the tiles they touch are
// compared.
std::vector<Rect> changed_tiles(const Frame* previous, const Frame& current,
                                const std::vector<Rect>* areas = nullptr);

// Copies a rectangle that lies inside the frame: w * h * 4 bytes, rows top to bottom.
Bytes extract_tile(const Frame& frame, const Rect& rect);

// Writes w * h * 4 BGRA bytes at the rectangle. Malformed, with the frame untouched, when the
// rectangle is empty or leaves the frame, or the byte count does not match.
Status blit_tile(Frame& frame, const Rect& rect, ByteView pixels);

// The cheapest of Raw, Zstd (level 1) and, when allowed and zstd leaves more than 40%, Jpeg
// (quality 70, 4:2:0). Never fails: a failing encoder falls back to the next encoding.
EncodedTile encode_tile(const Frame& frame, const Rect& rect, bool allow_lossy);

// encode_tile for every rectangle, in parallel on the data-parallel worker pool; the results in
// the order of `rects`.
std::vector<EncodedTile> encode_tiles(const Frame& frame, const std::vector<Rect>& rects,
                                      bool allow_lossy);

// The tile's w * h * 4 BGRA bytes (alpha 255 for Jpeg). Malformed for a tile wider or taller
// than 64, empty, or whose data does not decode to exactly that size. Ignores x and y.
Result<Bytes> decode_tile(const EncodedTile& tile);

// Cuts the tiles, in order, into batches whose data lengths sum to at most `budget`; a tile
// larger than the budget travels alone. No tiles, no batch.
std::vector<std::vector<EncodedTile>> batch_tiles(std::vector<EncodedTile> tiles, uint64_t budget);

}  // namespace vantoria_core::screen
