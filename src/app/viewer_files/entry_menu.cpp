#include <imgui.h>

#include "app/render/ui.h"
#include "app/viewer_files/file_rules.h"
#include "app/viewer_files/file_widgets.h"

namespace vantoria_app::viewer_files {

namespace ui = render::ui;
using render::FontSpec;

namespace {

bool menu_item(const char* label, bool enabled = true) {
  if (!enabled) ImGui::BeginDisabled();
  const bool clicked = ui::selectable(label, false);
  if (!enabled) ImGui::EndDisabled();
  return clicked && enabled;
}

}  // namespace

void entry_context_menu(FileManagerState& state, bool remote, size_t index, bool is_dir, const std::string& path,
                        const std::string& label, PaneSlots& slots, FileActions& actions) {
  FilePane& pane = pane_of(state, remote);
  pane.selection = index;
  if (is_dir && menu_item("Abrir")) slots.open_request = std::optional<std::string>(path);
  if (menu_item(remote ? "Copiar para o meu computador" : "Copiar para o cliente")) {
    const FilePane& other = pane_of(state, !remote);
    if (!other.folder) {
      state.file_status = FileStatus{false, kOtherSideFirstText};
    } else {
      add_action(actions, file_action::Copy{remote, is_dir, !remote, false, path, other.folder});
    }
  }
  ImGui::Separator();
  if (menu_item("Renomear (F2)")) state.rename_edit = rename_of(pane, pane.entries[index], remote);
  if (menu_item("Excluir (Lixeira)")) add_action(actions, file_action::Delete{remote, wire::DeleteMode::Recycle, path});
  if (menu_item("Excluir definitivamente")) state.delete_confirmation = DeleteConfirmation{path, label, remote};
  ImGui::Separator();
  if (menu_item("Atualizar (F5)")) slots.open_request = pane.folder;
}

void new_folder_button(bool enabled, const std::optional<std::string>& folder, bool remote, FileActions& actions,
                       bool is_menu_item) {
  bool clicked = false;
  if (is_menu_item) {
    clicked = menu_item("Nova pasta", enabled);
  } else {
    clicked = ui::button("Nova pasta", ImVec2(0, 0), FontSpec{}, enabled);
    ui::hover_text("Ctrl+Shift+N", FontSpec{}, ui::kGrey);
  }
  if (clicked && folder) add_action(actions, file_action::NewFolder{remote, *folder});
}

FileActions confirm_permanent_delete(FileManagerState& state) {
  FileActions actions;
  if (!state.delete_confirmation) return actions;
  const DeleteConfirmation confirmation = *state.delete_confirmation;
  bool open = true;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x / 2, viewport->WorkPos.y + viewport->WorkSize.y / 2),
                          ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowFocus();
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("Excluir definitivamente", &open, kFlags)) {
    const char* side = confirmation.remote ? "no computador do cliente" : "no seu computador";
    ui::text("Apagar \"" + one_line_name(confirmation.name) + "\" " + side + ", sem passar pela Lixeira?");
    ui::text("Não tem como desfazer.", FontSpec{12}, ui::kRed);
    ImGui::Dummy(ImVec2(0, 6));
    if (ui::button("Cancelar")) state.delete_confirmation.reset();
    ImGui::SameLine();
    if (ui::colored_button("Excluir", ui::kRed, ui::kWhite)) {
      add_action(actions, file_action::Delete{confirmation.remote, wire::DeleteMode::Permanent, confirmation.path});
      state.delete_confirmation.reset();
    }
  }
  ImGui::End();
  if (!open) state.delete_confirmation.reset();
  return actions;
}

}  // namespace vantoria_app::viewer_files
