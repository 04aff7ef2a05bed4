#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/command_def.h"

namespace vantoria_app::cli {

// The values found for one command level; `sub` is the subcommand chosen below it.
// Global options are kept at the level that declares them, wherever they were written.
struct Matches {
  std::string command;
  std::map<std::string, std::string> values;  // option id -> value ("true" for a flag)
  std::vector<std::string> positionals;       // in order
  std::unique_ptr<Matches> sub;

  bool has(const std::string& id) const { return values.count(id) != 0; }
  std::optional<std::string> get(const std::string& id) const;
};

// Either the matches, or what to print and the exit code (help and version: stdout and 0;
// a usage error: stderr and 2).
struct ParseOutput {
  std::optional<Matches> matches;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Parses `args` (the program path first) against the definition. Defaults are applied to
// absent options that declare one.
ParseOutput parse_arguments(const CommandDef& root, const std::vector<std::string>& args);

// The help of the last command of `path` (path[0] is the top level).
std::string render_help(const std::vector<const CommandDef*>& path, const std::string& bin_name);

}  // namespace vantoria_app::cli
