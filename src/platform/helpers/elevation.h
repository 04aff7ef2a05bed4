#pragma once

#include <string>
#include <vector>

#include "core/error/result.h"

namespace vantoria_platform::helpers {

// The argument array that runs the executable with administrator rights through pkexec. pkexec
// clears the environment, so the display settings are passed on through env(1). Each argument
// stays one array element: nothing is joined into a command string.
std::vector<std::string> elevation_argv(const std::string& executable, const std::vector<std::string>& args);

// Starts this program again with administrator rights and the given arguments (without the
// program path) through pkexec, and waits until pkexec has either started it (success) or ended:
// then its exit status decides, 0 being success and any other (the user declined, the request
// was refused) CoreError::Input.
vantoria_core::Status relaunch_as_admin(const std::vector<std::string>& args);

// This process's command-line arguments without the program path (from /proc/self/cmdline).
std::vector<std::string> own_arguments();

// Whether this process runs with administrator rights: its effective user is root.
bool is_user_an_admin();

}  // namespace vantoria_platform::helpers
