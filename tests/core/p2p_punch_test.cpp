// The punch datagrams, the probe loop and the hole puncher on loopback sockets.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "core/p2p/punch.h"
#include "core/p2p_testing.h"

namespace {

using namespace p2p_test;
using vantoria_core::ByteView;
using vantoria_core::p2p::decode_punch_packet;
using vantoria_core::p2p::encode_punch_packet;
using vantoria_core::p2p::PunchPacket;
using vantoria_core::p2p::PunchTag;
using vantoria_core::p2p::PunchToken;
using Clock = std::chrono::steady_clock;

const PunchToken kToken = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const PunchToken kOtherToken = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

Bytes datagram(std::string_view tag, const PunchToken& token) {
  Bytes bytes(tag.size() + token.size());
  std::memcpy(bytes.data(), tag.data(), tag.size());
  std::memcpy(bytes.data() + tag.size(), token.data(), token.size());
  return bytes;
}

// A plain socket the test drives by hand; receives give up after two seconds.
struct Stranger {
  explicit Stranger(asio::io_context& io) : socket(loopback_socket(io)) {
    timeval limit{2, 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void send(const Bytes& bytes, const udp::endpoint& to) { socket.send_to(asio::buffer(bytes), to); }
  // The next datagram, or nothing after two seconds.
  std::optional<std::pair<Bytes, udp::endpoint>> receive() {
    Bytes buffer(64);
    udp::endpoint from;
    std::error_code error;
    const size_t size = socket.receive_from(asio::buffer(buffer), from, 0, error);
    if (error) return std::nullopt;
    buffer.resize(size);
    return std::make_pair(buffer, from);
  }
  udp::endpoint address() const { return socket.local_endpoint(); }

  udp::socket socket;
};

TEST(PunchPacket, WireForm) {
  const PunchToken token = kToken;
  const auto probe = encode_punch_packet({PunchTag::Probe, token});
  EXPECT_EQ(Bytes(probe.begin(), probe.end()), datagram("VNP1", token));
  const auto punch = encode_punch_packet({PunchTag::Punch, token});
  EXPECT_EQ(Bytes(punch.begin(), punch.end()), datagram("VNP2", token));
  const auto confirm = encode_punch_packet({PunchTag::Confirm, token});
  EXPECT_EQ(Bytes(confirm.begin(), confirm.end()), datagram("VNP3", token));
}

TEST(PunchPacket, OnlyTwentyBytesWithAKnownTagArePunchPackets) {
  struct Case {
    Bytes bytes;
    std::optional<PunchPacket> expected;
  };
  Bytes longer = datagram("VNP2", kToken);
  longer.push_back(0);
  Bytes shorter = datagram("VNP2", kToken);
  shorter.pop_back();
  const std::vector<Case> cases = {
      {datagram("VNP1", kToken), PunchPacket{PunchTag::Probe, kToken}},
      {datagram("VNP2", kToken), PunchPacket{PunchTag::Punch, kToken}},
      {datagram("VNP3", kOtherToken), PunchPacket{PunchTag::Confirm, kOtherToken}},
      {shorter, std::nullopt},
      {longer, std::nullopt},
      {Bytes(36, 'V'), std::nullopt},
      {datagram("VNP4", kToken), std::nullopt},
      {datagram("vnp2", kToken), std::nullopt},
      {Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_punch_packet(c.bytes), c.expected) << c.bytes.size();
}

TEST(ProbeServer, ProbesCarryTheTokenAndKeepComing) {
  Runtime runtime;
  Stranger server(runtime.io);
  udp::socket socket = loopback_socket(runtime.io);
  const udp::endpoint source = local_of(socket);
  // The coroutine takes what it uses as parameters: a capturing lambda dies before its frame.
  auto probing = runtime.spawn([](udp::socket& socket, udp::endpoint target) -> asio::awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer stop(co_await asio::this_coro::executor, std::chrono::milliseconds(700));
    co_await (vantoria_core::p2p::probe_server(socket, target, kToken) || stop.async_wait(asio::use_awaitable));
  }(socket, server.address()));
  for (int i = 0; i < 3; ++i) {
    auto probe = server.receive();
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->first, datagram("VNP1", kToken));
    EXPECT_EQ(probe->second, source);
  }
  probing.get();
}

TEST(ProbeServer, FailedSendEndsTheLoop) {
  Runtime runtime;
  udp::socket socket = loopback_socket(runtime.io);  // IPv4: an IPv6 target cannot be reached
  const CoreError error = runtime.block_on(
      vantoria_core::p2p::probe_server(socket, udp::endpoint(asio::ip::make_address("::1"), 9), kToken));
  EXPECT_EQ(error.kind, CoreError::Kind::P2p);
  EXPECT_EQ(error.text.rfind("sonda UDP: ", 0), 0u) << error.text;
}

asio::awaitable<std::optional<udp::endpoint>> punch(udp::socket& socket, std::vector<udp::endpoint> peers,
                                                    bool initiator, std::optional<Clock::duration> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  co_return co_await vantoria_core::p2p::punch_hole(socket, peers, kToken, initiator, deadline);
}

// A puncher without deadline, dropped after `stop_after`; true when only that ended it.
asio::awaitable<bool> punch_until_stopped(udp::socket& socket, std::vector<udp::endpoint> peers, bool initiator,
                                          Clock::duration stop_after) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer stop(co_await asio::this_coro::executor, stop_after);
  auto outcome = co_await (punch(socket, std::move(peers), initiator, std::nullopt) || stop.async_wait(asio::use_awaitable));
  co_return outcome.index() == 1;
}

TEST(PunchHole, BothSidesPunchingConfirmThePath) {
  Runtime runtime;
  udp::socket technician = loopback_socket(runtime.io);
  udp::socket client = loopback_socket(runtime.io);
  const udp::endpoint client_addr = local_of(client);
  // The client answers until it is dropped; an IPv6 candidate on the IPv4 socket fails and is
  // skipped, and so is a port where nobody listens.
  Stranger nobody(runtime.io);
  const udp::endpoint unreachable = nobody.address();
  nobody.socket.close();
  auto answering = runtime.spawn(punch_until_stopped(client, {local_of(technician)}, false, std::chrono::milliseconds(1500)));
  const std::vector<udp::endpoint> candidates = {udp::endpoint(asio::ip::make_address("::1"), 9), unreachable,
                                                 client_addr};
  std::optional<udp::endpoint> confirmed =
      runtime.block_on(punch(technician, candidates, true, std::chrono::milliseconds(2500)));
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(*confirmed, client_addr);
  EXPECT_TRUE(answering.get());
}

TEST(PunchHole, UnansweredInitiatorGivesUpAtTheDeadline) {
  Runtime runtime;
  udp::socket technician = loopback_socket(runtime.io);
  Stranger silent(runtime.io);
  auto punching = runtime.spawn(punch(technician, {silent.address()}, true, std::chrono::milliseconds(600)));
  // The first punch leaves at once, the next ones 100 ms apart.
  for (int i = 0; i < 3; ++i) {
    auto punch_packet = silent.receive();
    ASSERT_TRUE(punch_packet);
    EXPECT_EQ(punch_packet->first, datagram("VNP2", kToken));
  }
  EXPECT_FALSE(punching.get());
}

TEST(PunchHole, AnswersAnyPunchAndConfirmsFromOutsideTheCandidates) {
  Runtime runtime;
  udp::socket technician = loopback_socket(runtime.io);
  const udp::endpoint technician_addr = local_of(technician);
  Stranger candidate(runtime.io);  // punched, never answers
  Stranger stranger(runtime.io);   // not a candidate
  auto punching = runtime.spawn(punch(technician, {candidate.address()}, true, std::chrono::seconds(5)));

  // Stray datagrams get no answer: the first thing the stranger hears answers its valid punch.
  Bytes short_one = datagram("VNP2", kToken);
  short_one.pop_back();
  for (const Bytes& stray : {short_one, Bytes(21, 'V'), Bytes(36, 0), datagram("VNP2", kOtherToken),
                             datagram("VNP1", kToken), datagram("VNP9", kToken)}) {
    stranger.send(stray, technician_addr);
  }
  stranger.send(datagram("VNP2", kToken), technician_addr);
  auto answer = stranger.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->first, datagram("VNP3", kToken));
  EXPECT_EQ(answer->second, technician_addr);

  stranger.send(datagram("VNP3", kOtherToken), technician_addr);  // wrong token: ignored
  stranger.send(datagram("VNP3", kToken), technician_addr);
  std::optional<udp::endpoint> confirmed = punching.get();
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(*confirmed, stranger.address());
}

TEST(PunchHole, ResponderIgnoresConfirmationsAndKeepsPunching) {
  Runtime runtime;
  udp::socket client = loopback_socket(runtime.io);
  const udp::endpoint client_addr = local_of(client);
  Stranger technician(runtime.io);
  auto punching = runtime.spawn(punch_until_stopped(client, {technician.address()}, false, std::chrono::milliseconds(800)));
  ASSERT_TRUE(technician.receive());
  technician.send(datagram("VNP3", kToken), client_addr);
  // Still punching after the confirmation.
  for (int i = 0; i < 3; ++i) {
    auto more = technician.receive();
    ASSERT_TRUE(more);
    EXPECT_EQ(more->first, datagram("VNP2", kToken));
  }
  EXPECT_TRUE(punching.get()) << "only the stop may end it";
}

// A datagram that is no punch packet (the peer's first QUIC packet overtaking its choice) is
// kept whole for the endpoint, up to a limit; punch packets are not.
TEST(PunchHole, KeepsWhatIsNoPunchPacketForTheEndpoint) {
  Runtime runtime;
  udp::socket client = loopback_socket(runtime.io);
  const udp::endpoint client_addr = local_of(client);
  Stranger technician(runtime.io);
  const std::vector<udp::endpoint> peers = {technician.address()};
  std::vector<vantoria_core::p2p::EarlyDatagram> early;
  // A named lambda: the coroutine refers to its captures while it runs.
  auto punch_then_stop = [&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer stop(co_await asio::this_coro::executor, std::chrono::milliseconds(800));
    auto outcome = co_await (vantoria_core::p2p::punch_hole(client, peers, kToken, false, std::nullopt, &early) ||
                             stop.async_wait(asio::use_awaitable));
    co_return outcome.index() == 1;
  };
  auto punching = runtime.spawn(punch_then_stop());
  const Bytes initial(1252, 0xC3);
  ASSERT_TRUE(technician.receive());  // the client punches: it is listening
  technician.send(initial, client_addr);
  for (int i = 0; i < 10; ++i) technician.send(Bytes(30, uint8_t(i)), client_addr);
  ASSERT_TRUE(punching.get());
  ASSERT_EQ(early.size(), vantoria_core::p2p::kEarlyDatagramLimit);
  EXPECT_EQ(early[0].data, initial);
  EXPECT_EQ(early[0].from, technician.address());
  EXPECT_EQ(early[1].data, Bytes(30, 0));
}

}  // namespace
