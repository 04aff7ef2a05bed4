#pragma once
// What the client's host task publishes (HostStatus, on a latest-value channel) and what it takes
// from the client window (HostCommand, on a bounded queue). Kept beside HostConfig so that the
// headless runner and the windows can be written against them before the host task itself.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "app/config/host_config.h"

namespace vantoria_app::config {

struct HostStatus {
  struct Connecting {
    bool operator==(const Connecting&) const = default;
  };
  struct Waiting {
    std::optional<std::string> session_password;  // absent when a fixed password is in use
    // The attempt that ended just before this wait gave a wrong password; cleared by the next
    // attempt. A session password has changed since; a fixed one has not.
    bool after_wrong_password = false;
    bool operator==(const Waiting&) const = default;
  };
  struct InSession {
    std::chrono::steady_clock::time_point session_started;
    bool direct_link = false;
    bool operator==(const InSession&) const = default;
  };
  struct Offline {
    std::string offline_reason;
    std::chrono::nanoseconds retry_in{0};  // zero: no further attempt
    bool operator==(const Offline&) const = default;
  };

  std::variant<Connecting, Waiting, InSession, Offline> value;
  // Whether a fixed (unattended) password is in force now, whoever set or removed it (the client
  // window, `unattended set|off`, another process); kept up to date in every state.
  bool unattended_active = false;
  bool operator==(const HostStatus&) const = default;
};

struct HostCommand {
  struct EndSession {};
  struct SetRemoteControl {
    bool allowed = false;
  };
  struct SetUnattended {
    SharedUnattendedKey key;  // null when the fixed password was removed
  };

  std::variant<EndSession, SetRemoteControl, SetUnattended> value;
};

}  // namespace vantoria_app::config
