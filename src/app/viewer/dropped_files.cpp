#include "app/viewer/dropped_files.h"

#include <sys/stat.h>

namespace vantoria_app::viewer {

std::vector<std::string> dropped_paths(const render::UiEvents& events) {
  std::vector<std::string> paths;
  for (const render::UiEvent& event : events) {
    if (const auto* drop = std::get_if<render::FileDropEvent>(&event)) {
      paths.insert(paths.end(), drop->paths.begin(), drop->paths.end());
    }
  }
  return paths;
}

std::vector<std::string> regular_files_only(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) files.push_back(path);
  }
  return files;
}

}  // namespace vantoria_app::viewer
