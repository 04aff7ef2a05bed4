#pragma once
// The client's host task on a thread of its own, for tests and benchmarks that need a whole
// client in process: stopped (and its thread joined) when dropped, whatever failed before.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <asio.hpp>

#include "app/call_testing.h"
#include "app/config/host_config.h"
#include "app/config/host_status.h"
#include "app/host/host_main.h"
#include "app/host_testing.h"
#include "core/sync/queue.h"
#include "core/sync/watch.h"
#include "support/relay_process.h"

namespace host_test {

// The test client of host_testing.h, registered at `relay` and carrying `call`.
inline vantoria_app::config::HostConfig call_host_config(const vantoria_test::RelayProcess& relay,
                                                         vantoria_app::call::CallHandle call, bool no_p2p) {
  vantoria_app::config::HostConfig config = test_host_config();
  config.server = relay.address();
  config.server_key = relay.public_key();
  config.no_p2p = no_p2p;
  config.call_state = std::move(call);
  return config;
}

class HostOnThread {
 public:
  explicit HostOnThread(vantoria_app::config::HostConfig config) : work_(asio::make_work_guard(io_)) {
    using vantoria_app::config::HostCommand;
    using vantoria_app::config::HostStatus;
    auto status = vantoria_core::sync::make_watch(HostStatus{HostStatus::Connecting{}});
    status_ = std::move(status.rx);
    auto commands = vantoria_core::sync::make_unbounded_channel<HostCommand>();
    commands_ = std::move(commands.tx);
    asio::co_spawn(io_,
                   vantoria_app::host::host_main_task(std::move(config), std::move(status.tx), std::move(commands.rx)),
                   asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~HostOnThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  HostOnThread(const HostOnThread&) = delete;
  HostOnThread& operator=(const HostOnThread&) = delete;

  // The session password once the host waits for a technician; nothing if it never does.
  std::optional<std::string> wait_for_password(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    using vantoria_app::config::HostStatus;
    std::optional<std::string> password;
    call_test::eventually([&] {
      const HostStatus now = status_.get();
      if (const auto* waiting = std::get_if<HostStatus::Waiting>(&now.value)) password = waiting->session_password;
      return password.has_value();
    }, limit);
    return password;
  }

  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  vantoria_core::sync::WatchReceiver<vantoria_app::config::HostStatus> status_;
  vantoria_core::sync::UnboundedSender<vantoria_app::config::HostCommand> commands_;
  std::thread thread_;
};

}  // namespace host_test
