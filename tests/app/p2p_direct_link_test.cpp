// Direct-link preparation and the whole direct road between two relay clients, through a real
// vantoria-relay process on loopback.

#include <netinet/in.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "app/p2p/direct_link.h"
#include "app/relay_testing.h"
#include "core/wire/message.h"

namespace vantoria_app::p2p {
namespace {

using namespace asio::experimental::awaitable_operators;
using relay::RelayConnection;
using relay::testing::Device;
using relay::testing::Pair;
using relay::testing::run;
using vantoria_core::Bytes;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;
using vantoria_test::RelayProcess;
namespace wire = vantoria_core::wire;

udp::endpoint at(const char* address, uint16_t port) { return udp::endpoint(asio::ip::make_address(address), port); }
wire::SocketAddr wire_at(const char* address, uint16_t port) { return to_socket_addr(at(address, port)); }

TEST(CandidateList, LocalAddressesThenTheNewPublicOne) {
  struct Case {
    const char* name;
    std::optional<wire::SocketAddr> public_addr;
    std::vector<wire::SocketAddr> local;
    std::vector<udp::endpoint> expected;
  };
  const std::vector<Case> cases = {
      {"public equals a local one", wire_at("10.0.0.2", 5000), {wire_at("192.168.1.2", 5000), wire_at("10.0.0.2", 5000)},
       {at("192.168.1.2", 5000), at("10.0.0.2", 5000)}},
      {"same address, other port", wire_at("10.0.0.2", 6000), {wire_at("10.0.0.2", 5000)},
       {at("10.0.0.2", 5000), at("10.0.0.2", 6000)}},
      {"only public", wire_at("203.0.113.7", 40000), {}, {at("203.0.113.7", 40000)}},
      {"duplicates stay", std::nullopt, {wire_at("10.0.0.2", 5000), wire_at("10.0.0.2", 5000)},
       {at("10.0.0.2", 5000), at("10.0.0.2", 5000)}},
      {"declined", std::nullopt, {}, {}},
      {"v4 never equals v6", wire_at("::ffff:10.0.0.2", 5000), {wire_at("10.0.0.2", 5000)},
       {at("10.0.0.2", 5000), at("::ffff:10.0.0.2", 5000)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(peer_candidate_list({c.public_addr, c.local}), c.expected) << c.name;
  }
}

TEST(CandidateList, IPv6EqualityTakesScopeAndFlowIntoAccount) {
  udp::endpoint scoped = at("fe80::1", 5000);
  reinterpret_cast<sockaddr_in6*>(scoped.data())->sin6_scope_id = 2;
  udp::endpoint flowing = at("fe80::1", 5000);
  reinterpret_cast<sockaddr_in6*>(flowing.data())->sin6_flowinfo = 7;
  const std::vector<udp::endpoint> list = {at("fe80::1", 5000)};
  EXPECT_TRUE(candidate_list_contains(list, at("fe80::1", 5000)));
  EXPECT_FALSE(candidate_list_contains(list, scoped));
  EXPECT_FALSE(candidate_list_contains(list, flowing));
  EXPECT_FALSE(candidate_list_contains(list, at("fe80::1", 5001)));
}

TEST(LocalAddress, SourceAddressTowardsTheServerWithTheGivenPort) {
  EXPECT_EQ(local_address_towards(4242, at("127.0.0.1", 7000)), std::vector<udp::endpoint>{at("127.0.0.1", 4242)});
  EXPECT_EQ(local_address_towards(4242, at("::1", 7000)), std::vector<udp::endpoint>{at("::1", 4242)});
  // No route: nothing, and nothing fails.
  EXPECT_TRUE(local_address_towards(4242, at("0.0.0.0", 0)).empty() ||
              local_address_towards(4242, at("0.0.0.0", 0)).size() == 1);
}

wire::RelayRequest relay_request(Bytes data) { return {wire::RelayRequest::Relay{std::move(data)}}; }

// Frames made outside the coroutines: GCC 12 cannot compile a braced list inside a co_await.
const Bytes kFirstFrame = {1, 2, 3};
const Bytes kAnswerFrame = {4};
const Bytes kRelayChoice = {0, 0};

class DirectLinkTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    relay_process = RelayProcess::start(GetParam());
    ASSERT_TRUE(relay_process);
  }

  std::unique_ptr<RelayProcess> relay_process;
  Device device;
};

// Both sides prepare, the technician punches and chooses the direct link, the host answers the
// punches until the choice, then the QUIC link carries frames both ways.
TEST_P(DirectLinkTest, WholeDirectRoad) {
  auto road = run([&]() -> asio::awaitable<bool> {
    std::optional<Pair> paired = co_await relay::testing::pair_up(*relay_process, device);
    EXPECT_TRUE(paired && paired->host_pairing.p2p && paired->technician_pairing.p2p);
    if (!paired) co_return false;
    Pair& p = *paired;
    auto [host_prep, technician_prep] =
        co_await (prepare_direct_link(p.host.server_addr, p.host, *p.host_pairing.p2p) &&
                  prepare_direct_link(p.technician.server_addr, p.technician, *p.technician_pairing.p2p));
    auto* host_ready = host_prep.get_if<DirectPrep::Ready>();
    auto* technician_ready = technician_prep.get_if<DirectPrep::Ready>();
    EXPECT_TRUE(host_ready && technician_ready);
    if (!host_ready || !technician_ready) co_return false;
    EXPECT_EQ(technician_ready->link.peers.size(), 1u);  // its local address, also seen as public
    EXPECT_EQ(technician_ready->link.nonce, p.technician_pairing.p2p->nonce);

    // The technician side: punch, announce, connect. The host side: punch until the choice,
    // then accept.
    auto technician_side = [&]() -> asio::awaitable<Result<vantoria_core::p2p::QuicLink>> {
      std::optional<DirectPath> path =
          co_await punch_direct_link(std::move(technician_ready->link), Clock::now() + kTechnicianPunchWait);
      if (!path) co_return CoreError::p2p("no confirmation");
      Status sent = co_await relay::relay_send_frame(p.technician, wire::encode_transport_choice(true));
      if (!sent.ok()) co_return sent.error();
      Result<vantoria_core::p2p::QuicLink> link = co_await connect_direct_link(std::move(*path));
      // The accepting side sees the stream with the first data, as with a handshake's Hello.
      if (link.ok()) {
        EXPECT_TRUE((co_await link->send_frame(kFirstFrame)).ok());
      }
      co_return link;
    };
    auto host_side = [&, &host_prep = host_prep]() -> asio::awaitable<Result<vantoria_core::p2p::QuicLink>> {
      Result<Bytes> choice = co_await await_transport_choice(host_prep, p.host);
      if (!choice.ok()) co_return choice.error();
      Result<bool> direct = wire::decode_transport_choice(*choice);
      if (!direct.ok() || !*direct) co_return CoreError::unexpected();
      co_return co_await accept_direct_link(std::move(host_ready->link));
    };
    auto [technician_link, host_link] = co_await (technician_side() && host_side());
    EXPECT_TRUE(technician_link.ok()) << (technician_link.ok() ? "" : technician_link.error().text);
    if (!technician_link.ok()) co_return false;
    EXPECT_TRUE(host_link.ok()) << (host_link.ok() ? "" : host_link.error().text);
    if (!host_link.ok()) co_return false;
    Result<Bytes> first = co_await host_link->recv_frame();
    EXPECT_TRUE(first.ok() && *first == kFirstFrame);
    EXPECT_TRUE((co_await host_link->send_frame(kAnswerFrame)).ok());
    Result<Bytes> answer = co_await technician_link->recv_frame();
    co_return answer.ok() && *answer == kAnswerFrame;
  }(), 4);
  EXPECT_TRUE(road.value_or(false));
}

TEST_P(DirectLinkTest, PeerGoneWhileWaitingEndsTheStartWithClosed) {
  auto prep = run([&]() -> asio::awaitable<DirectPrep> {
    std::optional<Pair> paired = co_await relay::testing::pair_up(*relay_process, device);
    if (!paired) co_return DirectPrep{};
    paired->host.socket().close();  // the client side leaves; the server says PeerGone
    co_return co_await prepare_direct_link(paired->technician.server_addr, paired->technician,
                                           *paired->technician_pairing.p2p);
  }());
  ASSERT_TRUE(prep);
  auto* ended = prep->get_if<DirectPrep::Ended>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error.kind, CoreError::Kind::Closed);
}

TEST_P(DirectLinkTest, RefusalWhileWaitingEndsTheStartWithItsText) {
  auto prep = run([&]() -> asio::awaitable<DirectPrep> {
    std::optional<Pair> paired = co_await relay::testing::pair_up(*relay_process, device);
    if (!paired) co_return DirectPrep{};
    // A second Connect of a paired connection is refused, and the refusal comes during the wait.
    const wire::RelayRequest again = relay::testing::connect_request(device.id);
    co_await paired->technician.send_request(again);
    co_return co_await prepare_direct_link(paired->technician.server_addr, paired->technician,
                                           *paired->technician_pairing.p2p);
  }());
  ASSERT_TRUE(prep);
  auto* ended = prep->get_if<DirectPrep::Ended>();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->error.kind, CoreError::Kind::Server);
  EXPECT_EQ(ended->error.text, wire::relay_error_text(wire::RelayErrorCode::Protocol));
}

TEST_P(DirectLinkTest, PeerFrameBeforeCandidatesIsHandedBackWhole) {
  auto prep = run([&]() -> asio::awaitable<DirectPrep> {
    std::optional<Pair> paired = co_await relay::testing::pair_up(*relay_process, device);
    if (!paired) co_return DirectPrep{};
    const wire::RelayRequest early = relay_request(kRelayChoice);
    co_await paired->technician.send_request(early);
    co_return co_await prepare_direct_link(paired->host.server_addr, paired->host, *paired->host_pairing.p2p);
  }());
  ASSERT_TRUE(prep);
  auto* early = prep->get_if<DirectPrep::PeerChoseRelay>();
  ASSERT_TRUE(early);
  EXPECT_EQ(early->frame, kRelayChoice);
}

TEST_P(DirectLinkTest, DeclinedPeerMakesTheLinkUnavailable) {
  auto prep = run([&]() -> asio::awaitable<DirectPrep> {
    std::optional<Pair> paired = co_await relay::testing::pair_up(*relay_process, device);
    if (!paired) co_return DirectPrep{};
    co_await send_candidates(paired->technician);
    co_return co_await prepare_direct_link(paired->host.server_addr, paired->host, *paired->host_pairing.p2p);
  }());
  ASSERT_TRUE(prep);
  EXPECT_TRUE(prep->get_if<DirectPrep::Unavailable>());
}

TEST_P(DirectLinkTest, LateCandidatesStayOnTheRelayConnection) {
  auto late = run([&]() -> asio::awaitable<bool> {
    std::optional<Pair> paired = co_await relay::testing::pair_up(*relay_process, device);
    if (!paired) co_return false;
    DirectPrep prep = co_await prepare_direct_link(paired->host.server_addr, paired->host, *paired->host_pairing.p2p,
                                                   std::chrono::milliseconds(300));
    EXPECT_TRUE(prep.get_if<DirectPrep::Unavailable>());
    // Now the peer answers; its candidates reach the connection after the wait.
    co_await send_candidates(paired->technician);
    Result<wire::RelayMessage> next = co_await paired->host.recv_message();
    co_return next.ok() && next->get_if<wire::RelayMessage::PeerCandidates>() != nullptr;
  }());
  EXPECT_TRUE(late.value_or(false));
}

// With the punches lost on the way (the relay hands out a dead end as every candidate), the
// technician's punching ends at its deadline without a path.
TEST(DirectLinkBlocked, PunchesThatNeverArriveLeaveNoPath) {
  std::unique_ptr<RelayProcess> relay_process = RelayProcess::start("127.0.0.1", {"--drop-punches"});
  ASSERT_TRUE(relay_process);
  Device device;
  auto path = run([&]() -> asio::awaitable<bool> {
    std::optional<Pair> paired = co_await relay::testing::pair_up(*relay_process, device);
    if (!paired) co_return true;
    auto [host_prep, technician_prep] =
        co_await (prepare_direct_link(paired->host.server_addr, paired->host, *paired->host_pairing.p2p) &&
                  prepare_direct_link(paired->technician.server_addr, paired->technician,
                                      *paired->technician_pairing.p2p));
    auto* technician_ready = technician_prep.get_if<DirectPrep::Ready>();
    EXPECT_TRUE(host_prep.get_if<DirectPrep::Ready>() && technician_ready);
    if (!technician_ready) co_return true;
    std::optional<DirectPath> confirmed =
        co_await punch_direct_link(std::move(technician_ready->link), Clock::now() + kTechnicianPunchWait);
    co_return confirmed.has_value();
  }(), 2);
  EXPECT_EQ(path, std::optional<bool>(false));
}

INSTANTIATE_TEST_SUITE_P(Loopback, DirectLinkTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param[0] == ':' ? "IPv6" : "IPv4"); });

}  // namespace
}  // namespace vantoria_app::p2p
