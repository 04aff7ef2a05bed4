#include "app/render/style.h"

#include <imgui.h>

#include "app/render/gui_context.h"
#include "app/render/ui.h"

namespace vantoria_app::render {

void setup_ui_context(GuiContext& gui) {
  ImGui::SetCurrentContext(gui.imgui());
  ImGuiStyle style = ImGui::GetStyle();
  ImGui::StyleColorsLight(&style);
  const ImVec4 fill = ui::to_vec4(UiColor{247, 249, 252});
  style.Colors[ImGuiCol_WindowBg] = fill;
  style.Colors[ImGuiCol_ChildBg] = fill;
  style.Colors[ImGuiCol_TextSelectedBg] = ui::to_vec4(UiColor{198, 222, 248});
  style.Colors[ImGuiCol_NavHighlight] = ui::to_vec4(ui::kBlue);  // the selection outline
  style.FrameBorderSize = 0.0f;
  style.ItemSpacing = ImVec2(10, 8);
  style.FramePadding = ImVec2(12, 7);
  ImGui::GetStyle() = style;
}

}  // namespace vantoria_app::render
