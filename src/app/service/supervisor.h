#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/service/service_config.h"
#include "core/error/result.h"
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
  virtual vantoria_core::Result<AgentProcess> launch(const ConsoleSession& session, const std::string& executable,
                                                     const std::vector<std::string>& args,
                                                     const std::string& desktop) = 0;
  virtual bool alive(AgentProcess& agent) = 0;
  virtual void end(AgentProcess& agent) = 0;
};

// The real one: logind and the launch in vantoria_platform::winsession.
class LogindSessionLauncher final : public SessionLauncher {
 public:
  std::optional<ConsoleSession> active_session() override;
  std::optional<std::string> desktop_name(const ConsoleSession& session) override;
  vantoria_core::Result<AgentProcess> launch(const ConsoleSession& session, const std::string& executable,
                                             const std::vector<std::string>& args,
                                             const std::string& desktop) override;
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

// Keeps one agent running in the active console session, on that session's desktop.
class Supervisor {
 public:
  Supervisor(std::string executable, ServiceConfig config, SessionLauncher& launcher)
      : executable_(std::move(executable)), config_(std::move(config)), launcher_(launcher) {}
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;
  ~Supervisor() { end_agent(); }

  // Rounds of `run_round`, each after a wait of `round` for a stop; on the stop the agent is
  // ended and "serviço parando" is logged.
  void run(StopSignal& stop, std::chrono::milliseconds round = std::chrono::seconds(1));

  // One round: with nobody at the console, no agent; an agent that ended, or that runs in
  // another session or on another desktop, is replaced by a new one.
  void run_round();

  bool has_agent() const { return agent_.has_value(); }

 private:
  struct RunningAgent {
    AgentProcess process;
    std::string session_id;
    std::string desktop;
  };

  void end_agent();

  std::string executable_;
  ServiceConfig config_;
  SessionLauncher& launcher_;
  std::optional<RunningAgent> agent_;
};

}  // namespace vantoria_app::service
