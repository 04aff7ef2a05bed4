#pragma once

#include <optional>
#include <string_view>

namespace vantoria_platform::helpers {

// Whether the program runs in a remote-desktop session: an SSH login (SSH_CONNECTION or
// SSH_CLIENT set) or an X display that is not on this machine (DISPLAY with a host name, as SSH
// X forwarding sets it).
bool is_remote_session();

// The same decision from given values, for tests.
bool is_remote_session_from(std::optional<std::string_view> ssh_connection,
                            std::optional<std::string_view> ssh_client,
                            std::optional<std::string_view> display);

}  // namespace vantoria_platform::helpers
