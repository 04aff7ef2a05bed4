// The direct link over real protocol timers: keep-alive and idle timeout (about 30 s each test).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>

#include "core/p2p/quic.h"
#include "core/p2p_testing.h"

namespace {

using namespace p2p_test;
using Kind = CoreError::Kind;

constexpr auto kPastIdleTimeout = std::chrono::seconds(35);

// Forwards datagrams between a connecting side and an accepting side until told to drop them
// all, which is what a peer that vanished looks like.
class Relayer {
 public:
  Relayer(asio::io_context& io, const udp::endpoint& accepting)
      : strand_(asio::make_strand(io)),
        front_(strand_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        back_(strand_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        accepting_(accepting) {
    // Both directions take turns on one strand: the sockets and the connecting side's address
    // are never touched from two threads at once.
    asio::co_spawn(strand_, forward_front(), [this](std::exception_ptr) { front_done_.set_value(); });
    asio::co_spawn(strand_, forward_back(), [this](std::exception_ptr) { back_done_.set_value(); });
  }
  ~Relayer() {
    asio::post(strand_, [this] {
      front_.close();
      back_.close();
    });
    // Both loops must have ended before the sockets go; one that does not is a failure, not a hang.
    for (std::promise<void>* done : {&front_done_, &back_done_}) {
      if (done->get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "a relay loop did not end";
        std::abort();
      }
    }
  }
  udp::endpoint address() const { return front_.local_endpoint(); }
  void drop_everything() { dropping_ = true; }

 private:
  asio::awaitable<void> forward_front() {
    std::array<uint8_t, 2048> buffer{};
    for (;;) {
      udp::endpoint from;
      std::error_code error;
      const size_t size = co_await front_.async_receive_from(asio::buffer(buffer), from,
                                                             asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) break;
      if (error || dropping_) continue;
      connecting_ = from;
      co_await back_.async_send_to(asio::buffer(buffer.data(), size), accepting_,
                                   asio::redirect_error(asio::use_awaitable, error));
    }
  }
  asio::awaitable<void> forward_back() {
    std::array<uint8_t, 2048> buffer{};
    for (;;) {
      udp::endpoint from;
      std::error_code error;
      const size_t size = co_await back_.async_receive_from(asio::buffer(buffer), from,
                                                            asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor) break;
      if (error || dropping_) continue;
      co_await front_.async_send_to(asio::buffer(buffer.data(), size), connecting_,
                                    asio::redirect_error(asio::use_awaitable, error));
    }
  }

  asio::strand<asio::io_context::executor_type> strand_;
  udp::socket front_;
  udp::socket back_;
  udp::endpoint accepting_;
  udp::endpoint connecting_;
  std::atomic<bool> dropping_{false};
  std::promise<void> front_done_;
  std::promise<void> back_done_;
};

TEST(QuicLinkSlow, IdleLinkWithALivePeerStaysUp) {
  Runtime runtime;
  LinkPair link = make_link_pair(runtime);
  ASSERT_TRUE(link.accepting && link.connecting);
  std::this_thread::sleep_for(kPastIdleTimeout);
  const Bytes frame = pattern(5000);
  ASSERT_TRUE(runtime.block_on(link.connecting->send_frame(frame)).ok());
  Result<Bytes> got = runtime.block_on(link.accepting->recv_frame());
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(*got, frame);
  ASSERT_TRUE(runtime.block_on(link.accepting->send_frame(frame)).ok());
  got = runtime.block_on(link.connecting->recv_frame());
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(*got, frame);
}

TEST(QuicLinkSlow, VanishedPeerEndsTheLinkAfterTheIdleTimeout) {
  Runtime runtime;
  std::unique_ptr<Relayer> relayer;
  LinkPair link = make_link_pair(runtime, "127.0.0.1", [&](const udp::endpoint& accepting) {
    relayer = std::make_unique<Relayer>(runtime.io, accepting);
    return relayer->address();
  });
  ASSERT_TRUE(link.accepting && link.connecting);
  relayer->drop_everything();
  const auto started = std::chrono::steady_clock::now();
  Result<Bytes> got = runtime.block_on(link.accepting->recv_frame());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind, Kind::Io);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(25));
  Status sent = runtime.block_on(link.accepting->send_frame(Bytes{1}));
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind, Kind::Io);
}

}  // namespace
