// The direct QUIC link on loopback beside the relay road (a real vantoria-relay process) and a
// plain TCP connection: round-trip latency of an echo and one-way throughput of frame bursts.
//
// In real use the two ends are two processes on two machines, so each end runs on a thread of
// its own here, in every road alike (the relay road's relay is a process of its own anyway).
//
//   ./bench/p2p_bench              (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include <sys/resource.h>

#include <fstream>
#include <future>
#include <sstream>

#include "bench_support.h"
#include "core/memory/heap.h"

namespace {

namespace p2p = vantoria_core::p2p;
using namespace vantoria_bench;
using namespace asio::experimental::awaitable_operators;
using asio::any_io_executor;
using asio::ip::udp;

// Runs `task` on `executor` and waits for it from the calling coroutine.
template <typename T>
asio::awaitable<T> on(const any_io_executor& executor, asio::awaitable<T> task) {
  co_return co_await asio::co_spawn(executor, std::move(task), asio::use_awaitable);
}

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
  any_io_executor executor(int end) { return io_[end].get_executor(); }

 private:
  asio::io_context io_[2];
  asio::executor_work_guard<asio::io_context::executor_type> work_[2] = {asio::make_work_guard(io_[0]),
                                                                       asio::make_work_guard(io_[1])};
  std::thread threads_[2];
};

using EndOpener = asio::awaitable<std::shared_ptr<Link>> (*)(any_io_executor, any_io_executor);

// A socket link whose close runs on each end's own thread; the link lives until both ran.
template <typename Carrier>
std::shared_ptr<Link> ended_socket_link(std::unique_ptr<Carrier> first, std::unique_ptr<Carrier> second,
                                        any_io_executor end0, any_io_executor end1) {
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

asio::awaitable<std::shared_ptr<Link>> open_relay_ends(any_io_executor end0, any_io_executor end1) {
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
  co_return ended_socket_link(std::move(first), std::move(second), end0, end1);
}

asio::awaitable<std::shared_ptr<Link>> open_tcp_ends(any_io_executor end0, any_io_executor end1) {
  using asio::ip::tcp;
  tcp::acceptor acceptor(end0, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket server(end0);
  tcp::socket client(end1);
  co_await (on(end0, acceptor.async_accept(server, asio::use_awaitable)) &&
            on(end1, client.async_connect(acceptor.local_endpoint(), asio::use_awaitable)));
  client.set_option(tcp::no_delay(true));
  server.set_option(tcp::no_delay(true));
  auto first = std::make_unique<TcpCarrier>(std::move(server));
  auto second = std::make_unique<TcpCarrier>(std::move(client));
  co_return ended_socket_link(std::move(first), std::move(second), end0, end1);
}

// Each end's QUIC connection runs on the strand of its socket's runtime.
asio::awaitable<std::shared_ptr<Link>> open_quic_ends(any_io_executor end0, any_io_executor end1) {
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
  // Dropping an end closes its connection; each is dropped on its own thread, between the steps
  // of a loop that may still use it.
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

// CPU seconds used so far by this process and the relay: on a shared machine the cost per byte
// says more than the rate.
double cpu_seconds() {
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

asio::awaitable<void> nothing() { co_return; }

// Loops that run beside the measured one (an echo); they end when the link closes, and the
// ends' threads stop only after they did.
class Helpers {
 public:
  void spawn(const any_io_executor& executor, asio::awaitable<void> task) {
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
  // As the program does at start: the ends here live in this process.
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
void round_trip_ends(benchmark::State& state, EndOpener open) {
  const Bytes frame(static_cast<size_t>(state.range(0)), 0x42);
  const int64_t bytes = static_cast<int64_t>(frame.size()) * 2;
  with_ends(state, open, bytes,
            [&](std::shared_ptr<Link> link, any_io_executor end0, Helpers& helpers) -> asio::awaitable<void> {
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
void one_way_ends(benchmark::State& state, EndOpener open) {
  const Bytes frame(static_cast<size_t>(state.range(0)), 0x42);
  const int64_t bytes = static_cast<int64_t>(frame.size()) * kFramesPerBurst;
  with_ends(state, open, bytes,
            [&](std::shared_ptr<Link> link, any_io_executor end0, Helpers&) -> asio::awaitable<void> {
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

void BM_RoundTripQuic(benchmark::State& state) { round_trip_ends(state, open_quic_ends); }
void BM_RoundTripRelay(benchmark::State& state) { round_trip_ends(state, open_relay_ends); }
void BM_RoundTripTcp(benchmark::State& state) { round_trip_ends(state, open_tcp_ends); }
void BM_OneWayQuic(benchmark::State& state) { one_way_ends(state, open_quic_ends); }
void BM_OneWayRelay(benchmark::State& state) { one_way_ends(state, open_relay_ends); }
void BM_OneWayTcp(benchmark::State& state) { one_way_ends(state, open_tcp_ends); }

BENCHMARK(BM_RoundTripQuic)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RoundTripRelay)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RoundTripTcp)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_OneWayQuic)->Arg(65536)->Arg(1 << 20)->Arg(4 * 1024 * 1024)->UseRealTime();
BENCHMARK(BM_OneWayRelay)->Arg(65536)->Arg(1 << 20)->Arg(4194299)->UseRealTime();
BENCHMARK(BM_OneWayTcp)->Arg(65536)->Arg(1 << 20)->Arg(4 * 1024 * 1024)->UseRealTime();

}  // namespace
