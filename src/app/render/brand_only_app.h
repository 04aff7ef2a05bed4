#pragma once
// The full-window panel every window draws into, and the application of a window that shows only
// the brand header.

#include <string>

#include <imgui.h>

#include "app/render/window_app.h"

namespace vantoria_app::render {

// The application of a window whose panels are not built yet: the brand header alone.
class BrandOnlyApp : public WindowApp {
 public:
  explicit BrandOnlyApp(std::string subtitle) : subtitle_(std::move(subtitle)) {}
  void draw_frame(GuiContext& gui, Frame& frame) override;

 private:
  std::string subtitle_;
};

// A fixed panel of a window's layout: no title, no moving, nothing saved, never over the rest.
inline constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration |
                                                ImGuiWindowFlags_NoMove |
                                                ImGuiWindowFlags_NoSavedSettings |
                                                ImGuiWindowFlags_NoBringToFrontOnFocus;

// Begins the one full-window panel every window draws into.
bool begin_main_panel(const char* name);
void end_main_panel();

}  // namespace vantoria_app::render
