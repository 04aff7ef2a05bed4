// Screen tiles come from the peer: a decoded TileBatch applied to a canvas must never crash,
// whatever its rectangles, encodings and compressed bytes say.
#include <cstdlib>

#include "core/screen/canvas.h"
#include "core/screen/tiles.h"
#include "core/wire/message.h"

using namespace vantoria_core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks a small canvas so edge tiles and out-of-bounds rectangles both occur.
  if (size < 1) return 0;
  const uint32_t side = 1 + data[0] % 200;
  auto decoded = wire::decode_message(ByteView(data + 1, size - 1));
  if (!decoded.ok()) return 0;
  auto* batch = std::get_if<wire::TileBatch>(&*decoded);
  if (!batch) return 0;

  screen::ScreenCanvas canvas;
  screen::configure_canvas(canvas, wire::ScreenInfo{side, side, 64});
  for (const auto& tile : batch->tiles) {
    auto pixels = screen::decode_tile(tile);
    if (pixels.ok() && pixels->size() != size_t{tile.rect.w} * tile.rect.h * 4) std::abort();
  }
  (void)screen::apply_tile_batch(canvas, batch->tiles);
  if (canvas.frame->data.size() != size_t{side} * side * 4) std::abort();
  return 0;
}
