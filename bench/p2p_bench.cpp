// The direct QUIC link on loopback beside the relay road (a real vantoria-relay process) and a
// plain TCP connection: round-trip latency of an echo and one-way throughput of frame bursts.
//
//   ./bench/p2p_bench              (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "app/relay/relay_connection.h"
#include "core/crypto/crypto.h"
#include "core/p2p/quic.h"
#include "core/wire/frame.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

namespace wire = vantoria_core::wire;
namespace crypto = vantoria_core::crypto;
namespace p2p = vantoria_core::p2p;
using namespace vantoria_app::relay;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using asio::ip::udp;
using vantoria_core::Bytes;
using vantoria_core::session::FrameTransport;

constexpr int kFramesPerBurst = 16;

// One relay process for the whole run.
class RelayServerProcess {
 public:
  static RelayServerProcess& get() {
    static RelayServerProcess relay;
    return relay;
  }
  ~RelayServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }
  ServerKey key() const {
    ServerKey key{};
    for (size_t i = 0; i < key.size() && key_.size() == 64; ++i) {
      key[i] = static_cast<uint8_t>(std::stoi(key_.substr(2 * i, 2), nullptr, 16));
    }
    return key;
  }

 private:
  RelayServerProcess() {
    std::string binary;
    if (const char* env = std::getenv("VANTORIA_RELAY_BIN")) {
      binary = env;
    } else {
      binary = (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "../tools/relay/vantoria-relay").string();
    }
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      if (std::FILE* quiet = std::freopen("/dev/null", "w", stderr); quiet == nullptr) _exit(126);
      execl(binary.c_str(), binary.c_str(), "--listen", "127.0.0.1:0", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    std::FILE* lines = fdopen(out[0], "r");
    char buffer[128];
    if (std::fgets(buffer, sizeof buffer, lines) != nullptr) key_ = std::string(buffer).substr(0, 64);
    if (std::fgets(buffer, sizeof buffer, lines) != nullptr) {
      address_ = buffer;
      while (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
    std::fclose(lines);
  }

  pid_t pid_ = -1;
  std::string key_;
  std::string address_;
};

// The two ends of a link as frame carriers; end 0 echoes or receives, end 1 drives.
struct Link {
  std::unique_ptr<FrameTransport> ends[2];
};

// Plain length-prefixed frames over TCP.
class TcpCarrier final : public FrameTransport {
 public:
  explicit TcpCarrier(tcp::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<vantoria_core::Status> send_frame(vantoria_core::ByteView frame) override {
    co_return co_await wire::write_frame(socket_, frame);
  }
  asio::awaitable<vantoria_core::Result<Bytes>> recv_frame() override { co_return co_await reader_.read(socket_); }

 private:
  tcp::socket socket_;
  wire::FrameReader reader_;
};

asio::awaitable<std::shared_ptr<Link>> open_relay_link() {
  RelayServerProcess& relay = RelayServerProcess::get();
  const crypto::SigningKey identity = crypto::SigningKey::generate();
  auto host = co_await relay_connect(relay.address(), relay.key());
  auto technician = co_await relay_connect(relay.address(), relay.key());
  if (!host.ok() || !technician.ok()) co_return nullptr;
  auto ends = std::make_shared<std::pair<RelayConnection, RelayConnection>>(std::move(host).value(),
                                                                             std::move(technician).value());
  const auto registration = make_register_request(identity, ends->first.server_nonce);
  co_await ends->first.send_request(registration);
  co_await ends->first.recv_message();  // Registered
  const wire::RelayRequest connect{wire::RelayRequest::Connect{vantoria_core::id::device_id_from_public_key(identity.public_key())}};
  co_await ends->second.send_request(connect);
  co_await ends->second.recv_message();  // PeerConnected
  co_await ends->first.recv_message();   // PeerConnected
  auto link = std::make_shared<Link>();
  link->ends[0] = std::make_unique<RelayConnection>(std::move(ends->first));
  link->ends[1] = std::make_unique<RelayConnection>(std::move(ends->second));
  co_return link;
}

asio::awaitable<std::shared_ptr<Link>> open_tcp_link() {
  const auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(executor);
  co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  tcp::socket server = co_await acceptor.async_accept(asio::use_awaitable);
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  auto link = std::make_shared<Link>();
  link->ends[0] = std::make_unique<TcpCarrier>(std::move(server));
  link->ends[1] = std::make_unique<TcpCarrier>(std::move(client));
  co_return link;
}

asio::awaitable<vantoria_core::Result<p2p::QuicLink>> accept_link(p2p::QuicEndpoint endpoint) {
  co_return co_await p2p::quic_accept(std::move(endpoint));
}

asio::awaitable<std::shared_ptr<Link>> open_quic_link() {
  const auto executor = co_await asio::this_coro::executor;
  const udp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
  udp::socket accepting_socket(executor, any);
  const udp::endpoint accepting_addr = accepting_socket.local_endpoint();
  auto accepting = p2p::quic_endpoint_config(std::move(accepting_socket));
  auto connecting = p2p::quic_endpoint_config(udp::socket(executor, any));
  if (!accepting.ok() || !connecting.ok()) co_return nullptr;
  auto [accepted, connected] = co_await (accept_link(std::move(accepting).value()) &&
                                         [&]() -> asio::awaitable<vantoria_core::Result<p2p::QuicLink>> {
                                           auto link = co_await p2p::quic_connect(std::move(connecting).value(),
                                                                                  accepting_addr);
                                           // The accepting side sees the stream with the first data.
                                           if (link.ok()) co_await link->send_frame({});
                                           co_return link;
                                         }());
  if (!accepted.ok() || !connected.ok()) co_return nullptr;
  auto link = std::make_shared<Link>();
  link->ends[0] = std::make_unique<p2p::QuicLink>(std::move(accepted).value());
  link->ends[1] = std::make_unique<p2p::QuicLink>(std::move(connected).value());
  co_await link->ends[0]->recv_frame();  // the empty opening frame
  co_return link;
}

using Opener = asio::awaitable<std::shared_ptr<Link>> (*)();

asio::awaitable<void> echo(std::shared_ptr<Link> link) {
  for (;;) {
    auto frame = co_await link->ends[0]->recv_frame();
    if (!frame.ok() || !(co_await link->ends[0]->send_frame(*frame)).ok()) co_return;
  }
}

asio::awaitable<bool> send_burst(std::shared_ptr<Link> link, const Bytes& frame) {
  for (int i = 0; i < kFramesPerBurst; ++i) {
    if (!(co_await link->ends[1]->send_frame(frame)).ok()) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> receive_burst(std::shared_ptr<Link> link, size_t size) {
  for (int i = 0; i < kFramesPerBurst; ++i) {
    auto frame = co_await link->ends[0]->recv_frame();
    if (!frame.ok() || frame->size() != size) co_return false;
  }
  co_return true;
}

// Runs the body inside one io_context on this thread, with the link open; the link is dropped
// (closed) at the end.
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
    link->ends[0].reset();
    link->ends[1].reset();
  }, asio::detached);
  io.run();
}

void round_trip(benchmark::State& state, Opener open) {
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

void one_way(benchmark::State& state, Opener open) {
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

void BM_RoundTripQuic(benchmark::State& state) { round_trip(state, open_quic_link); }
void BM_RoundTripRelay(benchmark::State& state) { round_trip(state, open_relay_link); }
void BM_RoundTripTcp(benchmark::State& state) { round_trip(state, open_tcp_link); }
void BM_OneWayQuic(benchmark::State& state) { one_way(state, open_quic_link); }
void BM_OneWayRelay(benchmark::State& state) { one_way(state, open_relay_link); }
void BM_OneWayTcp(benchmark::State& state) { one_way(state, open_tcp_link); }

BENCHMARK(BM_RoundTripQuic)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RoundTripRelay)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RoundTripTcp)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_OneWayQuic)->Arg(65536)->Arg(1 << 20)->Arg(4 * 1024 * 1024)->UseRealTime();
BENCHMARK(BM_OneWayRelay)->Arg(65536)->Arg(1 << 20)->Arg(4194299)->UseRealTime();
BENCHMARK(BM_OneWayTcp)->Arg(65536)->Arg(1 << 20)->Arg(4 * 1024 * 1024)->UseRealTime();

}  // namespace
