// The support side against the real client side on loopback, through a vantoria-relay process
// (VANTORIA_RELAY_BIN, else the one beside this build):
// - ConnectToFirstFrame: from the start of technician_connect to the first applied frame;
// - SteadyFramesPerSecond: frames applied per second from a 1920x1080 synthetic screen that
//   changes with every frame.

#include "bench_support.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/technician/connect.h"
#include "core/log/log.h"
#include "core/screen/synthetic.h"

namespace {

namespace technician = vantoria_app::technician;
namespace sync = vantoria_core::sync;
using vantoria_bench::RelayProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "senha-fixa-do-banco";

// The real client side with the fixed password, no direct link and a synthetic screen.
vantoria_bench::HostSetup bench_host(const RelayProcess& relay, uint32_t width, uint32_t height,
                                     std::chrono::milliseconds interval) {
  vantoria_bench::HostSetup host = vantoria_bench::host_setup(
      relay, kPassword,
      [width, height, interval]() -> vantoria_core::Result<std::unique_ptr<vantoria_core::screen::CaptureBackend>> {
        auto source = std::make_unique<vantoria_core::screen::SyntheticCapture>();
        source->width = width;
        source->height = height;
        source->interval = interval;
        return std::unique_ptr<vantoria_core::screen::CaptureBackend>(std::move(source));
      });
  host.config.no_p2p = true;
  return host;
}

// One technician session on a thread of its own; counts the frames it applies.
class TechnicianRun {
 public:
  TechnicianRun(const RelayProcess& relay, vantoria_core::id::DeviceId target) {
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
  vantoria_app::technician::RemoteScreenState screen_;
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
  RelayProcess relay;
  if (!relay.ok()) return state.SkipWithError("vantoria-relay did not start");
  vantoria_bench::HostSetup setup = bench_host(relay, 640, 400, std::chrono::milliseconds(100));
  const vantoria_core::id::DeviceId id = setup.id;
  vantoria_bench::HostRuntime host(std::move(setup.config));
  for (auto _ : state) {
    for (;;) {
      host.wait_until_waiting();
      const auto start = Clock::now();
      TechnicianRun run(relay, id);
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
  RelayProcess relay;
  if (!relay.ok()) return state.SkipWithError("vantoria-relay did not start");
  vantoria_bench::HostSetup setup = bench_host(relay, 1920, 1080, std::chrono::milliseconds(0));
  vantoria_bench::HostRuntime host(std::move(setup.config));
  host.wait_until_waiting();
  TechnicianRun run(relay, setup.id);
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
