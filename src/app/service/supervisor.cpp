#include "app/service/supervisor.h"

#include "app/identity/device_identity.h"
#include "app/identity/unattended.h"
#include "app/service/service_log.h"
#include "platform/vault/handover.h"

namespace vantoria_app::service {

namespace winsession = vantoria_platform::winsession;
namespace vault = vantoria_platform::vault;
using vantoria_core::AppResult;
using vantoria_core::ChainError;

std::optional<ConsoleSession> LogindSessionLauncher::active_session() { return winsession::active_console_session(); }

std::optional<std::string> LogindSessionLauncher::desktop_name(const ConsoleSession& session) {
  return winsession::input_desktop_name(session);
}

vantoria_core::Result<AgentProcess> LogindSessionLauncher::launch(const ConsoleSession& session,
                                                                  const std::string& executable,
                                                                  const std::vector<std::string>& args,
                                                                  const std::string& desktop,
                                                                  vantoria_core::ByteView secrets) {
  return winsession::launch_in_session(session, executable, args, desktop, secrets);
}

bool LogindSessionLauncher::alive(AgentProcess& agent) { return winsession::agent_alive(agent); }

void LogindSessionLauncher::end(AgentProcess& agent) { winsession::end_agent(agent); }

void StopSignal::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requested_; });
}

void StopSignal::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return requested_; });
}

std::vector<std::string> agent_arguments(const ServiceConfig& config, const std::string& desktop) {
  std::vector<std::string> args = {"--server", config.server};
  if (config.server_key) {
    args.push_back("--server-key");
    args.push_back(*config.server_key);
  }
  if (config.no_p2p) args.push_back("--no-p2p");
  args.insert(args.end(), {"host", "--agent", "--agent-desktop", desktop});
  return args;
}

AppResult<vault::SecretBytes> agent_secrets(vault::SecretStore& machine_vault) {
  // As the agent would on its first run, the machine's identity is made when it is missing.
  auto identity = identity::load_or_create_device_key(machine_vault);
  if (!identity) return std::move(identity).error();

  const struct {
    const char* name;
    const char* context;
  } wanted[] = {
      {identity::kDeviceKeyEntry, "lendo a chave do dispositivo no cofre"},
      {identity::kUnattendedEntry, "lendo o acesso não supervisionado no cofre"},
  };
  std::vector<vault::HandedSecret> entries;
  for (const auto& entry : wanted) {
    auto value = machine_vault.get(entry.name);
    if (!value) return ChainError::from(std::move(value).error()).context(entry.context);
    if (*value) entries.push_back({entry.name, std::move(**value)});
  }
  return vault::encode_handover(entries);
}

void Supervisor::run(StopSignal& stop, std::chrono::milliseconds round) {
  while (!stop.wait_for(round)) run_round();
  end_agent();
  log_service_stopping();
}

void Supervisor::run_round() {
  const auto session = launcher_.active_session();
  if (!session) {
    end_agent();
    return;
  }
  const std::string desktop = launcher_.desktop_name(*session).value_or(kDefaultDesktop);
  auto secrets = agent_secrets(machine_vault_);
  // A user logging in or out changes the session while the display may stay the same: the
  // agent must then run as the new session's user.
  if (agent_ && agent_->session_id == session->id && agent_->desktop == desktop &&
      launcher_.alive(agent_->process)) {
    // A vault that cannot be read now changes nothing for the running agent.
    if (!secrets || vantoria_core::crypto::sha256(secrets->view()) == agent_->secrets) return;
    log_agent_secrets_changed(desktop);
  }
  end_agent();
  if (!secrets) {
    log_agent_launch_failed(desktop, secrets.error().display());
    return;
  }
  auto started = launcher_.launch(*session, executable_, agent_arguments(config_, desktop), desktop, secrets->view());
  if (!started) {
    log_agent_launch_failed(desktop, vantoria_core::core_error_display(started.error()));
    return;
  }
  agent_ = RunningAgent{*started, session->id, desktop, vantoria_core::crypto::sha256(secrets->view())};
}

void Supervisor::end_agent() {
  if (!agent_) return;
  launcher_.end(agent_->process);
  agent_.reset();
}

}  // namespace vantoria_app::service
