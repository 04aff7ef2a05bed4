// The direct link on loopback: frames, limits, the end of the link, deadlines and TLS.

#include <gtest/gtest.h>

#include "core/crypto/crypto.h"
#include "core/p2p/quic.h"
#include "core/p2p/quic_tls.h"
#include "core/p2p_testing.h"
#include "core/session/channel.h"
#include "core/session/handshake.h"
#include "core/wire/message.h"

namespace {

using namespace p2p_test;
using vantoria_core::p2p::CertificateOptions;
using vantoria_core::p2p::make_self_signed_certificate;
using vantoria_core::p2p::quic_endpoint_config;
using vantoria_core::p2p::QuicEndpoint;
using vantoria_core::p2p::SelfSignedCertificate;
using Kind = CoreError::Kind;

constexpr size_t kLimit = 4 * 1024 * 1024;

QuicEndpoint endpoint_on(udp::socket socket) {
  Result<QuicEndpoint> endpoint = quic_endpoint_config(std::move(socket));
  EXPECT_TRUE(endpoint.ok());
  return std::move(endpoint).value();
}

class QuicLinkTest : public ::testing::Test {
 protected:
  Runtime runtime;
  LinkPair link = make_link_pair(runtime);

  void SetUp() override { ASSERT_TRUE(link.accepting && link.connecting); }

  Status send(QuicLink& from, const Bytes& frame) { return runtime.block_on(from.send_frame(frame)); }
  Result<Bytes> recv(QuicLink& at) { return runtime.block_on(at.recv_frame()); }
};

TEST_F(QuicLinkTest, FramesArriveWholeAndInOrderBothWays) {
  const std::vector<Bytes> frames = {Bytes{}, Bytes{0x42}, pattern(1200), pattern(100'000, 7), pattern(kLimit, 3)};
  for (QuicLink* from : {link.connecting.get(), link.accepting.get()}) {
    QuicLink* to = from == link.connecting.get() ? link.accepting.get() : link.connecting.get();
    // The receive runs while the frames are sent: the largest does not fit the stream window.
    auto received = runtime.spawn([](QuicLink& at, size_t count) -> asio::awaitable<std::vector<Bytes>> {
      std::vector<Bytes> out;
      for (size_t i = 0; i < count; ++i) {
        Result<Bytes> frame = co_await at.recv_frame();
        if (!frame.ok()) break;
        out.push_back(std::move(frame).value());
      }
      co_return out;
    }(*to, frames.size()));
    for (const Bytes& frame : frames) ASSERT_TRUE(send(*from, frame).ok());
    EXPECT_EQ(received.get(), frames);
  }
}

TEST_F(QuicLinkTest, OversizedFrameIsRefusedAndNothingIsWritten) {
  Status refused = send(*link.connecting, pattern(kLimit + 1));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, Kind::FrameTooLarge);
  EXPECT_EQ(refused.error().length, kLimit + 1);
  ASSERT_TRUE(send(*link.connecting, Bytes{1, 2, 3}).ok());
  Result<Bytes> next = recv(*link.accepting);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, (Bytes{1, 2, 3}));
}

TEST_F(QuicLinkTest, SendDoesNotWaitForAPendingReceive) {
  // A receive is pending on the same link while it sends; a receive given up part-way (here,
  // before anything came) loses nothing.
  auto pending = runtime.spawn(link.accepting->recv_frame());
  ASSERT_TRUE(send(*link.accepting, Bytes{9}).ok());
  Result<Bytes> at_peer = recv(*link.connecting);
  ASSERT_TRUE(at_peer.ok());
  EXPECT_EQ(*at_peer, Bytes{9});
  ASSERT_TRUE(send(*link.connecting, pattern(300'000)).ok());
  Result<Bytes> answer = pending.get();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, pattern(300'000));
}

TEST_F(QuicLinkTest, AbandonedReceiveKeepsItsBytesForTheNextOne) {
  using namespace asio::experimental::awaitable_operators;
  const Bytes big = pattern(3'000'000, 5);
  auto sent = runtime.spawn(link.connecting->send_frame(big));
  // Give up the first receive after a moment, most likely in the middle of the frame.
  runtime.block_on([](QuicLink& at) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await (at.recv_frame() || timer.async_wait(asio::use_awaitable));
  }(*link.accepting));
  EXPECT_TRUE(sent.get().ok());
  Result<Bytes> whole = recv(*link.accepting);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(*whole, big);
}

TEST_F(QuicLinkTest, PeerThatLeavesEndsTheLinkWithClosed) {
  ASSERT_TRUE(send(*link.connecting, Bytes{7}).ok());
  link.connecting.reset();
  Result<Bytes> last = recv(*link.accepting);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(*last, Bytes{7});
  Result<Bytes> after = recv(*link.accepting);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().kind, Kind::Closed);
  // The connection is gone too: writing fails with Io once that is known.
  Status sent;
  for (int i = 0; i < 100 && sent.ok(); ++i) {
    sent = send(*link.accepting, Bytes{1});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().kind, Kind::Io);
}

// The far side's runtime stops under its link, as when a window closes and its runtime is shut
// down: the peer must learn at once, not after the 30 s idle timeout. Cases: the link idle, and
// the link in the middle of a frame the peer has not taken (no stream end can be sent then).
class QuicDroppedLinkTest : public ::testing::TestWithParam<size_t> {};

TEST_P(QuicDroppedLinkTest, PeerReadsTheEndAtOnce) {
  Runtime near_side;
  std::optional<Runtime> far_side(std::in_place);
  udp::socket accepting_socket = loopback_socket(near_side.io);
  const udp::endpoint address = local_of(accepting_socket);
  auto accepted = near_side.spawn(accept_on(endpoint_on(std::move(accepting_socket)), std::chrono::seconds(8)));
  Result<QuicLink> connected =
      far_side->block_on(connect_to(endpoint_on(loopback_socket(far_side->io)), address, std::chrono::seconds(5)));
  ASSERT_TRUE(connected.ok()) << connected.error().text;
  auto far_link = std::make_shared<QuicLink>(std::move(connected).value());
  ASSERT_TRUE(far_side->block_on(far_link->send_frame({})).ok());
  Result<QuicLink> accepted_link = accepted.get();
  ASSERT_TRUE(accepted_link.ok()) << accepted_link.error().text;
  QuicLink near_link = std::move(accepted_link).value();
  ASSERT_TRUE(near_side.block_on(near_link.recv_frame()).ok());

  const size_t unsent = GetParam();
  if (unsent > 0) {
    ASSERT_TRUE(far_side->block_on(far_link->send_frame(pattern(unsent))).ok());
  }
  // The link now lives only in a task waiting on the far runtime; stopping that runtime drops it.
  far_side->spawn([](std::shared_ptr<QuicLink> link) -> asio::awaitable<bool> {
    co_return (co_await link->recv_frame()).ok();
  }(std::move(far_link)));
  far_side.reset();

  auto end = near_side.spawn([](QuicLink& link) -> asio::awaitable<Result<Bytes>> {
    for (;;) {
      Result<Bytes> frame = co_await link.recv_frame();
      if (!frame.ok()) co_return frame;
    }
  }(near_link));
  ASSERT_EQ(end.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the peer was not told";
  Result<Bytes> last = end.get();
  ASSERT_FALSE(last.ok());
  EXPECT_EQ(last.error().kind, Kind::Closed) << vantoria_core::core_error_display(last.error());
}

INSTANTIATE_TEST_SUITE_P(IdleOrMidFrame, QuicDroppedLinkTest, ::testing::Values(size_t{0}, size_t{3'000'000}));

// A whole session start over the link: the handshake as on the relay, then sealed messages.
TEST_F(QuicLinkTest, HandshakeAndSealedMessages) {
  namespace session = vantoria_core::session;
  namespace wire = vantoria_core::wire;
  const vantoria_core::id::DeviceId device{123456789};
  const std::string password = "senha secreta";
  const auto key = vantoria_core::crypto::derive_password_key(
      vantoria_core::ByteView(reinterpret_cast<const uint8_t*>(password.data()), password.size()), device);
  auto host = runtime.spawn(session::session_handshake(std::move(link.accepting), session::HandshakeRole::Host,
                                                       {session::HandshakePassword::Key{key.view()}}, device));
  Result<session::SecureChannel> technician =
      runtime.block_on(session::session_handshake(std::move(link.connecting), session::HandshakeRole::Technician,
                                                  {session::HandshakePassword::Typed{password}}, device));
  ASSERT_TRUE(technician.ok()) << vantoria_core::core_error_display(technician.error());
  Result<session::SecureChannel> host_channel = host.get();
  ASSERT_TRUE(host_channel.ok()) << vantoria_core::core_error_display(host_channel.error());

  const wire::Message ping{wire::Ping{7, 1234}};
  ASSERT_TRUE(runtime.block_on(session::session_send(*technician, ping)).ok());
  Result<wire::Message> got = runtime.block_on(session::session_recv(*host_channel));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, ping);
  const wire::Message pong{wire::Pong{7, 1234}};
  ASSERT_TRUE(runtime.block_on(session::session_send(*host_channel, pong)).ok());
  got = runtime.block_on(session::session_recv(*technician));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, pong);
}

TEST(QuicAccept, NoConnectionWithinEightSeconds) {
  Runtime runtime;
  const auto started = std::chrono::steady_clock::now();
  Result<QuicLink> link = runtime.block_on(vantoria_core::p2p::quic_accept(endpoint_on(loopback_socket(runtime.io))));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().kind, Kind::P2p);
  EXPECT_EQ(link.error().text, "tempo esgotado aguardando o suporte");
  EXPECT_GE(waited, std::chrono::seconds(8));
}

TEST(QuicAccept, PeerThatNeverOpensTheStreamTimesOutToo) {
  Runtime runtime;
  udp::socket accepting_socket = loopback_socket(runtime.io);
  const udp::endpoint address = local_of(accepting_socket);
  auto accepted = runtime.spawn(accept_on(endpoint_on(std::move(accepting_socket)), std::chrono::seconds(1)));
  Result<QuicLink> connected =
      runtime.block_on(connect_to(endpoint_on(loopback_socket(runtime.io)), address, std::chrono::seconds(5)));
  ASSERT_TRUE(connected.ok());
  Result<QuicLink> link = accepted.get();
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().text, "tempo esgotado aguardando o suporte");
}

// The support side's first packet reached the socket while the client side was still punching:
// handed to the endpoint, it makes the connection without waiting for the resend (about 1 s).
TEST(QuicAccept, InitialReceivedBeforeTheEndpointIsHandledFirst) {
  Runtime runtime;
  udp::socket accepting_socket = loopback_socket(runtime.io);
  const udp::endpoint address = local_of(accepting_socket);
  // A named lambda: the coroutine refers to its captures while it runs.
  auto connect = [&]() -> asio::awaitable<Result<QuicLink>> {
    Result<QuicLink> link = co_await connect_to(endpoint_on(loopback_socket(runtime.io)), address, std::chrono::seconds(5));
    if (link.ok()) co_await link->send_frame({});  // the stream shows with its first data
    co_return link;
  };
  auto connecting = runtime.spawn(connect());
  timeval limit{2, 0};
  setsockopt(accepting_socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  Bytes initial(65536);
  udp::endpoint from;
  initial.resize(accepting_socket.receive_from(asio::buffer(initial), from));
  ASSERT_GE(initial.size(), 1200u);

  vantoria_core::p2p::QuicEndpoint endpoint = endpoint_on(std::move(accepting_socket));
  std::vector<vantoria_core::p2p::EarlyDatagram> early;
  early.push_back({from, initial});
  endpoint.add_early_datagrams(std::move(early));
  // Well before the support side would send its first packet again.
  Result<QuicLink> accepted = runtime.block_on(accept_on(std::move(endpoint), std::chrono::milliseconds(600)));
  ASSERT_TRUE(accepted.ok()) << accepted.error().text;
  ASSERT_TRUE(connecting.get().ok());
}

TEST(QuicConnect, SilentPeerTimesOut) {
  Runtime runtime;
  udp::socket silent = loopback_socket(runtime.io);
  Result<QuicLink> link = runtime.block_on(
      connect_to(endpoint_on(loopback_socket(runtime.io)), local_of(silent), std::chrono::milliseconds(500)));
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().kind, Kind::P2p);
  EXPECT_EQ(link.error().text, "tempo esgotado ao conectar");
  EXPECT_EQ(vantoria_core::core_error_display(link.error()), "conexão direta: tempo esgotado ao conectar");
}

TEST(QuicTls, EveryEndpointGetsAFreshCertificate) {
  Result<SelfSignedCertificate> first = make_self_signed_certificate();
  Result<SelfSignedCertificate> second = make_self_signed_certificate();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_FALSE(first->certificate_der.empty());
  EXPECT_NE(first->certificate_der, second->certificate_der);
  EXPECT_NE(first->private_key_der, second->private_key_der);
}

// The connecting side takes whatever certificate the accepting side shows, as long as the
// accepting side proves it holds the certificate's key.
struct CertificateCase {
  const char* name;
  CertificateOptions options;
  bool foreign_key;  // the certificate's key is not the one the endpoint signs with
  bool connects;
};

class QuicCertificateTest : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(QuicCertificateTest, ConnectingSideChecksOnlyTheKeyProof) {
  const CertificateCase& c = GetParam();
  Result<SelfSignedCertificate> certificate = make_self_signed_certificate(c.options);
  ASSERT_TRUE(certificate.ok());
  if (c.foreign_key) {
    Result<SelfSignedCertificate> other = make_self_signed_certificate();
    ASSERT_TRUE(other.ok());
    certificate->private_key_der = other->private_key_der;
  }
  Runtime runtime;
  udp::socket accepting_socket = loopback_socket(runtime.io);
  const udp::endpoint address = local_of(accepting_socket);
  Result<QuicEndpoint> accepting = quic_endpoint_config(std::move(accepting_socket), *certificate);
  if (!accepting.ok()) {
    // GnuTLS may already refuse a key that does not match its certificate.
    EXPECT_TRUE(c.foreign_key) << accepting.error().text;
    return;
  }
  auto accepted = runtime.spawn(accept_on(std::move(accepting).value(), std::chrono::seconds(3)));
  Result<QuicLink> connected =
      runtime.block_on(connect_to(endpoint_on(loopback_socket(runtime.io)), address, std::chrono::seconds(3)));
  EXPECT_EQ(connected.ok(), c.connects) << (connected.ok() ? "" : connected.error().text);
  if (!connected.ok()) {
    EXPECT_EQ(connected.error().kind, Kind::P2p);
    return;
  }
  EXPECT_TRUE(runtime.block_on(connected->send_frame({})).ok());
  EXPECT_TRUE(accepted.get().ok());
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, QuicCertificateTest,
    ::testing::Values(CertificateCase{"OwnName", {}, false, true},
                      CertificateCase{"OtherName", {"example.org", std::nullopt}, false, true},
                      CertificateCase{"Expired",
                                      {"vantoria.p2p", std::chrono::system_clock::now() - std::chrono::hours(48)},
                                      false, true},
                      CertificateCase{"KeyNotTheCertificates", {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
