#include "app/render/gui_context.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace vantoria_app::render {

namespace {
thread_local GuiContext* current = nullptr;
}

GuiContext* current_gui() { return current; }
void set_current_gui(GuiContext* gui) { current = gui; }

void GuiContext::request_attention() const {
  if (window_) glfwRequestWindowAttention(window_);
}

GuiContext::GuiContext(std::shared_ptr<RenderEngine> engine, ImGuiContext* imgui,
                       GLFWwindow* window, std::shared_ptr<RepaintSignal> signal)
    : engine_(std::move(engine)),
      report_(engine_->report()),
      imgui_(imgui),
      window_(window),
      signal_(std::move(signal)),
      texture_side_(engine_->max_texture_side()) {}

Texture GuiContext::create_texture(uint32_t width, uint32_t height, const uint8_t* rgba,
                                   size_t stride, std::string_view, TextureFilter filter) {
  Texture texture;
  if (width == 0 || height == 0) return texture;
  const uint32_t side = std::min(texture_side_, engine_->max_texture_side());
  texture.filter_ = filter;
  for (const TileRect& rect : tile_layout(width, height, side)) {
    if (!rgba) {
      texture.tiles_.push_back(Texture::Tile{rect, nullptr});
      continue;
    }
    const uint8_t* first = rgba + size_t(rect.y) * stride + size_t(rect.x) * 4;
    ImTextureID id = engine_->create_texture(rect.width, rect.height, first, stride, filter);
    if (!id) {
      for (const auto& made : texture.tiles_) engine_->destroy_texture(made.id);
      return Texture();
    }
    texture.tiles_.push_back(Texture::Tile{rect, id});
  }
  texture.engine_ = engine_;
  texture.width_ = width;
  texture.height_ = height;
  ++textures_created_;
  return texture;
}

}  // namespace vantoria_app::render
