#pragma once
// The state of the whole file manager: both panes, the drag, the rename in progress, the
// permanent delete awaiting its answer and the status line.

#include <optional>
#include <string>

#include "app/viewer_files/file_pane.h"

namespace vantoria_app::viewer_files {

struct DragItem {
  std::string path;
  std::string label;
  bool remote = false;
  bool is_dir = false;
};

// Where a drag would land: a folder row under the pointer, else the folder of the pane.
struct DropTarget {
  std::string path;
  bool remote = false;
};

// The entry whose menu is open, by its row's key (its full path; in the roots view its name,
// which holds the path). Rows are keyed by their entry, never by their place in the list, which
// any re-list changes.
struct EntryMenu {
  std::string key;
  bool remote = false;
  size_t row = 0;  // the entry's place in the pane's list as the menu opened
  bool operator==(const EntryMenu&) const = default;
};

struct RenameEdit {
  std::string path;
  std::string text;
  bool remote = false;
  bool focus_request = true;
};

struct DeleteConfirmation {
  std::string path;
  std::string name;
  bool remote = false;
};

struct FileStatus {
  bool success = false;
  std::string text;
};

struct FileManagerState {
  FilePane local_pane;
  FilePane remote_pane;
  std::optional<DragItem> drag;
  std::optional<RenameEdit> rename_edit;
  std::optional<EntryMenu> entry_menu;
  std::optional<DeleteConfirmation> delete_confirmation;
  std::optional<FileStatus> file_status;
  bool active_remote = false;
};

inline FilePane& pane_of(FileManagerState& state, bool remote) { return remote ? state.remote_pane : state.local_pane; }
inline const FilePane& pane_of(const FileManagerState& state, bool remote) {
  return remote ? state.remote_pane : state.local_pane;
}

// A rename of the entry, starting from its real name: the whole name (never a label cut at
// " — "), or in the roots view the folder's own name.
RenameEdit rename_of(const FilePane& pane, const wire::FileEntry& entry, bool remote);

// The drop of a drag: nothing for an entry dropped onto its own folder (same side, the parent
// of the dragged path equal to the target), else a copy (or a move with Ctrl held).
struct DropDecision {
  bool copy = false;
  bool move = false;
};
DropDecision decide_drop(const DragItem& drag, const DropTarget& target, bool ctrl_held);

// The path without its last component, as text ("/a/b.txt" → "/a", "/a.txt" → "/").
std::string parent_text_of(const std::string& path);

}  // namespace vantoria_app::viewer_files
