#pragma once

#include <filesystem>
#include <optional>

namespace vantoria_app::main {

// Sets up the process's logging: the VANTORIA_LOG filter, the console and, when its folder can
// be made, the log file vantoria.log in the per-user data folder. Returns the log file's path
// (present whenever the folder exists, even if the file could not be opened).
std::optional<std::filesystem::path> setup_logging();

}  // namespace vantoria_app::main
