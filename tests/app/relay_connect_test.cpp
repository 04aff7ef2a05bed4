#include <gtest/gtest.h>

#include <functional>

#include <asio.hpp>

#include "app/relay/relay_connection.h"
#include "core/crypto/crypto.h"
#include "core/crypto/labels.h"
#include "core/log/log.h"
#include "core/wire/frame.h"

namespace vantoria_app::relay {
namespace {

namespace wire = vantoria_core::wire;
namespace crypto = vantoria_core::crypto;
using asio::ip::tcp;
using vantoria_core::IoError;
using wire::RelayErrorCode;
using wire::RelayMessage;
using wire::RelayRequest;
using Nonce = std::array<uint8_t, 32>;
using namespace std::chrono_literals;

// What the scripted server does once it has read the client's Hello.
using Script = std::function<asio::awaitable<void>(tcp::socket&, const Nonce& client_nonce)>;
// What the test does with the connection relay_connect gave it; returns the result to check.
using ClientSteps = std::function<asio::awaitable<Status>(RelayConnection&)>;

const crypto::SigningKey& server_key() {
  static const crypto::SigningKey key = crypto::SigningKey::generate();
  return key;
}

Bytes proof(const crypto::SigningKey& key, const Nonce& client_nonce) {
  Bytes message(crypto::kServerIdentityLabel.begin(), crypto::kServerIdentityLabel.end());
  message.insert(message.end(), client_nonce.begin(), client_nonce.end());
  const crypto::Signature signature = key.sign(message);
  return Bytes(signature.begin(), signature.end());
}

RelayMessage server_hello(const Nonce& client_nonce) {
  return {RelayMessage::Hello{1, server_key().public_key(), proof(server_key(), client_nonce), Nonce{7}}};
}

asio::awaitable<void> send(tcp::socket& socket, const RelayMessage& message) {
  co_await wire::write_frame(socket, wire::encode_relay_message(message));
}

asio::awaitable<void> send_raw(tcp::socket& socket, Bytes bytes) {
  std::error_code ignored;
  co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ignored));
}

Script answer(std::function<RelayMessage(const Nonce&)> make) {
  return [make](tcp::socket& socket, const Nonce& nonce) -> asio::awaitable<void> {
    co_await send(socket, make(nonce));
  };
}

// A good Hello, then these bytes, then the end of the stream.
Script hello_then(Bytes after) {
  return [after](tcp::socket& socket, const Nonce& nonce) -> asio::awaitable<void> {
    co_await send(socket, server_hello(nonce));
    co_await send_raw(socket, after);
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
  };
}

Bytes framed(const RelayMessage& message) { return *wire::encode_frame(wire::encode_relay_message(message)); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct Outcome {
  Status connect;             // relay_connect's result
  std::optional<Status> steps;  // the client steps' result, when relay_connect succeeded
};

// One scripted server and one client on the loopback address `host`.
Outcome run_case(const std::string& host, const Script& script, std::optional<ServerKey> pinned,
                 const ClientSteps& steps, std::chrono::milliseconds hello_deadline = kServerHelloDeadline) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address(host), 0));
  const uint16_t port = acceptor.local_endpoint().port();
  const std::string server = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);

  tcp::socket peer(io);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    peer = co_await acceptor.async_accept(asio::use_awaitable);
    Result<Bytes> first = co_await wire::read_frame(peer);
    if (!first.ok()) co_return;
    Result<RelayRequest> hello = wire::decode_relay_request(*first);
    if (!hello.ok() || hello->get_if<RelayRequest::Hello>() == nullptr) co_return;
    EXPECT_EQ(hello->get_if<RelayRequest::Hello>()->version, 1);
    co_await script(peer, hello->get_if<RelayRequest::Hello>()->nonce);
    // Hold the connection until the client is done with it.
  }, asio::detached);

  // A case that hangs fails instead of holding the suite.
  asio::steady_timer watchdog(io, 20s);
  watchdog.async_wait([&](std::error_code error) {
    if (error) return;
    ADD_FAILURE() << "case did not finish";
    io.stop();
  });

  Outcome outcome;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    Result<RelayConnection> connection = co_await relay_connect(server, pinned, hello_deadline);
    if (!connection.ok()) {
      outcome.connect = connection.error();
    } else {
      EXPECT_EQ(connection->server_public_key, server_key().public_key());
      EXPECT_EQ(connection->server_addr.port(), port);
      outcome.steps = co_await steps(*connection);
    }
    std::error_code ignored;
    acceptor.close(ignored);
    watchdog.cancel();
  }, asio::detached);
  io.run();
  return outcome;
}

ClientSteps expect_frame(Bytes expected) {
  return [expected](RelayConnection& connection) -> asio::awaitable<Status> {
    Result<Bytes> frame = co_await relay_recv_frame(connection);
    if (!frame.ok()) co_return frame.error();
    EXPECT_EQ(*frame, expected);
    co_return Status{};
  };
}

const ClientSteps nothing = [](RelayConnection&) -> asio::awaitable<Status> { co_return Status{}; };

CoreError io_timed_out() { return CoreError::make_io(IoError::from_os(ETIMEDOUT)); }

class RelayConnectTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RelayConnectTest, ServerHelloChecks) {
  ServerKey other_key = crypto::SigningKey::generate().public_key();
  ServerKey not_a_point{};
  not_a_point.fill(0xFF);
  not_a_point[31] = 0x7F;  // y = 2^255 - 1 is not the encoding of a curve point

  struct Case {
    const char* name;
    Script script;
    std::optional<ServerKey> pinned;
    std::optional<CoreError> error;  // none: connects
    std::chrono::milliseconds deadline = kServerHelloDeadline;
  } cases[] = {
      {"good, pinned", answer(server_hello), server_key().public_key(), std::nullopt},
      {"good, not pinned", answer(server_hello), std::nullopt, std::nullopt},
      {"other key pinned", answer(server_hello), other_key, CoreError::server_key_mismatch()},
      {"forged signature with the pinned key",
       answer([](const Nonce& nonce) {
         RelayMessage m = server_hello(nonce);
         std::get<RelayMessage::Hello>(m.value).signature[10] ^= 0x40;
         return m;
       }),
       server_key().public_key(), CoreError::crypto()},
      {"signature over another nonce",
       answer([](const Nonce& nonce) {
         Nonce other = nonce;
         other[0] ^= 1;
         RelayMessage m = server_hello(nonce);
         std::get<RelayMessage::Hello>(m.value).signature = proof(server_key(), other);
         return m;
       }),
       std::nullopt, CoreError::crypto()},
      {"63-byte signature",
       answer([](const Nonce& nonce) {
         RelayMessage m = server_hello(nonce);
         std::get<RelayMessage::Hello>(m.value).signature.pop_back();
         return m;
       }),
       server_key().public_key(), CoreError::crypto()},
      {"key not a point",
       answer([&](const Nonce& nonce) {
         RelayMessage m = server_hello(nonce);
         std::get<RelayMessage::Hello>(m.value).public_key = not_a_point;
         return m;
       }),
       not_a_point, CoreError::crypto()},
      {"version 2",
       answer([](const Nonce& nonce) {
         RelayMessage m = server_hello(nonce);
         std::get<RelayMessage::Hello>(m.value).version = 2;
         return m;
       }),
       server_key().public_key(), CoreError::version(1, 2)},
      {"refusal", answer([](const Nonce&) { return RelayMessage{RelayMessage::Error{RelayErrorCode::RateLimited}}; }),
       std::nullopt, CoreError::server("limite de tentativas atingido; aguarde um pouco")},
      {"not a hello", answer([](const Nonce&) { return RelayMessage{RelayMessage::Registered{{123456789}}}; }),
       std::nullopt, CoreError::unexpected()},
      {"closes instead of answering",
       [](tcp::socket& socket, const Nonce&) -> asio::awaitable<void> {
         socket.close();
         co_return;
       },
       std::nullopt, CoreError::closed()},
      {"announces an oversize frame",
       [](tcp::socket& socket, const Nonce&) -> asio::awaitable<void> {
         Bytes header = {0x00, 0x40, 0x00, 0x01};
         co_await send_raw(socket, header);
       },
       std::nullopt, CoreError::frame_too_large(4194305)},
      {"undecodable answer",
       [](tcp::socket& socket, const Nonce&) -> asio::awaitable<void> {
         Bytes garbage = {0, 0, 0, 1, 9};
         co_await send_raw(socket, garbage);
       },
       std::nullopt, CoreError::malformed()},
      {"stays silent",
       [](tcp::socket&, const Nonce&) -> asio::awaitable<void> { co_return; },
       std::nullopt, io_timed_out(), 300ms},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = run_case(GetParam(), c.script, c.pinned, nothing, c.deadline);
    if (c.error) {
      ASSERT_FALSE(outcome.connect.ok());
      EXPECT_EQ(outcome.connect.error(), *c.error) << core_error_display(outcome.connect.error());
    } else {
      EXPECT_TRUE(outcome.connect.ok());
      EXPECT_TRUE(outcome.steps.has_value());
    }
  }
}

TEST_P(RelayConnectTest, SessionFramesThroughTheRelay) {
  const Bytes payload = {1, 2, 3, 4};
  const Bytes relay = framed({RelayMessage::Relay{payload}});
  const Bytes gone = framed({RelayMessage::PeerGone{}});
  const CoreError server_lost = CoreError::make_io(IoError::with_message(std::string(kServerConnectionLostText)));
  struct Case {
    const char* name;
    Bytes after_hello;
    std::optional<CoreError> error;  // none: the Relay payload arrives
  } cases[] = {
      {"relay", relay, std::nullopt},
      {"late candidates skipped", concat({framed({RelayMessage::PeerCandidates{wire::SocketAddr::v4({1, 2, 3, 4}, 5), {}}}), relay}),
       std::nullopt},
      {"peer gone", gone, CoreError::closed()},
      {"refusal", framed({RelayMessage::Error{RelayErrorCode::TargetBusy}}),
       CoreError::server("o dispositivo de destino já está em outra sessão")},
      {"registered", framed({RelayMessage::Registered{{5}}}), CoreError::unexpected()},
      {"peer connected", framed({RelayMessage::PeerConnected{}}), CoreError::unexpected()},
      // The server's own stream ending is the relay lost, not the peer gone.
      {"end between frames", {}, server_lost},
      {"end inside a frame", Bytes(relay.begin(), relay.end() - 2), server_lost},
      {"end inside the length", {0, 0}, server_lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = run_case(GetParam(), hello_then(c.after_hello), server_key().public_key(), expect_frame(payload));
    ASSERT_TRUE(outcome.connect.ok());
    ASSERT_TRUE(outcome.steps.has_value());
    if (c.error) {
      ASSERT_FALSE(outcome.steps->ok());
      EXPECT_EQ(outcome.steps->error(), *c.error) << core_error_display(outcome.steps->error());
    } else {
      EXPECT_TRUE(outcome.steps->ok()) << core_error_display(outcome.steps->error());
    }
  }
}

// The largest session frame fits one relay frame; one byte more is refused before anything is
// written, so the server's next frame is the small one sent after it.
TEST_P(RelayConnectTest, SendRefusesOversizeFramesWithoutWriting) {
  const Bytes largest(4194299, 0x5A);
  std::vector<Bytes> received;
  Script collect = [&](tcp::socket& socket, const Nonce& nonce) -> asio::awaitable<void> {
    co_await send(socket, server_hello(nonce));
    for (int i = 0; i < 2; ++i) {
      Result<Bytes> frame = co_await wire::read_frame(socket);
      if (!frame.ok()) co_return;
      received.push_back(std::move(frame).value());
    }
  };
  ClientSteps steps = [&](RelayConnection& connection) -> asio::awaitable<Status> {
    const Bytes oversize(4194300, 1);
    const Bytes small = {9};
    Status too_big = co_await connection.send_frame(oversize);
    EXPECT_FALSE(too_big.ok());
    if (!too_big.ok()) {
      EXPECT_EQ(too_big.error(), CoreError::frame_too_large(4194305));
    }
    Status sent = co_await connection.send_frame(largest);
    if (!sent.ok()) co_return sent;
    co_return co_await connection.send_frame(small);
  };
  Outcome outcome = run_case(GetParam(), collect, server_key().public_key(), steps);
  ASSERT_TRUE(outcome.steps.has_value() && outcome.steps->ok());
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].size(), wire::kMaxFramePayload);
  Result<RelayRequest> first = wire::decode_relay_request(received[0]);
  ASSERT_TRUE(first.ok());
  EXPECT_TRUE(first->get_if<RelayRequest::Relay>()->data == largest);
  EXPECT_EQ(received[1], (Bytes{4, 1, 9}));
}

// A broken connection shows on the sending side as Io.
TEST_P(RelayConnectTest, SendOnABrokenConnectionIsIo) {
  Script reset = [](tcp::socket& socket, const Nonce& nonce) -> asio::awaitable<void> {
    co_await send(socket, server_hello(nonce));
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();  // a reset
  };
  ClientSteps steps = [](RelayConnection& connection) -> asio::awaitable<Status> {
    const Bytes frame(1 << 20, 1);
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int attempt = 0; attempt < 100; ++attempt) {
      Status sent = co_await connection.send_frame(frame);
      if (!sent.ok()) co_return sent;
      pause.expires_after(10ms);
      co_await pause.async_wait(asio::use_awaitable);
    }
    co_return Status{};
  };
  Outcome outcome = run_case(GetParam(), reset, server_key().public_key(), steps);
  ASSERT_TRUE(outcome.steps.has_value());
  ASSERT_FALSE(outcome.steps->ok());
  EXPECT_TRUE(outcome.steps->error().is(CoreError::Kind::Io)) << core_error_display(outcome.steps->error());
}

TEST_P(RelayConnectTest, EveryConnectionHasAFreshNonce) {
  std::vector<Nonce> nonces;
  Script record = [&](tcp::socket& socket, const Nonce& nonce) -> asio::awaitable<void> {
    nonces.push_back(nonce);
    co_await send(socket, server_hello(nonce));
  };
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(run_case(GetParam(), record, std::nullopt, nothing).connect.ok());
  ASSERT_EQ(nonces.size(), 2u);
  EXPECT_NE(nonces[0], nonces[1]);
}

// Without a pinned key the connection goes ahead, and the log names the key it accepted.
TEST(RelayConnectLogTest, UnpinnedKeyIsLoggedInFull) {
  setenv("VANTORIA_LOG", "warn", 1);
  setenv("NO_COLOR", "1", 1);
  vantoria_core::log::init(std::nullopt);
  ::testing::internal::CaptureStdout();
  Outcome outcome = run_case("127.0.0.1", answer(server_hello), std::nullopt, nothing);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(outcome.connect.ok());
  std::string hex;
  for (uint8_t byte : server_key().public_key()) {
    static const char digits[] = "0123456789abcdef";
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 0x0F]);
  }
  EXPECT_NE(out.find(" WARN vantoria_app::relay: chave do servidor NÃO fixada; conectado sem verificar identidade. "
                     "Chave apresentada: " + hex + "\n"),
            std::string::npos)
      << out;
}

INSTANTIATE_TEST_SUITE_P(Loopback, RelayConnectTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return info.param == "::1" ? std::string("ipv6") : std::string("ipv4"); });

// A name goes through the resolver; whichever of its addresses listens is reached.
TEST(RelayConnectAddressTest, HostNameIsLookedUp) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const tcp::endpoint listening = acceptor.local_endpoint();
  const uint16_t port = listening.port();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    tcp::socket peer = co_await acceptor.async_accept(asio::use_awaitable);
    Result<Bytes> first = co_await wire::read_frame(peer);
    if (!first.ok()) co_return;
    Result<RelayRequest> hello = wire::decode_relay_request(*first);
    if (!hello.ok()) co_return;
    co_await send(peer, server_hello(hello->get_if<RelayRequest::Hello>()->nonce));
  }, asio::detached);
  auto future = asio::co_spawn(io, [&]() -> asio::awaitable<std::optional<Result<RelayConnection>>> {
    const std::string server = "localhost:" + std::to_string(port);
    const auto key = server_key().public_key();
    std::optional<Result<RelayConnection>> connected = co_await relay_connect(server, key);
    acceptor.close();  // a failed lookup leaves the fake server waiting for nobody
    co_return connected;
  }, asio::use_future);
  io.run_for(std::chrono::seconds(20));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "relay_connect did not finish";
  std::optional<Result<RelayConnection>> result = future.get();
  ASSERT_TRUE(result->ok()) << core_error_display(result->error());
  EXPECT_EQ((*result)->server_addr, listening);
}

TEST(RelayConnectAddressTest, RefusedAndBadAddresses) {
  // A port nobody listens on.
  asio::io_context io;
  uint16_t closed_port = 0;
  {
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  struct Case {
    std::string server;
    CoreError error;
  } cases[] = {
      {"127.0.0.1:" + std::to_string(closed_port), CoreError::make_io(IoError::from_os(ECONNREFUSED))},
      {"127.0.0.1", CoreError::make_io(IoError::with_message("endereço do servidor inválido: use HOST:PORTA"))},
      {"::1:7000", CoreError::make_io(IoError::with_message("endereço do servidor inválido: use HOST:PORTA"))},
      {"127.0.0.1:70000", CoreError::make_io(IoError::with_message(
                              "porta do servidor inválida: use HOST:PORTA"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    auto future = asio::co_spawn(io, [&]() -> asio::awaitable<std::optional<Result<RelayConnection>>> {
      co_return co_await relay_connect(c.server, std::nullopt);
    }, asio::use_future);
    io.restart();
    io.run();
    std::optional<Result<RelayConnection>> result = future.get();
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error(), c.error) << core_error_display(result->error());
  }
}

}  // namespace
}  // namespace vantoria_app::relay
