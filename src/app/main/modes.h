#pragma once
// The long-running modes as start-up hands them over, and the records it builds for them.

#include <cstdint>
#include <optional>

#include "app/cli/cli.h"
#include "app/config/host_config.h"
#include "app/main/server_key.h"
#include "app/settings/device_config.h"
#include "core/error/chain.h"

namespace vantoria_app::main {

// Dxgi with --agent or --dxgi, else Gdi with --gdi, else Automatic.
config::CaptureChoice capture_choice_for(const cli::CliCommand::Host& host);

// Everything of HostConfig that comes from the command line, the settings and the keys; the
// identity, the call state and the injector factory are filled in by the caller.
config::HostConfig host_config_from(const cli::Cli& cli, const cli::CliCommand::Host& host,
                                    const ServerKey& server_key,
                                    const settings::DeviceConfig& settings);

config::ConnectConfig connect_config_from(const cli::Cli& cli, const ServerKey& server_key);

// What `connect` (or no subcommand) asks for once its arguments are checked.
struct ConnectPlan {
  std::optional<config::ConnectTarget> target;  // absent: the window asks for ID and password
  bool headless = false;
  std::optional<uint32_t> pings;
};

// The ID is checked first; then ID and password must come together, and --headless needs both.
vantoria_core::AppResult<ConnectPlan> plan_connect(const cli::CliCommand::Connect& connect);

// Whether the command line opens a window: the support window (no subcommand, `connect` without
// --headless), the client window (`host` without --headless and --agent) or the player.
bool opens_a_window(const cli::Cli& cli);

// The modes. Each returns when it is over; its error is start-up's failure.
vantoria_core::AppResult<void> run_host_mode(const cli::Cli& cli, const cli::CliCommand::Host& host,
                                             const ServerKey& server_key);
vantoria_core::AppResult<void> run_connect_mode(const cli::Cli& cli,
                                                const cli::CliCommand::Connect& connect,
                                                const ServerKey& server_key);
vantoria_core::AppResult<void> run_play_mode(const cli::CliCommand::Play& play);
vantoria_core::AppResult<void> run_export_mode(const cli::CliCommand::Export& exported);

}  // namespace vantoria_app::main
