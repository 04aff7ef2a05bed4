#pragma once
// A screen picture in a window's own texture: the support window's remote screen and the
// player's recorded one.

#include <optional>
#include <string>

#include "app/render/gui_context.h"
#include "app/render/texture.h"
#include "app/viewer/screen_texture.h"

namespace vantoria_app::viewer {

class GuiScreenTexture final : public ScreenTextureSink {
 public:
  // `name` names the texture in the device's reports.
  GuiScreenTexture(render::GuiContext* gui, std::string name) : gui_(gui), name_(std::move(name)) {}

  void create_blank(uint32_t width, uint32_t height) override;
  void show_whole() override { shown_ = true; }
  void write_rect(const vantoria_core::wire::Rect& rect, vantoria_core::ByteView rgba) override;
  void release() override { texture_.reset(); }

  // None until the whole picture is in.
  const render::Texture* texture() const { return shown_ && texture_ ? &*texture_ : nullptr; }

 private:
  render::GuiContext* gui_;
  std::string name_;
  std::optional<render::Texture> texture_;
  bool shown_ = false;
};

}  // namespace vantoria_app::viewer
