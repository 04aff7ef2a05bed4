#include "app/render/brand_only_app.h"

#include "app/render/brand.h"

namespace vantoria_app::render {

bool begin_main_panel(const char* name) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(viewport->WorkSize);
  return ImGui::Begin(name, nullptr, kPanelFlags);
}

void end_main_panel() { ImGui::End(); }

void BrandOnlyApp::draw_frame(GuiContext&, Frame&) {
  begin_main_panel("##principal");
  brand_header(subtitle_);
  end_main_panel();
}

}  // namespace vantoria_app::render
