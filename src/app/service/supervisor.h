#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/service/service_config.h"
#include "core/bytes.h"
#include "core/crypto/primitives.h"
#include "core/error/chain.h"
#include "core/error/result.h"
#include "platform/vault/secret_store.h"
#include "platform/winsession/session.h"

namespace vantoria_app::service {

using vantoria_platform::winsession::AgentProcess;
using vantoria_platform::winsession::ConsoleSession;

// What the supervision loop needs of the machine's sessions and processes.
class SessionLauncher {
 public:
  virtual ~SessionLauncher() = default;
  // The session at the console, or nothing when nobody is there.
  virtual std::optional<ConsoleSession> active_session() = 0;
  // The desktop (X display) of that session, or nothing when it cannot be told.
  virtual std::optional<std::string> desktop_name(const ConsoleSession& session) = 0;
  // Starts the agent; it receives `secrets` on an inherited descriptor (see launch_in_session).
  virtual vantoria_core::Result<AgentProcess> launch(const ConsoleSession& session, const std::string& executable,
                                                     const std::vector<std::string>& args,
                                                     const std::string& desktop, vantoria_core::ByteView secrets) = 0;
  virtual bool alive(AgentProcess& agent) = 0;
  virtual void end(AgentProcess& agent) = 0;
};

// The real one: logind and the launch in vantoria_platform::winsession.
class LogindSessionLauncher final : public SessionLauncher {
 public:
  std::optional<ConsoleSession> active_session() override;
  std::optional<std::string> desktop_name(const ConsoleSession& session) override;
  vantoria_core::Result<AgentProcess> launch(const ConsoleSession& session, const std::string& executable,
                                             const std::vector<std::string>& args, const std::string& desktop,
                                             vantoria_core::ByteView secrets) override;
  bool alive(AgentProcess& agent) override;
  void end(AgentProcess& agent) override;
};

// The desktop used when a session's own cannot be told.
inline constexpr const char* kDefaultDesktop = ":0";

// The stop requests that reach the service body (from its signal handling); once requested it
// stays requested.
class StopSignal {
 public:
  void request();
  // True when a stop was requested, at once or within `timeout`.
  bool wait_for(std::chrono::milliseconds timeout);
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
};

// The agent's arguments: the relay options, then host --agent --agent-desktop <desktop>.
std::vector<std::string> agent_arguments(const ServiceConfig& config, const std::string& desktop);

// What the agent gets of the machine vault, which only root reads: "device-key" (made now when
// the machine has none yet) and "unattended" when it is set, encoded for the handover.
vantoria_core::AppResult<vantoria_platform::vault::SecretBytes> agent_secrets(
    vantoria_platform::vault::SecretStore& machine_vault);

// Keeps one agent running in the active console session, on that session's desktop, and hands
// each new agent its secrets from `machine_vault`.
class Supervisor {
 public:
  Supervisor(std::string executable, ServiceConfig config, SessionLauncher& launcher,
             vantoria_platform::vault::SecretStore& machine_vault)
      : executable_(std::move(executable)),
        config_(std::move(config)),
        launcher_(launcher),
        machine_vault_(machine_vault) {}
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;
  ~Supervisor() { end_agent(); }

  // Rounds of `run_round`, each after a wait of `round` for a stop; on the stop the agent is
  // ended and "serviço parando" is logged.
  void run(StopSignal& stop, std::chrono::milliseconds round = std::chrono::seconds(1));

  // One round: with nobody at the console, no agent; an agent that ended, or that runs in
  // another session or on another desktop, is replaced by a new one. The vault is read each
  // round: an agent keeps the secrets it was handed, so when the fixed password was set or
  // turned off since, it is replaced too (a revoked password must not keep opening sessions).
  void run_round();

  bool has_agent() const { return agent_.has_value(); }

 private:
  struct RunningAgent {
    AgentProcess process;
    std::string session_id;
    std::string desktop;
    vantoria_core::crypto::Digest secrets;  // of what it was handed
  };

  void end_agent();

  std::string executable_;
  ServiceConfig config_;
  SessionLauncher& launcher_;
  vantoria_platform::vault::SecretStore& machine_vault_;
  std::optional<RunningAgent> agent_;
};

}  // namespace vantoria_app::service
