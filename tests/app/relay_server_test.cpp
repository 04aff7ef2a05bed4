// The reference relay as a real process, driven by real relay clients.

#include <cstring>

#include "app/relay_testing.h"
#include "vantoria/dev_relay_key.h"

namespace vantoria_app::relay::testing {
namespace {

using asio::ip::udp;
using vantoria_test::RelayProcess;
using namespace std::chrono_literals;


TEST(RelayServerTest, StartsWithTheBuildsDevelopmentKey) {
  if (std::string(VANTORIA_DEV_RELAY_KEY_FILE).empty()) GTEST_SKIP() << "built with a fixed relay key";
  auto relay = RelayProcess::start();
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->public_key_hex(), VANTORIA_DEFAULT_SERVER_KEY);
  EXPECT_TRUE(relay->stop());
}

TEST(RelayServerTest, ProvesItsIdentityOverBothFamilies) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    auto relay = RelayProcess::start(host);
    ASSERT_TRUE(relay);
    auto outcome = run([&]() -> asio::awaitable<Status> {
      Result<RelayConnection> pinned = co_await relay_connect(relay->address(), relay->public_key());
      if (!pinned.ok()) co_return pinned.error();
      ServerKey other = relay->public_key();
      other[0] ^= 1;
      Result<RelayConnection> wrong = co_await relay_connect(relay->address(), other);
      EXPECT_FALSE(wrong.ok());
      if (!wrong.ok()) {
        EXPECT_EQ(wrong.error(), CoreError::server_key_mismatch());
      }
      co_return Status{};
    }());
    ASSERT_TRUE(outcome && outcome->ok());
  }
}

TEST(RelayServerTest, BadSignatureSwitch) {
  auto relay = RelayProcess::start("127.0.0.1", {"--bad-signature"});
  ASSERT_TRUE(relay);
  auto result = run([&]() -> asio::awaitable<std::optional<Result<RelayConnection>>> {
    co_return co_await relay_connect(relay->address(), relay->public_key());
  }());
  ASSERT_TRUE(result && !(*result)->ok());
  EXPECT_EQ((*result)->error(), CoreError::crypto());
}

// Every refusal code, each reached the way a client meets it.
TEST(RelayServerTest, RefusalCodes) {
  auto relay = RelayProcess::start();
  ASSERT_TRUE(relay);
  auto done = run([&]() -> asio::awaitable<bool> {
    Device device;
    std::optional<Pair> pair = co_await pair_up(*relay, device);
    std::optional<RelayConnection> other = co_await connect(*relay);
    if (!pair || !other) co_return false;

    Device offline;
    EXPECT_TRUE(is(co_await ask(*other, connect_request(offline.id)), refusal(RelayErrorCode::TargetOffline)));
    EXPECT_TRUE(is(co_await ask(*other, connect_request(device.id)), refusal(RelayErrorCode::TargetBusy)));
    // A device in a session keeps its ID against a second registration.
    EXPECT_TRUE(is(co_await ask(*other, make_register_request(device.identity, other->server_nonce)),
                   refusal(RelayErrorCode::AlreadyRegistered)));

    // The proof must be over this connection's nonce, by the key behind the ID.
    EXPECT_TRUE(is(co_await ask(*other, make_register_request(offline.identity, pair->host.server_nonce)),
                   refusal(RelayErrorCode::IdentityMismatch)));
    RelayRequest wrong_id = make_register_request(offline.identity, other->server_nonce);
    std::get<RelayRequest::Register>(wrong_id.value).id = device.id;
    EXPECT_TRUE(is(co_await ask(*other, wrong_id), refusal(RelayErrorCode::IdentityMismatch)));

    // An idle device's ID passes to a new registration; the old connection is told.
    Device idle;
    std::optional<RelayConnection> first = co_await register_device(*relay, idle);
    std::optional<RelayConnection> second = co_await register_device(*relay, idle);
    if (!first || !second) co_return false;
    EXPECT_TRUE(is(co_await first->recv_message(), refusal(RelayErrorCode::Replaced)));

    // Too many attempts on one connection.
    std::optional<RelayConnection> eager = co_await connect(*relay);
    if (!eager) co_return false;
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(is(co_await ask(*eager, connect_request(offline.id)), refusal(RelayErrorCode::TargetOffline)));
    }
    EXPECT_TRUE(is(co_await ask(*eager, connect_request(offline.id)), refusal(RelayErrorCode::RateLimited)));

    // A request the connection's state does not allow: a registered device asks to connect.
    EXPECT_TRUE(is(co_await ask(pair->host, connect_request(idle.id)), refusal(RelayErrorCode::Protocol)));
    co_return true;
  }());
  ASSERT_TRUE(done && *done);
}

TEST(RelayServerTest, GarbageAndRequestsBeforeHelloEndTheConnection) {
  auto relay = RelayProcess::start();
  ASSERT_TRUE(relay);
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"not a request", {0, 0, 0, 2, 0xFF, 0xFF}},
      {"connect before hello", *wire::encode_frame(wire::encode_relay_request({RelayRequest::Connect{{123456789}}}))},
      {"oversize frame", {0x7F, 0xFF, 0xFF, 0xFF, 1, 2, 3}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    auto outcome = run([&, &bytes = bytes]() -> asio::awaitable<std::pair<Result<Bytes>, Result<Bytes>>> {
      asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
      co_await socket.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), relay->port()),
                                    asio::use_awaitable);
      co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
      Result<Bytes> answer = co_await wire::read_frame(socket);
      Result<Bytes> after = co_await wire::read_frame(socket);
      co_return std::pair{answer, after};
    }());
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->first.ok());
    EXPECT_EQ(wire::decode_relay_message(*outcome->first).value(), refusal(RelayErrorCode::Protocol));
    EXPECT_EQ(outcome->second.error(), CoreError::closed());
  }
}

TEST(RelayServerTest, RefuseSwitchAnswersRegisterAndConnect) {
  auto relay = RelayProcess::start("127.0.0.1", {"--refuse", "Replaced"});
  ASSERT_TRUE(relay);
  auto done = run([&]() -> asio::awaitable<bool> {
    std::optional<RelayConnection> connection = co_await connect(*relay);
    if (!connection) co_return false;
    Device device;
    EXPECT_TRUE(is(co_await ask(*connection, make_register_request(device.identity, connection->server_nonce)),
                   refusal(RelayErrorCode::Replaced)));
    EXPECT_TRUE(is(co_await ask(*connection, connect_request(device.id)), refusal(RelayErrorCode::Replaced)));
    co_return true;
  }());
  ASSERT_TRUE(done && *done);
}

TEST(RelayServerTest, TicketsAreIssuedPerSide) {
  for (bool tickets : {true, false}) {
    SCOPED_TRACE(tickets);
    auto relay = tickets ? RelayProcess::start() : RelayProcess::start("127.0.0.1", {"--no-ticket"});
    ASSERT_TRUE(relay);
    auto pair = run(pair_up(*relay, Device{}));
    ASSERT_TRUE(pair && *pair);
    const auto& host = (*pair)->host_pairing.p2p;
    const auto& technician = (*pair)->technician_pairing.p2p;
    if (!tickets) {
      EXPECT_FALSE(host.has_value() || technician.has_value());
      continue;
    }
    ASSERT_TRUE(host && technician);
    EXPECT_NE(host->token, technician->token);
    EXPECT_EQ(host->nonce, technician->nonce);
    EXPECT_EQ(host->udp_port, relay->port());
    EXPECT_EQ(technician->udp_port, relay->port());
  }
}

// The side that probes is seen at its probe's address; a side that declines gets an empty answer.
TEST(RelayServerTest, CandidatesCarryTheProbedAddress) {
  for (bool drop_udp : {false, true}) {
    SCOPED_TRACE(drop_udp);
    auto relay = drop_udp ? RelayProcess::start("127.0.0.1", {"--drop-udp"}) : RelayProcess::start();
    ASSERT_TRUE(relay);
    auto done = run([&]() -> asio::awaitable<bool> {
      const Device device;
      std::optional<Pair> pair = co_await pair_up(*relay, device);
      if (!pair) co_return false;
      const wire::P2pTicket ticket = *pair->host_pairing.p2p;

      udp::socket probe_socket(co_await asio::this_coro::executor, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      const udp::endpoint probe_from = probe_socket.local_endpoint();
      const std::vector<wire::SocketAddr> host_candidates = {wire::SocketAddr::v4({10, 1, 2, 3}, 4000)};
      co_await pair->host.send_request(candidates_request(host_candidates));
      std::array<uint8_t, 20> probe{'V', 'N', 'P', '1'};
      std::copy(ticket.token.begin(), ticket.token.end(), probe.begin() + 4);
      co_await probe_socket.async_send_to(asio::buffer(probe),
                                          udp::endpoint(asio::ip::make_address("127.0.0.1"), ticket.udp_port),
                                          asio::use_awaitable);
      co_await pair->technician.send_request(candidates_request({}));

      RelayMessage::PeerCandidates expected{std::nullopt, host_candidates};
      if (!drop_udp) expected.public_addr = wire::SocketAddr::v4({127, 0, 0, 1}, probe_from.port());
      const RelayMessage expected_by_technician{expected};
      const RelayMessage no_candidates{RelayMessage::PeerCandidates{}};
      EXPECT_TRUE(is(co_await pair->technician.recv_message(), expected_by_technician));
      EXPECT_TRUE(is(co_await pair->host.recv_message(), no_candidates));
      co_return true;
    }());
    ASSERT_TRUE(done && *done);
  }
}

// Frames of a connection that has no peer are dropped without a word.
TEST(RelayServerTest, UnpairedRelayFramesAreDropped) {
  auto relay = RelayProcess::start();
  ASSERT_TRUE(relay);
  auto done = run([&]() -> asio::awaitable<bool> {
    std::optional<RelayConnection> connection = co_await connect(*relay);
    if (!connection) co_return false;
    const Bytes frame = {1, 2, 3};
    EXPECT_TRUE((co_await connection->send_frame(frame)).ok());
    // The next answer is the one to the next request: nothing came back for the frame.
    const Device nobody;
    EXPECT_TRUE(is(co_await ask(*connection, connect_request(nobody.id)), refusal(RelayErrorCode::TargetOffline)));
    co_return true;
  }());
  ASSERT_TRUE(done && *done);
}

// After Unpair the technician hears PeerGone and the device, still registered, can be reached again.
TEST(RelayServerTest, UnpairKeepsTheDeviceRegistered) {
  auto relay = RelayProcess::start();
  ASSERT_TRUE(relay);
  auto done = run([&]() -> asio::awaitable<bool> {
    Device device;
    std::optional<Pair> pair = co_await pair_up(*relay, device);
    if (!pair) co_return false;
    co_await pair->host.send_request(unpair_request());
    Result<Bytes> gone = co_await pair->technician.recv_frame();
    EXPECT_EQ(gone.error(), CoreError::closed());

    std::optional<RelayConnection> next = co_await connect(*relay);
    if (!next) co_return false;
    EXPECT_TRUE(is_a<RelayMessage::PeerConnected>(co_await ask(*next, connect_request(device.id))));
    EXPECT_TRUE(is_a<RelayMessage::PeerConnected>(co_await pair->host.recv_message()));

    // A side that disconnects ends the pairing the same way.
    next->socket().close();
    EXPECT_EQ((co_await pair->host.recv_frame()).error(), CoreError::closed());
    co_return true;
  }());
  ASSERT_TRUE(done && *done);
}

// A device is offered a new pairing only after it has let go of the last one: the technician
// that leaves frees itself at once, the device stays busy until its own Unpair.
TEST(RelayServerTest, TheDeviceStaysBusyUntilItUnpairs) {
  auto relay = RelayProcess::start();
  ASSERT_TRUE(relay);
  auto done = run([&]() -> asio::awaitable<bool> {
    Device device;
    std::optional<Pair> pair = co_await pair_up(*relay, device);
    if (!pair) co_return false;
    pair->technician.socket().close();
    Result<Bytes> gone = co_await pair->host.recv_frame();
    EXPECT_EQ(gone.error(), CoreError::closed());

    std::optional<RelayConnection> early = co_await connect(*relay);
    if (!early) co_return false;
    Result<RelayMessage> busy = co_await ask(*early, connect_request(device.id));
    EXPECT_TRUE(is(busy, refusal(RelayErrorCode::TargetBusy)));

    co_await pair->host.send_request(unpair_request());
    std::optional<RelayConnection> next = co_await connect(*relay);
    if (!next) co_return false;
    Result<RelayMessage> paired = co_await ask(*next, connect_request(device.id));
    EXPECT_TRUE(is_a<RelayMessage::PeerConnected>(paired));
    Result<RelayMessage> told = co_await pair->host.recv_message();
    EXPECT_TRUE(is_a<RelayMessage::PeerConnected>(told));
    co_return true;
  }());
  ASSERT_TRUE(done && *done);
}

}  // namespace
}  // namespace vantoria_app::relay::testing
