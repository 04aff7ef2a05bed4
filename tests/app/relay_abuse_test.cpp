// The reference relay under abuse, as a real process: connections that stay silent or stop
// part-way through a frame are closed after the deadline, and one source address gets only so
// many connections, while a well-behaved pair keeps working.

#include <asio/experimental/awaitable_operators.hpp>

#include "app/relay_testing.h"

namespace vantoria_app::relay::testing {
namespace {

using asio::ip::tcp;
using vantoria_core::Bytes;
using vantoria_test::RelayProcess;
using namespace std::chrono_literals;

auto no_throw(std::error_code& error) { return asio::redirect_error(asio::use_awaitable, error); }

// A plain TCP connection to the relay that sends `bytes` and then nothing more.
asio::awaitable<std::optional<tcp::socket>> raw_connection(const RelayProcess& relay, const Bytes& bytes) {
  tcp::socket socket(co_await asio::this_coro::executor);
  const tcp::endpoint relay_endpoint(asio::ip::make_address("127.0.0.1"), relay.port());
  std::error_code error;
  co_await socket.async_connect(relay_endpoint, no_throw(error));
  if (error) co_return std::nullopt;
  if (!bytes.empty()) co_await asio::async_write(socket, asio::buffer(bytes), no_throw(error));
  co_return std::move(socket);
}

// Reads until the relay ends the connection (its end of the stream or a reset).
asio::awaitable<bool> read_until_end(tcp::socket& socket) {
  std::array<uint8_t, 512> sink{};
  for (;;) {
    std::error_code error;
    co_await socket.async_read_some(asio::buffer(sink), no_throw(error));
    if (error) co_return true;
  }
}

asio::awaitable<bool> closed_within(tcp::socket& socket, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto ended = read_until_end(socket);
  auto first = co_await (std::move(ended) || timer.async_wait(asio::use_awaitable));
  co_return first.index() == 0;
}

// The header of the largest frame and one byte of it.
Bytes stalled_frame_start() {
  const auto header = *vantoria_core::wire::frame_header(vantoria_core::wire::kMaxFramePayload);
  Bytes bytes(header.begin(), header.end());
  bytes.push_back(0);
  return bytes;
}

// One session frame each way through the pair.
asio::awaitable<bool> frames_pass(Pair& pair) {
  const Bytes there = {1, 2, 3};
  const Bytes back = {4, 5};
  co_await relay_send_frame(pair.host, there);
  Result<Bytes> got = co_await relay_recv_frame(pair.technician);
  co_await relay_send_frame(pair.technician, back);
  Result<Bytes> answer = co_await relay_recv_frame(pair.host);
  co_return got.ok() && *got == there && answer.ok() && *answer == back;
}

TEST(RelayAbuseTest, SilentAndStalledConnectionsAreClosedWhileAPairWorks) {
  auto relay = RelayProcess::start("127.0.0.1", {"--request-deadline-ms", "1500", "--max-per-address", "1000"});
  ASSERT_TRUE(relay);
  auto done = run([&]() -> asio::awaitable<bool> {
    std::vector<tcp::socket> storm;
    const Bytes stalled = stalled_frame_start();
    const Bytes silent;
    for (int i = 0; i < 150; ++i) {
      std::optional<tcp::socket> socket = co_await raw_connection(*relay, i < 30 ? stalled : silent);
      EXPECT_TRUE(socket);
      if (socket) storm.push_back(std::move(*socket));
    }
    // One that greeted properly and then stops inside its next frame.
    std::optional<RelayConnection> greeted = co_await connect(*relay);
    if (!greeted) co_return false;
    co_await asio::async_write(greeted->socket(), asio::buffer(stalled), asio::use_awaitable);

    Device device;
    std::optional<Pair> pair = co_await pair_up(*relay, device);
    if (!pair) co_return false;
    const bool under_storm = co_await frames_pass(*pair);
    EXPECT_TRUE(under_storm) << "a pair under the storm";

    size_t left_open = 0;
    for (tcp::socket& socket : storm) {
      const bool closed = co_await closed_within(socket, 10s);
      left_open += closed ? 0 : 1;
    }
    EXPECT_EQ(left_open, 0u);
    const bool greeted_closed = co_await closed_within(greeted->socket(), 10s);
    EXPECT_TRUE(greeted_closed);
    // The pair, idle between its frames all this while, is no stalled connection.
    const bool after_deadline = co_await frames_pass(*pair);
    EXPECT_TRUE(after_deadline) << "a pair after the deadline";
    co_return true;
  }());
  ASSERT_TRUE(done && *done);
}

TEST(RelayAbuseTest, ConnectionsFromOneAddressAreCapped) {
  auto relay = RelayProcess::start("127.0.0.1", {"--max-per-address", "3"});
  ASSERT_TRUE(relay);
  auto done = run([&]() -> asio::awaitable<bool> {
    std::vector<tcp::socket> held;
    const Bytes nothing;
    for (int i = 0; i < 3; ++i) {
      std::optional<tcp::socket> socket = co_await raw_connection(*relay, nothing);
      if (!socket) co_return false;
      held.push_back(std::move(*socket));
    }
    std::optional<tcp::socket> fourth = co_await raw_connection(*relay, nothing);
    if (!fourth) co_return false;
    const bool refused = co_await closed_within(*fourth, 5s);
    EXPECT_TRUE(refused) << "the fourth connection stays open";
    for (tcp::socket& socket : held) {
      const bool closed = co_await closed_within(socket, 100ms);
      EXPECT_FALSE(closed);
    }

    // A place freed is a place to take.
    held.pop_back();
    bool connected = false;
    for (int attempt = 0; attempt < 40 && !connected; ++attempt) {
      Result<RelayConnection> next = co_await relay_connect(relay->address(), relay->public_key());
      connected = next.ok();
      if (!connected) {
        asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    EXPECT_TRUE(connected);
    co_return true;
  }());
  ASSERT_TRUE(done && *done);
}

}  // namespace
}  // namespace vantoria_app::relay::testing
