// The reference relay's memory after a burst of the largest frames: 120 connections that each
// send one 4 MiB frame before saying Hello (read whole, then refused), 20 that announce more
// than the largest frame, and a paired session whose technician sends 48 frames of 4 MiB while
// the device reads nothing for a second. Reports the relay's resident memory idle, at its peak,
// and 3 s and 10 s after the burst, while the paired session is still open (as a session goes
// on after a burst) and every other connection has closed.
//
//   ./bench/relay_burst_bench        (finds ../tools/relay/vantoria-relay, or VANTORIA_RELAY_BIN)
#include <fstream>

#include "bench_support.h"

namespace {

using namespace vantoria_bench;
using asio::ip::tcp;

constexpr int kLargeSenders = 120;
constexpr int kOversizeSenders = 20;
constexpr int kPerSource = 60;  // under the relay's default cap of 64 per address
constexpr int kPairFrames = 48;

// A field of /proc/PID/status in MiB ("VmRSS", "VmHWM").
double status_mib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return -1;
}

// One hostile connection: a frame header announcing `announced` bytes, then `payload` of them;
// it reads until the relay closes it.
asio::awaitable<void> hostile(uint16_t port, int index, size_t announced, std::shared_ptr<const Bytes> payload) {
  tcp::socket socket(co_await asio::this_coro::executor);
  std::error_code error;
  socket.open(tcp::v4(), error);
  const auto source = asio::ip::address_v4(0x7F000002u + static_cast<uint32_t>(index / kPerSource));
  socket.bind(tcp::endpoint(source, 0), error);
  if (error) co_return;
  const tcp::endpoint relay(asio::ip::address_v4::loopback(), port);
  co_await socket.async_connect(relay, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return;
  const uint32_t n = static_cast<uint32_t>(announced);
  const std::array<uint8_t, 4> header = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  const std::array<asio::const_buffer, 2> bytes = {asio::buffer(header), asio::buffer(*payload)};
  co_await asio::async_write(socket, bytes, asio::redirect_error(asio::use_awaitable, error));
  std::array<uint8_t, 4096> sink{};
  while (!error) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
}

void hostile_burst(uint16_t port) {
  asio::io_context io;
  auto largest = std::make_shared<const Bytes>(vantoria_core::wire::kMaxFramePayload, 0x5A);
  auto nothing_more = std::make_shared<const Bytes>();
  for (int i = 0; i < kLargeSenders; ++i) {
    asio::co_spawn(io, hostile(port, i, largest->size(), largest), asio::detached);
  }
  for (int i = 0; i < kOversizeSenders; ++i) {
    asio::co_spawn(io, hostile(port, kLargeSenders + i, vantoria_core::wire::kMaxFramePayload + 1, nothing_more),
                   asio::detached);
  }
  io.run();
}


// The technician's frames pile up in the relay while the device reads nothing, then all arrive;
// the relay's memory is read while the pair stays open.
void paired_burst(benchmark::State& state, pid_t relay) {
  const Bytes frame(vantoria_core::wire::kMaxFramePayload - 64, 0x42);
  with_ends(state, open_relay_ends, 0,
            [&](std::shared_ptr<Link> link, asio::any_io_executor end0, Helpers&) -> asio::awaitable<void> {
    auto receive = [](std::shared_ptr<Link> l) -> asio::awaitable<int> {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::seconds(1));
      co_await pause.async_wait(asio::use_awaitable);
      int got = 0;
      for (; got < kPairFrames; ++got) {
        if (!(co_await l->ends[0]->recv_frame()).ok()) break;
      }
      co_return got;
    };
    auto received = asio::co_spawn(end0, receive(link), asio::use_future);
    for (auto _ : state) {
      for (int i = 0; i < kPairFrames; ++i) {
        if (!(co_await link->ends[1]->send_frame(frame)).ok()) break;
      }
    }
    while (received.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      asio::steady_timer poll(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await poll.async_wait(asio::use_awaitable);
    }
    state.counters["pair_frames_received"] = received.get();
    asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::seconds(3));
    co_await settle.async_wait(asio::use_awaitable);
    state.counters["relay_rss_after_3s_MiB"] = status_mib(relay, "VmRSS");
    settle.expires_after(std::chrono::seconds(7));
    co_await settle.async_wait(asio::use_awaitable);
    state.counters["relay_rss_after_10s_MiB"] = status_mib(relay, "VmRSS");
  });
}

void BM_RelayMemoryAfterBurst(benchmark::State& state) {
  RelayProcess& relay = shared_relay();
  if (!relay.ok()) {
    state.SkipWithError("relay did not start (is vantoria-relay built?)");
    return;
  }
  const uint16_t port = static_cast<uint16_t>(std::stoi(relay.address.substr(relay.address.rfind(':') + 1)));
  const double idle = status_mib(relay.pid(), "VmRSS");
  hostile_burst(port);
  paired_burst(state, relay.pid());
  state.counters["relay_rss_idle_MiB"] = idle;
  state.counters["relay_peak_MiB"] = status_mib(relay.pid(), "VmHWM");
}

BENCHMARK(BM_RelayMemoryAfterBurst)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
