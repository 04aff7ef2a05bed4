// The support side against the real client side on loopback, through a vantoria-relay process
// (VANTORIA_RELAY_BIN, else the one beside this build):
// - ConnectToFirstFrame: from the start of technician_connect to the first applied frame;
// - SteadyFramesPerSecond: frames applied per second from a 1920x1080 synthetic screen that
//   changes with every frame.

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "app/host/host_main.h"
#include "app/technician/connect.h"
#include "core/crypto/crypto.h"
#include "core/log/log.h"
#include "core/screen/synthetic.h"

namespace {

namespace technician = vantoria_app::technician;
namespace config = vantoria_app::config;
namespace sync = vantoria_core::sync;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "senha-fixa-do-banco";

std::string relay_binary() {
  if (const char* path = std::getenv("VANTORIA_RELAY_BIN")) return path;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools/relay/vantoria-relay")
      .string();
}

// A vantoria-relay child on a free loopback port, stopped when dropped.
class RelayChild {
 public:
  RelayChild() {
    std::string binary = relay_binary();
    std::string listen_flag = "--listen";
    std::string listen = "127.0.0.1:0";
    char* argv[] = {binary.data(), listen_flag.data(), listen.data(), nullptr};
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execv(binary.c_str(), argv);
      _exit(127);
    }
    close(out[1]);
    std::string text;
    while (std::count(text.begin(), text.end(), '\n') < 2) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char chunk[256];
      const ssize_t n = read(out[0], chunk, sizeof chunk);
      if (n <= 0) break;
      text.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    const size_t end = text.find('\n');
    if (end == std::string::npos || end != 64) return;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    address = text.substr(end + 1, text.find('\n', end + 1) - end - 1);
  }
  ~RelayChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return !address.empty(); }

  std::string address;
  std::array<uint8_t, 32> key{};

 private:
  pid_t pid_ = -1;
};

// The real client side (host task) with a fixed password and a synthetic screen, on its own
// runtime.
class BenchHost {
 public:
  BenchHost(const RelayChild& relay, uint32_t width, uint32_t height, std::chrono::milliseconds interval)
      : work_(asio::make_work_guard(io_)) {
    auto identity = std::make_shared<const vantoria_app::identity::DeviceIdentity>(
        vantoria_core::crypto::SigningKey::generate());
    id = identity->device_id();
    config::HostConfig host;
    host.server = relay.address;
    host.server_key = relay.key;
    host.no_p2p = true;
    host.identity = identity;
    const std::string password = kPassword;
    host.unattended_key = std::make_shared<const vantoria_core::crypto::SecretKey>(vantoria_core::crypto::derive_password_key(
        vantoria_core::ByteView(reinterpret_cast<const uint8_t*>(password.data()), password.size()), id));
    host.capture_factory = [width, height, interval]() -> vantoria_core::Result<std::unique_ptr<vantoria_core::screen::CaptureBackend>> {
      auto source = std::make_unique<vantoria_core::screen::SyntheticCapture>();
      source->width = width;
      source->height = height;
      source->interval = interval;
      return std::unique_ptr<vantoria_core::screen::CaptureBackend>(std::move(source));
    };
    auto status = sync::make_watch<config::HostStatus>(config::HostStatus{config::HostStatus::Connecting{}});
    status_ = status.tx.subscribe();
    auto commands = sync::make_channel<config::HostCommand>(16);
    commands_ = std::move(commands.tx);
    // On one strand: the task's concurrent branches must not run on two threads at once.
    asio::co_spawn(asio::make_strand(io_), vantoria_app::host::host_main_task(std::move(host), std::move(status.tx), std::move(commands.rx)),
                   asio::detached);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~BenchHost() {
    work_.reset();
    io_.stop();
    for (std::thread& thread : threads_) thread.join();
  }

  // Until the host waits for a technician.
  void wait_until_waiting() {
    while (!std::holds_alternative<config::HostStatus::Waiting>(status_.get().value)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  vantoria_core::id::DeviceId id;

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  sync::WatchReceiver<config::HostStatus> status_;
  sync::Sender<config::HostCommand> commands_;
};

// One technician session on a thread of its own; counts the frames it applies.
class TechnicianRun {
 public:
  TechnicianRun(const RelayChild& relay, vantoria_core::id::DeviceId target) {
    auto commands = sync::make_channel<technician::SessionCommand>(technician::kWindowCommandCapacity);
    commands_ = std::move(commands.tx);
    technician::ConnectParams params;
    params.server = relay.address;
    params.server_key = relay.key;
    params.no_p2p = true;
    params.target = target;
    params.password = kPassword;
    params.ping_interval = std::chrono::seconds(1);
    params.display = technician::ConsoleDisplay{&screen_, [this](const std::string& line) {
                                                  if (line.rfind("quadro #", 0) != 0) return;
                                                  std::lock_guard<std::mutex> lock(mutex_);
                                                  ++frames_;
                                                  changed_.notify_all();
                                                }};
    params.commands = std::move(commands.rx);
    done_ = asio::co_spawn(io_, run(std::move(params)), asio::use_future);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TechnicianRun() {
    commands_.try_send(technician::CloseSession{});
    thread_.join();
  }

  // Until `count` frames were applied; false when the session ended first.
  bool wait_frames(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return frames_ >= count || ended_; });
    return frames_ >= count;
  }
  bool refused_busy() {
    wait_frames(1);
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_ && busy_;
  }

 private:
  asio::awaitable<void> run(technician::ConnectParams params) {
    vantoria_core::AppResult<void> result = co_await technician::technician_connect(std::move(params));
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    busy_ = !result.ok() && result.error().display().find("já está em outra sessão") != std::string::npos;
    changed_.notify_all();
  }

  asio::io_context io_;
  std::future<void> done_;
  std::thread thread_;
  sync::Sender<technician::SessionCommand> commands_;
  vantoria_app::viewer::RemoteScreenState screen_;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t frames_ = 0;
  bool ended_ = false;
  bool busy_ = false;
};

void quiet_logs() {
  setenv("VANTORIA_LOG", "error", 1);
  vantoria_core::log::init(std::nullopt);
}

void BM_ConnectToFirstFrame(benchmark::State& state) {
  quiet_logs();
  RelayChild relay;
  if (!relay.ok()) return state.SkipWithError("vantoria-relay did not start");
  BenchHost host(relay, 640, 400, std::chrono::milliseconds(100));
  for (auto _ : state) {
    for (;;) {
      host.wait_until_waiting();
      const auto start = Clock::now();
      TechnicianRun run(relay, host.id);
      if (run.wait_frames(1)) {
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        break;
      }
      // The host had not left its last pairing at the relay yet: ask again.
      if (!run.refused_busy()) return state.SkipWithError("the session ended before its first frame");
    }  // leaving the block closes the session; the host then waits again
  }
}
BENCHMARK(BM_ConnectToFirstFrame)->Iterations(5)->Repetitions(5)->ReportAggregatesOnly(true)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SteadyFramesPerSecond(benchmark::State& state) {
  quiet_logs();
  RelayChild relay;
  if (!relay.ok()) return state.SkipWithError("vantoria-relay did not start");
  BenchHost host(relay, 1920, 1080, std::chrono::milliseconds(0));
  host.wait_until_waiting();
  TechnicianRun run(relay, host.id);
  uint64_t frames = 1;
  if (!run.wait_frames(frames)) return state.SkipWithError("no session");
  for (auto _ : state) {
    if (!run.wait_frames(++frames)) return state.SkipWithError("the session ended");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SteadyFramesPerSecond)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
