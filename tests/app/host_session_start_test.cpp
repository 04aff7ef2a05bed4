#include "app/host/session_start.h"

#include "app/host/host_messages.h"
#include "app/host_testing.h"
#include "core/crypto/crypto.h"
#include "core/session/handshake.h"

// The part of the session start after the direct-link decision, over the in-memory carrier.
// Coroutines keep co_await out of conditions and build values in plain functions (GCC 12).
namespace {

using namespace host_test;
using vantoria_app::config::HostStatus;
using vantoria_app::host::host_session_over_relay;
using vantoria_app::host::HostShared;
using vantoria_core::Bytes;
namespace sync = vantoria_core::sync;

struct StartFixture {
  HostConfig config = test_host_config();
  HostShared shared{config};
  sync::WatchChannel<HostStatus> status = sync::make_watch(HostStatus{HostStatus::Connecting{}});
  vantoria_core::crypto::SecretKey key;
  session::MemoryTransportPair carriers = session::make_memory_transport_pair();
  std::optional<Status> result;
};

asio::awaitable<Status> start(StartFixture& f) {
  return host_session_over_relay(*f.carriers.first, f.config, f.shared, f.status.tx, f.key.view(), 0);
}

// The technician sends `frame` where the choice is expected, then leaves.
asio::awaitable<bool> choice_then_leave(StartFixture& f, Bytes frame) {
  co_await f.carriers.second->send_frame(frame);
  session::close_memory_transport(*f.carriers.second);
  auto starting = start(f);
  Status result = co_await std::move(starting);
  f.result = result;
  co_return true;
}

TEST(HostSessionStart, OnlyARelayChoiceLeadsToTheHandshake) {
  struct Case {
    Bytes frame;
    CoreError expected;
    bool refusal_logged;
  };
  const std::vector<Case> cases = {
      {{}, CoreError::malformed(), false},
      {{0x00}, CoreError::malformed(), false},
      {{0x00, 0x02}, CoreError::malformed(), false},
      {{0x01, 0x01}, CoreError::malformed(), false},
      {{0x00, 0x01, 0x00}, CoreError::malformed(), false},
      {{0x00, 0x01}, CoreError::unexpected(), true},
      {{0x80, 0x00, 0x01}, CoreError::unexpected(), true},  // a two-byte tag 0: a direct choice
      {{0x00, 0x00}, CoreError::closed(), false},           // relay chosen; the technician left
      // A handshake Hello where the choice belongs.
      {session::encode_handshake_message(session::HandshakeMessage{session::HandshakeHello{}}),
       CoreError::malformed(), false},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    StartFixture f;
    ASSERT_TRUE(run(choice_then_leave(f, c.frame)));
    ASSERT_TRUE(f.result);
    ASSERT_FALSE(f.result->ok());
    EXPECT_EQ(f.result->error(), c.expected) << ::testing::PrintToString(c.frame);
    EXPECT_EQ(logs.count("suporte pediu conexão direta sem preparação; recusando"), c.refusal_logged ? 1u : 0u);
    EXPECT_FALSE(f.shared.in_session.load());
  }
}

session::HandshakePassword key_password(const vantoria_core::crypto::SecretKey& key) {
  return session::HandshakePassword{session::HandshakePassword::Key{key.view()}};
}

struct Outcome {
  std::optional<Status> host;
  bool technician_authenticated = false;
  bool technician_rejected = false;
};

asio::awaitable<void> technician(StartFixture& f, const vantoria_core::crypto::SecretKey& key, Outcome& out) {
  const Bytes relay_choice = vantoria_core::wire::encode_transport_choice(false);
  co_await f.carriers.second->send_frame(relay_choice);
  std::unique_ptr<session::FrameTransport> carrier = std::move(f.carriers.second);
  auto handshake = session::session_handshake(std::move(carrier), session::HandshakeRole::Technician,
                                              key_password(key), f.config.identity->device_id());
  Result<session::SecureChannel> channel = co_await std::move(handshake);
  out.technician_authenticated = channel.ok();
  out.technician_rejected = !channel.ok() && channel.error().is(CoreError::Kind::BadPassword);
  if (!channel.ok()) co_return;
  TechnicianView view;
  co_await read_until(*channel, view, 0);
  const wire::Message bye = vantoria_app::host::bye_message();
  co_await session::session_send(*channel, bye);
}

asio::awaitable<void> host_side(StartFixture& f, Outcome& out) {
  auto starting = start(f);
  Status result = co_await std::move(starting);
  out.host = result;
}

asio::awaitable<bool> both(StartFixture& f, const vantoria_core::crypto::SecretKey& key, Outcome& out) {
  using namespace asio::experimental::awaitable_operators;
  auto host = host_side(f, out);
  auto peer = technician(f, key, out);
  co_await (std::move(host) && std::move(peer));
  co_return true;
}

TEST(HostSessionStart, TheHandshakeDecidesBetweenASessionAndAWrongPassword) {
  for (bool right : {true, false}) {
    LogCapture logs;
    StartFixture f;
    std::array<uint8_t, 32> bytes{};
    vantoria_core::crypto::random_bytes(bytes);
    f.key = vantoria_core::crypto::SecretKey(std::span<const uint8_t, 32>(bytes));
    bytes[0] ^= right ? 0 : 1;
    const vantoria_core::crypto::SecretKey typed{std::span<const uint8_t, 32>(bytes)};
    Outcome out;
    ASSERT_TRUE(run(both(f, typed, out)));
    ASSERT_TRUE(out.host);
    if (right) {
      EXPECT_TRUE(out.host->ok());
      EXPECT_TRUE(out.technician_authenticated);
      EXPECT_EQ(logs.count("sessão autenticada (via relay); canal cifrado ativo"), 1u);
      EXPECT_EQ(logs.count("sessão encerrada"), 1u);
    } else {
      ASSERT_FALSE(out.host->ok());
      EXPECT_EQ(out.host->error(), CoreError::bad_password());
      EXPECT_TRUE(out.technician_rejected);  // the technician got Reject
      EXPECT_EQ(logs.count("sessão autenticada (via relay); canal cifrado ativo"), 0u);
    }
  }
}

}  // namespace
