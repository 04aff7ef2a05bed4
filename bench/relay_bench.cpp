// Session frames through a real vantoria-relay process on loopback, beside the same frames over
// a plain TCP connection echoed in this process: round-trip latency and one-way throughput.
//
//   ./bench/relay_bench            (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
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
#include "core/wire/frame.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

namespace wire = vantoria_core::wire;
namespace crypto = vantoria_core::crypto;
using namespace vantoria_app::relay;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using vantoria_core::Bytes;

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
  bool ok() const { return pid_ > 0 && key_.size() == 64; }
  const std::string& address() const { return address_; }
  ServerKey key() const {
    ServerKey key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(key_.substr(2 * i, 2), nullptr, 16));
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

// The two ends of a link, whichever carrier it is.
struct Link {
  virtual ~Link() = default;
  virtual asio::awaitable<bool> send(int end, const Bytes& frame) = 0;
  virtual asio::awaitable<std::optional<Bytes>> recv(int end) = 0;
  virtual void close() = 0;
};

struct RelayLink : Link {
  std::optional<RelayConnection> ends[2];

  asio::awaitable<bool> send(int end, const Bytes& frame) override {
    co_return (co_await ends[end]->send_frame(frame)).ok();
  }
  asio::awaitable<std::optional<Bytes>> recv(int end) override {
    auto frame = co_await ends[end]->recv_frame();
    if (!frame.ok()) co_return std::nullopt;
    co_return std::move(frame).value();
  }
  void close() override {
    for (auto& end : ends) end->socket().close();
  }
};

struct TcpLink : Link {
  explicit TcpLink(const asio::any_io_executor& executor) : sockets{tcp::socket(executor), tcp::socket(executor)} {}
  tcp::socket sockets[2];
  wire::FrameReader readers[2];

  asio::awaitable<bool> send(int end, const Bytes& frame) override {
    co_return (co_await wire::write_frame(sockets[end], frame)).ok();
  }
  asio::awaitable<std::optional<Bytes>> recv(int end) override {
    auto frame = co_await readers[end].read(sockets[end]);
    if (!frame.ok()) co_return std::nullopt;
    co_return std::move(frame).value();
  }
  void close() override {
    for (auto& socket : sockets) socket.close();
  }
};

asio::awaitable<std::shared_ptr<Link>> open_relay_link() {
  RelayServerProcess& relay = RelayServerProcess::get();
  auto link = std::make_shared<RelayLink>();
  const crypto::SigningKey identity = crypto::SigningKey::generate();
  auto host = co_await relay_connect(relay.address(), relay.key());
  auto technician = co_await relay_connect(relay.address(), relay.key());
  if (!host.ok() || !technician.ok()) co_return nullptr;
  link->ends[0].emplace(std::move(host).value());
  link->ends[1].emplace(std::move(technician).value());
  const auto registration = make_register_request(identity, link->ends[0]->server_nonce);
  co_await link->ends[0]->send_request(registration);
  co_await link->ends[0]->recv_message();  // Registered
  wire::RelayRequest connect{wire::RelayRequest::Connect{vantoria_core::id::device_id_from_public_key(identity.public_key())}};
  co_await link->ends[1]->send_request(connect);
  co_await link->ends[1]->recv_message();  // PeerConnected
  co_await link->ends[0]->recv_message();  // PeerConnected
  co_return link;
}

asio::awaitable<std::shared_ptr<Link>> open_tcp_link() {
  const auto executor = co_await asio::this_coro::executor;
  auto link = std::make_shared<TcpLink>(executor);
  tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  co_await link->sockets[1].async_connect(acceptor.local_endpoint(), asio::use_awaitable);
  link->sockets[0] = co_await acceptor.async_accept(asio::use_awaitable);
  for (auto& socket : link->sockets) socket.set_option(tcp::no_delay(true));
  co_return link;
}

using Opener = asio::awaitable<std::shared_ptr<Link>> (*)();

asio::awaitable<void> echo(std::shared_ptr<Link> link) {
  for (;;) {
    std::optional<Bytes> frame = co_await link->recv(0);
    if (!frame || !co_await link->send(0, *frame)) co_return;
  }
}

asio::awaitable<bool> send_burst(std::shared_ptr<Link> link, const Bytes& frame) {
  for (int i = 0; i < kFramesPerBurst; ++i) {
    if (!co_await link->send(1, frame)) co_return false;
  }
  co_return true;
}

asio::awaitable<bool> receive_burst(std::shared_ptr<Link> link, size_t size) {
  for (int i = 0; i < kFramesPerBurst; ++i) {
    std::optional<Bytes> frame = co_await link->recv(0);
    if (!frame || frame->size() != size) co_return false;
  }
  co_return true;
}

// Runs the body inside one io_context on this thread, with the link open.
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
    link->close();
  }, asio::detached);
  io.run();
}

void round_trip(benchmark::State& state, Opener open) {
  const Bytes frame(static_cast<size_t>(state.range(0)), 0x42);
  with_link(state, open, [&](std::shared_ptr<Link> link) -> asio::awaitable<void> {
    asio::co_spawn(co_await asio::this_coro::executor, echo(link), asio::detached);
    for (auto _ : state) {
      std::optional<Bytes> back;
      if (co_await link->send(1, frame)) back = co_await link->recv(1);
      if (!back || back->size() != frame.size()) {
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

void BM_RoundTripRelay(benchmark::State& state) { round_trip(state, open_relay_link); }
void BM_RoundTripTcp(benchmark::State& state) { round_trip(state, open_tcp_link); }
void BM_OneWayRelay(benchmark::State& state) { one_way(state, open_relay_link); }
void BM_OneWayTcp(benchmark::State& state) { one_way(state, open_tcp_link); }

BENCHMARK(BM_RoundTripRelay)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RoundTripTcp)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_OneWayRelay)->Arg(65536)->Arg(1 << 20)->Arg(4194299)->UseRealTime();
BENCHMARK(BM_OneWayTcp)->Arg(65536)->Arg(1 << 20)->Arg(4194299)->UseRealTime();

}  // namespace
