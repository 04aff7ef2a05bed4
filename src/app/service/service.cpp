#include "app/service/service.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/identity/device_identity.h"
#include "app/identity/unattended.h"
#include "app/service/service_log.h"
#include "platform/helpers/known_folders.h"
#include "platform/helpers/process.h"
#include "platform/vault/machine_vault.h"

namespace vantoria_app::service {

using vantoria_core::AppResult;
using vantoria_core::ChainError;
using vantoria_core::IoError;
using vantoria_core::with_context;
namespace fs = std::filesystem;
namespace helpers = vantoria_platform::helpers;

namespace {

constexpr const char* kAdminContext = "abrindo o gerenciador de serviços (precisa de administrador)";

// Turns SIGTERM and SIGINT into a stop request for as long as it lives. The signals are blocked
// in the calling thread (and so in every thread it starts later) and taken by a waiting thread.
class StopOnSignal {
 public:
  explicit StopOnSignal(StopSignal& stop) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    waiter_ = std::thread([this, &stop] {
      int received = 0;
      sigwait(&signals_, &received);
      if (!leaving_) stop.request();
    });
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;
  ~StopOnSignal() {
    leaving_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t signals_{};
  sigset_t previous_{};
  std::atomic<bool> leaving_{false};
  std::thread waiter_;
};

AppResult<void> notify_systemd(const char* state) {
  const int result = sd_notify(0, state);
  if (result < 0) return ChainError::message("sd_notify: " + IoError::from_os(-result).display());
  return {};
}

}  // namespace

AppResult<void> install_service(ServiceManager& manager, const ServiceConfig& config) {
  const fs::path data_dir = helpers::machine_data_dir();
  if (std::error_code ec = helpers::create_machine_data_dir()) {
    return ChainError::message(IoError::from_error_code(ec).display()).context("criando " + data_dir.string());
  }

  if (auto admin = with_context(manager.check_admin(), kAdminContext); !admin) return admin;
  auto executable = helpers::current_executable();
  if (!executable) {
    return ChainError::from(std::move(executable).error()).context("descobrindo o caminho do executável");
  }
  ServiceDefinition definition;
  definition.command = {*executable, "service", "run"};
  if (auto created = with_context(manager.create(definition), "criando o serviço"); !created) return created;

  // Written only now that the service exists; without it the service would do nothing.
  if (auto written = write_service_config(data_dir, config); !written) {
    (void)manager.remove();
    return written;
  }
  log_service_installed(kServiceName);
  return {};
}

AppResult<void> uninstall_service(ServiceManager& manager) {
  if (auto admin = with_context(manager.check_admin(), kAdminContext); !admin) return admin;
  auto state = with_context(manager.query(), "abrindo o serviço");
  if (!state) return std::move(state).error();
  if (!state->has_value()) return ChainError::message("o serviço não está instalado").context("abrindo o serviço");
  if (**state != ServiceState::Stopped) manager.stop();
  if (auto removed = with_context(manager.remove(), "removendo o serviço"); !removed) return removed;
  log_service_removed();
  return {};
}

AppResult<void> print_service_status(ServiceManager& manager, std::ostream& out) {
  auto state = manager.query();
  if (!state) return std::move(state).error();
  out << "Serviço " << kServiceName << ": "
      << (state->has_value() ? std::string(service_state_name(**state)) : std::string("não instalado")) << "\n";
  return {};
}

AppResult<void> run_service_body(StopSignal& stop, SessionLauncher& launcher, const fs::path& data_dir,
                                 const std::string& executable, std::chrono::milliseconds round) {
  auto config = load_service_config(data_dir);
  if (!config) {
    log_no_service_config(config.error().display());
    stop.wait();
    return {};
  }
  // Opened here, as root: the agent runs as the session's user and gets its entries from us.
  auto machine_vault = vantoria_platform::vault::open_machine_vault();
  if (!machine_vault) return ChainError::from(std::move(machine_vault).error());
  log_service_running();
  Supervisor supervisor(executable, std::move(config).value(), launcher, **machine_vault);
  supervisor.run(stop, round);
  return {};
}

AppResult<void> run_service_dispatcher() {
  if (!std::getenv("INVOCATION_ID") && !std::getenv("NOTIFY_SOCKET")) {
    return ChainError::message("este processo não foi iniciado pelo systemd")
        .context("iniciando o despachante do serviço");
  }
  StopSignal stop;
  StopOnSignal stop_on_signal(stop);
  auto body = [&]() -> AppResult<void> {
    if (auto ready = notify_systemd("READY=1"); !ready) return ready;
    auto executable = helpers::current_executable();
    LogindSessionLauncher launcher;
    auto ran = run_service_body(stop, launcher, helpers::machine_data_dir(),
                                executable ? *executable : std::string("vantoria"));
    if (!ran) return ran;
    return notify_systemd("STOPPING=1");
  };
  auto outcome = body();
  if (!outcome) log_service_failed(outcome.error().display());
  return outcome;
}

AppResult<void> run_service_command(cli::ServiceAction action, const cli::Cli& cli, std::ostream& out) {
  SystemdServiceManager manager;
  return run_service_command(action, cli, manager, out);
}

AppResult<void> run_service_command(cli::ServiceAction action, const cli::Cli& cli, ServiceManager& manager,
                                    std::ostream& out) {
  switch (action) {
    case cli::ServiceAction::Install: {
      auto vault = vantoria_platform::vault::open_machine_vault();
      if (!vault) return ChainError::from(std::move(vault).error());
      auto identity = identity::load_or_create_device_key(**vault);
      if (!identity) return std::move(identity).error();
      const ServiceConfig config{cli.server, cli.server_key, cli.no_p2p};
      if (auto installed = install_service(manager, config); !installed) return installed;
      out << "Serviço instalado. ID da máquina (não supervisionado): "
          << vantoria_core::id::format_device_id(identity->device_id()) << "\n"
          << "Defina a senha fixa da máquina com: vantoria service set-password\n";
      return {};
    }
    case cli::ServiceAction::Uninstall:
      return uninstall_service(manager);
    case cli::ServiceAction::Run:
      return run_service_dispatcher();
    case cli::ServiceAction::Status:
      return print_service_status(manager, out);
    case cli::ServiceAction::SetPassword: {
      auto vault = vantoria_platform::vault::open_machine_vault();
      if (!vault) return ChainError::from(std::move(vault).error());
      return identity::unattended_command(cli::UnattendedAction::Set, **vault, out);
    }
  }
  return {};
}

}  // namespace vantoria_app::service
