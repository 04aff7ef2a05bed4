#include "core/screen/canvas.h"

namespace vantoria_core::screen {

void configure_canvas(ScreenCanvas& canvas, const wire::ScreenInfo& info) {
  const uint32_t width = info.width, height = info.height;
  if (width == 0 || width > kMaxCanvasSide || height == 0 || height > kMaxCanvasSide) return;
  if (canvas.frame && canvas.frame->width == width && canvas.frame->height == height) return;
  canvas.frame.reset();  // release the old picture before allocating the new one
  canvas.frame = Frame{PixelBytes(frame_byte_len(width, height)), width, height};
  canvas.dirty.clear();
  canvas.dirty.push_back(Rect{0, 0, width, height});
}

Status apply_tile_batch(ScreenCanvas& canvas, const std::vector<EncodedTile>& tiles) {
  if (!canvas.frame) return CoreError::unexpected();
  for (const EncodedTile& tile : tiles) {
    auto pixels = decode_tile(tile);
    if (!pixels) return std::move(pixels).error();
    if (auto placed = blit_tile(*canvas.frame, tile.rect, *pixels); !placed) return placed;
    canvas.bytes_received += tile.data.size();
    canvas.dirty.push_back(tile.rect);
  }
  return {};
}

}  // namespace vantoria_core::screen
