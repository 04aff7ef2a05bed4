#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "core/wire/frame.h"

namespace vantoria_core::wire {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Two ends of a real loopback TCP connection.
struct Pipe {
  asio::io_context io;
  tcp::socket a{io};
  tcp::socket b{io};

  Pipe() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    a.connect(acceptor.local_endpoint());
    b = acceptor.accept();
  }

  // Runs the task to its end. Results have no empty state, so they travel inside an optional.
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(t); };
    auto future = asio::co_spawn(io, wrapped(std::move(task)), asio::use_future);
    io.restart();
    io.run();
    return *future.get();
  }
};

// Awaitable operators need results with an empty state.
asio::awaitable<std::optional<Result<Bytes>>> optional_of(asio::awaitable<Result<Bytes>> read) {
  co_return co_await std::move(read);
}

Bytes pattern(size_t n) {
  Bytes bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST(RelayFrameTest, LimitIsInclusiveOnBothSides) {
  Pipe pipe;
  const Bytes largest = pattern(kMaxFramePayload);
  Status too_big = pipe.run(write_frame(pipe.a, Bytes(kMaxFramePayload + 1, 0)));
  auto [sent, got] = pipe.run([&]() -> asio::awaitable<std::tuple<Status, std::optional<Result<Bytes>>>> {
    co_return co_await (write_frame(pipe.a, largest) && optional_of(read_frame(pipe.b)));
  }());
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), CoreError::frame_too_large(kMaxFramePayload + 1));
  ASSERT_TRUE(sent.ok());
  // The refused write put nothing on the stream: the next frame is the first one read.
  ASSERT_TRUE(got->ok());
  EXPECT_TRUE(**got == largest);
}

TEST(RelayFrameTest, ReaderRefusesOversizeAnnouncement) {
  Pipe pipe;
  asio::write(pipe.a, asio::buffer(Bytes{0x00, 0x40, 0x00, 0x01, 0xAA}));
  Result<Bytes> got = pipe.run(read_frame(pipe.b));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), CoreError::frame_too_large(4194305));
}

TEST(RelayFrameTest, EmptyPayloadIsAFrame) {
  Pipe pipe;
  asio::write(pipe.a, asio::buffer(Bytes{0, 0, 0, 0, 0, 0, 0, 1, 9}));
  FrameReader reader;
  Result<Bytes> first = pipe.run(reader.read(pipe.b));
  Result<Bytes> second = pipe.run(reader.read(pipe.b));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(*second, Bytes{9});
}

TEST(RelayFrameTest, StreamEndGivesClosedAnywhere) {
  struct Case {
    const char* name;
    Bytes sent;
    size_t whole_frames;
  } cases[] = {
      {"between frames", {0, 0, 0, 1, 7}, 1},
      {"inside the length", {0, 0}, 0},
      {"inside the payload", {0, 0, 0, 5, 1, 2}, 0},
      {"before anything", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    asio::write(pipe.a, asio::buffer(c.sent));
    pipe.a.shutdown(tcp::socket::shutdown_send);
    FrameReader reader;
    for (size_t i = 0; i < c.whole_frames; ++i) ASSERT_TRUE(pipe.run(reader.read(pipe.b)).ok());
    Result<Bytes> end = pipe.run(reader.read(pipe.b));
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error(), CoreError::closed());
    // The plain one-shot reader and the exact read agree.
    Pipe again;
    asio::write(again.a, asio::buffer(c.sent));
    again.a.shutdown(tcp::socket::shutdown_send);
    for (size_t i = 0; i < c.whole_frames; ++i) ASSERT_TRUE(again.run(read_frame(again.b)).ok());
    EXPECT_EQ(again.run(read_frame(again.b)).error(), CoreError::closed());
  }
}

TEST(RelayFrameTest, ResetConnectionIsIo) {
  Pipe pipe;
  asio::write(pipe.a, asio::buffer(Bytes{0, 0, 0, 9, 1}));
  pipe.a.set_option(asio::socket_base::linger(true, 0));
  pipe.a.close();  // sends a reset
  Result<Bytes> got = pipe.run(read_frame(pipe.b));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().is(CoreError::Kind::Io)) << core_error_display(got.error());
}

TEST(RelayFrameTest, ReadExactOfNothingCompletesAtOnce) {
  Pipe pipe;
  Status done = pipe.run(read_exact_or_eof(pipe.b, std::span<uint8_t>()));
  EXPECT_TRUE(done.ok());
}

// A read raced against a short timer loses the race part-way through a frame; the bytes it
// took must still be there for the next read.
TEST(RelayFrameTest, AbandonedReadLosesNothing) {
  const Bytes payload = pattern(100000);
  const Bytes frame = *encode_frame(payload);
  for (size_t cut : {size_t{2}, size_t{4}, size_t{5000}}) {
    SCOPED_TRACE(cut);
    Pipe pipe;
    FrameReader reader;
    asio::write(pipe.a, asio::buffer(frame.data(), cut));
    auto first = pipe.run([&]() -> asio::awaitable<std::variant<std::optional<Result<Bytes>>, std::monostate>> {
      asio::steady_timer timer(pipe.io, 100ms);
      co_return co_await (optional_of(reader.read(pipe.b)) || timer.async_wait(asio::use_awaitable));
    }());
    EXPECT_EQ(first.index(), 1u) << "the timer should win";
    EXPECT_FALSE(reader.at_boundary());

    asio::write(pipe.a, asio::buffer(frame.data() + cut, frame.size() - cut));
    Result<Bytes> whole = pipe.run(reader.read(pipe.b));
    ASSERT_TRUE(whole.ok());
    EXPECT_TRUE(*whole == payload);
    EXPECT_TRUE(reader.at_boundary());
  }
}

// A frame that completes in the same turn as the cancellation is kept for the next read.
TEST(RelayFrameTest, FrameFinishedAtCancellationIsKept) {
  Pipe pipe;
  FrameReader reader;
  const Bytes frame = *encode_frame(Bytes{1, 2, 3});
  asio::write(pipe.a, asio::buffer(frame));
  auto raced = pipe.run([&]() -> asio::awaitable<std::variant<std::optional<Result<Bytes>>, std::monostate>> {
    // Both are ready at once; whichever wins, the frame must reach exactly one caller.
    co_return co_await (optional_of(reader.read(pipe.b)) || asio::post(pipe.io, asio::use_awaitable));
  }());
  size_t delivered = (raced.index() == 0 && std::get<0>(raced)->ok()) ? 1 : 0;
  if (delivered == 0) {
    Result<Bytes> later = pipe.run(reader.read(pipe.b));
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(*later, (Bytes{1, 2, 3}));
  } else {
    EXPECT_EQ(**std::get<0>(raced), (Bytes{1, 2, 3}));
  }
  EXPECT_TRUE(reader.at_boundary());
}

// A peer that announces the largest frame and sends little makes the reader hold little; the
// frame, once it all arrives, is whole.
TEST(RelayFrameTest, AnnouncedLengthIsNotHeldBeforeItArrives) {
  const Bytes payload = pattern(kMaxFramePayload);
  const Bytes frame = *encode_frame(payload);
  Pipe pipe;
  FrameReader reader;
  asio::write(pipe.a, asio::buffer(frame.data(), kFrameHeaderSize + 1));
  auto first = pipe.run([&]() -> asio::awaitable<std::variant<std::optional<Result<Bytes>>, std::monostate>> {
    asio::steady_timer timer(pipe.io, 100ms);
    co_return co_await (optional_of(reader.read(pipe.b)) || timer.async_wait(asio::use_awaitable));
  }());
  EXPECT_EQ(first.index(), 1u) << "the timer should win";
  EXPECT_EQ(reader.frame_progress(), kFrameHeaderSize + 1);
  EXPECT_LE(reader.held_bytes(), 64u * 1024) << "an announced length must not be allocated up front";

  // The rest is more than the socket holds: written while the reader reads.
  Result<Bytes> whole = pipe.run([&]() -> asio::awaitable<Result<Bytes>> {
    asio::async_write(pipe.a, asio::buffer(frame.data() + kFrameHeaderSize + 1, frame.size() - kFrameHeaderSize - 1),
                      asio::detached);
    co_return co_await reader.read(pipe.b);
  }());
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(*whole == payload);
  EXPECT_TRUE(reader.at_boundary());
}

}  // namespace
}  // namespace vantoria_core::wire
