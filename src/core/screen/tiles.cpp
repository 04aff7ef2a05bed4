#include "core/screen/tiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <zstd.h>

#include "core/screen/jpeg.h"
#include "core/screen/zstd_bound.h"
#include "core/sync/parallel.h"

namespace vantoria_core::screen {
namespace {

constexpr int kZstdLevel = 1;
constexpr int kJpegQuality = 70;

// Compression state is kept per thread and made on first use: the tiles of a frame are coded in
// parallel, each worker thread with its own state, so concurrent calls share nothing.
ZSTD_CCtx* zstd_compressor() {
  thread_local std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(),
                                                                          ZSTD_freeCCtx);
  return context.get();
}

ZSTD_DCtx* zstd_decompressor() {
  thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(),
                                                                          ZSTD_freeDCtx);
  return context.get();
}

// Output room of this thread, so that only the bytes produced are allocated.
Bytes& scratch(size_t size) {
  thread_local Bytes buffer;
  if (buffer.size() < size) buffer.resize(size);
  return buffer;
}

size_t pixel_offset(const Frame& frame, uint32_t x, uint32_t y) {
  return (size_t{y} * frame.width + x) * 4;
}

// An empty result stands for a failed compression, or one longer than `limit`. Within the limit
// the bytes are those of an unbounded run: zstd only gives up where its output no longer fits.
Bytes zstd_compress(const Bytes& raw, size_t limit = SIZE_MAX) {
  ZSTD_CCtx* context = zstd_compressor();
  if (!context) return {};
  Bytes& out = scratch(ZSTD_compressBound(raw.size()));
  const size_t n = ZSTD_compressCCtx(context, out.data(), std::min(out.size(), limit), raw.data(),
                                     raw.size(), kZstdLevel);
  if (ZSTD_isError(n)) return {};
  return Bytes(out.begin(), out.begin() + static_cast<ptrdiff_t>(n));
}

}  // namespace

std::vector<Rect> tile_grid(uint32_t width, uint32_t height) {
  std::vector<Rect> tiles;
  if (width == 0 || height == 0) return tiles;
  const uint32_t cols = (width - 1) / kTileSize + 1, rows = (height - 1) / kTileSize + 1;
  tiles.reserve(size_t{cols} * rows);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t y = r * kTileSize;
    for (uint32_t c = 0; c < cols; ++c) {
      const uint32_t x = c * kTileSize;
      tiles.push_back(Rect{x, y, std::min(kTileSize, width - x), std::min(kTileSize, height - y)});
    }
  }
  return tiles;
}

namespace {

bool tile_differs(const Frame& previous, const Frame& current, const Rect& tile) {
  const size_t len = size_t{tile.w} * 4;
  for (uint32_t i = 0; i < tile.h; ++i) {
    const size_t at = pixel_offset(current, tile.x, tile.y + i);
    if (std::memcmp(previous.data.data() + at, current.data.data() + at, len) != 0) return true;
  }
  return false;
}

// Only the tiles that the change rectangles touch can differ: only those are compared.
std::vector<Rect> changed_tiles_within(const Frame& previous, const Frame& current,
                                       const std::vector<Rect>& areas) {
  const uint32_t cols = (current.width - 1) / kTileSize + 1;
  const uint32_t rows = (current.height - 1) / kTileSize + 1;
  std::vector<uint8_t> touched(size_t{cols} * rows, 0);
  for (const Rect& area : areas) {
    if (area.w == 0 || area.h == 0 || area.x >= current.width || area.y >= current.height) continue;
    const uint32_t right = uint32_t(std::min<uint64_t>(uint64_t{area.x} + area.w, current.width));
    const uint32_t bottom = uint32_t(std::min<uint64_t>(uint64_t{area.y} + area.h, current.height));
    for (uint32_t r = area.y / kTileSize; r <= (bottom - 1) / kTileSize; ++r) {
      for (uint32_t c = area.x / kTileSize; c <= (right - 1) / kTileSize; ++c) {
        touched[size_t{r} * cols + c] = 1;
      }
    }
  }
  std::vector<Rect> changed;
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < cols; ++c) {
      if (!touched[size_t{r} * cols + c]) continue;
      const uint32_t x = c * kTileSize, y = r * kTileSize;
      const Rect tile{x, y, std::min(kTileSize, current.width - x),
                      std::min(kTileSize, current.height - y)};
      if (tile_differs(previous, current, tile)) changed.push_back(tile);
    }
  }
  return changed;
}

}  // namespace

// Walks each band of tile rows pixel row by pixel row, so memory is read in order: a whole row
// that matches costs one memcmp, and a tile is compared no further once a row of it differs.
std::vector<Rect> changed_tiles(const Frame* previous, const Frame& current,
                                const std::vector<Rect>* areas) {
  if (!previous || previous->width != current.width || previous->height != current.height) {
    return tile_grid(current);
  }
  std::vector<Rect> changed;
  const uint32_t width = current.width, height = current.height;
  if (width == 0 || height == 0) return changed;
  if (areas != nullptr) return changed_tiles_within(*previous, current, *areas);
  const size_t row_bytes = size_t{width} * 4;
  const uint32_t cols = (width - 1) / kTileSize + 1;
  std::vector<uint8_t> tile_changed(cols);
  for (uint32_t y = 0; y < height; y += kTileSize) {
    const uint32_t h = std::min(kTileSize, height - y);
    std::fill(tile_changed.begin(), tile_changed.end(), 0);
    uint32_t unchanged = cols;
    for (uint32_t i = 0; i < h && unchanged > 0; ++i) {
      const uint8_t* a = previous->data.data() + (size_t{y} + i) * row_bytes;
      const uint8_t* b = current.data.data() + (size_t{y} + i) * row_bytes;
      if (std::memcmp(a, b, row_bytes) == 0) continue;
      for (uint32_t c = 0; c < cols; ++c) {
        if (tile_changed[c]) continue;
        const size_t at = size_t{c} * kTileSize * 4;
        const size_t len = size_t{std::min(kTileSize, width - c * kTileSize)} * 4;
        if (std::memcmp(a + at, b + at, len) != 0) {
          tile_changed[c] = 1;
          --unchanged;
        }
      }
    }
    for (uint32_t c = 0; c < cols; ++c) {
      if (!tile_changed[c]) continue;
      const uint32_t x = c * kTileSize;
      changed.push_back(Rect{x, y, std::min(kTileSize, width - x), h});
    }
  }
  return changed;
}

Bytes extract_tile(const Frame& frame, const Rect& rect) {
  const size_t row = size_t{rect.w} * 4;
  Bytes out;
  out.reserve(row * rect.h);
  for (uint32_t i = 0; i < rect.h; ++i) {
    const uint8_t* from = frame.data.data() + pixel_offset(frame, rect.x, rect.y + i);
    out.insert(out.end(), from, from + row);
  }
  return out;
}

Status blit_tile(Frame& frame, const Rect& rect, ByteView pixels) {
  if (rect.w == 0 || rect.h == 0) return CoreError::malformed();
  if (uint64_t{rect.x} + rect.w > frame.width) return CoreError::malformed();
  if (uint64_t{rect.y} + rect.h > frame.height) return CoreError::malformed();
  const size_t row = size_t{rect.w} * 4;
  if (pixels.size() != row * rect.h) return CoreError::malformed();
  for (uint32_t i = 0; i < rect.h; ++i) {
    std::memcpy(frame.data.data() + pixel_offset(frame, rect.x, rect.y + i),
                pixels.data() + i * row, row);
  }
  return {};
}

EncodedTile encode_tile(const Frame& frame, const Rect& rect, bool allow_lossy) {
  EncodedTile tile;
  tile.rect = rect;
  Bytes raw = extract_tile(frame, rect);
  const uint64_t raw_len = raw.size();
  std::optional<Bytes> jpeg;
  Bytes packed;
  if (allow_lossy) {
    // JPEG only pays off where zstd leaves more than 40% of the raw size. zstd is first run
    // only up to that bound: within it its output wins as it is. Past it the JPEG is made, and
    // one within the bound beats whatever zstd would have made, so the whole zstd run (thrown
    // away for a photograph) is made only when the JPEG is longer. The choice is the same.
    // Where a photograph's bytes prove zstd past the bound, the bounded run is skipped too.
    const uint64_t bound = raw_len * 2 / 5;
    if (!zstd_certainly_longer_than(raw, bound)) packed = zstd_compress(raw, bound);
    if (packed.empty()) {
      jpeg = jpeg_encode_bgra(raw, rect.w, rect.h, kJpegQuality);
      if (!jpeg || jpeg->size() > bound) packed = zstd_compress(raw);
    }
  } else {
    packed = zstd_compress(raw);
  }
  const uint64_t packed_len = packed.size();
  if (allow_lossy && (packed_len == 0 || raw_len * 2 < packed_len * 5)) {
    if (jpeg && (packed_len == 0 || jpeg->size() < packed_len)) {
      tile.encoding = TileEncoding::Jpeg;
      tile.data = std::move(*jpeg);
      return tile;
    }
  }
  if (packed_len != 0 && packed_len < raw_len) {
    tile.encoding = TileEncoding::Zstd;
    tile.data = std::move(packed);
  } else {
    tile.encoding = TileEncoding::Raw;
    tile.data = std::move(raw);
  }
  return tile;
}

std::vector<EncodedTile> encode_tiles(const Frame& frame, const std::vector<Rect>& rects,
                                      bool allow_lossy) {
  std::vector<EncodedTile> tiles(rects.size());
  sync::parallel_for(rects.size(),
                     [&](size_t i) { tiles[i] = encode_tile(frame, rects[i], allow_lossy); });
  return tiles;
}

Result<Bytes> decode_tile(const EncodedTile& tile) {
  const uint32_t w = tile.rect.w, h = tile.rect.h;
  if (w > kTileSize || h > kTileSize || w == 0 || h == 0) return CoreError::malformed();
  const size_t len = size_t{w} * h * 4;
  switch (tile.encoding) {
    case TileEncoding::Raw:
      if (tile.data.size() != len) return CoreError::malformed();
      return tile.data;
    case TileEncoding::Zstd: {
      // Exactly the expected size: a frame that claims or holds more fails.
      ZSTD_DCtx* context = zstd_decompressor();
      if (!context) return CoreError::malformed();
      Bytes out(len);
      const size_t n = ZSTD_decompressDCtx(context, out.data(), out.size(), tile.data.data(),
                                           tile.data.size());
      if (ZSTD_isError(n) || n != len) return CoreError::malformed();
      return out;
    }
    case TileEncoding::Jpeg:
      return jpeg_decode_bgra(tile.data, w, h);
  }
  return CoreError::malformed();
}

std::vector<std::vector<EncodedTile>> batch_tiles(std::vector<EncodedTile> tiles,
                                                  uint64_t budget) {
  std::vector<std::vector<EncodedTile>> batches;
  std::vector<EncodedTile> current;
  uint64_t sum = 0;
  for (EncodedTile& tile : tiles) {
    const uint64_t n = tile.data.size();
    if (!current.empty() && sum + n > budget) {
      batches.push_back(std::move(current));
      current.clear();
      sum = 0;
    }
    current.push_back(std::move(tile));
    sum += n;
  }
  if (!current.empty()) batches.push_back(std::move(current));
  return batches;
}

}  // namespace vantoria_core::screen
