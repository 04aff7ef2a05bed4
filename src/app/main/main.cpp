#include "app/main/main.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include "app/cli/cli.h"
#include "app/files/local_files.h"
#include "app/identity/id_command.h"
#include "app/identity/unattended.h"
#include "app/log/log_events.h"
#include "app/main/console.h"
#include "app/main/logging_setup.h"
#include "app/main/modes.h"
#include "app/main/server_key.h"
#include "app/render/renderer_choice.h"
#include "app/render/runner.h"
#include "app/render/window_runtime.h"
#include "app/service/service.h"
#include "app/settings/device_config.h"
#include "core/log/log.h"
#include "core/memory/heap.h"
#include "platform/signals/close_signals.h"
#include "platform/vault/user_vault.h"

namespace vantoria_app::main {

using cli::Cli;
using cli::CliCommand;
using vantoria_core::AppResult;

namespace {

AppResult<void> dispatch(const Cli& cli, const ServerKey& server_key) {
  if (!cli.command) return run_connect_mode(cli, CliCommand::Connect{}, server_key);
  const auto& command = cli.command->value;
  if (const auto* host = std::get_if<CliCommand::Host>(&command)) {
    return run_host_mode(cli, *host, server_key);
  }
  if (const auto* connect = std::get_if<CliCommand::Connect>(&command)) {
    return run_connect_mode(cli, *connect, server_key);
  }
  if (const auto* play = std::get_if<CliCommand::Play>(&command)) return run_play_mode(*play);
  if (const auto* exported = std::get_if<CliCommand::Export>(&command)) {
    return run_export_mode(*exported);
  }
  auto user_vault = [] {
    return vantoria_core::with_context(vantoria_platform::vault::open_user_vault(), "abrindo o cofre do usuário");
  };
  if (const auto* unattended = std::get_if<CliCommand::Unattended>(&command)) {
    auto store = user_vault();
    if (!store) return std::move(store).error();
    return identity::unattended_command(unattended->action, **store);
  }
  if (const auto* service = std::get_if<CliCommand::Service>(&command)) {
    return service::run_service_command(service->action, cli);
  }
  auto store = user_vault();
  if (!store) return std::move(store).error();
  return identity::run_id_command(**store);
}

// Settings, video engine and relay key, then the mode. `cli.server_key` ends up holding the key
// text in use, so later readers (service install) see the built-in one too.
AppResult<void> start(Cli& cli) {
  auto settings = settings::load_device_config();  // a bad file only loses its renderer here
  std::optional<std::string> settings_renderer;
  if (settings) settings_renderer = settings->renderer;
  auto renderer = render::choose_renderer(cli.renderer, settings_renderer);
  if (!renderer) return std::move(renderer).error();

  if (!cli.server_key) cli.server_key = std::string(builtin_server_key());
  auto server_key = parse_server_key(*cli.server_key);
  if (!server_key) return std::move(server_key).error();

  return dispatch(cli, *server_key);
}

// The one-shot commands print an answer: the log keeps its lines in the file. Without a file the
// console is its only record, and keeps warnings and errors.
bool prints_an_answer(const Cli& cli) {
  if (!cli.command) return false;
  const auto& command = cli.command->value;
  if (std::holds_alternative<CliCommand::Id>(command) || std::holds_alternative<CliCommand::Unattended>(command)) {
    return true;
  }
  const auto* service = std::get_if<CliCommand::Service>(&command);
  return service && service->action != cli::ServiceAction::Run;
}

void keep_console_to_the_answer() {
  namespace core_log = vantoria_core::log;
  core_log::set_console_level(core_log::has_file() ? core_log::LevelFilter::Off : core_log::LevelFilter::Warn);
}

const char* signal_name(int number) {
  switch (number) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "?";
  }
}

// Also ends a start-up failure box: nobody may be there to press its OK.
std::atomic<bool> close_signal_seen{false};

// A window program asked to end (SIGTERM, SIGINT, SIGHUP) closes its window, as its user would,
// so that its session ends with Bye and the peer learns at once. The signals are blocked before
// any thread exists, so every later thread (the async runtime's, the GUI's) leaves them to the
// watcher.
std::unique_ptr<vantoria_platform::signals::CloseSignalWatcher> watch_close_signals() {
  namespace signals = vantoria_platform::signals;
  signals::block_close_signals();
  auto started = signals::CloseSignalWatcher::start([](int number) {
    log::log_info("vantoria", "pedido para encerrar; fechando a janela", {{"signal", signal_name(number)}});
    close_signal_seen.store(true);
    render::request_close_all();
  });
  if (auto* watcher = std::get_if<std::unique_ptr<signals::CloseSignalWatcher>>(&started)) return std::move(*watcher);
  signals::unblock_close_signals();
  log::log_warn("vantoria", "sinais de encerramento sem vigia (" + std::get<std::string>(started) +
                                "); o sistema os trata como de costume");
  return nullptr;
}

}  // namespace

int run(int argc, char** argv) {
  vantoria_core::memory::keep_freed_buffers();
  const std::optional<std::filesystem::path> log_path = setup_logging();
  files::install_recycle_bin();
  Cli cli = cli::parse_cli(argc, argv);
  if (prints_an_answer(cli)) keep_console_to_the_answer();
  std::unique_ptr<vantoria_platform::signals::CloseSignalWatcher> close_signals;
  if (opens_a_window(cli)) close_signals = watch_close_signals();

  const bool window_only =
      !cli.command || std::holds_alternative<CliCommand::Play>(cli.command->value);
  if (window_only) {
    release_console();
    install_panic_hook(log_path);
  }

  AppResult<void> outcome = start(cli);
  const int code = outcome.ok() ? 0 : 1;
  if (!outcome.ok()) report_failure(outcome.error(), window_only, log_path, [] { return close_signal_seen.load(); });
  if (render::blocking_work_abandoned()) {
    // A closed window or a headless run already waited as long as it allows for that work: end
    // here, before the blocking pool's destructor would wait for it.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace vantoria_app::main
