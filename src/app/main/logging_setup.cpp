#include "app/main/logging_setup.h"

#include "platform/helpers/known_folders.h"

namespace vantoria_app::main {

std::optional<std::filesystem::path> setup_logging() {
  auto folder = vantoria_platform::helpers::user_data_folder();
  if (!folder) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::nullopt;
  return *folder / "vantoria.log";
}

}  // namespace vantoria_app::main
