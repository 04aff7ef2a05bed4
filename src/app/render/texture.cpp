#include "app/render/texture.h"

#include <algorithm>

namespace vantoria_app::render {

std::vector<TileRect> tile_layout(uint32_t width, uint32_t height, uint32_t max_side) {
  std::vector<TileRect> tiles;
  if (width == 0 || height == 0 || max_side == 0) return tiles;
  for (uint32_t y = 0; y < height; y += max_side) {
    for (uint32_t x = 0; x < width; x += max_side) {
      tiles.push_back(TileRect{x, y, std::min(max_side, width - x), std::min(max_side, height - y)});
    }
  }
  return tiles;
}

Texture::~Texture() { release(); }

Texture::Texture(Texture&& other) noexcept
    : engine_(std::move(other.engine_)),
      filter_(other.filter_),
      width_(other.width_),
      height_(other.height_),
      tiles_(std::move(other.tiles_)) {
  other.tiles_.clear();
  other.width_ = other.height_ = 0;
}

Texture& Texture::operator=(Texture&& other) noexcept {
  if (this != &other) {
    release();
    engine_ = std::move(other.engine_);
    filter_ = other.filter_;
    width_ = other.width_;
    height_ = other.height_;
    tiles_ = std::move(other.tiles_);
    other.tiles_.clear();
    other.width_ = other.height_ = 0;
  }
  return *this;
}

void Texture::release() {
  if (auto engine = engine_.lock()) {
    for (const Tile& tile : tiles_) {
      if (tile.id) engine->destroy_texture(tile.id);
    }
  }
  tiles_.clear();
  engine_.reset();
  width_ = height_ = 0;
}

void Texture::update(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const uint8_t* rgba,
                     size_t stride) {
  auto engine = engine_.lock();
  if (!engine || x >= width_ || y >= height_) return;
  const uint32_t right = std::min(width_, x + std::min(width, width_ - x));
  const uint32_t bottom = std::min(height_, y + std::min(height, height_ - y));
  for (Tile& tile : tiles_) {
    const uint32_t left = std::max(x, tile.rect.x);
    const uint32_t top = std::max(y, tile.rect.y);
    const uint32_t tile_right = std::min(right, tile.rect.x + tile.rect.width);
    const uint32_t tile_bottom = std::min(bottom, tile.rect.y + tile.rect.height);
    if (left >= tile_right || top >= tile_bottom) continue;
    // A blank picture takes the device's memory a tile at a time, as it is written.
    if (!tile.id) {
      tile.id = engine->create_texture(tile.rect.width, tile.rect.height, nullptr,
                                       size_t(tile.rect.width) * 4, filter_);
      if (!tile.id) continue;
    }
    const uint8_t* first = rgba + size_t(top - y) * stride + size_t(left - x) * 4;
    engine->update_texture(tile.id, left - tile.rect.x, top - tile.rect.y, tile_right - left,
                           tile_bottom - top, first, stride);
  }
}

void Texture::draw(ImVec2 size, ImU32 tint) const {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(size);
  if (!valid()) return;
  draw_in(ImGui::GetWindowDrawList(), min, ImVec2(min.x + size.x, min.y + size.y), tint);
}

void Texture::draw_region(ImDrawList* list, ImVec2 dest_min, ImVec2 dest_max, ImVec2 source_min,
                          ImVec2 source_max, ImU32 tint) const {
  const float source_w = source_max.x - source_min.x;
  const float source_h = source_max.y - source_min.y;
  if (!valid() || source_w <= 0 || source_h <= 0) return;
  const float scale_x = (dest_max.x - dest_min.x) / source_w;
  const float scale_y = (dest_max.y - dest_min.y) / source_h;
  for (const Tile& tile : tiles_) {
    // The part of this tile inside the source rectangle, in picture pixels.
    const float left = std::max(source_min.x, float(tile.rect.x));
    const float top = std::max(source_min.y, float(tile.rect.y));
    const float right = std::min(source_max.x, float(tile.rect.x + tile.rect.width));
    const float bottom = std::min(source_max.y, float(tile.rect.y + tile.rect.height));
    if (!tile.id || left >= right || top >= bottom) continue;
    const ImVec2 uv0((left - tile.rect.x) / tile.rect.width, (top - tile.rect.y) / tile.rect.height);
    const ImVec2 uv1((right - tile.rect.x) / tile.rect.width,
                     (bottom - tile.rect.y) / tile.rect.height);
    const ImVec2 p0(dest_min.x + (left - source_min.x) * scale_x,
                    dest_min.y + (top - source_min.y) * scale_y);
    const ImVec2 p1(dest_min.x + (right - source_min.x) * scale_x,
                    dest_min.y + (bottom - source_min.y) * scale_y);
    list->AddImage(tile.id, p0, p1, uv0, uv1, tint);
  }
}

}  // namespace vantoria_app::render
