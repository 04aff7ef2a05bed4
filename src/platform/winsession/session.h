#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/error/result.h"

namespace vantoria_platform::winsession {

// A logind session: its ID ("2", "c1"), its user and its X display (empty when it has none).
struct ConsoleSession {
  std::string id;
  uid_t uid = 0;
  std::string display;
  bool operator==(const ConsoleSession&) const = default;
};

// The active session of the machine's console seat ("seat0"), or nothing when nobody (not even
// the log-in screen) is there.
std::optional<ConsoleSession> active_console_session();

// The "desktop" an agent runs on: the session's X display, or nothing when it has none.
std::optional<std::string> input_desktop_name(const ConsoleSession& session);

// A started agent process. Its owner checks and ends it through the functions below.
struct AgentProcess {
  pid_t pid = -1;
};

// The environment an agent gets in the session: the user's HOME, USER, LOGNAME, SHELL, a plain
// PATH, DISPLAY (the desktop), XAUTHORITY (found among the session's processes, else
// ~/.Xauthority), XDG_RUNTIME_DIR and XDG_SESSION_ID, and the service's LANG.
std::vector<std::string> session_environment(const ConsoleSession& session, const std::string& desktop);

// Starts `executable` with `args` (an argument array, never a command string) as the session's
// user (its groups, then its group, then its user ID) with the session's environment, in a new
// process session with standard input from /dev/null. Failures are CoreError::P2p naming the
// failed step.
//
// With `secrets` (at most kMaxHandoverSize bytes), the process inherits the read end of a pipe
// that already holds them and ends there; VANTORIA_AGENT_SECRETS_FD in its environment names that
// descriptor. The write end is closed before the process starts.
vantoria_core::Result<AgentProcess> launch_in_session(const ConsoleSession& session, const std::string& executable,
                                                      const std::vector<std::string>& args,
                                                      const std::string& desktop,
                                                      std::optional<vantoria_core::ByteView> secrets = std::nullopt);

// Whether the process still runs; an ended one is reaped.
bool agent_alive(AgentProcess& agent);

// Ends the process at once (SIGKILL) and reaps it; failures are ignored.
void end_agent(AgentProcess& agent);

}  // namespace vantoria_platform::winsession
