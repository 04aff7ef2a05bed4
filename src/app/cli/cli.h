#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/cli/command_def.h"

namespace vantoria_app::cli {

enum class UnattendedAction : uint8_t { Set, Off, Status };

enum class ServiceAction : uint8_t { Install, Uninstall, Run, Status, SetPassword };

// The subcommand and its own arguments; one variant per subcommand, in declaration order.
struct CliCommand {
  struct Host {
    std::optional<std::string> password;
    bool lossless = false;
    bool view_only = false;
    bool fake_screen = false;
    bool fake_media = false;
    bool dxgi = false;
    bool gdi = false;
    bool headless = false;
    bool agent = false;
    std::optional<std::string> agent_desktop;
    bool operator==(const Host&) const = default;
  };
  struct Connect {
    std::optional<std::string> id;
    std::optional<std::string> password;
    bool headless = false;
    std::optional<uint32_t> pings;
    bool operator==(const Connect&) const = default;
  };
  struct Play {
    std::filesystem::path file;
    bool operator==(const Play&) const = default;
  };
  struct Export {
    std::filesystem::path file;
    std::optional<std::filesystem::path> out;
    uint32_t fps = 5;
    bool operator==(const Export&) const = default;
  };
  struct Unattended {
    UnattendedAction action = UnattendedAction::Status;
    bool operator==(const Unattended&) const = default;
  };
  struct Service {
    ServiceAction action = ServiceAction::Status;
    bool operator==(const Service&) const = default;
  };
  struct Id {
    bool operator==(const Id&) const = default;
  };

  std::variant<Host, Connect, Play, Export, Unattended, Service, Id> value;
  bool operator==(const CliCommand&) const = default;
};

// The parsed command line. Values are kept exactly as written; meaning is checked by start-up.
struct Cli {
  std::string server;
  std::optional<std::string> server_key;
  bool no_p2p = false;
  std::optional<std::string> renderer;
  std::optional<CliCommand> command;  // absent: no subcommand (the support window)
  bool operator==(const Cli&) const = default;
};

// The outcome of parsing without ending the process: a Cli, or the text to print and the code
// to exit with (help/version: stdout and 0; usage errors: stderr and 2).
struct CliParse {
  std::optional<Cli> cli;
  int exit_code = 0;
  std::string out;
  std::string err;
};

// The whole command definition: program name, global options, subcommands, version, about.
CommandDef define_global_options();
// Adds the seven subcommands, with their arguments and actions, to `command`.
void define_subcommands(CommandDef& command);
// The default text of --fps, made once per process.
const std::string& fps_default_value();
// The built-in relay address (--server default).
const char* default_server();

// `args` holds the program path first.
CliParse parse_command_line(const std::vector<std::string>& args);
// Parses the process's arguments; help, version and usage errors end the process here.
Cli parse_cli(int argc, char** argv);

}  // namespace vantoria_app::cli
