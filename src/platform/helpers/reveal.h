#pragma once

#include <filesystem>

#include "core/error/result.h"

namespace vantoria_platform::helpers {

// Shows a file selected in the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus), else opens its folder with xdg-open. Never through a shell.
vantoria_core::Status reveal_in_folder(const std::filesystem::path& file);

}  // namespace vantoria_platform::helpers
