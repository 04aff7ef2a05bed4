#include <gtest/gtest.h>

#include "core/session/channel.h"
#include "core/session/memory_transport.h"
#include "core/session_testing.h"
#include "core/wire/message.h"

namespace session = vantoria_core::session;
namespace wire = vantoria_core::wire;
using vantoria_core::Bytes;
using vantoria_core::ByteView;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;
using vantoria_test::bytes_of;
using vantoria_test::run_awaitable;

namespace {

std::array<uint8_t, 32> key_of(uint8_t fill) {
  std::array<uint8_t, 32> key;
  key.fill(fill);
  return key;
}

// Two channels over one in-memory pair, with matching keys: what a handshake would leave.
struct ChannelPair {
  ChannelPair() {
    auto ends = session::make_memory_transport_pair();
    a = std::make_unique<session::SecureChannel>(std::move(ends.first), session::SessionCipher(key_of(1)),
                                                  session::SessionCipher(key_of(2)));
    b = std::make_unique<session::SecureChannel>(std::move(ends.second), session::SessionCipher(key_of(2)),
                                                  session::SessionCipher(key_of(1)));
  }
  std::unique_ptr<session::SecureChannel> a, b;
};

TEST(SessionMemoryTransport, FramesInOrderThenClosed) {
  auto ends = session::make_memory_transport_pair();
  auto result = run_awaitable([&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    EXPECT_TRUE((co_await ends.first->send_frame(bytes_of("one"))).ok());
    EXPECT_TRUE((co_await ends.first->send_frame(bytes_of(""))).ok());
    EXPECT_TRUE((co_await ends.first->send_frame(bytes_of("three"))).ok());
    ends.first.reset();  // the peer leaves: what it sent still arrives
    for (;;) {
      Result<Bytes> frame = co_await ends.second->recv_frame();
      if (!frame.ok()) {
        EXPECT_EQ(frame.error(), CoreError::closed());
        break;
      }
      seen.emplace_back(frame->begin(), frame->end());
    }
    Status sent = co_await ends.second->send_frame(bytes_of("late"));
    EXPECT_EQ(sent.error(), CoreError::closed());
    co_return seen;
  }());
  EXPECT_EQ(result, (std::vector<std::string>{"one", "", "three"}));
}

TEST(SessionMemoryTransport, PendingReceiveSeesClose) {
  auto ends = session::make_memory_transport_pair();
  auto [received, closed] = vantoria_test::run_both(
      ends.second->recv_frame(), [&]() -> asio::awaitable<bool> {
        session::close_memory_transport(*ends.first);
        co_return true;
      }());
  ASSERT_FALSE(received.ok());
  EXPECT_EQ(received.error(), CoreError::closed());
  EXPECT_TRUE(closed);
}

TEST(SessionChannel, MessagesCrossBothWays) {
  ChannelPair pair;
  run_awaitable([&]() -> asio::awaitable<void> {
    EXPECT_TRUE((co_await session::session_send(*pair.a, wire::Ping{7, 1700000000000})).ok());
    EXPECT_TRUE((co_await session::session_send(*pair.b, wire::Pong{7, 1700000000001})).ok());
    auto at_b = co_await session::session_recv(*pair.b);
    auto at_a = co_await session::session_recv(*pair.a);
    EXPECT_TRUE(at_b.ok() && at_a.ok());
    if (at_b.ok() && at_a.ok()) {
      EXPECT_EQ(std::get<wire::Ping>(*at_b), (wire::Ping{7, 1700000000000}));
      EXPECT_EQ(std::get<wire::Pong>(*at_a), (wire::Pong{7, 1700000000001}));
    }
    EXPECT_EQ(pair.a->sender().cipher.counter, 1u);
    EXPECT_EQ(pair.b->receiver().cipher.counter, 1u);
  }());
}

// A sent frame is the message's encoding sealed with the next counter, byte for byte, whether
// it is small or a tile batch of many kilobytes.
TEST(SessionChannel, SentFrameIsTheSealedEncoding) {
  wire::TileBatch batch{9, {}};
  for (uint32_t i = 0; i < 40; ++i) {
    Bytes data(1000 + 37 * i);
    for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<uint8_t>(i * 31 + j * 7);
    batch.tiles.push_back({{64 * i, 0, 64, 64}, wire::TileEncoding::Zstd, std::move(data)});
  }
  const wire::Message messages[] = {wire::Ping{1, 2}, batch, wire::FrameEnd{9}};

  auto ends = session::make_memory_transport_pair();
  auto* carrier_end = ends.second.get();
  session::SecureChannel sender(std::move(ends.first), session::SessionCipher(key_of(3), 5),
                                session::SessionCipher(key_of(4)));
  session::SessionCipher expected(key_of(3), 5);
  run_awaitable([&]() -> asio::awaitable<void> {
    for (const wire::Message& message : messages) {
      EXPECT_TRUE((co_await session::session_send(sender, message)).ok());
      Result<Bytes> frame = co_await carrier_end->recv_frame();
      Result<Bytes> sealed = session::seal_message(expected, wire::encode_message(message));
      EXPECT_TRUE(frame.ok() && sealed.ok());
      if (frame.ok() && sealed.ok()) {
        EXPECT_EQ(*frame, *sealed);
      }
    }
  }());
  EXPECT_EQ(sender.sender().cipher.counter, 8u);
}

// What a carrier in the middle could do to sealed frames: each is refused, the receive cipher
// stays where it was, and the next genuine frame is still taken.
TEST(SessionChannel, ReplayedReorderedTruncatedAndFlippedFramesAreRefused) {
  session::SessionCipher sealer(key_of(1));
  auto seal = [&](const Bytes& plaintext) { return *session::seal_message(sealer, plaintext); };
  std::vector<Bytes> frames;
  for (uint64_t seq = 0; seq < 3; ++seq) frames.push_back(seal(wire::encode_message(wire::Ping{seq, 0})));
  Bytes with_extra_byte = wire::encode_message(wire::Ping{3, 0});
  with_extra_byte.push_back(0);
  const Bytes trailing = seal(with_extra_byte);
  const Bytes empty = seal({});

  Bytes flipped = frames[0];
  flipped[10] ^= 0x01;
  const Bytes truncated(frames[0].begin(), frames[0].end() - 1);
  const Bytes too_short(frames[0].begin(), frames[0].begin() + 23);

  struct Step {
    const char* name;
    Bytes frame;
    std::optional<CoreError> error;  // none: accepted
    uint64_t counter_after;
  };
  const Step steps[] = {
      {"bit-flipped", flipped, CoreError::crypto(), 0},
      {"truncated", truncated, CoreError::crypto(), 0},
      {"shorter than the sealing", too_short, CoreError::malformed(), 0},
      {"genuine", frames[0], std::nullopt, 1},
      {"replayed", frames[0], CoreError::crypto(), 1},
      {"skipping ahead", frames[2], std::nullopt, 3},
      {"reordered", frames[1], CoreError::crypto(), 3},
      {"byte after the message", trailing, CoreError::malformed(), 4},
      {"no message at all", empty, CoreError::malformed(), 5},
  };

  auto ends = session::make_memory_transport_pair();
  session::SecureChannel receiver(std::move(ends.second), session::SessionCipher(key_of(9)),
                                  session::SessionCipher(key_of(1)));
  run_awaitable([&]() -> asio::awaitable<void> {
    for (const Step& step : steps) {
      co_await ends.first->send_frame(step.frame);
      auto got = co_await session::session_recv(receiver);
      EXPECT_EQ(got.ok(), !step.error) << step.name;
      if (step.error && !got.ok()) {
        EXPECT_EQ(got.error(), *step.error) << step.name;
      }
      EXPECT_EQ(receiver.receiver().cipher.counter, step.counter_after) << step.name;
    }
  }());
}

}  // namespace
