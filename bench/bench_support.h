// Shared by the benchmark programs: a vantoria-relay child on loopback, two-ended frame links
// (relay, plain TCP) with the echo and burst loops measured over them, and the real client side
// task on a runtime of its own.
#pragma once

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "app/host/host_main.h"
#include "app/relay/relay_connection.h"
#include "core/crypto/crypto.h"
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
  // Stops both ends while a loop may still wait on them; unset, the ends are dropped instead.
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

// A link over two socket carriers; closing shuts their sockets and leaves the objects to the
// loops still holding the link.
template <typename Carrier>
std::shared_ptr<Link> socket_link(std::unique_ptr<Carrier> first, std::unique_ptr<Carrier> second) {
  auto link = std::make_shared<Link>();
  link->close = [a = first.get(), b = second.get()] {
    a->socket().close();
    b->socket().close();
  };
  link->ends[0] = std::move(first);
  link->ends[1] = std::move(second);
  return link;
}

// Two clients of the shared relay paired with each other: end 0 registered, end 1 connected to it.
inline asio::awaitable<std::shared_ptr<Link>> open_relay_link() {
  namespace wire = vantoria_core::wire;
  using vantoria_app::relay::RelayConnection;
  RelayProcess& relay = shared_relay();
  const vantoria_core::crypto::SigningKey identity = vantoria_core::crypto::SigningKey::generate();
  auto host = co_await vantoria_app::relay::relay_connect(relay.address, relay.key);
  auto technician = co_await vantoria_app::relay::relay_connect(relay.address, relay.key);
  if (!host.ok() || !technician.ok()) co_return nullptr;
  auto first = std::make_unique<RelayConnection>(std::move(host).value());
  auto second = std::make_unique<RelayConnection>(std::move(technician).value());
  const auto registration = vantoria_app::relay::make_register_request(identity, first->server_nonce);
  co_await first->send_request(registration);
  co_await first->recv_message();  // Registered
  const wire::RelayRequest connect{
      wire::RelayRequest::Connect{vantoria_core::id::device_id_from_public_key(identity.public_key())}};
  co_await second->send_request(connect);
  co_await second->recv_message();  // PeerConnected
  co_await first->recv_message();   // PeerConnected
  co_return socket_link(std::move(first), std::move(second));
}

inline asio::awaitable<std::shared_ptr<Link>> open_tcp_link() {
  using asio::ip::tcp;
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(executor);
  co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  auto first = std::make_unique<TcpCarrier>(std::move(server));
  auto second = std::make_unique<TcpCarrier>(std::move(client));
  co_return socket_link(std::move(first), std::move(second));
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

// A direct QUIC link on loopback. QuicLink has no close of its own: with_link drops its ends.
inline asio::awaitable<std::shared_ptr<Link>> open_quic_link() {
  namespace p2p = vantoria_core::p2p;
  using asio::ip::udp;
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  const udp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
  udp::socket accepting_socket(executor, any);
  const udp::endpoint accepting_addr = accepting_socket.local_endpoint();
  auto accepting = p2p::quic_endpoint_config(std::move(accepting_socket));
  auto connecting = p2p::quic_endpoint_config(udp::socket(executor, any));
  if (!accepting.ok() || !connecting.ok()) co_return nullptr;
  auto [accepted, connected] = co_await (accept_quic_link(std::move(accepting).value()) &&
                                         connect_quic_link(std::move(connecting).value(), accepting_addr));
  if (!accepted.ok() || !connected.ok()) co_return nullptr;
  auto link = std::make_shared<Link>();
  link->ends[0] = std::make_unique<p2p::QuicLink>(std::move(accepted).value());
  link->ends[1] = std::make_unique<p2p::QuicLink>(std::move(connected).value());
  co_await link->ends[0]->recv_frame();  // the empty opening frame
  co_return link;
}

using Opener = asio::awaitable<std::shared_ptr<Link>> (*)();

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

// Runs the body inside one io_context on this thread, with the link open; the link is closed at
// the end.
template <typename Body>
void with_link(benchmark::State& state, Opener open, Body body) {
  asio::io_context io;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    std::shared_ptr<Link> link = co_await open();
    if (!link) {
      state.SkipWithError("link did not open (is vantoria-relay built?)");
      for (auto _ : state) {
      }
      co_return;
    }
    co_await body(link);
    if (link->close) {
      link->close();
    } else {
      link->ends[0].reset();
      link->ends[1].reset();
    }
  }, asio::detached);
  io.run();
}

// Latency: one frame of state.range(0) bytes out from end 1 and back from end 0's echo.
inline void round_trip(benchmark::State& state, Opener open) {
  const Bytes frame(static_cast<size_t>(state.range(0)), 0x42);
  with_link(state, open, [&](std::shared_ptr<Link> link) -> asio::awaitable<void> {
    asio::co_spawn(co_await asio::this_coro::executor, echo(link), asio::detached);
    for (auto _ : state) {
      vantoria_core::Result<Bytes> back;
      if ((co_await link->ends[1]->send_frame(frame)).ok()) back = co_await link->ends[1]->recv_frame();
      if (!back.ok() || back->size() != frame.size()) {
        state.SkipWithError("echo failed");
        break;
      }
    }
  });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()) * 2);
}

// Throughput: bursts of frames of state.range(0) bytes from end 1 to end 0.
inline void one_way(benchmark::State& state, Opener open) {
  using namespace asio::experimental::awaitable_operators;
  const Bytes frame(static_cast<size_t>(state.range(0)), 0x42);
  with_link(state, open, [&](std::shared_ptr<Link> link) -> asio::awaitable<void> {
    for (auto _ : state) {
      auto [sent, received] = co_await (send_burst(link, frame) && receive_burst(link, frame.size()));
      if (!sent || !received) {
        state.SkipWithError("transfer failed");
        break;
      }
    }
  });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.size()) * kFramesPerBurst);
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
