#include "platform/helpers/elevation.h"

#include <cstdlib>

#include "platform/helpers/process.h"

namespace vantoria_platform::helpers {

using vantoria_core::CoreError;
using vantoria_core::Status;

std::vector<std::string> elevation_argv(const std::string& executable, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"pkexec"};
  std::vector<std::string> display_env;
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name); value && *value) display_env.push_back(std::string(name) + "=" + value);
  }
  if (!display_env.empty()) {
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), display_env.begin(), display_env.end());
  }
  argv.push_back(executable);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Status relaunch_as_admin(const std::vector<std::string>& args) {
  auto executable = current_executable();
  if (!executable) {
    return CoreError::input("caminho do executável: " + executable.error().io.display());
  }
  if (!spawn_detached(elevation_argv(*executable, args))) {
    return CoreError::input("o pkexec não autorizou a reabertura como administrador");
  }
  return {};
}

}  // namespace vantoria_platform::helpers
