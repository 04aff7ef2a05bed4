#include "app/render/child_window.h"

#include <cfloat>
#include <cstdlib>
#include <cstring>

#include <imgui.h>

namespace vantoria_app::render {

bool child_windows_forced_embedded() {
  const char* value = std::getenv("VANTORIA_EMBED_CHILD_WINDOWS");
  return value && *value && std::strcmp(value, "0") != 0;
}

ChildOutcome show_embedded_child(GuiContext& gui, const ChildWindowSpec& spec,
                                 const ChildContent& content) {
  ChildOutcome outcome;
  outcome.embedded = true;
  // Placed inside the parent: screen positions mean nothing there.
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 size(float(spec.inner_width), float(spec.inner_height));
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - size.x - 12,
                                 viewport->WorkPos.y + 12),
                          ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(float(spec.min_width), float(spec.min_height)),
                                      ImVec2(FLT_MAX, FLT_MAX));
  bool open = true;
  const std::string label = spec.title + "###" + spec.id;
  const bool drawn =
      ImGui::Begin(label.c_str(), &open, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  Frame frame;
  frame.set_close_requested(!open);
  if (drawn) content(gui, frame);
  ImGui::End();
  outcome.closed = frame.close_requested() || frame.closing();
  return outcome;
}

ChildOutcome Frame::show_child(const ChildWindowSpec& spec, const ChildContent& content) {
  if (children_) return children_->show_child(spec, content);
  GuiContext* gui = current_gui();
  if (!gui) return ChildOutcome{};
  return show_embedded_child(*gui, spec, content);
}

std::optional<std::array<int, 2>> Frame::monitor_size() const {
  if (children_) return children_->monitor_size();
  return std::nullopt;
}

}  // namespace vantoria_app::render
