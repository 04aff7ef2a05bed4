// The direct QUIC link on loopback beside the relay road (a real vantoria-relay process) and a
// plain TCP connection: round-trip latency of an echo and one-way throughput of frame bursts.
//
//   ./bench/p2p_bench              (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include "bench_support.h"

namespace {

namespace p2p = vantoria_core::p2p;
using namespace vantoria_bench;
using namespace asio::experimental::awaitable_operators;
using asio::ip::udp;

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
