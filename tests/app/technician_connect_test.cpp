// The connect task and the headless run against a real vantoria-relay, with a test host made of
// the relay connection and the protocol core.
#include "app/relay_testing.h"
#include "app/technician_testing.h"

#include <functional>

#include <asio/experimental/awaitable_operators.hpp>

#include "app/technician/headless.h"
#include "core/session/handshake.h"

namespace vantoria_app::technician::testing {
namespace {

using relay::RelayConnection;
using relay::testing::Device;
using vantoria_core::Bytes;
using vantoria_core::ByteView;
using vantoria_core::ChainError;
using vantoria_core::CoreError;
using vantoria_core::Status;

constexpr const char* kPassword = "k7Qm2xPa9z";

// What the test host saw of one attempt.
struct HostSeen {
  bool paired = false;
  Bytes choice;  // the first session frame
  std::optional<CoreError::Kind> handshake_error;
  int pings_answered = 0;
  bool got_bye = false;
};

wire::RelayRequest decline() { return wire::RelayRequest{wire::RelayRequest::Candidates{}}; }
Message session_info() { return Message{wire::SessionInfo{true}}; }
Message screen_info() { return Message{wire::ScreenInfo{640, 400, 64}}; }
Message pong_for(const wire::Ping& ping) { return Message{wire::Pong{ping.seq, ping.sent_at_ms}}; }

// One session on the registered connection: pairing, the link choice, the handshake with
// `password`, then Pings answered until Bye; `after_ping` runs after each answer.
asio::awaitable<HostSeen> serve_one(RelayConnection& relay, const Device& device, std::string password,
                                    std::function<void()> after_ping = nullptr) {
  HostSeen seen;
  Result<wire::RelayMessage> paired = co_await relay.recv_message();
  const auto* pairing = paired.ok() ? paired->get_if<wire::RelayMessage::PeerConnected>() : nullptr;
  seen.paired = pairing != nullptr;
  // This host takes no direct link: it declines an offered one, as a client without it does.
  if (pairing != nullptr && pairing->p2p) co_await relay.send_request(decline());
  Result<Bytes> choice = co_await relay::relay_recv_frame(relay);
  if (!choice.ok()) co_return seen;
  seen.choice = std::move(choice).value();

  const vantoria_core::crypto::SecretKey key = vantoria_core::crypto::derive_password_key(
      ByteView(reinterpret_cast<const uint8_t*>(password.data()), password.size()), device.id);
  Result<session::SecureChannel> channel = co_await session::session_handshake(
      session::borrow_transport(relay), session::HandshakeRole::Host,
      session::HandshakePassword{session::HandshakePassword::Key{key.view()}}, device.id);
  if (!channel.ok()) {
    seen.handshake_error = channel.error().kind;
    co_return seen;
  }
  co_await session::session_send(*channel, session_info());
  co_await session::session_send(*channel, screen_info());
  for (;;) {
    Result<Message> message = co_await session::session_recv(*channel);
    if (!message.ok()) break;
    if (const auto* ping = std::get_if<wire::Ping>(&*message)) {
      co_await session::session_send(*channel, pong_for(*ping));
      if (ping->seq != wire::PING_PROBE_SEQ) ++seen.pings_answered;
      if (after_ping) after_ping();
    } else if (std::holds_alternative<wire::Bye>(*message)) {
      seen.got_bye = true;
      break;
    }
  }
  co_return seen;
}

ConnectParams params_for(const vantoria_test::RelayProcess& relay, vantoria_core::id::DeviceId target,
                         std::string password) {
  ConnectParams params;
  params.server = relay.address();
  params.server_key = relay.public_key();
  params.target = target;
  params.password = std::move(password);
  params.pong_limit = 2;
  params.ping_interval = std::chrono::milliseconds(10);
  return params;
}

struct Attempt {
  AppResult<void> result;
  HostSeen host;
};

Attempt no_host() { return Attempt{ChainError::message("no host"), HostSeen{}}; }
Attempt attempt_of(AppResult<void> result, HostSeen seen) { return Attempt{std::move(result), std::move(seen)}; }

// A registered test host and one headless attempt against it, side by side.
asio::awaitable<Attempt> attempt(const vantoria_test::RelayProcess& relay, const Device& device,
                                 ConnectParams params, std::vector<std::string>& lines,
                                 std::function<void()> after_ping = nullptr) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<RelayConnection> host = co_await relay::testing::register_device(relay, device);
  if (!host) co_return no_host();
  PrintLine print = [&lines](const std::string& line) { lines.push_back(line); };
  auto [result, seen] = co_await (technician_headless_task(std::move(params), print) &&
                                  serve_one(*host, device, kPassword, std::move(after_ping)));
  co_return attempt_of(std::move(result), std::move(seen));
}

TEST(TechnicianConnect, HeadlessSessionThroughTheRelay) {
  auto relay = vantoria_test::RelayProcess::start();  // pairs with a direct-link ticket
  ASSERT_TRUE(relay);
  LogCapture logs;
  Device device;
  std::vector<std::string> lines;
  std::optional<Attempt> run =
      relay::testing::run(attempt(*relay, device, params_for(*relay, device.id, kPassword), lines));

  ASSERT_TRUE(run);
  EXPECT_TRUE(run->result.ok()) << run->result.error().display();
  EXPECT_TRUE(run->host.paired);
  EXPECT_EQ(run->host.choice, (Bytes{0x00, 0x00})) << "the relay carries the session";
  // Pings go out every 10 ms whatever the answers: one sent before the second pong came back
  // is answered too on a slow machine.
  EXPECT_GE(run->host.pings_answered, 2);
  EXPECT_TRUE(run->host.got_bye);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "transporte: relay pelo servidor");
  EXPECT_EQ(lines[1], "controle remoto: permitido");
  EXPECT_EQ(lines[2], "tela remota: 640x400");
  EXPECT_EQ(lines[3].rfind("pong #1: ida e volta ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].rfind("pong #2: ida e volta ", 0), 0u) << lines[4];
  EXPECT_TRUE(logs.has(Level::Info, "pareado; preparando a sessão..."));
  EXPECT_TRUE(logs.has(Level::Info, "sessão autenticada (via relay); canal cifrado ativo"));
}

TEST(TechnicianConnect, LosingTheRelayMidSessionIsAFailure) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  LogCapture logs;
  Device device;
  std::vector<std::string> lines;
  ConnectParams params = params_for(*relay, device.id, kPassword);
  params.no_p2p = true;
  // Only the probe goes out: nothing of ours is unread when the relay goes, so it ends cleanly.
  params.pong_limit.reset();
  params.ping_interval.reset();
  std::optional<Attempt> run =
      relay::testing::run(attempt(*relay, device, std::move(params), lines, [&relay] { relay->stop(); }));

  ASSERT_TRUE(run);
  ASSERT_FALSE(run->result.ok()) << "a lost relay reported as a normal end";
  EXPECT_NE(run->result.error().display().find(relay::kServerConnectionLostText), std::string::npos)
      << run->result.error().display();
  EXPECT_FALSE(logs.has(Level::Info, "o host encerrou a sessão"));
}

// A test host that pairs, takes the link choice and then never answers: it keeps reading until
// the technician has gone.
asio::awaitable<HostSeen> pair_then_stay_silent(RelayConnection& relay) {
  HostSeen seen;
  Result<wire::RelayMessage> paired = co_await relay.recv_message();
  const auto* pairing = paired.ok() ? paired->get_if<wire::RelayMessage::PeerConnected>() : nullptr;
  seen.paired = pairing != nullptr;
  if (pairing != nullptr && pairing->p2p) co_await relay.send_request(decline());
  for (;;) {
    Result<Bytes> frame = co_await relay::relay_recv_frame(relay);
    if (!frame.ok()) break;
    if (seen.choice.empty()) seen.choice = std::move(frame).value();
  }
  co_return seen;
}

asio::awaitable<Attempt> attempt_against_silent_host(const vantoria_test::RelayProcess& relay, const Device& device,
                                                     ConnectParams params) {
  using namespace asio::experimental::awaitable_operators;
  std::optional<RelayConnection> host = co_await relay::testing::register_device(relay, device);
  if (!host) co_return no_host();
  PrintLine print = [](const std::string&) {};
  auto [result, seen] = co_await (technician_headless_task(std::move(params), print) && pair_then_stay_silent(*host));
  co_return attempt_of(std::move(result), std::move(seen));
}

TEST(TechnicianConnect, AClientThatStaysSilentIsGivenUpAfterTheStartDeadline) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  Device device;
  ConnectParams params = params_for(*relay, device.id, kPassword);
  params.no_p2p = true;
  params.session_start_deadline = std::chrono::milliseconds(800);
  std::optional<Attempt> run =
      relay::testing::run(attempt_against_silent_host(*relay, device, std::move(params)), 1, std::chrono::seconds(30));

  ASSERT_TRUE(run);
  EXPECT_TRUE(run->host.paired);
  EXPECT_EQ(run->host.choice, (Bytes{0x00, 0x00}));
  ASSERT_FALSE(run->result.ok());
  EXPECT_NE(run->result.error().display().find(kSessionStartTimeoutText), std::string::npos)
      << run->result.error().display();
}

TEST(TechnicianConnect, WrongPasswordEndsAfterTheTransportLine) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  Device device;
  std::vector<std::string> lines;
  ConnectParams params = params_for(*relay, device.id, "senha-errada");
  params.no_p2p = true;  // the offered direct link is declined at once
  std::optional<Attempt> run = relay::testing::run(attempt(*relay, device, std::move(params), lines));

  ASSERT_TRUE(run);
  ASSERT_FALSE(run->result.ok());
  EXPECT_EQ(run->result.error().display(), "senha incorreta");
  EXPECT_EQ(lines, std::vector<std::string>{"transporte: relay pelo servidor"});
  EXPECT_EQ(run->host.handshake_error, CoreError::Kind::BadPassword);
  EXPECT_EQ(run->host.pings_answered, 0);
}

// Attempts that end before any session: the error text the technician gets.
TEST(TechnicianConnect, RefusalsAndUnreachableServer) {
  auto relay = vantoria_test::RelayProcess::start();
  auto busy_relay = vantoria_test::RelayProcess::start("127.0.0.1", {"--refuse", "TargetBusy"});
  ASSERT_TRUE(relay && busy_relay);
  const vantoria_core::id::DeviceId nobody{123456789};

  ConnectParams unreachable = params_for(*relay, nobody, kPassword);
  unreachable.server = "127.0.0.1:1";
  struct Case {
    const char* name;
    ConnectParams params;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"unknown ID", params_for(*relay, nobody, kPassword),
                   "servidor recusou: o dispositivo de destino não está online"});
  cases.push_back({"busy device", params_for(*busy_relay, nobody, kPassword),
                   "servidor recusou: o dispositivo de destino já está em outra sessão"});
  cases.push_back({"no server", std::move(unreachable), "conectando ao servidor 127.0.0.1:1: "});

  for (Case& c : cases) {
    std::vector<std::string> lines;
    PrintLine print = [&lines](const std::string& line) { lines.push_back(line); };
    std::optional<AppResult<void>> result = relay::testing::run(technician_headless_task(std::move(c.params), print));
    ASSERT_TRUE(result) << c.name;
    ASSERT_FALSE(result->ok()) << c.name;
    EXPECT_EQ(result->error().display().rfind(c.error, 0), 0u) << c.name << ": " << result->error().display();
    EXPECT_TRUE(lines.empty()) << c.name;
  }
}

}  // namespace
}  // namespace vantoria_app::technician::testing
