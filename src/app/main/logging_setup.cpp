#include "app/main/logging_setup.h"

#include "app/log/log_events.h"
#include "core/log/log.h"
#include "platform/helpers/known_folders.h"

namespace vantoria_app::main {

using log::mark_log_destinations_set;

namespace {

// vantoria/Vantoria/data/vantoria.log under the per-user data folder, when the folder exists or
// could be made.
std::optional<std::filesystem::path> log_file_path() {
  auto folder = vantoria_platform::helpers::user_data_folder();
  if (!folder) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::nullopt;
  return *folder / "vantoria.log";
}

}  // namespace

std::optional<std::filesystem::path> setup_logging() {
  std::optional<std::filesystem::path> path = log_file_path();
  vantoria_core::log::init(path);  // without the file, lines go to the standard output
  mark_log_destinations_set();
  return path;
}

}  // namespace vantoria_app::main
