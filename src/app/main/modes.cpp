#include "app/main/modes.h"

#include <unistd.h>

#include <iostream>

#include "app/host/host_main.h"
#include "app/host_ui/client_window.h"
#include "app/identity/device_identity.h"
#include "app/identity/unattended.h"
#include "app/log/log_events.h"
#include "app/main/agent_vault.h"
#include "app/main/export_command.h"
#include "app/main/headless_host.h"
#include "app/main/host_factories.h"
#include "app/player/player_window.h"
#include "app/render/window_runtime.h"
#include "app/technician/headless.h"
#include "app/viewer/support_window.h"
#include "core/crypto/crypto.h"
#include "core/id/device_id.h"
#include "platform/capture/select.h"
#include "platform/vault/user_vault.h"

namespace vantoria_app::main {

using log::log_info;
using log::log_warn;

using cli::Cli;
using cli::CliCommand;
using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::with_context;
namespace crypto = vantoria_core::crypto;
namespace vault = vantoria_platform::vault;

config::CaptureChoice capture_choice_for(const CliCommand::Host& host) {
  if (host.agent || host.dxgi) return config::CaptureChoice::Dxgi;
  if (host.gdi) return config::CaptureChoice::Gdi;
  return config::CaptureChoice::Automatic;
}

config::HostConfig host_config_from(const Cli& cli, const CliCommand::Host& host,
                                    const ServerKey& server_key,
                                    const settings::DeviceConfig& settings) {
  config::HostConfig config;
  config.server = cli.server;
  config.server_key = server_key;
  config.no_p2p = cli.no_p2p;
  config.capture_factory = host.fake_screen ? synthetic_capture_factory()
                                            : platform_capture_factory(capture_choice_for(host));
  config.injector_factory = input_injector_factory();
  config.lossy_allowed = !host.lossless;
  config.remote_control_enabled = settings.allow_control && !host.view_only;
  return config;
}

config::ConnectConfig connect_config_from(const Cli& cli, const ServerKey& server_key) {
  return config::ConnectConfig{cli.server, server_key, cli.no_p2p};
}

AppResult<ConnectPlan> plan_connect(const CliCommand::Connect& connect) {
  std::optional<vantoria_core::id::DeviceId> id;
  if (connect.id) {
    id = vantoria_core::id::parse_device_id(*connect.id);
    if (!id) return ChainError::message("ID inválido: " + *connect.id + " (esperado 9 dígitos)");
  }
  const bool both = id && connect.password;
  if (connect.headless && !both) return ChainError::message("--headless exige o ID e --password");
  if (!both && (id || connect.password)) {
    return ChainError::message("informe o ID e --password juntos, ou nenhum dos dois");
  }
  ConnectPlan plan;
  if (both) plan.target = config::ConnectTarget{*id, *connect.password};
  plan.headless = connect.headless;
  plan.pings = connect.pings;
  return plan;
}

bool opens_a_window(const Cli& cli) {
  if (!cli.command) return true;
  const auto& command = cli.command->value;
  if (const auto* host = std::get_if<CliCommand::Host>(&command)) return !host->headless && !host->agent;
  if (const auto* connect = std::get_if<CliCommand::Connect>(&command)) return !connect->headless;
  return std::holds_alternative<CliCommand::Play>(command);
}

AppResult<void> run_host_mode(const Cli& cli, const CliCommand::Host& host,
                              const ServerKey& server_key) {
  if (host.agent_desktop) {
    log_info("vantoria", "modo agente do serviço", {{"desktop", *host.agent_desktop}});
  }

  std::shared_ptr<vault::SecretStore> store;
  if (host.agent) {
    auto machine = open_agent_vault();
    if (!machine) return std::move(machine).error();
    store = std::move(*machine);
  } else {
    auto user = vault::open_user_vault();
    if (!user) return ChainError::from(std::move(user).error()).context("abrindo o cofre do usuário");
    store = std::move(*user);
  }

  auto identity = with_context(identity::load_or_create_device_key(*store),
                               "carregando a identidade do dispositivo");
  if (!identity) return std::move(identity).error();
  auto shared_identity = std::make_shared<const identity::DeviceIdentity>(std::move(*identity));

  auto settings = with_context(settings::load_device_config(),
                               "carregando configuração do dispositivo");
  if (!settings) return std::move(settings).error();

  config::HostConfig config = host_config_from(cli, host, server_key, *settings);
  config.identity = shared_identity;
  if (!host.fake_screen) {
    vantoria_core::Status screen = vantoria_platform::capture_display_reachable();
    if (!screen.ok()) {
      log_warn("vantoria", "sem tela para compartilhar (" + vantoria_core::core_error_display(screen.error()) +
                               "); as sessões não terão imagem. Use --fake-screen para uma tela de teste");
    }
  }

  if (host.password) {
    log_warn("vantoria", "senha fixa na linha de comando: só para testes; prefira `unattended set`");
    const auto& text = *host.password;
    crypto::SecretKey key = crypto::derive_password_key(
        {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, shared_identity->device_id());
    config.unattended_key = std::make_shared<const crypto::SecretKey>(std::move(key));
  } else {
    auto stored = identity::load_unattended_material(*store);
    if (!stored) return std::move(stored).error();
    if (*stored) config.unattended_key = std::make_shared<const crypto::SecretKey>(std::move(**stored));
    config.unattended_vault = store;  // followed while the client runs
  }

  config.call_state = client_call_state(host);
  if (host.headless || host.agent) {
    HostTask task = [](config::HostConfig host_config,
                       vantoria_core::sync::WatchSender<config::HostStatus> status,
                       vantoria_core::sync::Receiver<config::HostCommand> commands) {
      return host::host_main_task(std::move(host_config), std::move(status), std::move(commands));
    };
    AppResult<void> ended = run_headless_host(std::move(config), std::move(task));
    render::finish_blocking_work("vantoria");  // bounded: a stuck job never holds the exit
    return ended;
  }
  return host_ui::run_client_window(std::move(config), std::move(store), std::move(*settings));
}

AppResult<void> run_connect_mode(const Cli& cli, const CliCommand::Connect& connect,
                                 const ServerKey& server_key) {
  auto plan = plan_connect(connect);
  if (!plan) return std::move(plan).error();
  config::ConnectConfig config = connect_config_from(cli, server_key);
  if (plan->headless) {
    AppResult<void> ended = technician::run_headless_connect(config, *plan->target, plan->pings);
    render::finish_blocking_work("vantoria");  // bounded: a stuck job never holds the exit
    return ended;
  }
  return viewer::run_support_window(std::move(config), std::move(plan->target));
}

AppResult<void> run_play_mode(const CliCommand::Play& play) {
  return player::run_player_window(play.file);
}

AppResult<void> run_export_mode(const CliCommand::Export& exported) {
  return run_export_command(exported, std::cout, ::isatty(STDOUT_FILENO) == 1);
}

}  // namespace vantoria_app::main
