// The direct QUIC link on loopback beside the relay road (a real vantoria-relay process) and a
// plain TCP connection: round-trip latency of an echo and one-way throughput of frame bursts.
//
// In real use the two ends are two processes on two machines, so each end runs on a thread of
// its own here, in every road alike (the relay road's relay is a process of its own anyway).
//
//   ./bench/p2p_bench              (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include "bench_support.h"

namespace {

using namespace vantoria_bench;
using namespace asio::experimental::awaitable_operators;
using asio::any_io_executor;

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
