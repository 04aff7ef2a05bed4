#include "app/host_ui/status_follow.h"

namespace vantoria_app::host_ui {

using config::HostStatus;

StatusEdges follow_status(StatusMemory& memory, const HostStatus& status,
                          std::chrono::steady_clock::time_point now) {
  StatusEdges edges;
  const size_t state = status.value.index();
  const bool in_session = std::holds_alternative<HostStatus::InSession>(status.value);
  if (memory.state && *memory.state != state) {
    edges.state_changed = true;
    edges.session_started = in_session;
    edges.session_ended = memory.in_session;
  }
  memory.state = state;
  memory.in_session = in_session;
  if (const auto* waiting = std::get_if<HostStatus::Waiting>(&status.value)) {
    if (waiting->session_password) {
      edges.new_password = memory.password && *memory.password != *waiting->session_password;
      memory.password = waiting->session_password;
    }
  }
  if (!memory.last || !(*memory.last == status)) {
    memory.since = now;
    memory.last = status;
  }
  return edges;
}

std::optional<std::chrono::nanoseconds> retry_left(const HostStatus& status,
                                                   std::chrono::steady_clock::duration elapsed) {
  const auto* offline = std::get_if<HostStatus::Offline>(&status.value);
  if (!offline || offline->retry_in.count() == 0) return std::nullopt;
  const auto left = offline->retry_in - std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
  return std::max(left, std::chrono::nanoseconds(0));
}

std::chrono::milliseconds until_next_second(std::chrono::nanoseconds left) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
  // Just past the boundary, so that the frame it wakes shows the lower number.
  return std::chrono::ceil<std::chrono::milliseconds>(left - whole) + std::chrono::milliseconds(1);
}

}  // namespace vantoria_app::host_ui
