// Shared by the benchmark programs: a vantoria-relay child on loopback, two-ended frame links
// (relay, plain TCP, direct QUIC) with each end on a thread of its own, as two machines are, the
// echo and burst loops measured over them, and the real client side task on a runtime of its own.
#pragma once

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "app/host/host_main.h"
#include "app/relay/relay_connection.h"
#include "core/crypto/crypto.h"
#include "core/memory/heap.h"
#include "core/p2p/quic.h"
#include "core/wire/frame.h"

namespace vantoria_bench {

using vantoria_core::Bytes;
using vantoria_core::session::FrameTransport;

inline std::string relay_binary() {
  if (const char* path = std::getenv("VANTORIA_RELAY_BIN")) return path;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools/relay/vantoria-relay")
      .string();
}

// A vantoria-relay child on a free loopback port, stopped when dropped. It prints its key (64 hex
// digits) and then its address, one a line.
class RelayProcess {
 public:
  explicit RelayProcess(bool silence_stderr = false, std::vector<std::string> extra = {}) {
    std::string binary = relay_binary();
    std::vector<std::string> words = {binary, "--listen", "127.0.0.1:0"};
    words.insert(words.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (silence_stderr && std::freopen("/dev/null", "w", stderr) == nullptr) _exit(126);
      execv(binary.c_str(), argv.data());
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
    if (end != 64) return;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
    address = text.substr(end + 1, text.find('\n', end + 1) - end - 1);
  }
  ~RelayProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  RelayProcess(const RelayProcess&) = delete;
  RelayProcess& operator=(const RelayProcess&) = delete;

  bool ok() const { return !address.empty(); }
  pid_t pid() const { return pid_; }

  std::string address;
  vantoria_app::relay::ServerKey key{};

 private:
  pid_t pid_ = -1;
};

// One quiet relay for the whole run of a program.
inline RelayProcess& shared_relay() {
  static RelayProcess relay(true);
  return relay;
}

// --- Two-ended links: end 0 echoes or receives, end 1 drives. ---

constexpr int kFramesPerBurst = 16;

struct Link {
  std::unique_ptr<FrameTransport> ends[2];
  // Stops both ends, each on its own executor, while a loop may still wait on them.
  std::function<void()> close;
};

// Plain length-prefixed frames over TCP.
class TcpCarrier final : public FrameTransport {
 public:
  explicit TcpCarrier(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<vantoria_core::Status> send_frame(vantoria_core::ByteView frame) override {
    co_return co_await vantoria_core::wire::write_frame(socket_, frame);
  }
  asio::awaitable<vantoria_core::Result<Bytes>> recv_frame() override { co_return co_await reader_.read(socket_); }
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
  vantoria_core::wire::FrameReader reader_;
};

// Runs `task` on `executor` and waits for it from the calling coroutine.
template <typename T>
asio::awaitable<T> on(const asio::any_io_executor& executor, asio::awaitable<T> task) {
  co_return co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
}

// A link over two socket carriers. Closing shuts each socket on its end's executor and leaves
// the objects to the loops still holding the link; the link lives until both closes ran.
template <typename Carrier>
std::shared_ptr<Link> socket_link(std::unique_ptr<Carrier> first, std::unique_ptr<Carrier> second,
                                  asio::any_io_executor end0, asio::any_io_executor end1) {
  auto link = std::make_shared<Link>();
  link->close = [weak = std::weak_ptr<Link>(link), a = first.get(), b = second.get(), end0, end1] {
    const std::shared_ptr<Link> held = weak.lock();
    if (!held) return;
    for (auto [carrier, end] : {std::pair{a, end0}, std::pair{b, end1}}) {
      asio::post(end, [held, carrier = carrier] {
        std::error_code ignored;
        carrier->socket().close(ignored);
      });
    }
  };
  link->ends[0] = std::move(first);
  link->ends[1] = std::move(second);
  return link;
}

// The openers below put end 0 on `end0` and end 1 on `end1`.
using EndOpener = asio::awaitable<std::shared_ptr<Link>> (*)(asio::any_io_executor, asio::any_io_executor);

// Two clients of the shared relay paired with each other: end 0 registered, end 1 connected to it.
inline asio::awaitable<std::shared_ptr<Link>> open_relay_ends(asio::any_io_executor end0,
                                                              asio::any_io_executor end1) {
  namespace wire = vantoria_core::wire;
  using vantoria_app::relay::RelayConnection;
  RelayProcess& relay = shared_relay();
  const vantoria_core::crypto::SigningKey identity = vantoria_core::crypto::SigningKey::generate();
  auto host = co_await on(end0, vantoria_app::relay::relay_connect(relay.address, relay.key));
  auto technician = co_await on(end1, vantoria_app::relay::relay_connect(relay.address, relay.key));
  if (!host.ok() || !technician.ok()) co_return nullptr;
  auto first = std::make_unique<RelayConnection>(std::move(host).value());
  auto second = std::make_unique<RelayConnection>(std::move(technician).value());
  const auto registration = vantoria_app::relay::make_register_request(identity, first->server_nonce);
  co_await on(end0, first->send_request(registration));
  co_await on(end0, first->recv_message());  // Registered
  const wire::RelayRequest connect{
      wire::RelayRequest::Connect{vantoria_core::id::device_id_from_public_key(identity.public_key())}};
  co_await on(end1, second->send_request(connect));
  co_await on(end1, second->recv_message());  // PeerConnected
  co_await on(end0, first->recv_message());   // PeerConnected
  co_return socket_link(std::move(first), std::move(second), end0, end1);
}

inline asio::awaitable<std::shared_ptr<Link>> open_tcp_ends(asio::any_io_executor end0, asio::any_io_executor end1) {
  using asio::ip::tcp;
  using namespace asio::experimental::awaitable_operators;
  tcp::acceptor acceptor(end0, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket server(end0);
  tcp::socket client(end1);
  co_await (on(end0, acceptor.async_accept(server, asio::use_awaitable)) &&
            on(end1, client.async_connect(acceptor.local_endpoint(), asio::use_awaitable)));
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  auto first = std::make_unique<TcpCarrier>(std::move(server));
  auto second = std::make_unique<TcpCarrier>(std::move(client));
  co_return socket_link(std::move(first), std::move(second), end0, end1);
}

inline asio::awaitable<vantoria_core::Result<vantoria_core::p2p::QuicLink>> accept_quic_link(
    vantoria_core::p2p::QuicEndpoint endpoint) {
  co_return co_await vantoria_core::p2p::quic_accept(std::move(endpoint));
}

inline asio::awaitable<vantoria_core::Result<vantoria_core::p2p::QuicLink>> connect_quic_link(
    vantoria_core::p2p::QuicEndpoint endpoint, asio::ip::udp::endpoint peer) {
  auto link = co_await vantoria_core::p2p::quic_connect(std::move(endpoint), peer);
  // The accepting side sees the stream with the first data.
  if (link.ok()) co_await link->send_frame({});
  co_return link;
}

// A direct QUIC link on loopback; each end's connection runs on the strand of its socket's runtime.
inline asio::awaitable<std::shared_ptr<Link>> open_quic_ends(asio::any_io_executor end0, asio::any_io_executor end1) {
  namespace p2p = vantoria_core::p2p;
  using asio::ip::udp;
  using namespace asio::experimental::awaitable_operators;
  const udp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
  udp::socket accepting_socket(end0, any);
  const udp::endpoint accepting_addr = accepting_socket.local_endpoint();
  auto accepting = p2p::quic_endpoint_config(std::move(accepting_socket));
  auto connecting = p2p::quic_endpoint_config(udp::socket(end1, any));
  if (!accepting.ok() || !connecting.ok()) co_return nullptr;
  auto [accepted, connected] = co_await (on(end0, accept_quic_link(std::move(accepting).value())) &&
                                         on(end1, connect_quic_link(std::move(connecting).value(), accepting_addr)));
  if (!accepted.ok() || !connected.ok()) co_return nullptr;
  auto link = std::make_shared<Link>();
  // QuicLink has no close of its own: dropping an end closes its connection. Each is dropped on
  // its own executor, between the steps of a loop that may still use it.
  link->close = [weak = std::weak_ptr<Link>(link), end0, end1] {
    const std::shared_ptr<Link> held = weak.lock();
    if (!held) return;
    asio::post(end0, [held] { held->ends[0].reset(); });
    asio::post(end1, [held] { held->ends[1].reset(); });
  };
  link->ends[0] = std::make_unique<p2p::QuicLink>(std::move(accepted).value());
  link->ends[1] = std::make_unique<p2p::QuicLink>(std::move(connected).value());
  co_await on(end0, link->ends[0]->recv_frame());  // the empty opening frame
  co_return link;
}

inline asio::awaitable<void> echo(std::shared_ptr<Link> link) {
  for (;;) {
    auto frame = co_await link->ends[0]->recv_frame();
    if (!frame.ok() || !(co_await link->ends[0]->send_frame(*frame)).ok()) co_return;
  }
}

inline asio::awaitable<bool> send_burst(std::shared_ptr<Link> link, const Bytes& frame) {
  for (int i = 0; i < kFramesPerBurst; ++i) {
    if (!(co_await link->ends[1]->send_frame(frame)).ok()) co_return false;
  }
  co_return true;
}

inline asio::awaitable<bool> receive_burst(std::shared_ptr<Link> link, size_t size) {
  for (int i = 0; i < kFramesPerBurst; ++i) {
    auto frame = co_await link->ends[0]->recv_frame();
    if (!frame.ok() || frame->size() != size) co_return false;
  }
  co_return true;
}

// --- Each end on a thread of its own, as two machines are. ---

// One runtime and thread per end; stopped and joined when dropped, before anything the ends
// hold goes.
class EndThreads {
 public:
  EndThreads() {
    for (int i = 0; i < 2; ++i) threads_[i] = std::thread([this, i] { io_[i].run(); });
  }
  ~EndThreads() {
    for (auto& io : io_) io.stop();
    for (auto& thread : threads_) thread.join();
  }
  EndThreads(const EndThreads&) = delete;
  EndThreads& operator=(const EndThreads&) = delete;
  asio::any_io_executor executor(int end) { return io_[end].get_executor(); }

 private:
  asio::io_context io_[2];
  asio::executor_work_guard<asio::io_context::executor_type> work_[2] = {asio::make_work_guard(io_[0]),
                                                                       asio::make_work_guard(io_[1])};
  std::thread threads_[2];
};

// CPU seconds used so far by this process and the relay: on a shared machine the cost per byte
// says more than the rate.
inline double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  double seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::ifstream stat("/proc/" + std::to_string(shared_relay().pid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t after_name = line.rfind(')');
  if (after_name == std::string::npos) return seconds;
  std::istringstream fields(line.substr(after_name + 2));
  std::string field;
  unsigned long long ticks[2] = {0, 0};
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) ticks[0] = std::stoull(field);
    if (i == 15) ticks[1] = std::stoull(field);
  }
  return seconds + double(ticks[0] + ticks[1]) / double(sysconf(_SC_CLK_TCK));
}

inline asio::awaitable<void> nothing() { co_return; }

// Loops that run beside the measured one (an echo, one end's loops); they end when the link
// closes, and the ends' threads stop only after they did.
class Helpers {
 public:
  void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task) {
    auto finished = std::make_shared<std::promise<void>>();
    ends_.push_back(finished->get_future());
    asio::co_spawn(executor, std::move(task), [finished](std::exception_ptr) { finished->set_value(); });
  }
  void wait() {
    for (std::future<void>& end : ends_) end.wait_for(std::chrono::seconds(10));
  }

 private:
  std::vector<std::future<void>> ends_;
};

// The link opened with an end on each thread; `body` runs on end 1's thread and gets end 0's
// executor. The link is closed after it, and the ends' threads stop once its helpers ended.
// Reports the CPU seconds per GB of `bytes_per_iteration`.
template <typename Body>
void with_ends(benchmark::State& state, EndOpener open, int64_t bytes_per_iteration, Body body) {
  // As vantoria and vantoria-relay do at start; the ends here live in this process, and without
  // it every large frame they copy lands on fresh pages the heap has just given back.
  static const bool heap_kept = (vantoria_core::memory::keep_freed_buffers(), true);
  (void)heap_kept;
  EndThreads ends;
  Helpers helpers;
  std::promise<void> done;
  asio::co_spawn(ends.executor(1), [&]() -> asio::awaitable<void> {
    std::shared_ptr<Link> link = co_await open(ends.executor(0), ends.executor(1));
    if (!link) {
      state.SkipWithError("link did not open (is vantoria-relay built?)");
      for (auto _ : state) {
      }
      co_return;
    }
    const double cpu_before = cpu_seconds();
    co_await body(link, ends.executor(0), helpers);
    const double cpu = cpu_seconds() - cpu_before;
    const double bytes = double(state.iterations()) * double(bytes_per_iteration);
    if (bytes > 0) state.counters["cpu_s_per_GB"] = cpu / bytes * 1e9;
    link->close();
    // The close was posted to each end's thread; a step taken there after it means it has run,
    // so nothing of the link is left to a runtime being torn down.
    co_await on(ends.executor(0), nothing());
    co_await on(ends.executor(1), nothing());
  }, [&](std::exception_ptr) { done.set_value(); });
  done.get_future().wait();
  helpers.wait();
}

// Latency: one frame of state.range(0) bytes out from end 1 and back from end 0's echo.
inline void round_trip(benchmark::State& state, EndOpener open) {
  const Bytes frame(static_cast<size_t>(state.range(0)), 0x42);
  const int64_t bytes = static_cast<int64_t>(frame.size()) * 2;
  with_ends(state, open, bytes,
            [&](std::shared_ptr<Link> link, asio::any_io_executor end0, Helpers& helpers) -> asio::awaitable<void> {
    helpers.spawn(end0, echo(link));
    for (auto _ : state) {
      vantoria_core::Result<Bytes> back;
      const vantoria_core::Status sent = co_await link->ends[1]->send_frame(frame);
      if (sent.ok()) back = co_await link->ends[1]->recv_frame();
      if (!back.ok() || back->size() != frame.size()) {
        state.SkipWithError("echo failed");
        break;
      }
    }
  });
  state.SetBytesProcessed(state.iterations() * bytes);
}

// Throughput: bursts of frames of state.range(0) bytes from end 1 to end 0.
inline void one_way(benchmark::State& state, EndOpener open) {
  const Bytes frame(static_cast<size_t>(state.range(0)), 0x42);
  const int64_t bytes = static_cast<int64_t>(frame.size()) * kFramesPerBurst;
  with_ends(state, open, bytes,
            [&](std::shared_ptr<Link> link, asio::any_io_executor end0, Helpers&) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    for (auto _ : state) {
      auto [sent, received] = co_await (send_burst(link, frame) && on(end0, receive_burst(link, frame.size())));
      if (!sent || !received) {
        state.SkipWithError("transfer failed");
        break;
      }
    }
  });
  state.SetBytesProcessed(state.iterations() * bytes);
}

// --- The real client side. ---

struct HostSetup {
  vantoria_app::config::HostConfig config;
  vantoria_core::id::DeviceId id;
};

// A host task's settings for `relay`: a fresh identity, the fixed password and the screen source.
inline HostSetup host_setup(const RelayProcess& relay, const std::string& password,
                            vantoria_app::config::CaptureFactory capture_factory) {
  auto identity =
      std::make_shared<const vantoria_app::identity::DeviceIdentity>(vantoria_core::crypto::SigningKey::generate());
  HostSetup setup{{}, identity->device_id()};
  setup.config.server = relay.address;
  setup.config.server_key = relay.key;
  setup.config.identity = identity;
  setup.config.unattended_key = std::make_shared<const vantoria_core::crypto::SecretKey>(vantoria_core::crypto::derive_password_key(
      vantoria_core::ByteView(reinterpret_cast<const uint8_t*>(password.data()), password.size()), setup.id));
  setup.config.capture_factory = std::move(capture_factory);
  return setup;
}

// The host task on a runtime of its own (four threads), stopped when dropped.
class HostRuntime {
 public:
  explicit HostRuntime(vantoria_app::config::HostConfig host) : work_(asio::make_work_guard(io_)) {
    namespace config = vantoria_app::config;
    namespace sync = vantoria_core::sync;
    auto status = sync::make_watch<config::HostStatus>(config::HostStatus{config::HostStatus::Connecting{}});
    status_ = status.tx.subscribe();
    auto commands = sync::make_channel<config::HostCommand>(16);
    commands_ = std::move(commands.tx);
    // On one strand: the task's concurrent branches must not run on two threads at once.
    asio::co_spawn(asio::make_strand(io_),
                   vantoria_app::host::host_main_task(std::move(host), std::move(status.tx), std::move(commands.rx)),
                   asio::detached);
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~HostRuntime() {
    work_.reset();
    io_.stop();
    for (std::thread& thread : threads_) thread.join();
  }
  HostRuntime(const HostRuntime&) = delete;
  HostRuntime& operator=(const HostRuntime&) = delete;

  // Until the host waits for a technician.
  void wait_until_waiting() {
    while (!std::holds_alternative<vantoria_app::config::HostStatus::Waiting>(status_.get().value)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  vantoria_core::sync::WatchReceiver<vantoria_app::config::HostStatus> status_;
  vantoria_core::sync::Sender<vantoria_app::config::HostCommand> commands_;
};

}  // namespace vantoria_bench
