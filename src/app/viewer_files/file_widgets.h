#pragma once
// The file manager's widgets. They change no file: they change the file manager's state and
// append FileAction values, which the support window runs after the frame.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/render/events.h"
#include "app/viewer_files/file_actions.h"
#include "core/transfer/table.h"

namespace vantoria_app::viewer_files {

// Columns of a pane, from the row's left edge.
struct ColumnGeometry {
  float name_x = 24;
  float name_width = 90;
  float size_x = 0;
  float size_width = 78;
  float modified_x = 0;
  float modified_width = 120;
};
ColumnGeometry column_geometry(float row_width);
// The header column under a click at `x` from the row's left edge (the gutter sorts by name).
uint8_t header_column_at(const ColumnGeometry& columns, float x);

// What the rows hand back to their pane in one frame.
struct PaneSlots {
  std::optional<std::pair<std::string, std::string>> rename_result;  // path, new name
  std::optional<std::optional<std::string>> open_request;            // a folder, or the roots
};

// The rows of one pane inside its scroll area.
void file_list(FileManagerState& state, bool remote, bool dragging, std::optional<DropTarget>& drop_target,
               const ColumnGeometry& columns, PaneSlots& slots, FileActions& actions, const render::UiEvents& events);

// A pane's list area is never shorter than this while its rows need more.
inline constexpr float kLeastListHeight = 90;

// One pane: title, toolbar, path and filter rows, error, header, rows and footer. The list takes
// the height the pane has left above the footer (at least kLeastListHeight).
void file_pane(FileManagerState& state, bool remote, FileActions& actions, std::optional<DropTarget>& drop_target,
               bool remote_ready, const render::UiEvents& events);
// A pane shows its least list and footer at once when it is this tall.
float least_pane_height();

// Both panes, the drag label, the drop, the shortcuts and the status line.
FileActions file_manager(FileManagerState& state, bool remote_ready, const render::UiEvents& events);
// The least height file_manager needs to show a whole pane's list (the panes scroll inside).
float least_file_manager_height();

// The menu of one entry (inside its popup).
void entry_context_menu(FileManagerState& state, bool remote, size_t index, bool is_dir, const std::string& path,
                        const std::string& label, PaneSlots& slots, FileActions& actions);
// "Nova pasta": the toolbar button (with its shortcut text) or the menu entry.
void new_folder_button(bool enabled, const std::optional<std::string>& folder, bool remote, FileActions& actions,
                       bool menu_item);
// The window that asks before a permanent delete; empty or one Delete.
FileActions confirm_permanent_delete(FileManagerState& state);

// The list of the session's transfers with their bars; CancelTransfer and ClearFinished.
FileActions transfers_panel(const std::vector<vantoria_core::transfer::TransferRow>& rows);

// The texts of one transfer row.
struct TransferRowTexts {
  std::string direction;      // "enviando" / "recebendo"; none for a done row
  std::string name;           // the saved name, on one line
  std::optional<float> fraction;  // Running only
  std::string percent;        // Running only: "50%"
  std::string sizes;          // Running only: "1.5 KB / 3.0 KB"
  std::string outcome;        // finished rows: "enviado (5.0 GB)", "recebido (…)", "falhou: …", "cancelado"
};
TransferRowTexts transfer_row_texts(const vantoria_core::transfer::TransferRow& row);
// A sent file whose session ended before the client said it kept it: nothing here was removed.
inline constexpr const char* kUnconfirmedText = "sessão encerrada antes da confirmação do cliente; o original ficou aqui";

}  // namespace vantoria_app::viewer_files
