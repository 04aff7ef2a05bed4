// Session frames between two real relay clients through a real vantoria-relay process.

#include <cmath>
#include <random>

#include <asio/experimental/awaitable_operators.hpp>

#include "app/relay_testing.h"

namespace vantoria_app::relay::testing {
namespace {

using namespace asio::experimental::awaitable_operators;
using vantoria_test::RelayProcess;

constexpr size_t kLargestSessionFrame = 4194299;

// Frame `index` of a direction: its size and bytes follow from (stream, index), so the receiver
// can check every byte. Sizes are spread evenly over orders of magnitude up to `largest`; the
// first two frames are the empty one and the largest.
Bytes make_frame(uint64_t stream, uint64_t index, size_t largest) {
  std::mt19937_64 random(stream * 1000003 + index);
  size_t size = 0;
  if (index == 1) {
    size = largest;
  } else if (index > 1) {
    const double exponent = std::uniform_real_distribution<double>(0, std::log(double(largest) + 1))(random);
    size = std::min(largest, static_cast<size_t>(std::exp(exponent)));
  }
  Bytes frame(size);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = random();
    std::memcpy(frame.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return frame;
}

asio::awaitable<size_t> send_all(RelayConnection& connection, uint64_t stream, size_t count, size_t largest) {
  for (size_t i = 0; i < count; ++i) {
    Status sent = co_await connection.send_frame(make_frame(stream, i, largest));
    if (!sent.ok()) {
      ADD_FAILURE() << "send " << i << ": " << core_error_display(sent.error());
      co_return i;
    }
  }
  co_return count;
}

// Counts the frames that arrived whole and in order.
asio::awaitable<size_t> receive_all(RelayConnection& connection, uint64_t stream, size_t count, size_t largest) {
  for (size_t i = 0; i < count; ++i) {
    Result<Bytes> frame = co_await connection.recv_frame();
    if (!frame.ok()) {
      ADD_FAILURE() << "receive " << i << ": " << core_error_display(frame.error());
      co_return i;
    }
    if (*frame != make_frame(stream, i, largest)) {
      ADD_FAILURE() << "frame " << i << " of stream " << stream << " differs (" << frame->size() << " bytes)";
      co_return i;
    }
  }
  co_return count;
}

// Both directions at once; each connection sends and receives concurrently.
asio::awaitable<bool> exchange(Pair& pair, uint64_t stream, size_t count, size_t largest) {
  auto [a, b, c, d] = co_await (send_all(pair.host, stream, count, largest) &&
                                receive_all(pair.host, stream + 1, count, largest) &&
                                send_all(pair.technician, stream + 1, count, largest) &&
                                receive_all(pair.technician, stream, count, largest));
  co_return a == count && b == count && c == count && d == count;
}

TEST(RelayPairTest, ThousandFramesEachWayThenUnpair) {
  auto relay = RelayProcess::start();
  ASSERT_TRUE(relay);
  auto done = run([&]() -> asio::awaitable<bool> {
    const Device device;
    std::optional<Pair> pair = co_await pair_up(*relay, device);
    if (!pair) co_return false;
    EXPECT_TRUE(co_await exchange(*pair, 10, 1000, kLargestSessionFrame));
    co_await pair->host.send_request(unpair_request());
    Result<Bytes> after = co_await pair->technician.recv_frame();
    EXPECT_FALSE(after.ok());
    if (!after.ok()) {
      EXPECT_EQ(after.error(), CoreError::closed());
    }
    co_return true;
  }(), 4);
  ASSERT_TRUE(done && *done);
}

// Connections that send garbage are dropped; the pairs running beside them never notice.
TEST(RelayPairTest, GarbageIsDroppedWhileManyPairsRun) {
  auto relay = RelayProcess::start();
  ASSERT_TRUE(relay);
  constexpr size_t kPairs = 20;

  // True once the relay has ended the connection.
  auto garbage = [&](bool greet_first) -> asio::awaitable<bool> {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    co_await socket.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), relay->port()),
                                  asio::use_awaitable);
    if (greet_first) {
      co_await wire::write_frame(socket, wire::encode_relay_request(hello_request()));
      co_await wire::read_frame(socket);
    }
    Bytes noise(100000);
    std::mt19937 random(greet_first ? 1 : 2);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    // A length the relay accepts, then a payload that is no request.
    noise[0] = 0;
    noise[1] = 0;
    noise[2] = 1;
    noise[3] = 0;
    noise[4] = 0xFF;
    std::error_code ignored;
    co_await asio::async_write(socket, asio::buffer(noise), asio::redirect_error(asio::use_awaitable, ignored));
    // Whatever the relay answers, the connection must end.
    for (;;) {
      Result<Bytes> frame = co_await wire::read_frame(socket);
      if (!frame.ok()) co_return true;
    }
  };

  auto done = run([&]() -> asio::awaitable<bool> {
    std::vector<Pair> pairs;
    for (size_t i = 0; i < kPairs; ++i) {
      const Device device;
      std::optional<Pair> pair = co_await pair_up(*relay, device);
      if (!pair) co_return false;
      pairs.push_back(std::move(*pair));
    }
    auto run_pair = [](Pair& pair, uint64_t stream) -> asio::awaitable<bool> {
      co_return co_await exchange(pair, stream, 50, 65536);
    };
    // Half the pairs start before the garbage arrives, half after.
    auto first_half = [&]() -> asio::awaitable<size_t> {
      size_t good = 0;
      for (size_t i = 0; i < kPairs; i += 2) good += co_await run_pair(pairs[i], 100 + 2 * i);
      co_return good;
    };
    auto second_half = [&]() -> asio::awaitable<size_t> {
      auto [silent, greeted] = co_await (garbage(false) && garbage(true));
      EXPECT_TRUE(silent);
      EXPECT_TRUE(greeted);
      size_t good = 0;
      for (size_t i = 1; i < kPairs; i += 2) good += co_await run_pair(pairs[i], 100 + 2 * i);
      co_return good;
    };
    auto [a, b] = co_await (first_half() && second_half());
    co_return a + b == kPairs;
  }(), 4);
  ASSERT_TRUE(done && *done);
}

}  // namespace
}  // namespace vantoria_app::relay::testing
