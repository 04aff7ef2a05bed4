#pragma once

#include <string>
#include <vector>

namespace vantoria_test {

struct ToolOutput {
  int status = -1;  // exit code; 124 when the time limit ended it, -1 when it did not run
  std::string out;
  std::string err;
};

// Runs a program (looked up in PATH) with its arguments, no shell in between, killed after
// `timeout_seconds`; both output streams are kept.
ToolOutput run_tool(const std::vector<std::string>& argv, int timeout_seconds = 120);

}  // namespace vantoria_test
