// The direct QUIC link on loopback beside the relay road (a real vantoria-relay process) and a
// plain TCP connection: round-trip latency of an echo and one-way throughput of frame bursts.
//
//   ./bench/p2p_bench              (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include "bench_support.h"

#include "core/p2p/quic.h"

namespace {

namespace p2p = vantoria_core::p2p;
using namespace vantoria_bench;
using namespace asio::experimental::awaitable_operators;
using asio::ip::udp;

asio::awaitable<vantoria_core::Result<p2p::QuicLink>> accept_link(p2p::QuicEndpoint endpoint) {
  co_return co_await p2p::quic_accept(std::move(endpoint));
}

// QuicLink has no close of its own: with_link drops its ends.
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
