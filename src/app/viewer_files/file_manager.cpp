#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "app/render/ui.h"
#include "app/render/gui_context.h"
#include "app/viewer_files/file_rules.h"
#include "app/viewer_files/file_widgets.h"

namespace vantoria_app::viewer_files {

namespace ui = render::ui;
using render::FontSpec;

namespace {

bool pointer_released(const render::UiEvents& events, bool* ctrl) {
  for (const render::UiEvent& event : events) {
    const auto* button = std::get_if<render::PointerButtonEvent>(&event);
    if (button && !button->pressed) {
      *ctrl = button->modifiers.ctrl;
      return true;
    }
  }
  return false;
}

void drag_label(const DragItem& drag) {
  const ImVec2 pointer = ImGui::GetIO().MousePos;
  if (!ImGui::IsMousePosValid(&pointer)) return;
  const std::string text = std::string(ImGui::GetIO().KeyCtrl ? "mover" : "copiar") + " " + drag.label;
  ImFont* face = render::current_gui() ? render::current_gui()->font(FontSpec{12}) : ImGui::GetFont();
  if (face == nullptr) face = ImGui::GetFont();
  const ImVec2 size = face->CalcTextSizeA(face->FontSize, FLT_MAX, 320, text.c_str());
  ImDrawList* list = ImGui::GetForegroundDrawList();
  const ImVec2 corner(pointer.x + 14, pointer.y + 8);
  list->AddRectFilled(corner, ImVec2(corner.x + size.x + 10, corner.y + size.y + 6), ui::to_u32(ui::kTitleBlue), 3);
  ui::painted_text(list, ImVec2(pointer.x + 19, pointer.y + 11), text, FontSpec{12}, ui::kWhite);
}

void run_shortcuts(FileManagerState& state, const render::UiEvents& events, bool pointer_over, FileActions& actions) {
  const bool remote = state.active_remote;
  FilePane& pane = pane_of(state, remote);
  const wire::FileEntry* selected = selected_entry(pane);
  ShortcutScope scope;
  scope.pointer_over_manager = pointer_over;
  scope.renaming = state.rename_edit.has_value();
  scope.text_field_focused = ImGui::GetIO().WantTextInput;
  scope.has_selection = selected != nullptr;
  scope.has_folder = pane.folder.has_value();
  for (Shortcut shortcut : file_shortcuts(events, scope)) {
    switch (shortcut) {
      case Shortcut::Refresh:
        add_action(actions, file_action::Open{remote, pane.folder});
        break;
      case Shortcut::Up:
        add_action(actions, file_action::Open{remote, pane.parent});
        break;
      case Shortcut::Rename:
        state.rename_edit = rename_of(pane, *selected, remote);
        break;
      case Shortcut::ConfirmDelete:
        state.delete_confirmation = DeleteConfirmation{entry_path(pane, *selected), shown_label(pane, *selected), remote};
        break;
      case Shortcut::Recycle:
        add_action(actions, file_action::Delete{remote, wire::DeleteMode::Recycle, entry_path(pane, *selected)});
        break;
      case Shortcut::OpenOrCopy: {
        const std::string path = entry_path(pane, *selected);
        const FilePane& other = pane_of(state, !remote);
        if (selected->is_dir) {
          add_action(actions, file_action::Open{remote, path});
        } else if (other.folder) {
          add_action(actions, file_action::Copy{remote, false, !remote, false, path, other.folder});
        }
        break;
      }
      case Shortcut::NewFolder:
        add_action(actions, file_action::NewFolder{remote, *pane.folder});
        break;
    }
  }
}

// The status line under the panes: 2 points of space and one line, kept free even while empty
// so the panes do not jump.
float status_line_height() { return 2 + ImGui::GetStyle().ItemSpacing.y * 2 + ImGui::GetTextLineHeight(); }

}  // namespace

float least_file_manager_height() { return least_pane_height() + status_line_height(); }

FileActions file_manager(FileManagerState& state, bool remote_ready, const render::UiEvents& events) {
  FileActions actions;
  std::optional<DropTarget> drop_target;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The panes take the height the status line leaves; each lays out its own list and scrolls as
  // a whole when that is too short for its rows.
  const float pane_height = std::max(std::floor(avail.y - status_line_height()), least_pane_height());
  const float pane_width = std::max((avail.x - 18) / 2, 100.0f);
  const ImVec2 area_min = ImGui::GetCursorScreenPos();

  ImGui::BeginGroup();
  if (ImGui::BeginChild("##painel_local", ImVec2(pane_width, pane_height), false)) {
    file_pane(state, false, actions, drop_target, remote_ready, events);
  }
  ImGui::EndChild();
  ImGui::SameLine(0, 6);
  const ImVec2 line = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(line, ImVec2(line.x, line.y + pane_height), ImGui::GetColorU32(ImGuiCol_Separator));
  ImGui::Dummy(ImVec2(1, pane_height));
  ImGui::SameLine(0, 6);
  if (ImGui::BeginChild("##painel_cliente", ImVec2(pane_width, pane_height), false)) {
    file_pane(state, true, actions, drop_target, remote_ready, events);
  }
  ImGui::EndChild();
  ImGui::EndGroup();

  if (state.drag) drag_label(*state.drag);

  bool ctrl = false;
  if (pointer_released(events, &ctrl)) {
    std::optional<DragItem> drag = std::exchange(state.drag, std::nullopt);
    if (drag && drop_target) {
      const DropDecision drop = decide_drop(*drag, *drop_target, ctrl);
      if (drop.copy) {
        add_action(actions, file_action::Copy{drag->remote, drag->is_dir, drop_target->remote, drop.move, drag->path,
                                            drop_target->path});
      }
    }
  }

  const ImVec2 area_max(area_min.x + avail.x, area_min.y + avail.y);
  const bool pointer_over = ImGui::IsMouseHoveringRect(area_min, area_max, false) &&
                            ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  run_shortcuts(state, events, pointer_over, actions);

  if (state.file_status) {
    ImGui::Dummy(ImVec2(0, 2));
    ui::text(one_line_name(state.file_status->text), FontSpec{}, state.file_status->success ? ui::kGreen : ui::kRed);
  }
  return actions;
}

}  // namespace vantoria_app::viewer_files
