// Session frames through a real vantoria-relay process on loopback, beside the same frames over
// a plain TCP connection echoed in this process: round-trip latency and one-way throughput.
//
//   ./bench/relay_bench            (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include "bench_support.h"

namespace {

using namespace vantoria_bench;

void BM_RoundTripRelay(benchmark::State& state) { round_trip(state, open_relay_ends); }
void BM_RoundTripTcp(benchmark::State& state) { round_trip(state, open_tcp_ends); }
void BM_OneWayRelay(benchmark::State& state) { one_way(state, open_relay_ends); }
void BM_OneWayTcp(benchmark::State& state) { one_way(state, open_tcp_ends); }

BENCHMARK(BM_RoundTripRelay)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RoundTripTcp)->Arg(64)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_OneWayRelay)->Arg(65536)->Arg(1 << 20)->Arg(4194299)->UseRealTime();
BENCHMARK(BM_OneWayTcp)->Arg(65536)->Arg(1 << 20)->Arg(4194299)->UseRealTime();

}  // namespace
