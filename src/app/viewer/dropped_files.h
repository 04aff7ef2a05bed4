#pragma once
// Files dropped onto the support window: which of them go to the client.

#include <string>
#include <vector>

#include "app/render/events.h"

namespace vantoria_app::viewer {

// The dropped paths of the frame's events, in order.
std::vector<std::string> dropped_paths(const render::UiEvents& events);

// The paths that name a regular file: folders, symbolic links (not followed) and paths whose
// attributes cannot be read are left out.
std::vector<std::string> regular_files_only(const std::vector<std::string>& paths);

}  // namespace vantoria_app::viewer
