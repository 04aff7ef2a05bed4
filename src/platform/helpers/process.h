#pragma once

#include <string>
#include <vector>

#include "core/error/result.h"

namespace vantoria_platform::helpers {

// What a finished program left: its exit code (128 + signal when a signal ended it) and what it
// wrote on its standard output.
struct ProgramOutput {
  int exit_code = 0;
  std::string out;
};

// Runs a program with an argument array (argv[0] is looked up on PATH; no shell is involved),
// standard input from /dev/null and standard error inherited, and waits for it. Fails with
// CoreError::Io only when it cannot be started.
vantoria_core::Result<ProgramOutput> run_program(const std::vector<std::string>& argv);

// Starts a program the same way without waiting for it; the child is reaped by nobody here,
// so callers are processes that end soon or do not care (a relaunch).
vantoria_core::Status spawn_detached(const std::vector<std::string>& argv);

// Starts a program on its own, detached from this one: a session of its own, standard input and
// output on /dev/null, reaped when it ends. For programs the user opens from a window.
vantoria_core::Status launch_quiet(const std::vector<std::string>& argv);

// Starts a program the same way and gives its process ID; the caller reaps it.
vantoria_core::Result<int> spawn_child(const std::vector<std::string>& argv);

// The full path of the running executable (/proc/self/exe).
vantoria_core::Result<std::string> current_executable();

}  // namespace vantoria_platform::helpers
