#include "app/viewer_files/file_manager_state.h"

#include <filesystem>

namespace vantoria_app::viewer_files {

namespace {

// "/a/b/" and "/a/b" name the same folder; so do "/a/./b" and "/a//b".
std::string normal_folder(const std::string& path) {
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string parent_text_of(const std::string& path) {
  return std::filesystem::path(normal_folder(path)).parent_path().string();
}

RenameEdit rename_of(const FilePane& pane, const wire::FileEntry& entry, bool remote) {
  const std::string path = entry_path(pane, entry);
  std::string name = pane.folder ? entry.name : std::filesystem::path(normal_folder(path)).filename().string();
  if (name.empty()) name = entry_label(entry);
  return RenameEdit{path, std::move(name), remote, true};
}

DropDecision decide_drop(const DragItem& drag, const DropTarget& target, bool ctrl_held) {
  if (drag.remote == target.remote && parent_text_of(drag.path) == normal_folder(target.path)) return {};
  return DropDecision{true, ctrl_held};
}

}  // namespace vantoria_app::viewer_files
