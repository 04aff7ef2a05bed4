// The reference relay under a connection storm: 100 connections that announce the largest frame
// and send one byte of it, and 1,000 that never say anything, spread over loopback source
// addresses within the per-address cap. Reports the relay's resident memory before and under
// the storm and its peak, and measures a well-behaved pair's 64 KiB round trip meanwhile.
//
//   ./bench/relay_storm_bench        (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include <fstream>

#include "bench_support.h"

namespace {

using namespace vantoria_bench;
using asio::ip::tcp;

constexpr int kStalled = 100;
constexpr int kSilent = 1000;
constexpr int kPerSource = 60;  // under the relay's default cap of 64 per address

// A field of /proc/PID/status in MiB ("VmRSS", "VmHWM").
double status_mib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

asio::awaitable<std::optional<tcp::socket>> storm_connection(uint16_t port, int index, bool stalled) {
  tcp::socket socket(co_await asio::this_coro::executor);
  std::error_code error;
  socket.open(tcp::v4(), error);
  // 127.0.0.2, 127.0.0.3, ...: every loopback address is ours.
  const auto source = asio::ip::address_v4(0x7F000002u + static_cast<uint32_t>(index / kPerSource));
  socket.bind(tcp::endpoint(source, 0), error);
  if (error) co_return std::nullopt;
  const tcp::endpoint relay_endpoint(asio::ip::address_v4::loopback(), port);
  co_await socket.async_connect(relay_endpoint, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return std::nullopt;
  if (stalled) {
    const auto header = *vantoria_core::wire::frame_header(vantoria_core::wire::kMaxFramePayload);
    Bytes start(header.begin(), header.end());
    start.push_back(0);
    const asio::const_buffer bytes = asio::buffer(start);
    co_await asio::async_write(socket, bytes, asio::redirect_error(asio::use_awaitable, error));
  }
  co_return std::move(socket);
}

// The storm stands while the pair's round trips are measured; the relay's memory is read after.
void BM_PairUnderStorm(benchmark::State& state) {
  RelayProcess& relay = shared_relay();
  if (!relay.ok()) {
    state.SkipWithError("relay did not start (is vantoria-relay built?)");
    return;
  }
  const uint16_t port = static_cast<uint16_t>(std::stoi(relay.address.substr(relay.address.rfind(':') + 1)));
  const double before = status_mib(relay.pid(), "VmRSS");
  asio::io_context io;
  std::vector<tcp::socket> storm;
  int refused = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kStalled + kSilent; ++i) {
      const bool stalled = i < kStalled;
      std::optional<tcp::socket> socket = co_await storm_connection(port, i, stalled);
      if (socket) {
        storm.push_back(std::move(*socket));
      } else {
        ++refused;
      }
    }
  }, asio::detached);
  io.run();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double under_storm = status_mib(relay.pid(), "VmRSS");
  round_trip(state, open_relay_ends);
  state.counters["storm_connections"] = static_cast<double>(storm.size());
  state.counters["refused"] = refused;
  state.counters["relay_rss_before_MiB"] = before;
  state.counters["relay_rss_storm_MiB"] = under_storm;
  state.counters["relay_peak_MiB"] = status_mib(relay.pid(), "VmHWM");
}

BENCHMARK(BM_PairUnderStorm)->Arg(65536)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
