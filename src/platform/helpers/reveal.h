#pragma once

#include <filesystem>
#include <functional>

#include "core/error/result.h"

namespace vantoria_platform::helpers {

// Shows a file selected in the desktop's file manager (org.freedesktop.FileManager1 on the
// session bus), else opens its folder with xdg-open. Never through a shell.
vantoria_core::Status reveal_in_folder(const std::filesystem::path& file);

// The same on a worker thread of its own; returns at once. A window calls this one: the file
// manager may take seconds to answer, and a bus that never answers would hold the caller for
// good. `done`, when given, gets the outcome on the worker thread.
void reveal_in_folder_async(const std::filesystem::path& file,
                            std::function<void(vantoria_core::Status)> done = {});

}  // namespace vantoria_platform::helpers
