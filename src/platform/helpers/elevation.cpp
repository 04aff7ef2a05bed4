#include "platform/helpers/elevation.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/helpers/process.h"

namespace vantoria_platform::helpers {

using vantoria_core::CoreError;
using vantoria_core::Status;

namespace {

// Whether the process still runs pkexec itself (its name changes once pkexec starts the program).
bool still_pkexec(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return !comm || name == "pkexec";
}

}  // namespace

std::vector<std::string> own_arguments() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
  if (!args.empty()) args.erase(args.begin());
  return args;
}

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
  const char* const refused = "o pkexec não autorizou a reabertura como administrador";
  auto executable = current_executable();
  if (!executable) {
    return CoreError::input("caminho do executável: " + executable.error().io.display());
  }
  auto pid = spawn_child(elevation_argv(*executable, args));
  if (!pid) return CoreError::input(refused);
  // pkexec asks the user, then becomes the program. Until then it may end instead: 126 when the
  // user dismissed the request, 127 when it was refused; any status but 0 is a failure.
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(*pid, &status, WNOHANG);
    if (ended == *pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
      return CoreError::input(refused);
    }
    if (ended < 0 && errno != EINTR) return CoreError::input(refused);
    if (ended == 0 && !still_pkexec(*pid)) return {};  // authorized: the program runs
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool is_user_an_admin() { return ::geteuid() == 0; }

}  // namespace vantoria_platform::helpers
