#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/render/ui.h"
#include "app/render/gui_context.h"
#include "app/viewer_files/file_rules.h"
#include "app/viewer_files/file_widgets.h"

namespace vantoria_app::viewer_files {

namespace ui = render::ui;
using render::FontSpec;
using render::FontStyle;

namespace {

constexpr FontSpec kSmall{11};

void spinner() {
  const float size = ImGui::GetFrameHeight();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 centre(pos.x + size / 2, pos.y + size / 2);
  const float t = static_cast<float>(ImGui::GetTime());
  ImDrawList* list = ImGui::GetWindowDrawList();
  list->PathArcTo(centre, size / 2 - 3, t * 6.0f, t * 6.0f + 4.5f, 16);
  list->PathStroke(ui::to_u32(ui::kBlue), 0, 2.0f);
  ImGui::Dummy(ImVec2(size, size));
  if (render::GuiContext* gui = render::current_gui()) gui->repaint().request_repaint_after(std::chrono::milliseconds(33));
}


void pane_toolbar(FilePane& pane, bool remote, bool remote_ready, FileActions& actions) {
  if (ui::button("Acima")) add_action(actions, file_action::Open{remote, pane.parent});
  ui::hover_text("Pasta anterior (Backspace)");
  ui::same_line_if_room(ui::button_width("Atualizar"));
  if (ui::button("Atualizar")) add_action(actions, file_action::Open{remote, pane.folder});
  ui::hover_text("F5");
  ui::same_line_if_room(ui::button_width("Este computador"));
  if (ui::button("Este computador")) add_action(actions, file_action::Open{remote, std::nullopt});
  ui::hover_text("A raiz e as pastas principais");
  ui::same_line_if_room(ui::button_width("Nova pasta"));
  new_folder_button(pane.folder && (!remote || remote_ready), pane.folder, remote, actions, false);
  if (pane.loading) {
    ui::same_line_if_room(ImGui::GetFrameHeight());
    spinner();
  }
}

// The end of a path that fits `width` after a leading "…", from a "/" when one is left.
std::string tail_to_width(std::string_view path, float width) {
  const std::string ellipsis = "…";
  size_t at = 0;
  while (at < path.size() && ui::text_width(ellipsis + std::string(path.substr(at)), FontSpec{}) > width) {
    ++at;
    while (at < path.size() && (static_cast<unsigned char>(path[at]) & 0xC0) == 0x80) ++at;
  }
  if (const size_t slash = path.find('/', at); slash != std::string_view::npos && slash + 1 < path.size()) at = slash;
  return ellipsis + std::string(path.substr(at));
}

void path_bar(FilePane& pane, bool remote, FileActions& actions, const render::UiEvents& events) {
  const bool go = ui::button("Ir");
  ui::hover_text("Abrir o caminho digitado");
  ImGui::SameLine();
  const float field_width = std::max(40.0f, ImGui::GetContentRegionAvail().x - 4);
  const float text_room = field_width - ImGui::GetStyle().FramePadding.x * 2;
  // A path wider than its field shows its end, the folder one is in, until the field is edited
  // (the field's own text, which shows the start, is drawn clear meanwhile).
  const bool show_end = ImGui::GetActiveID() != ImGui::GetID("##caminho") && !pane.path_text.empty() &&
                        ui::text_width(pane.path_text, FontSpec{}) > text_room;
  ImGui::SetNextItemWidth(field_width);
  if (show_end) ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0, 0, 0, 0));
  ImGui::InputTextWithHint("##caminho", "digite o caminho e pressione Enter — ex.: /home/publico/Downloads",
                           &pane.path_text);
  if (show_end) {
    ImGui::PopStyleColor();
    const ImVec2 at(ImGui::GetItemRectMin().x + ImGui::GetStyle().FramePadding.x,
                    ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
    const ImVec4 style_text = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    const render::UiColor colour{uint8_t(style_text.x * 255 + 0.5f), uint8_t(style_text.y * 255 + 0.5f),
                                 uint8_t(style_text.z * 255 + 0.5f)};
    ui::painted_text(ImGui::GetWindowDrawList(), at, tail_to_width(pane.path_text, text_room), FontSpec{}, colour);
    ui::hover_text(pane.path_text);
  }
  ui::record_last_item(render::RecordedKind::Input,
                       pane.path_text.empty() ? "digite o caminho e pressione Enter — ex.: /home/publico/Downloads"
                                              : pane.path_text,
                       ui::kGrey);
  const bool entered = ImGui::IsItemDeactivated() && enter_pressed(events);
  if (entered || go) {
    std::string typed = pane.path_text;
    const auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
    while (!typed.empty() && blank(typed.back())) typed.pop_back();
    typed.erase(typed.begin(), std::find_if(typed.begin(), typed.end(), [&](char ch) { return !blank(ch); }));
    add_action(actions, file_action::Open{remote, typed.empty() ? std::nullopt : std::optional<std::string>(typed)});
  }
}

void filter_box(FilePane& pane) {
  ImGui::AlignTextToFramePadding();
  ui::text("Filtrar", kSmall, ui::kGrey);
  ImGui::SameLine();
  ImGui::SetNextItemWidth(150);
  ImGui::InputTextWithHint("##filtro", "parte do nome", &pane.filter);
  ui::record_last_item(render::RecordedKind::Input, pane.filter.empty() ? "parte do nome" : pane.filter, ui::kGrey);
  // In a narrow pane "Limpar" and the count go under the field rather than past the pane's edge.
  if (!pane.filter.empty()) {
    ui::same_line_if_room(ui::button_width("Limpar"));
    if (ui::button("Limpar")) pane.filter.clear();
  }
  const std::string count = item_count_text(matches_filter(pane).size(), pane.entries.size());
  ui::same_line_if_room(ui::text_width(count, kSmall));
  ui::text(count, kSmall, ui::kGrey);
}

void column_header(FilePane& pane, const ColumnGeometry& columns) {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  if (ui::invisible_button("##cabecalho", ImVec2(width, 18))) {
    choose_sort_column(pane, header_column_at(columns, ImGui::GetIO().MousePos.x - min.x));
  }
  const char* names[] = {"Nome", "Tamanho", "Modificado"};
  const float starts[] = {columns.name_x, columns.size_x, columns.modified_x};
  const float widths[] = {columns.name_width, columns.size_width, columns.modified_width};
  ImDrawList* list = ImGui::GetWindowDrawList();
  for (uint8_t column = 0; column < 3; ++column) {
    std::string label = names[column];
    const bool sorted = column == pane.sort_column;
    if (sorted) label += pane.ascending ? " (A-Z)" : " (Z-A)";
    ui::painted_text(list, ImVec2(min.x + starts[column], min.y + 9 - 6), label, kSmall,
                     sorted ? ui::kTitleBlue : ui::kGrey, widths[column]);
  }
}

void pane_context_menu(FilePane& pane, bool remote, bool remote_ready, PaneSlots& slots, FileActions& actions) {
  new_folder_button(pane.folder && (!remote || remote_ready), pane.folder, remote, actions, true);
  if (ui::selectable("Atualizar (F5)", false)) slots.open_request = pane.folder;
}

// The space and the line under the list.
float footer_height() {
  ui::FontScope small(kSmall);
  return 2 + ImGui::GetStyle().ItemSpacing.y * 2 + ImGui::GetTextLineHeight();
}

void footer(const FilePane& pane) {
  if (const wire::FileEntry* entry = selected_entry(pane)) {
    const std::string label = one_line_name(shown_label(pane, *entry));
    ui::text(entry->is_dir ? label + " (pasta)" : label + " — " + human_size(entry->size), kSmall, ui::kGrey);
  } else {
    ui::text("arraste para copiar (Ctrl move) · botão direito: mais opções", kSmall, ui::kGrey);
  }
}

}  // namespace

float least_pane_height() { return kLeastListHeight + footer_height(); }

ColumnGeometry column_geometry(float row_width) {
  ColumnGeometry columns;
  columns.name_width = std::max(row_width - 78 - 120 - 34, 90.0f);
  columns.size_x = 24 + columns.name_width + 6;
  columns.modified_x = columns.size_x + 78 + 6;
  return columns;
}

uint8_t header_column_at(const ColumnGeometry& columns, float x) {
  if (x >= columns.modified_x) return kSortModified;
  if (x >= columns.size_x) return kSortSize;
  return kSortName;
}

void file_pane(FileManagerState& state, bool remote, FileActions& actions, std::optional<DropTarget>& drop_target,
               bool remote_ready, const render::UiEvents& events) {
  FilePane& pane = pane_of(state, remote);
  const std::optional<std::string> folder = pane.folder;
  const char* side = remote ? "cliente" : "local";
  ImGui::PushID(side);

  ui::text(remote ? "Computador do cliente" : "Seu computador", FontSpec{13, FontStyle::Bold}, ui::kTitleBlue);
  pane_toolbar(pane, remote, remote_ready, actions);
  path_bar(pane, remote, actions, events);
  filter_box(pane);
  if (pane.error) ui::text_wrapped(*pane.error, FontSpec{}, ui::kRed);

  const ColumnGeometry columns = column_geometry(ImGui::GetContentRegionAvail().x);
  column_header(pane, columns);
  ImGui::Separator();

  PaneSlots slots;
  const bool dragging = state.drag.has_value();
  const float rows_height = static_cast<float>(matches_filter(pane).size()) *
                                (20 + ImGui::GetStyle().ItemSpacing.y) + ImGui::GetStyle().WindowPadding.y * 2;
  // The list takes what the rows above left in the pane, less the footer; when that is too
  // little the pane scrolls as a whole instead.
  const float room = std::floor(ImGui::GetContentRegionAvail().y - footer_height());
  const float list_height = std::max(room, kLeastListHeight);
  const float area_height = std::max(std::min(list_height, rows_height), ImGui::GetFrameHeight() + 8);
  const ImVec2 area_size(ImGui::GetContentRegionAvail().x, area_height);
  if (ImGui::BeginChild("##lista", area_size, false, ImGuiWindowFlags_NoSavedSettings)) {
    file_list(state, remote, dragging, drop_target, columns, slots, actions, events);
    // The free part of the list area answers a secondary click with the pane's menu.
    if (ImGui::BeginPopupContextWindow("##menu_da_pasta", ImGuiPopupFlags_MouseButtonRight | ImGuiPopupFlags_NoOpenOverItems)) {
      pane_context_menu(pane, remote, remote_ready, slots, actions);
      ImGui::EndPopup();
    }
  }
  ImGui::EndChild();

  if (state.drag && !drop_target && folder) {
    // Anywhere on the pane as it shows: a short list leaves free space under its rows, and the
    // drag's label says "copiar" there too.
    const ImRect area = ImGui::GetCurrentWindow()->OuterRectClipped;
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    if (pointer.x >= area.Min.x && pointer.x <= area.Max.x && pointer.y >= area.Min.y && pointer.y <= area.Max.y) {
      drop_target = DropTarget{*folder, remote};
    }
  }
  if (slots.rename_result) {
    add_action(actions, file_action::Rename{remote, slots.rename_result->first, slots.rename_result->second});
  }
  if (slots.open_request) add_action(actions, file_action::Open{remote, *slots.open_request});

  ImGui::Dummy(ImVec2(0, 2));
  footer(pane);
  ImGui::PopID();
}

}  // namespace vantoria_app::viewer_files
