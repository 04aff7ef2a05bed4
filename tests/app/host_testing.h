#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "app/config/host_config.h"
#include "app/host/host_log.h"
#include "app/host/host_shared.h"
#include "app/identity/device_identity.h"
#include "core/crypto/primitives.h"
#include "core/input/injection_thread.h"
#include "core/input/injector.h"
#include "core/screen/canvas.h"
#include "core/screen/synthetic.h"
#include "core/session/channel.h"
#include "core/session/memory_transport.h"
#include "support/time_bound.h"

namespace vantoria_app::config {
// Test failures show the status.
inline void PrintTo(const HostStatus& status, std::ostream* os) {
  if (std::holds_alternative<HostStatus::Connecting>(status.value)) *os << "Connecting";
  if (const auto* w = std::get_if<HostStatus::Waiting>(&status.value)) *os << "Waiting(" << w->session_password.value_or("-") << ")";
  if (std::holds_alternative<HostStatus::InSession>(status.value)) *os << "InSession";
  if (const auto* o = std::get_if<HostStatus::Offline>(&status.value)) {
    *os << "Offline(" << o->offline_reason << ", " << o->retry_in.count() << "ns)";
  }
}
}  // namespace vantoria_app::config

// Helpers shared by the client-side tests.
namespace host_test {

namespace wire = vantoria_core::wire;
namespace session = vantoria_core::session;
namespace screen = vantoria_core::screen;
using vantoria_app::config::HostConfig;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;

// Runs the task on `threads` threads until it ends; a task still running after `limit` fails the
// test and yields nothing. The task and the watchdog take turns on one strand, as a session does
// in the program; blocking work it hands off still runs on the other threads.
template <typename T>
std::optional<T> run(asio::awaitable<T> task, int threads = 2,
                     std::chrono::seconds limit = std::chrono::seconds(60)) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  std::optional<T> result;
  asio::steady_timer watchdog(strand, vantoria_test::hang_bound(limit));
  watchdog.async_wait([&](std::error_code error) {
    if (error) return;
    ADD_FAILURE() << "task did not finish in time";
    io.stop();
  });
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        result.emplace(co_await std::move(task));
        watchdog.cancel();
        io.stop();  // detached tasks the test left running end with the context
      },
      asio::detached);
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& helper : helpers) helper.join();
  return result;
}

inline asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// Two ends of an authenticated session over the in-memory carrier, keys already agreed.
struct ChannelPair {
  session::SecureChannel host;
  session::SecureChannel technician;
};

inline ChannelPair make_channel_pair() {
  std::array<uint8_t, 32> to_technician{};
  std::array<uint8_t, 32> to_host{};
  vantoria_core::crypto::random_bytes(to_technician);
  vantoria_core::crypto::random_bytes(to_host);
  auto carriers = session::make_memory_transport_pair();
  return ChannelPair{
      session::SecureChannel(std::move(carriers.first), session::SessionCipher(to_technician),
                             session::SessionCipher(to_host)),
      session::SecureChannel(std::move(carriers.second), session::SessionCipher(to_host),
                             session::SessionCipher(to_technician))};
}

// Every log line of the client side (and of the input module) while it lives.
class LogCapture {
 public:
  LogCapture() {
    vantoria_app::host::set_log_observer(
        [this](vantoria_app::host::LogLevel, const std::string& message,
               const vantoria_app::host::LogFields& fields) { add(message, fields); });
    vantoria_core::input::set_input_log_observer(
        [this](const std::string& message, const vantoria_core::input::InputLogFields& fields) {
          add(message, fields);
        });
  }
  ~LogCapture() {
    vantoria_app::host::set_log_observer(nullptr);
    vantoria_core::input::set_input_log_observer(nullptr);
  }

  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    for (const Line& line : lines_) out.push_back(line.message);
    return out;
  }
  size_t count(const std::string& message) const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (const Line& line : lines_) n += line.message == message;
    return n;
  }
  // Lines that start with `prefix`.
  size_t count_prefix(const std::string& prefix) const {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (const Line& line : lines_) n += line.message.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<vantoria_app::host::LogFields> fields_of(const std::string& message) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<vantoria_app::host::LogFields> out;
    for (const Line& line : lines_) {
      if (line.message == message) out.push_back(line.fields);
    }
    return out;
  }

 private:
  struct Line {
    std::string message;
    vantoria_app::host::LogFields fields;
  };
  void add(const std::string& message, const vantoria_app::host::LogFields& fields) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.push_back({message, fields});
  }
  mutable std::mutex lock_;
  std::vector<Line> lines_;
};

// An injector that records what it was given and fails while `refuse` is set.
struct InjectorRecord {
  std::mutex lock;
  std::vector<wire::InputEvent> injected;
  bool refuse = false;
  int made = 0;
  int dropped = 0;

  size_t injected_count() {
    std::lock_guard<std::mutex> guard(lock);
    return injected.size();
  }
};

class RecordingInjector final : public vantoria_core::input::InputInjector {
 public:
  explicit RecordingInjector(std::shared_ptr<InjectorRecord> record) : record_(std::move(record)) {}
  ~RecordingInjector() override {
    std::lock_guard<std::mutex> guard(record_->lock);
    ++record_->dropped;
  }
  Status inject_event(const wire::InputEvent& event) override {
    std::lock_guard<std::mutex> guard(record_->lock);
    if (record_->refuse) return CoreError::input("recusado");
    record_->injected.push_back(event);
    return {};
  }

 private:
  std::shared_ptr<InjectorRecord> record_;
};

inline vantoria_core::input::InjectorFactory recording_injector_factory(std::shared_ptr<InjectorRecord> record) {
  return [record]() -> Result<std::unique_ptr<vantoria_core::input::InputInjector>> {
    {
      std::lock_guard<std::mutex> guard(record->lock);
      ++record->made;
    }
    return std::unique_ptr<vantoria_core::input::InputInjector>(std::make_unique<RecordingInjector>(record));
  };
}

// Whether start-up's factory type is the session's injector factory (until both sides agree,
// the tests that inject are skipped).
inline constexpr bool kInjectorFactoryWired =
    std::is_same_v<vantoria_app::config::InjectorFactory, vantoria_core::input::InjectorFactory>;

template <typename Config>
void set_injector_factory(Config& config, vantoria_core::input::InjectorFactory factory) {
  if constexpr (std::is_same_v<decltype(config.injector_factory), vantoria_core::input::InjectorFactory>) {
    config.injector_factory = std::move(factory);
  } else {
    config.injector_factory = nullptr;
  }
}

// The synthetic source's size in the tests.
inline constexpr uint32_t kTestWidth = 128;
inline constexpr uint32_t kTestHeight = 80;

// A small synthetic screen (one frame per 20 ms), the recording injector and a fresh identity.
inline HostConfig test_host_config(std::shared_ptr<InjectorRecord> record = std::make_shared<InjectorRecord>()) {
  HostConfig config;
  config.server = "127.0.0.1:1";
  config.identity = std::make_shared<const vantoria_app::identity::DeviceIdentity>(
      vantoria_app::identity::generate_device_key());
  config.capture_factory = []() -> Result<std::unique_ptr<screen::CaptureBackend>> {
    auto source = std::make_unique<screen::SyntheticCapture>();
    source->width = kTestWidth;
    source->height = kTestHeight;
    source->interval = std::chrono::milliseconds(20);
    return std::unique_ptr<screen::CaptureBackend>(std::move(source));
  };
  set_injector_factory(config, recording_injector_factory(std::move(record)));
  config.lossy_allowed = false;  // the canvas must match the source exactly
  return config;
}

// Waits recorded instead of slept: each asked duration is noted and the wait lasts `real`.
struct SleepRecord {
  std::mutex lock;
  std::vector<std::chrono::nanoseconds> asked;
  std::vector<std::chrono::nanoseconds> snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    return asked;
  }
};
inline vantoria_app::host::SleepFn recording_sleep(std::shared_ptr<SleepRecord> record,
                                                   std::chrono::milliseconds real = std::chrono::milliseconds(5)) {
  return [record, real](std::chrono::nanoseconds asked) -> asio::awaitable<void> {
    {
      std::lock_guard<std::mutex> guard(record->lock);
      record->asked.push_back(asked);
    }
    co_await pause_for(real);
  };
}

inline wire::Message ack_of(uint64_t seq) { return wire::Message{wire::FrameAck{seq}}; }

// The technician's side of a screen stream: paints what arrives and acknowledges every frame.
struct TechnicianView {
  screen::ScreenCanvas canvas;
  std::optional<wire::ScreenInfo> screen_info;
  std::optional<wire::SessionInfo> session_info;
  std::vector<wire::Message> others;  // everything but the stream and SessionInfo
  uint64_t frames = 0;
  uint64_t jpeg_tiles = 0;  // lossy tiles received

  // Takes one message; a FrameEnd is answered with FrameAck. False when the link failed.
  asio::awaitable<bool> take(session::SecureChannel& channel) {
    auto message = co_await session::session_recv(channel);
    if (!message.ok()) co_return false;
    if (const auto* info = std::get_if<wire::ScreenInfo>(&*message)) {
      screen_info = *info;
      screen::configure_canvas(canvas, *info);
    } else if (const auto* batch = std::get_if<wire::TileBatch>(&*message)) {
      EXPECT_TRUE(screen::apply_tile_batch(canvas, batch->tiles).ok());
      for (const wire::EncodedTile& tile : batch->tiles) jpeg_tiles += tile.encoding == wire::TileEncoding::Jpeg;
    } else if (const auto* end = std::get_if<wire::FrameEnd>(&*message)) {
      ++frames;
      const wire::Message ack = ack_of(end->seq);
      const Status sent = co_await session::session_send(channel, ack);  // not in the condition (GCC 12)
      if (!sent.ok()) co_return false;
    } else if (const auto* info = std::get_if<wire::SessionInfo>(&*message)) {
      session_info = *info;
    } else {
      others.push_back(std::move(*message));
    }
    co_return true;
  }
};

// Reads until SessionInfo, `frames` frames and `others` other messages have come.
inline asio::awaitable<bool> read_until(session::SecureChannel& channel, TechnicianView& view, uint64_t frames,
                                 size_t others = 0) {
  while (view.frames < frames || !view.session_info || view.others.size() < others) {
    const bool took = co_await view.take(channel);  // never inside a condition (GCC 12)
    if (!took) co_return false;
  }
  co_return true;
}

// Whether the canvas shows one of the synthetic frames (lossless tiles); tries the first `tries`.
inline bool canvas_equals_synthetic(const screen::ScreenCanvas& canvas, uint32_t width, uint32_t height,
                                    uint32_t tries = 2000) {
  if (!canvas.frame || canvas.frame->width != width || canvas.frame->height != height) return false;
  for (uint32_t n = 0; n < tries; ++n) {
    if (screen::synthetic_frame(width, height, n).data == canvas.frame->data) return true;
  }
  return false;
}

}  // namespace host_test
