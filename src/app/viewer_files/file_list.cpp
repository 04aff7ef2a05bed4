#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "app/render/ui.h"
#include "app/viewer_files/file_rules.h"
#include "app/viewer_files/file_widgets.h"
#include "platform/console/local_time.h"

namespace vantoria_app::viewer_files {

namespace ui = render::ui;
using render::FontSpec;
using render::UiColor;

namespace {

constexpr float kRowHeight = 20;
// The translucent highlights as straight-alpha colours (the premultiplied (9, 43, 23, 64) and
// (7, 22, 37, 46) drawn as they are would come out nearly black).
constexpr UiColor kDropTargetFill{36, 171, 92, 64};
constexpr UiColor kSelectedFill{39, 122, 205, 46};
constexpr UiColor kPageFill{250, 250, 252};
constexpr UiColor kPageLine{150, 158, 170};
constexpr UiColor kFolderTab{196, 148, 48};
constexpr UiColor kFolderBody{232, 183, 74};

void draw_icon(ImDrawList* list, ImVec2 o, bool is_dir) {
  if (is_dir) {
    list->AddRectFilled(ImVec2(o.x + 1, o.y + 3), ImVec2(o.x + 7, o.y + 5.5f), ui::to_u32(kFolderTab), 1);
    list->AddRectFilled(ImVec2(o.x + 1, o.y + 5), ImVec2(o.x + 15, o.y + 13.5f), ui::to_u32(kFolderBody), 2);
    return;
  }
  list->AddRectFilled(ImVec2(o.x + 3, o.y + 1.5f), ImVec2(o.x + 13, o.y + 14.5f), ui::to_u32(kPageFill), 1);
  list->AddRect(ImVec2(o.x + 3.5f, o.y + 2), ImVec2(o.x + 12.5f, o.y + 14), ui::to_u32(kPageLine), 1, 0, 1);
  for (float y : {5.0f, 8.0f, 11.0f}) {
    list->AddLine(ImVec2(o.x + 5, o.y + y + 0.5f), ImVec2(o.x + 11, o.y + y + 0.5f), ui::to_u32(kPageLine), 1);
  }
}

struct RowContext {
  FileManagerState& state;
  bool remote;
  bool dragging;
  std::optional<DropTarget>& drop_target;
  const ColumnGeometry& columns;
  PaneSlots& slots;
  FileActions& actions;
  const render::UiEvents& events;
  bool menu_drawn = false;    // the open entry menu's row was drawn this frame
  bool rename_drawn = false;  // so was the renamed entry's row
};

// What a row is known by: its entry's full path, or in the roots view its name (two roots may
// share a folder).
std::string row_key(const FilePane& pane, const wire::FileEntry& entry) {
  return pane.folder ? entry_path(pane, entry) : entry.name;
}

ImGuiID entry_menu_id(const std::string& key) {
  ImGui::PushID(key.data(), key.data() + key.size());
  const ImGuiID id = ImGui::GetID("##menu");
  ImGui::PopID();
  return id;
}

void close_entry_menu(RowContext& c) {
  const ImGuiID id = entry_menu_id(c.state.entry_menu->key);
  const ImVector<ImGuiPopupData>& stack = ImGui::GetCurrentContext()->OpenPopupStack;
  for (int level = 0; level < stack.Size; ++level) {
    if (stack[level].PopupId == id) {
      ImGui::ClosePopupToLevel(level, false);
      break;
    }
  }
  c.state.entry_menu.reset();
}

bool menu_of_this_pane(const RowContext& c) { return c.state.entry_menu && c.state.entry_menu->remote == c.remote; }

// A re-list (or a filter) that puts the menu's entry in another row, or takes it away, closes
// the menu: it stays drawn where it opened, and a person reads it as the menu of the row there.
void close_moved_menu(RowContext& c, const FilePane& pane) {
  if (!menu_of_this_pane(c)) return;
  const EntryMenu& menu = *c.state.entry_menu;
  if (menu.row < pane.view.size() && row_key(pane, pane.entries[pane.view[menu.row]]) == menu.key) return;
  close_entry_menu(c);
}

// An entry out of view closes its menu too: the menu never comes back on its own.
void close_undrawn_menu(RowContext& c) {
  if (menu_of_this_pane(c) && !c.menu_drawn) close_entry_menu(c);
}

void rename_editor(RowContext& c, ImVec2 row_min) {
  RenameEdit& edit = *c.state.rename_edit;
  ImGui::SetCursorScreenPos(ImVec2(row_min.x + c.columns.name_x, row_min.y));
  ImGui::SetNextItemWidth(c.columns.name_width - 4);
  const bool requested = edit.focus_request;
  if (requested) {
    ImGui::SetKeyboardFocusHere(0);
    edit.focus_request = false;
  }
  ImGui::InputText("##renomear", &edit.text);
  ui::record_last_item(render::RecordedKind::Input, edit.text, ui::kGrey);
  const RenameStep step =
      rename_step(requested, ImGui::IsItemDeactivated(), enter_pressed(c.events), escape_pressed(c.events));
  if (step == RenameStep::Commit) {
    c.slots.rename_result = std::make_pair(edit.path, edit.text);
    c.state.rename_edit.reset();
  } else if (step == RenameStep::Cancel) {
    c.state.rename_edit.reset();
  }
}

void open_or_copy_on_double_click(RowContext& c, size_t index, const wire::FileEntry& entry, const std::string& path) {
  FilePane& pane = pane_of(c.state, c.remote);
  c.state.active_remote = c.remote;
  pane.selection = index;
  if (entry.is_dir) {
    c.slots.open_request = std::optional<std::string>(path);
    return;
  }
  const FilePane& other = pane_of(c.state, !c.remote);
  if (!other.folder) {
    c.state.file_status = FileStatus{false, kOtherSideFirstText};
    return;
  }
  add_action(c.actions, file_action::Copy{c.remote, false, !c.remote, false, path, other.folder});
}

void file_row(RowContext& c, size_t row) {
  FilePane& pane = pane_of(c.state, c.remote);
  const size_t index = pane.view[row];
  const wire::FileEntry entry = pane.entries[index];
  const std::string path = entry_path(pane, entry);
  const std::string label = shown_label(pane, entry);
  const bool selected = pane.selection == index;
  const bool renaming = c.state.rename_edit && c.state.rename_edit->remote == c.remote && c.state.rename_edit->path == path;

  const std::string key = row_key(pane, entry);
  ImGui::PushID(key.data(), key.data() + key.size());
  const ImVec2 row_min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 row_max(row_min.x + width, row_min.y + kRowHeight);
  ui::invisible_button("##linha", ImVec2(width, kRowHeight), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
  if (renaming) ImGui::SetItemAllowOverlap();
  const bool hovered = ImGui::IsItemHovered();
  const bool pointer_over = ImGui::IsMouseHoveringRect(row_min, row_max) &&
                            ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);

  ImDrawList* list = ImGui::GetWindowDrawList();
  if (c.dragging && entry.is_dir && pointer_over) {
    list->AddRectFilled(row_min, row_max, ui::to_u32(kDropTargetFill), 2);
    c.drop_target = DropTarget{path, c.remote};
  } else if (selected) {
    list->AddRectFilled(row_min, row_max, ui::to_u32(kSelectedFill), 2);
  } else if (hovered) {
    list->AddRectFilled(row_min, row_max, ImGui::GetColorU32(ImGuiCol_HeaderHovered), 2);
  }
  draw_icon(list, ImVec2(row_min.x + 4, row_min.y + 2), entry.is_dir);

  const ImVec4 style_text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  const UiColor text_colour{uint8_t(style_text.x * 255 + 0.5f), uint8_t(style_text.y * 255 + 0.5f),
                            uint8_t(style_text.z * 255 + 0.5f)};
  const float centre = row_min.y + kRowHeight / 2;
  if (!renaming) {
    ui::painted_text(list, ImVec2(row_min.x + c.columns.name_x, centre - ImGui::GetFontSize() / 2), one_line_name(label),
                     FontSpec{13},
                     text_colour,
                     c.columns.name_width);
  }
  if (!entry.is_dir) {
    const std::string size = human_size(entry.size);
    const float wide = std::min(ui::text_width(size, FontSpec{11}), c.columns.size_width);
    ui::painted_text(list, ImVec2(row_min.x + c.columns.size_x + c.columns.size_width - wide, centre - 6.5f), size,
                     FontSpec{11}, ui::kGrey, c.columns.size_width);
  }
  const std::string modified = vantoria_platform::console::format_local_time(entry.modified_ms);
  if (!modified.empty()) {
    ui::painted_text(list, ImVec2(row_min.x + c.columns.modified_x, centre - 6.5f), modified, FontSpec{11}, ui::kGrey,
                     c.columns.modified_width);
  }

  if (pointer_over && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    c.state.active_remote = c.remote;
    pane.selection = index;
  }
  if (auto release = double_click_release(c.events)) {
    const bool inside = release->x >= row_min.x && release->x <= row_max.x && release->y >= row_min.y &&
                        release->y <= row_max.y && pointer_over;
    if (inside) open_or_copy_on_double_click(c, index, entry, path);
  }
  if (!c.state.drag && ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    pane.selection = index;
    c.state.drag = DragItem{path, one_line_name(label), c.remote, entry.is_dir};
  }
  const EntryMenu self{key, c.remote, row};
  if (ImGui::BeginPopupContextItem("##menu")) {
    c.state.entry_menu = self;
    c.menu_drawn = true;
    entry_context_menu(c.state, c.remote, index, entry.is_dir, path, label, c.slots, c.actions);
    ImGui::EndPopup();
  } else if (c.state.entry_menu == self) {
    c.state.entry_menu.reset();  // closed by a click elsewhere
  }
  if (hovered && !c.dragging && !c.state.drag) ui::tooltip(one_line_name(path));
  if (renaming) {
    rename_editor(c, row_min);
    ImGui::SetCursorScreenPos(ImVec2(row_min.x, row_max.y + ImGui::GetStyle().ItemSpacing.y));
  }
  if (c.state.rename_edit && c.state.rename_edit->remote == c.remote && c.state.rename_edit->path == path) {
    c.rename_drawn = true;
  }
  ImGui::PopID();
}

// A rename asked for on a row out of view (F2 after scrolling away): the row is drawn where it
// is, and the list scrolls to it.
void draw_rename_row_out_of_view(RowContext& c, const FilePane& pane, float first_row_y) {
  const std::optional<RenameEdit>& edit = c.state.rename_edit;
  if (c.rename_drawn || !edit || edit->remote != c.remote || !edit->focus_request) return;
  const float pitch = kRowHeight + ImGui::GetStyle().ItemSpacing.y;
  for (size_t row = 0; row < pane.view.size(); ++row) {
    if (entry_path(pane, pane.entries[pane.view[row]]) != edit->path) continue;
    const ImVec2 end = ImGui::GetCursorPos();
    ImGui::SetCursorPosY(first_row_y + static_cast<float>(row) * pitch);
    ImGui::SetScrollHereY(0.5f);
    file_row(c, row);
    ImGui::SetCursorPos(end);
    return;
  }
}

// A rename whose row was not drawn (scrolled away, filtered out, gone in a re-list) ends without
// a new name: its field is drawn only with its row, and the shortcuts wait while it lasts.
void end_undrawn_rename(RowContext& c) {
  if (!c.rename_drawn && c.state.rename_edit && c.state.rename_edit->remote == c.remote) c.state.rename_edit.reset();
}

}  // namespace

void file_list(FileManagerState& state, bool remote, bool dragging, std::optional<DropTarget>& drop_target,
               const ColumnGeometry& columns, PaneSlots& slots, FileActions& actions, const render::UiEvents& events) {
  FilePane& pane = pane_of(state, remote);
  RowContext context{state, remote, dragging, drop_target, columns, slots, actions, events};
  const std::vector<size_t>& visible = matches_filter(pane);
  close_moved_menu(context, pane);
  if (visible.empty()) {
    if (!pane.error) ui::text(pane.entries.empty() ? "pasta vazia" : "nada com esse nome", FontSpec{11}, ui::kGrey);
    close_undrawn_menu(context);
    end_undrawn_rename(context);
    return;
  }
  // Only the rows in view are laid out; the clipper keeps the scroll height of all of them.
  const float first_row_y = ImGui::GetCursorPosY();
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(visible.size()), kRowHeight + ImGui::GetStyle().ItemSpacing.y);
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      // A rename or a double click may re-list the pane; the rest of this frame's rows wait.
      if (static_cast<size_t>(row) >= pane.view.size()) break;
      file_row(context, static_cast<size_t>(row));
    }
  }
  draw_rename_row_out_of_view(context, pane, first_row_y);
  close_undrawn_menu(context);
  end_undrawn_rename(context);
}

}  // namespace vantoria_app::viewer_files
