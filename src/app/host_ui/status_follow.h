#pragma once
// What the client window does when the host's status moves on between two frames: the panel
// goes back to its top when the state changes, notices that belonged to the moment before go
// (a new session, a new password), and the wait before the next connection attempt counts down
// from the moment it was published.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "app/config/host_status.h"

namespace vantoria_app::host_ui {

struct StatusMemory {
  std::optional<size_t> state;           // the HostStatus alternative of the last frame
  bool in_session = false;
  std::optional<std::string> password;   // the last session password shown
  std::chrono::steady_clock::time_point since{};  // when the status last changed
  std::optional<config::HostStatus> last;
};

struct StatusEdges {
  bool state_changed = false;    // another alternative than in the last frame
  bool session_started = false;
  bool session_ended = false;
  bool new_password = false;     // a session password other than the one shown before
  bool operator==(const StatusEdges&) const = default;
};

StatusEdges follow_status(StatusMemory& memory, const config::HostStatus& status,
                          std::chrono::steady_clock::time_point now);

// The wait left before the next attempt, for an Offline status that was first seen `elapsed`
// ago: none when no attempt will come.
std::optional<std::chrono::nanoseconds> retry_left(const config::HostStatus& status,
                                                   std::chrono::steady_clock::duration elapsed);

// When the shown whole seconds of `left` go down next.
std::chrono::milliseconds until_next_second(std::chrono::nanoseconds left);

}  // namespace vantoria_app::host_ui
