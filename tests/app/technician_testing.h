#pragma once
// A technician session loop against a scripted test host made of the protocol core: two sealed
// channels over the in-memory carrier, one coroutine per side on one io_context.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "app/technician/session_loop.h"
#include "app/technician/technician_log.h"
#include "core/session/channel.h"
#include "core/session/memory_transport.h"
#include "core/wire/message.h"
#include "support/time_bound.h"

namespace vantoria_app::technician::testing {

namespace session = vantoria_core::session;
namespace wire = vantoria_core::wire;
using vantoria_core::AppResult;
using vantoria_core::Result;
using wire::Message;

// What the loop logged while it is alive.
class LogCapture {
 public:
  LogCapture() {
    set_log_observer([this](Level level, const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.emplace_back(level, message);
    });
  }
  ~LogCapture() { set_log_observer({}); }

  bool has(Level level, const std::string& message) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(events_.begin(), events_.end(), std::make_pair(level, message)) != events_.end();
  }
  bool has_starting(Level level, const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(events_.begin(), events_.end(), [&](const auto& event) {
      return event.first == level && event.second.rfind(prefix, 0) == 0;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<Level, std::string>> events_;
};

// The host end of the session, as a script sees it.
struct TestHost {
  session::SecureChannel channel;

  asio::awaitable<bool> send(Message message) {
    vantoria_core::Status sent = co_await session::session_send(channel, message);
    co_return sent.ok();
  }
  asio::awaitable<Result<Message>> recv() { co_return co_await session::session_recv(channel); }
  // The next message that is not a Ping (the probe and regular Pings are passed over).
  asio::awaitable<Result<Message>> recv_past_pings() {
    for (;;) {
      Result<Message> message = co_await session::session_recv(channel);
      if (!message.ok() || !std::holds_alternative<wire::Ping>(*message)) co_return message;
    }
  }
  // Every message up to and including Bye, Pings left out; stops early at a receive error.
  asio::awaitable<std::vector<Message>> recv_until_bye() {
    std::vector<Message> received;
    for (;;) {
      Result<Message> message = co_await recv_past_pings();
      if (!message.ok()) co_return received;
      received.push_back(std::move(message).value());
      if (std::holds_alternative<wire::Bye>(received.back())) co_return received;
    }
  }
  void leave() { session::close_memory_transport(channel.transport()); }
};

using HostScript = std::function<asio::awaitable<void>(TestHost&)>;

inline std::array<uint8_t, 32> key_of(uint8_t fill) {
  std::array<uint8_t, 32> key;
  key.fill(fill);
  return key;
}

// The console display's lines.
struct ConsoleLines {
  std::vector<std::string> lines;
  technician::RemoteScreenState screen;

  ConsoleDisplay display() {
    return ConsoleDisplay{&screen, [this](const std::string& line) { lines.push_back(line); }};
  }
  size_t count_starting(const std::string& prefix) const {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  }
  bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// Runs the loop against `script` until both have ended; a run that hangs fails the test.
inline std::optional<AppResult<void>> run_loop(LoopSettings settings, SessionDisplay display,
                                               CommandReceiver commands, HostScript script,
                                               std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto ends = session::make_memory_transport_pair();
  session::SecureChannel technician(std::move(ends.first), session::SessionCipher(key_of(1)),
                                    session::SessionCipher(key_of(2)));
  TestHost host{session::SecureChannel(std::move(ends.second), session::SessionCipher(key_of(2)),
                                       session::SessionCipher(key_of(1)))};

  asio::io_context io;
  std::optional<AppResult<void>> result;
  bool host_done = false;
  asio::steady_timer watchdog(io, vantoria_test::hang_bound(limit));
  watchdog.async_wait([&](std::error_code error) {
    if (error) return;
    ADD_FAILURE() << "the session did not end in time";
    io.stop();
  });
  auto finish = [&] {
    if (result && host_done) watchdog.cancel();
  };
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        result.emplace(co_await technician_session_loop(std::move(technician), settings, std::move(display),
                                                        std::move(commands), nullptr));
        finish();
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await script(host);
        host_done = true;
        finish();
      },
      asio::detached);
  io.run();
  return result;
}

// A command queue whose sender the test keeps.
struct Commands {
  vantoria_core::sync::Channel<SessionCommand> channel =
      vantoria_core::sync::make_channel<SessionCommand>(kWindowCommandCapacity);
};

}  // namespace vantoria_app::technician::testing
