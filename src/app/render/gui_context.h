#pragma once
// One window's GUI context: its ImGui context, engine, fonts, textures, events and recorder.
// Main thread only, except repaint(), whose handle may go to any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/render/engine.h"
#include "app/render/events.h"
#include "app/render/fonts.h"
#include "app/render/recorder.h"
#include "app/render/repaint.h"
#include "app/render/texture.h"

struct GLFWwindow;

namespace vantoria_app::render {

class GuiContext {
 public:
  GuiContext(std::shared_ptr<RenderEngine> engine, ImGuiContext* imgui, GLFWwindow* window,
             std::shared_ptr<RepaintSignal> signal);
  GuiContext(const GuiContext&) = delete;
  GuiContext& operator=(const GuiContext&) = delete;

  // Asks for a repaint now or later; the handle may be kept and used from any thread.
  RepaintHandle repaint() const { return RepaintHandle(signal_); }
  void request_repaint() const { repaint().request_repaint(); }

  // A new picture; tiled when larger than texture_side(). Invalid when the engine refused it.
  // With `rgba` null the picture is blank: each tile is made when first written, its pixels
  // undefined until then (draw it once every pixel was written).
  Texture create_texture(uint32_t width, uint32_t height, const uint8_t* rgba, size_t stride,
                         std::string_view name, TextureFilter filter = TextureFilter::Linear);
  // The largest side of one texture in this window: the engine's, lowered to the GUI's cap.
  uint32_t texture_side() const { return texture_side_; }
  void set_texture_side(uint32_t side) { texture_side_ = side; }
  uint64_t textures_created() const { return textures_created_; }

  // The input of the frame being drawn, in order.
  const UiEvents& events() const { return events_; }
  // The pointer's last known position in points, and whether the window has the focus.
  ImVec2 pointer() const { return pointer_; }
  bool focused() const { return focused_; }
  // Asks the desktop to draw the user's attention to this window (a flashing task-bar entry),
  // without taking the focus.
  void request_attention() const;

  WindowFonts& fonts() { return fonts_; }
  ImFont* font(const FontSpec& spec) const { return fonts_.get(spec); }
  TextRecorder& recorder() { return recorder_; }

  ImGuiContext* imgui() const { return imgui_; }
  RenderBackend backend() const { return report_.backend; }
  const EngineReport& engine_report() const { return report_; }
  GLFWwindow* window() const { return window_; }

  // The brand texture of this window, made on first use (brand.h).
  std::optional<Texture>& brand_texture() { return brand_texture_; }

  // Runner side.
  UiEvents& mutable_events() { return events_; }
  void set_pointer(ImVec2 pointer) { pointer_ = pointer; }
  void set_focused(bool focused) { focused_ = focused; }
  RenderEngine& engine() { return *engine_; }

 private:
  std::shared_ptr<RenderEngine> engine_;
  EngineReport report_;
  ImGuiContext* imgui_ = nullptr;
  GLFWwindow* window_ = nullptr;
  std::shared_ptr<RepaintSignal> signal_;
  uint32_t texture_side_ = 2048;
  uint64_t textures_created_ = 0;
  UiEvents events_;
  ImVec2 pointer_{-1, -1};
  bool focused_ = true;
  WindowFonts fonts_;
  TextRecorder recorder_;
  std::optional<Texture> brand_texture_;
};

// The context whose frame is being drawn on this thread (null outside a frame); the draw
// helpers of ui.h record through it.
GuiContext* current_gui();
void set_current_gui(GuiContext* gui);

}  // namespace vantoria_app::render
