#include "platform/helpers/remote_session.h"

#include <cstdlib>

namespace vantoria_platform::helpers {

namespace {

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

// ":0", ":1.0" and "unix:0" are on this machine; "host:10.0" (localhost included: SSH
// forwarding uses it) is not.
bool display_is_local(std::string_view display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return true;  // not an X display name; nothing to say
  const std::string_view host = display.substr(0, colon);
  return host.empty() || host == "unix" || host.front() == '/';
}

}  // namespace

bool is_remote_session_from(std::optional<std::string_view> ssh_connection,
                            std::optional<std::string_view> ssh_client,
                            std::optional<std::string_view> display) {
  if (ssh_connection || ssh_client) return true;
  return display && !display_is_local(*display);
}

bool is_remote_session() {
  return is_remote_session_from(env("SSH_CONNECTION"), env("SSH_CLIENT"), env("DISPLAY"));
}

}  // namespace vantoria_platform::helpers
