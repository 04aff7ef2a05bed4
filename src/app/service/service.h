#pragma once

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/cli/cli.h"
#include "app/service/service_config.h"
#include "app/service/service_manager.h"
#include "app/service/supervisor.h"
#include "core/error/chain.h"

namespace vantoria_app::service {

// Registers the service (which runs "<this program> service run") and then, only once it is
// registered, writes service.toml to the machine data folder. Does not start it.
vantoria_core::AppResult<void> install_service(ServiceManager& manager, const ServiceConfig& config);

// Stops the service if it runs and unregisters it; service.toml and the machine vault stay.
vantoria_core::AppResult<void> uninstall_service(ServiceManager& manager);

// "Serviço Vantoria: <state>", or "Serviço Vantoria: não instalado" when no such service is
// installed; any other failure to ask is an error.
vantoria_core::AppResult<void> print_service_status(ServiceManager& manager, std::ostream& out = std::cout);

// The service body: reads service.toml from `data_dir` and supervises the agent until a stop.
// Without a readable service.toml it warns and only waits for the stop. The machine vault, which
// hands the agents their secrets, is opened next; failing that, the body fails.
vantoria_core::AppResult<void> run_service_body(StopSignal& stop, SessionLauncher& launcher,
                                                const std::filesystem::path& data_dir, const std::string& executable,
                                                std::chrono::milliseconds round = std::chrono::seconds(1));

// `service run`, as systemd starts it: tells systemd it is ready, runs the body on this thread
// until SIGTERM or SIGINT, and tells systemd it is stopping. Refused when not started by systemd.
vantoria_core::AppResult<void> run_service_dispatcher();

// The `service` subcommand's actions with the global options of the command line (whose
// server_key start-up has already filled with the built-in key when it was not given).
vantoria_core::AppResult<void> run_service_command(cli::ServiceAction action, const cli::Cli& cli,
                                                   std::ostream& out = std::cout);
// The same with a given service manager (tests use a fake one).
vantoria_core::AppResult<void> run_service_command(cli::ServiceAction action, const cli::Cli& cli,
                                                   ServiceManager& manager, std::ostream& out);

}  // namespace vantoria_app::service
