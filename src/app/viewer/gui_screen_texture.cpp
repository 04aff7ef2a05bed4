#include "app/viewer/gui_screen_texture.h"

namespace vantoria_app::viewer {

void GuiScreenTexture::create_blank(uint32_t width, uint32_t height) {
  texture_.reset();  // the old one is freed before the new one takes memory
  shown_ = false;
  render::Texture texture = gui_->create_texture(width, height, nullptr, size_t{width} * 4, name_);
  if (texture.valid()) texture_ = std::move(texture);
}

void GuiScreenTexture::write_rect(const vantoria_core::wire::Rect& rect, vantoria_core::ByteView rgba) {
  if (texture_) texture_->update(rect.x, rect.y, rect.w, rect.h, rgba.data(), size_t{rect.w} * 4);
}

}  // namespace vantoria_app::viewer
