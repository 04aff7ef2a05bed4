#pragma once
// A picture on the GPU that a window draws: created from RGBA pixels (or blank, to be written
// later), updated a rectangle at a time, destroyed with its handle. Pictures larger than the engine's texture side are kept as
// tiles of at most that side and drawn as one picture.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <imgui.h>

#include "app/render/engine.h"

namespace vantoria_app::render {

// One tile of a picture, in its pixels.
struct TileRect {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const TileRect&) const = default;
};

// The tiles of a width x height picture, at most `max_side` on a side, row by row.
std::vector<TileRect> tile_layout(uint32_t width, uint32_t height, uint32_t max_side);

class Texture {
 public:
  Texture() = default;
  ~Texture();
  Texture(Texture&& other) noexcept;
  Texture& operator=(Texture&& other) noexcept;
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  bool valid() const { return !tiles_.empty(); }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  ImVec2 size() const { return ImVec2(float(width_), float(height_)); }
  size_t tile_count() const { return tiles_.size(); }

  // Replaces the rectangle (x, y, width, height); `rgba` holds its rows, `stride` bytes apart.
  // A rectangle reaching outside the picture is clipped.
  void update(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint8_t* rgba,
              size_t stride);

  // Draws the whole picture as the next item, `size` points large (like ImGui::Image).
  void draw(ImVec2 size, ImU32 tint = IM_COL32_WHITE) const;
  // Draws the part `source_min`..`source_max` (in picture pixels) into the screen rectangle
  // `dest_min`..`dest_max` of a draw list.
  void draw_region(ImDrawList* list, ImVec2 dest_min, ImVec2 dest_max, ImVec2 source_min,
                   ImVec2 source_max, ImU32 tint = IM_COL32_WHITE) const;
  void draw_in(ImDrawList* list, ImVec2 dest_min, ImVec2 dest_max,
               ImU32 tint = IM_COL32_WHITE) const {
    draw_region(list, dest_min, dest_max, ImVec2(0, 0), size(), tint);
  }

 private:
  friend class GuiContext;
  struct Tile {
    TileRect rect;
    ImTextureID id = nullptr;  // none yet for a blank picture's tile not written to
  };
  void release();

  std::weak_ptr<RenderEngine> engine_;  // gone with the window: nothing left to free then
  TextureFilter filter_ = TextureFilter::Linear;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<Tile> tiles_;
};

}  // namespace vantoria_app::render
