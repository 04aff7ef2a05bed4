#include "app/viewer/viewer_tooltip.h"

#include <imgui.h>

#include <algorithm>

namespace vantoria_app::viewer {

void hover_text(std::string_view text) {
  if (!ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(std::max(200.0f, ImGui::GetMainViewport()->WorkSize.x - 40));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

}  // namespace vantoria_app::viewer
