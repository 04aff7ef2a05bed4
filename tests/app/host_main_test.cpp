#include "app/host/host_main.h"

#include "app/host/host_messages.h"
#include "app/host/session_start.h"
#include "app/host_technician.h"
#include "app/host_testing.h"
#include "app/identity/unattended.h"
#include "app/relay/relay_connection.h"
#include "core/crypto/crypto.h"
#include "core/crypto/labels.h"
#include "core/wire/frame.h"
#include "core/session/handshake.h"
#include "platform/vault/machine_vault.h"
#include "support/relay_process.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

// Against a real vantoria-relay on loopback. Every coroutine here keeps co_await out of
// conditions and builds values in plain functions (GCC 12 miscompiles both).
namespace {

using namespace host_test;
using vantoria_app::config::HostCommand;
using vantoria_app::config::HostStatus;
using vantoria_app::host::host_main_task;
using vantoria_app::relay::RelayConnection;
using vantoria_core::AppResult;
using wire::Message;
using wire::RelayMessage;
using wire::RelayRequest;
namespace sync = vantoria_core::sync;
using std::chrono::seconds;

// The host task with its channels; the statuses it publishes are collected.
struct HostRun {
  explicit HostRun(HostConfig host_config)
      : config(std::move(host_config)),
        status(sync::make_watch(HostStatus{HostStatus::Connecting{}})),
        commands(sync::make_unbounded_channel<HostCommand>()) {}

  HostConfig config;
  std::shared_ptr<SleepRecord> sleeps = std::make_shared<SleepRecord>();
  std::chrono::milliseconds real_sleep{5};  // how long each recorded wait really lasts
  sync::WatchChannel<HostStatus> status;
  sync::UnboundedChannel<HostCommand> commands;
  std::vector<HostStatus> seen;
  std::optional<AppResult<void>> result;
};

asio::awaitable<AppResult<void>> start_host(HostRun& run) {
  return host_main_task(std::move(run.config), std::move(run.status.tx), std::move(run.commands.rx),
                        recording_sleep(run.sleeps, run.real_sleep));
}

asio::awaitable<void> host_side(HostRun& run) {
  auto task = start_host(run);
  AppResult<void> result = co_await std::move(task);
  run.result.emplace(std::move(result));
}

// The next published status that satisfies `wanted`; none when the task ended first.
template <typename Variant>
asio::awaitable<std::optional<HostStatus>> next_status(HostRun& run) {
  for (;;) {
    const bool changed = co_await run.status.rx.changed();
    if (!changed) co_return std::nullopt;
    HostStatus status = run.status.rx.get();
    run.seen.push_back(status);
    if (std::holds_alternative<Variant>(status.value)) co_return status;
  }
}

std::string password_of(const HostStatus& status) {
  return std::get<HostStatus::Waiting>(status.value).session_password.value_or("");
}
std::vector<std::chrono::nanoseconds> only(const std::vector<std::chrono::nanoseconds>& all,
                                           std::vector<std::chrono::nanoseconds> wanted) {
  std::vector<std::chrono::nanoseconds> out;
  for (auto d : all) {
    if (std::find(wanted.begin(), wanted.end(), d) != wanted.end()) out.push_back(d);
  }
  return out;
}

std::unique_ptr<vantoria_test::RelayProcess> restart_relay(uint16_t port) {
  return vantoria_test::RelayProcess::start("127.0.0.1", {"--listen", "127.0.0.1:" + std::to_string(port)});
}

HostCommand end_session_command() { return HostCommand{HostCommand::EndSession{}}; }

HostConfig config_for(const vantoria_test::RelayProcess& relay) {
  HostConfig config = test_host_config();
  config.server = relay.address();
  config.server_key = relay.public_key();
  return config;
}

// Runs the host task beside `scenario` until the scenario ends (the task is then dropped) or the
// task ends by itself.
asio::awaitable<bool> with_host(HostRun& run, asio::awaitable<void> scenario) {
  using namespace asio::experimental::awaitable_operators;
  auto host = host_side(run);
  co_await (std::move(host) || std::move(scenario));
  co_return true;
}

// The test technician of host_technician.h against this relay.
asio::awaitable<Result<session::SecureChannel>> technician_connect(const vantoria_test::RelayProcess& relay,
                                                                   vantoria_core::id::DeviceId id,
                                                                   std::string password) {
  return host_test::technician_connect(relay.address(), relay.public_key(), id, std::move(password));
}

struct Scenario {
  HostRun& run;
  const vantoria_test::RelayProcess& relay;
  vantoria_core::id::DeviceId id;
  TechnicianView view;
  std::vector<bool> refused_as_bad_password;
  std::shared_ptr<const vantoria_app::identity::DeviceIdentity> run_identity;
};

asio::awaitable<void> sessions_and_wrong_passwords(Scenario& s) {
  std::optional<HostStatus> waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting);
  if (!waiting) co_return;
  Result<session::SecureChannel> channel = co_await technician_connect(s.relay, s.id, password_of(*waiting));
  EXPECT_TRUE(channel.ok());
  if (!channel.ok()) co_return;
  const bool streamed = co_await read_until(*channel, s.view, 20);
  EXPECT_TRUE(streamed);
  const Message bye = vantoria_app::host::bye_message();
  co_await session::session_send(*channel, bye);

  // Three wrong passwords in a row, then the right one.
  for (int i = 0; i < 3; ++i) {
    waiting = co_await next_status<HostStatus::Waiting>(s.run);
    Result<session::SecureChannel> refused = co_await technician_connect(s.relay, s.id, "errada");
    s.refused_as_bad_password.push_back(!refused.ok() && refused.error().is(CoreError::Kind::BadPassword));
  }
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting);
  if (!waiting) co_return;
  Result<session::SecureChannel> again = co_await technician_connect(s.relay, s.id, password_of(*waiting));
  EXPECT_TRUE(again.ok());
  if (!again.ok()) co_return;
  TechnicianView second;
  const bool informed = co_await read_until(*again, second, 1);
  EXPECT_TRUE(informed);
  co_await session::session_send(*again, bye);
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
}

TEST(HostMainTask, ServesSessionsAndPausesAfterWrongPasswords) {
  LogCapture logs;
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostRun run(config_for(*relay));
  const auto id = run.config.identity->device_id();
  Scenario s{run, *relay, id, {}, {}, nullptr};
  ASSERT_TRUE(host_test::run(with_host(run, sessions_and_wrong_passwords(s)), 4, seconds(120)));

  EXPECT_TRUE(canvas_equals_synthetic(s.view.canvas, kTestWidth, kTestHeight));
  EXPECT_EQ(s.refused_as_bad_password, std::vector<bool>(3, true));
  EXPECT_EQ(only(run.sleeps->snapshot(), {seconds(2), seconds(4), seconds(8)}),
            (std::vector<std::chrono::nanoseconds>{seconds(2), seconds(4), seconds(8)}));
  EXPECT_EQ(logs.count("senha incorreta (tentativa 1); aguardando 2s antes de aceitar outra"), 1u);
  EXPECT_EQ(logs.count("senha incorreta (tentativa 3); aguardando 8s antes de aceitar outra"), 1u);
  EXPECT_EQ(logs.count("sessão autenticada (via relay); canal cifrado ativo"), 2u);
  EXPECT_EQ(logs.count("sessão encerrada"), 2u);
  EXPECT_EQ(logs.fields_of("registrado no servidor"),
            (std::vector<vantoria_app::host::LogFields>{{{"id", vantoria_core::id::format_device_id(id)}}}));
  // Every waiting period shows a new password.
  std::vector<std::string> passwords;
  for (const HostStatus& status : run.seen) {
    if (std::holds_alternative<HostStatus::Waiting>(status.value)) passwords.push_back(password_of(status));
  }
  ASSERT_EQ(passwords.size(), 6u);
  std::sort(passwords.begin(), passwords.end());
  EXPECT_EQ(std::unique(passwords.begin(), passwords.end()), passwords.end());
}

asio::awaitable<void> until_ended(HostRun& run) {
  for (;;) {
    const bool changed = co_await run.status.rx.changed();
    if (!changed) co_return;
    run.seen.push_back(run.status.rx.get());
  }
}

TEST(HostMainTask, RefusalsThatReconnectingCannotCureEndTheTask) {
  struct Case {
    std::string refusal;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"IdentityMismatch", "registro recusado: a prova de posse do ID não confere"},
      {"Replaced", "registro recusado: outra instância deste dispositivo assumiu o ID"},
  };
  for (const Case& c : cases) {
    auto relay = vantoria_test::RelayProcess::start("127.0.0.1", {"--refuse", c.refusal});
    ASSERT_TRUE(relay);
    HostRun run(config_for(*relay));
    ASSERT_TRUE(host_test::run(with_host(run, until_ended(run)), 2, seconds(30)));
    ASSERT_TRUE(run.result);
    ASSERT_FALSE(run.result->ok());
    EXPECT_EQ(run.result->error().display(), c.reason);
    // The last value of the channel, which closed with the task.
    EXPECT_EQ(run.status.rx.get(), vantoria_app::host::offline_status(c.reason, std::chrono::nanoseconds(0)));
    EXPECT_TRUE(run.status.rx.is_closed());
  }
}

asio::awaitable<void> take_over(Scenario& s) {
  std::optional<HostStatus> waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting);
  // A second instance of the same device registers: the first one is told it was replaced.
  Result<RelayConnection> other =
      co_await vantoria_app::relay::relay_connect(s.relay.address(), s.relay.public_key());
  EXPECT_TRUE(other.ok());
  if (!other.ok()) co_return;
  const RelayRequest registration =
      vantoria_app::relay::make_register_request(s.run_identity->signing_key(), other->server_nonce);
  co_await other->send_request(registration);
  co_await until_ended(s.run);
}

TEST(HostMainTask, ATakeOverOfTheIdStopsForGood) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostRun run(config_for(*relay));
  Scenario s{run, *relay, run.config.identity->device_id(), {}, {}, nullptr};
  s.run_identity = run.config.identity;
  ASSERT_TRUE(host_test::run(with_host(run, take_over(s)), 2, seconds(30)));
  ASSERT_TRUE(run.result && !run.result->ok());
  EXPECT_EQ(run.result->error().display(), "servidor: outra instância deste dispositivo assumiu o ID");
  EXPECT_EQ(run.status.rx.get(),
            vantoria_app::host::offline_status("servidor: outra instância deste dispositivo assumiu o ID",
                                               std::chrono::nanoseconds(0)));
}

asio::awaitable<void> until_sleeps(HostRun& run, size_t count) {
  while (run.sleeps->snapshot().size() < count) {
    co_await pause_for(std::chrono::milliseconds(5));
  }
}

TEST(HostMainTask, RetryDelaysDoubleUpToThirtySeconds) {
  HostConfig config = test_host_config();
  config.server = "127.0.0.1:1";  // nothing listens there
  HostRun run(std::move(config));
  ASSERT_TRUE(host_test::run(with_host(run, until_sleeps(run, 7)), 2, seconds(30)));
  const std::vector<std::chrono::nanoseconds> expected = {seconds(1),  seconds(2),  seconds(4), seconds(8),
                                                          seconds(16), seconds(30), seconds(30)};
  auto asked = run.sleeps->snapshot();
  asked.resize(7);
  EXPECT_EQ(asked, expected);
}

asio::awaitable<void> relay_restart(Scenario& s, std::unique_ptr<vantoria_test::RelayProcess>& relay) {
  std::optional<HostStatus> waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting);
  const uint16_t port = relay->port();
  relay->stop();
  std::optional<HostStatus> offline = co_await next_status<HostStatus::Offline>(s.run);
  EXPECT_TRUE(offline);
  offline = co_await next_status<HostStatus::Offline>(s.run);  // the relay is still down
  relay = restart_relay(port);
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting);
  if (!waiting) co_return;
  // Registered again under the same ID: a technician reaches it.
  Result<session::SecureChannel> channel = co_await technician_connect(*relay, s.id, password_of(*waiting));
  EXPECT_TRUE(channel.ok());
}

TEST(HostMainTask, ReconnectsAfterTheRelayComesBack) {
  LogCapture logs;
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostRun run(config_for(*relay));
  Scenario s{run, *relay, run.config.identity->device_id(), {}, {}, nullptr};
  ASSERT_TRUE(host_test::run(with_host(run, relay_restart(s, relay)), 4, seconds(60)));
  // The delays come from the log, which keeps every line; the status channel keeps only the
  // latest value and may skip one on a slow machine.
  std::vector<std::string> delays;
  const std::string lost = "ligação com o servidor caiu (";
  for (const std::string& message : logs.messages()) {
    if (message.rfind(lost, 0) == 0) delays.push_back(message.substr(message.rfind(' ') + 1));
  }
  ASSERT_GE(delays.size(), 2u);
  EXPECT_EQ(delays[0], "1s");
  EXPECT_EQ(delays[1], "2s");
  EXPECT_EQ(logs.count("registrado no servidor"), 2u);
}

asio::awaitable<void> end_a_stuck_session(Scenario& s) {
  std::optional<HostStatus> waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting);
  if (!waiting) co_return;
  Result<session::SecureChannel> channel = co_await technician_connect(s.relay, s.id, password_of(*waiting));
  EXPECT_TRUE(channel.ok());
  if (!channel.ok()) co_return;
  std::optional<HostStatus> in_session = co_await next_status<HostStatus::InSession>(s.run);
  EXPECT_TRUE(in_session);
  // The technician never answers: the end guard drops the session.
  s.run.commands.tx.send(end_session_command());
  std::optional<HostStatus> offline = co_await next_status<HostStatus::Offline>(s.run);
  EXPECT_TRUE(offline);
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting);
}

TEST(HostMainTask, ASessionTheInterfaceEndsIsDroppedWhenTheTechnicianStaysSilent) {
  LogCapture logs;
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostRun run(config_for(*relay));
  Scenario s{run, *relay, run.config.identity->device_id(), {}, {}, nullptr};
  ASSERT_TRUE(host_test::run(with_host(run, end_a_stuck_session(s)), 4, seconds(60)));
  EXPECT_EQ(logs.count("interface pediu para encerrar a sessão"), 1u);
  EXPECT_EQ(logs.count("suporte não encerrou a tempo; derrubando a sessão"), 1u);
  const auto offline = std::find_if(run.seen.begin(), run.seen.end(), [](const HostStatus& status) {
    return std::holds_alternative<HostStatus::Offline>(status.value);
  });
  ASSERT_NE(offline, run.seen.end());
  EXPECT_EQ(*offline,
            vantoria_app::host::offline_status("sessão 1 derrubada a pedido da interface", seconds(1)));
}

// A server that proves its identity, then never answers Register.
struct SilentServer {
  vantoria_core::crypto::SigningKey key = vantoria_core::crypto::SigningKey::generate();
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::vector<asio::ip::tcp::socket> kept;  // connections left open and silent
  int registrations = 0;
};

wire::RelayMessage server_hello(const SilentServer& server, const std::array<uint8_t, 32>& client_nonce) {
  vantoria_core::Bytes signed_part(vantoria_core::crypto::kServerIdentityLabel.begin(),
                                   vantoria_core::crypto::kServerIdentityLabel.end());
  signed_part.insert(signed_part.end(), client_nonce.begin(), client_nonce.end());
  const auto signature = server.key.sign(signed_part);
  wire::RelayMessage::Hello hello;
  hello.public_key = server.key.public_key();
  hello.signature.assign(signature.begin(), signature.end());
  return wire::RelayMessage{std::move(hello)};
}

asio::awaitable<void> serve_silently(SilentServer& server) {
  for (;;) {
    asio::ip::tcp::socket socket = co_await server.acceptor->async_accept(asio::use_awaitable);
    wire::FrameReader reader;
    Result<vantoria_core::Bytes> hello = co_await reader.read(socket);
    if (!hello.ok()) continue;
    Result<wire::RelayRequest> request = wire::decode_relay_request(*hello);
    if (!request.ok() || !request->get_if<wire::RelayRequest::Hello>()) continue;
    const vantoria_core::Bytes answer =
        wire::encode_relay_message(server_hello(server, request->get_if<wire::RelayRequest::Hello>()->nonce));
    co_await wire::write_frame(socket, answer);
    Result<vantoria_core::Bytes> registration = co_await reader.read(socket);
    if (registration.ok()) ++server.registrations;
    server.kept.push_back(std::move(socket));
  }
}

asio::awaitable<AppResult<void>> start_host_with_deadline(HostRun& run) {
  return host_main_task(std::move(run.config), std::move(run.status.tx), std::move(run.commands.rx),
                        recording_sleep(run.sleeps), std::chrono::milliseconds(200));
}

asio::awaitable<void> silent_scenario(HostRun& run, SilentServer& server) {
  using namespace asio::experimental::awaitable_operators;
  auto host = start_host_with_deadline(run);
  auto serving = serve_silently(server);
  auto offline = next_status<HostStatus::Offline>(run);
  co_await (std::move(host) || std::move(serving) || std::move(offline));
}

TEST(HostMainTask, ASilentServerAfterRegisterCountsAsALostConnection) {
  asio::io_context io;
  SilentServer server;
  server.acceptor.emplace(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  HostConfig config = test_host_config();
  config.server = "127.0.0.1:" + std::to_string(server.acceptor->local_endpoint().port());
  config.server_key = server.key.public_key();
  HostRun run(std::move(config));
  asio::co_spawn(io, silent_scenario(run, server), [&io](std::exception_ptr) { io.stop(); });
  io.run_for(seconds(20));
  EXPECT_EQ(server.registrations, 1);
  ASSERT_FALSE(run.seen.empty());
  const auto* offline = std::get_if<HostStatus::Offline>(&run.seen.back().value);
  ASSERT_NE(offline, nullptr);
  EXPECT_EQ(offline->retry_in, seconds(1));
  EXPECT_NE(offline->offline_reason.find("Connection timed out"), std::string::npos) << offline->offline_reason;
}

TEST(IsFatalRelayError, OnlyWhatReconnectingCannotCure) {
  using vantoria_app::host::is_fatal_relay_error;
  using vantoria_core::ChainError;
  const std::string replaced = wire::relay_error_text(wire::RelayErrorCode::Replaced);
  const std::string mismatch = wire::relay_error_text(wire::RelayErrorCode::IdentityMismatch);
  const std::vector<std::pair<ChainError, bool>> cases = {
      {ChainError::from(CoreError::server_key_mismatch()).context("conectando ao servidor x:1"), true},
      {ChainError::from(CoreError::version(1, 2)).context("conectando ao servidor x:1"), true},
      {ChainError::message(mismatch).context("registro recusado"), true},
      {ChainError::message(replaced).context("servidor"), true},
      {ChainError::from(CoreError::server(replaced)).context("conectando ao servidor x:1"), true},
      {ChainError::message(wire::relay_error_text(wire::RelayErrorCode::AlreadyRegistered)).context("registro recusado"),
       false},
      {ChainError::message(wire::relay_error_text(wire::RelayErrorCode::RateLimited)).context("servidor"), false},
      {ChainError::from(CoreError::closed()), false},
      {ChainError::from(CoreError::unexpected()), false},
      {ChainError::message("sessão 3 derrubada a pedido da interface"), false},
  };
  for (const auto& [error, fatal] : cases) EXPECT_EQ(is_fatal_relay_error(error), fatal) << error.display();
}

TEST(HostMainTask, WrongPasswordPausesStopGrowingAtSixtySeconds) {
  std::vector<int64_t> pauses;
  for (uint32_t count = 1; count <= 8; ++count) pauses.push_back(vantoria_app::host::bad_password_pause(count).count());
  EXPECT_EQ(pauses, (std::vector<int64_t>{2, 4, 8, 16, 32, 60, 60, 60}));
}

// A peer that knows only the device ID: it pairs and then stays silent, either at once or after
// its transport choice and its handshake Hello. The connection stays open.
asio::awaitable<std::optional<RelayConnection>> silent_peer(const vantoria_test::RelayProcess& relay,
                                                            vantoria_core::id::DeviceId id, bool says_hello) {
  Result<RelayConnection> connected = co_await vantoria_app::relay::relay_connect(relay.address(), relay.public_key());
  EXPECT_TRUE(connected.ok());
  if (!connected.ok()) co_return std::nullopt;
  RelayConnection peer = std::move(connected).value();
  const RelayRequest request = connect_request(id);
  co_await peer.send_request(request);
  Result<RelayMessage> paired = co_await peer.recv_message();
  EXPECT_TRUE(paired.ok() && paired->get_if<RelayMessage::PeerConnected>() != nullptr);
  if (says_hello) {
    const vantoria_core::Bytes choice = wire::encode_transport_choice(false);
    co_await vantoria_app::relay::relay_send_frame(peer, choice);
    session::HandshakeHello own_hello;
    own_hello.public_key = vantoria_core::crypto::x25519_keypair().public_key;  // a real key: no early failure
    vantoria_core::crypto::random_bytes(own_hello.nonce);
    const session::HandshakeMessage hello = own_hello;
    const vantoria_core::Bytes frame = session::encode_handshake_message(hello);
    co_await vantoria_app::relay::relay_send_frame(peer, frame);
  }
  co_return std::move(peer);
}

// A silent peer, then a technician with the right password, which must get its session.
asio::awaitable<void> silent_then_right(Scenario& s, bool says_hello, bool& served) {
  std::optional<HostStatus> waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting);
  std::optional<RelayConnection> silent = co_await silent_peer(s.relay, s.id, says_hello);
  waiting = co_await next_status<HostStatus::Waiting>(s.run);  // the host gave the silent one up
  EXPECT_TRUE(waiting);
  if (!waiting) co_return;
  Result<session::SecureChannel> channel = co_await technician_connect(s.relay, s.id, password_of(*waiting));
  EXPECT_TRUE(channel.ok()) << (channel.ok() ? "" : vantoria_core::core_error_display(channel.error()));
  if (!channel.ok()) co_return;
  served = co_await read_until(*channel, s.view, 1);
  const Message bye = vantoria_app::host::bye_message();
  co_await session::session_send(*channel, bye);
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
}

TEST(HostMainTask, ASilentPairedPeerIsGivenUpAfterTheStartDeadline) {
  for (const bool says_hello : {false, true}) {
    SCOPED_TRACE(says_hello ? "silent after its Hello" : "silent after pairing");
    LogCapture logs;
    auto relay = vantoria_test::RelayProcess::start();
    ASSERT_TRUE(relay);
    HostConfig config = config_for(*relay);
    // Long enough for the right technician's handshake on a loaded, instrumented machine.
    config.session_start_deadline = vantoria_test::hang_bound(std::chrono::seconds(4));
    HostRun run(std::move(config));
    Scenario s{run, *relay, run.config.identity->device_id(), {}, {}, nullptr};
    bool served = false;
    ASSERT_TRUE(host_test::run(with_host(run, silent_then_right(s, says_hello, served)), 4, seconds(60)));
    EXPECT_TRUE(served);
    EXPECT_EQ(logs.count("falha ao estabelecer a sessão: erro de E/S: " +
                         std::string(vantoria_app::host::kSessionStartTimeoutText)),
              1u);
    EXPECT_EQ(logs.count_prefix("senha incorreta"), 0u) << "a silent peer is no wrong password";
  }
}

// Wrong password, a technician during the pause, then the right password: every round.
asio::awaitable<void> technicians_during_pauses(Scenario& s, int rounds, int& served) {
  for (int round = 0; round < rounds; ++round) {
    std::optional<HostStatus> waiting = co_await next_status<HostStatus::Waiting>(s.run);
    EXPECT_TRUE(waiting);
    if (!waiting) co_return;
    Result<session::SecureChannel> wrong = co_await technician_connect(s.relay, s.id, "errada");
    EXPECT_FALSE(wrong.ok());
    // The host is now pausing: this one must not be handed over behind its back.
    Result<session::SecureChannel> early = co_await technician_connect(s.relay, s.id, password_of(*waiting));
    EXPECT_FALSE(early.ok());
    waiting = co_await next_status<HostStatus::Waiting>(s.run);
    EXPECT_TRUE(waiting);
    if (!waiting) co_return;
    Result<session::SecureChannel> right = co_await technician_connect(s.relay, s.id, password_of(*waiting));
    EXPECT_TRUE(right.ok()) << "round " << round << ": "
                            << (right.ok() ? "" : vantoria_core::core_error_display(right.error()));
    if (!right.ok()) continue;
    TechnicianView view;
    const bool streamed = co_await read_until(*right, view, 1);
    if (streamed) ++served;
    const Message bye = vantoria_app::host::bye_message();
    co_await session::session_send(*right, bye);
  }
}

TEST(HostMainTask, ATechnicianDuringAPasswordPauseNeverCostsTheNextSession) {
  LogCapture logs;
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostConfig config = config_for(*relay);
  config.session_start_deadline = std::chrono::seconds(10);
  HostRun run(std::move(config));
  run.real_sleep = std::chrono::milliseconds(1000);  // time enough for a technician to arrive
  Scenario s{run, *relay, run.config.identity->device_id(), {}, {}, nullptr};
  int served = 0;
  ASSERT_TRUE(host_test::run(with_host(run, technicians_during_pauses(s, 10, served)), 4, seconds(120)));
  EXPECT_EQ(served, 10);
}

// The stored key of a fixed password for this device, as the unattended dialog keeps it.
vantoria_app::config::SharedUnattendedKey fixed_key(const std::string& password, vantoria_core::id::DeviceId id) {
  const vantoria_core::ByteView text(reinterpret_cast<const uint8_t*>(password.data()), password.size());
  return std::make_shared<const vantoria_core::crypto::SecretKey>(vantoria_core::crypto::derive_password_key(text, id));
}

struct FixedPasswordChange {
  std::string old_password;
  std::optional<std::string> new_password;  // none: the fixed password is removed
  bool during_session = false;              // changed while a session with the old one runs
  bool session_kept = false;
  bool old_refused = false;
  bool now_served = false;
};

// A session opened with the old password, kept open across the change.
asio::awaitable<std::optional<session::SecureChannel>> session_with(Scenario& s, const std::string& password) {
  Result<session::SecureChannel> channel = co_await technician_connect(s.relay, s.id, password);
  EXPECT_TRUE(channel.ok());
  if (!channel.ok()) co_return std::nullopt;
  const bool streamed = co_await read_until(*channel, s.view, 1);
  EXPECT_TRUE(streamed);
  co_return std::move(channel).value();
}

// The interface removes or replaces the fixed password while the host waits (or serves): the old
// one must stop working at once, and what the host now shows (or the new fixed one) must work.
asio::awaitable<void> change_fixed_password(Scenario& s, FixedPasswordChange& change) {
  std::optional<HostStatus> waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting && password_of(*waiting).empty()) << "the fixed password is in force";
  std::optional<session::SecureChannel> running;
  if (change.during_session) running = co_await session_with(s, change.old_password);
  vantoria_app::config::SharedUnattendedKey next;
  if (change.new_password) next = fixed_key(*change.new_password, s.id);
  s.run.commands.tx.send(HostCommand{HostCommand::SetUnattended{next}});
  const Message bye = vantoria_app::host::bye_message();
  if (running) {
    change.session_kept = co_await read_until(*running, s.view, s.view.frames + 3);
    co_await session::session_send(*running, bye);
  }
  waiting = co_await next_status<HostStatus::Waiting>(s.run);  // the wait begins again
  EXPECT_TRUE(waiting);
  if (!waiting) co_return;
  EXPECT_EQ(password_of(*waiting).empty(), change.new_password.has_value());

  Result<session::SecureChannel> old = co_await technician_connect(s.relay, s.id, change.old_password);
  change.old_refused = !old.ok() && old.error().is(CoreError::Kind::BadPassword);
  if (old.ok()) co_return;
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
  EXPECT_TRUE(waiting);
  if (!waiting) co_return;
  const std::string now = change.new_password.value_or(password_of(*waiting));
  Result<session::SecureChannel> channel = co_await technician_connect(s.relay, s.id, now);
  EXPECT_TRUE(channel.ok()) << (channel.ok() ? "" : vantoria_core::core_error_display(channel.error()));
  if (!channel.ok()) co_return;
  TechnicianView view;
  change.now_served = co_await read_until(*channel, view, 1);
  co_await session::session_send(*channel, bye);
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
}

TEST(HostMainTask, ARemovedOrReplacedFixedPasswordStopsWorkingAtOnce) {
  struct Case {
    std::string name;
    std::optional<std::string> replacement;
    bool during_session;
  };
  const std::vector<Case> cases = {
      {"removed while waiting", std::nullopt, false},
      {"replaced while waiting", "nova-fixa-2", false},
      {"replaced during a session", "nova-fixa-2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto relay = vantoria_test::RelayProcess::start();
    ASSERT_TRUE(relay);
    HostConfig config = config_for(*relay);
    const auto id = config.identity->device_id();
    config.unattended_key = fixed_key("antiga-fixa-1", id);
    HostRun run(std::move(config));
    Scenario s{run, *relay, id, {}, {}, nullptr};
    FixedPasswordChange change{"antiga-fixa-1", c.replacement, c.during_session};
    ASSERT_TRUE(host_test::run(with_host(run, change_fixed_password(s, change)), 4, seconds(60)));
    EXPECT_EQ(change.session_kept, c.during_session) << "a running session is not dropped";
    EXPECT_TRUE(change.old_refused);
    EXPECT_TRUE(change.now_served);
  }
}

// What the client publishes while the fixed password kept in its vault is taken away by someone
// else, during a session, and after a wrong password.
struct VaultFollowed {
  std::string fixed;
  std::shared_ptr<vantoria_platform::vault::SecretStore> vault;
  bool fixed_published = false;      // the first wait: fixed, and said so
  bool removal_published = false;    // during the session, without a new wait
  bool session_password_after = false;
  bool wrong_password_published = false;
  bool cleared_by_the_next_attempt = false;
};

// The next status for which `wanted` holds; none when the task ended first.
template <typename Wanted>
asio::awaitable<std::optional<HostStatus>> status_where(HostRun& run, Wanted wanted) {
  for (;;) {
    const bool changed = co_await run.status.rx.changed();
    if (!changed) co_return std::nullopt;
    HostStatus status = run.status.rx.get();
    if (wanted(status)) co_return status;
  }
}

bool removed_in_session(const HostStatus& status) {
  return std::holds_alternative<HostStatus::InSession>(status.value) && !status.unattended_active;
}

asio::awaitable<void> vault_changes_and_a_wrong_password(Scenario& s, VaultFollowed& f) {
  std::optional<HostStatus> waiting = co_await next_status<HostStatus::Waiting>(s.run);
  f.fixed_published = waiting && waiting->unattended_active && password_of(*waiting).empty();
  std::optional<session::SecureChannel> running = co_await session_with(s, f.fixed);
  if (!running) co_return;
  // Another program takes the fixed password away while the session runs.
  EXPECT_TRUE(f.vault->remove(vantoria_app::identity::kUnattendedEntry).ok());
  std::optional<HostStatus> removed = co_await status_where(s.run, removed_in_session);
  f.removal_published = removed.has_value();
  const Message bye = vantoria_app::host::bye_message();
  co_await session::session_send(*running, bye);
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
  if (!waiting) co_return;
  f.session_password_after = !waiting->unattended_active && password_of(*waiting).size() == 10;

  Result<session::SecureChannel> wrong = co_await technician_connect(s.relay, s.id, "errada");
  EXPECT_FALSE(wrong.ok());
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
  if (!waiting) co_return;
  f.wrong_password_published = std::get<HostStatus::Waiting>(waiting->value).after_wrong_password;
  Result<session::SecureChannel> right = co_await technician_connect(s.relay, s.id, password_of(*waiting));
  EXPECT_TRUE(right.ok());
  if (!right.ok()) co_return;
  co_await session::session_send(*right, bye);
  waiting = co_await next_status<HostStatus::Waiting>(s.run);
  f.cleared_by_the_next_attempt = waiting && !std::get<HostStatus::Waiting>(waiting->value).after_wrong_password;
}

TEST(HostMainTask, PublishesTheFixedPasswordInForceAndAWrongPasswordAttempt) {
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  vantoria_test::TempDir folder("host-vault");
  auto sealed = vantoria_platform::vault::private_secrets_dir(folder.path());
  ASSERT_TRUE(sealed.ok());
  VaultFollowed f{"fixa-no-cofre", std::make_shared<vantoria_platform::vault::MachineVault>(*sealed)};
  HostConfig config = config_for(*relay);
  const auto id = config.identity->device_id();
  auto stored = vantoria_app::identity::store_unattended_password(*f.vault, id.value, f.fixed);
  ASSERT_TRUE(stored.ok());
  config.unattended_key = std::make_shared<const vantoria_core::crypto::SecretKey>(std::move(*stored));
  config.unattended_vault = f.vault;
  HostRun run(std::move(config));
  Scenario s{run, *relay, id, {}, {}, nullptr};
  ASSERT_TRUE(host_test::run(with_host(run, vault_changes_and_a_wrong_password(s, f)), 4, seconds(60)));
  EXPECT_TRUE(f.fixed_published);
  EXPECT_TRUE(f.removal_published) << "the session's status says the fixed password is gone";
  EXPECT_TRUE(f.session_password_after);
  EXPECT_TRUE(f.wrong_password_published);
  EXPECT_TRUE(f.cleared_by_the_next_attempt);
}

}  // namespace
