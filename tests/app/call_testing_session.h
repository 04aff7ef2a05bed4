#pragma once
// Both session loops joined over the in-memory carrier, each with its own call state; a script
// on a plain thread uses the call engine as the windows would, then closes the session.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "app/call_testing.h"
#include "app/host/session_loop.h"
#include "app/host_testing.h"
#include "app/technician_testing.h"
#include "support/time_bound.h"

namespace call_test {

namespace technician = vantoria_app::technician;

struct CallSession {
  vantoria_app::config::HostConfig config = host_test::test_host_config();
  call::CallHandle client;
  call::CallHandle support;

  CallSession(call::CallHandle client_state, call::CallHandle support_state)
      : client(std::move(client_state)), support(std::move(support_state)) {
    config.call_state = client;
  }

  bool features_known() const {
    return call::call_snapshot(*support).peer_features.has_value() &&
           (!client || call::call_snapshot(*client).peer_features.has_value());
  }

  // Runs both loops until the script has run and the session has ended; false when it hung.
  bool run(const std::function<void()>& script) {
    auto pair = host_test::make_channel_pair();
    vantoria_app::host::HostShared shared(config);
    auto status = vantoria_core::sync::make_watch(vantoria_app::config::HostStatus{});
    technician::testing::ConsoleLines console;
    technician::testing::Commands commands;

    asio::io_context io;
    int ended = 0;
    asio::steady_timer watchdog(io, vantoria_test::hang_bound(std::chrono::seconds(60)));
    watchdog.async_wait([&](std::error_code error) {
      if (error) return;
      ADD_FAILURE() << "the session did not end in time";
      io.stop();
    });
    auto one_ended = [&](std::exception_ptr) {
      if (++ended == 2) watchdog.cancel();
    };
    asio::co_spawn(io, vantoria_app::host::host_session_loop(std::move(pair.host), config, shared, status.tx, false),
                   one_ended);
    asio::co_spawn(io,
                   technician::technician_session_loop(std::move(pair.technician), technician::LoopSettings{},
                                                       console.display(), std::move(commands.channel.rx), support),
                   [&](std::exception_ptr error, vantoria_core::AppResult<void>) { one_ended(error); });
    technician::CommandSender closer = commands.channel.tx;
    commands.channel.tx.reset();
    std::thread runner([&] {
      script();
      closer.try_send(technician::CloseSession{});
    });
    io.run();
    runner.join();
    return ended == 2;
  }
};

}  // namespace call_test
