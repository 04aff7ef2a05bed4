#include "app/relay/relay_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>

#include "core/crypto/labels.h"
#include "core/crypto/primitives.h"
#include "core/log/log.h"

namespace vantoria_app::relay {

namespace wire = vantoria_core::wire;
namespace crypto = vantoria_core::crypto;
using vantoria_core::IoError;
using asio::ip::tcp;
using wire::RelayMessage;
using wire::RelayRequest;

namespace {

constexpr std::string_view kLogTarget = "vantoria_app::relay";
constexpr int kKeepAliveIdleSeconds = 20;
constexpr int kKeepAliveIntervalSeconds = 5;

CoreError invalid_input(std::string text) { return CoreError::make_io(IoError::with_message(std::move(text))); }
CoreError server_connection_lost() { return invalid_input(std::string(kServerConnectionLostText)); }

// A user who left the port out learns what form is expected.
constexpr std::string_view kServerAddressExpected = "endereço do servidor inválido: use HOST:PORTA";
constexpr std::string_view kServerPortExpected = "porta do servidor inválida: use HOST:PORTA";

struct ServerAddress {
  std::string host;  // without brackets
  std::string port;
  std::optional<asio::ip::address> literal;
};

// "1.2.3.4:7000", "[::1]:7000" or "name:7000".
Result<ServerAddress> parse_server(std::string_view text) {
  ServerAddress out;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return invalid_input(std::string(kServerAddressExpected));
    }
    out.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || text.find(':') != colon) {
      return invalid_input(std::string(kServerAddressExpected));
    }
    out.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  uint16_t number = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || error != std::errc() || end != port.data() + port.size()) {
    return invalid_input(std::string(kServerPortExpected));
  }
  out.port = std::string(port);
  std::error_code ec;
  asio::ip::address address = asio::ip::make_address(out.host, ec);
  if (!ec) out.literal = address;
  return out;
}

// A literal address is used as it stands; a name is looked up by Asio's resolver, which runs
// the system resolver on its own thread, away from the async workers.
asio::awaitable<Result<std::vector<tcp::endpoint>>> resolve(const ServerAddress& server) {
  const auto port = static_cast<uint16_t>(std::stoul(server.port));
  if (server.literal) co_return std::vector<tcp::endpoint>{tcp::endpoint(*server.literal, port)};
  tcp::resolver resolver(co_await asio::this_coro::executor);
  std::error_code error;
  auto results = co_await resolver.async_resolve(server.host, server.port,
                                                 asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return CoreError::make_io(error);
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  if (endpoints.empty()) co_return invalid_input("could not resolve to any address");
  co_return endpoints;
}

// Tries each address in order; the first that connects wins, else the last failure is kept.
asio::awaitable<Result<tcp::socket>> connect_any(const std::vector<tcp::endpoint>& endpoints) {
  const auto executor = co_await asio::this_coro::executor;
  std::error_code last;
  for (const tcp::endpoint& endpoint : endpoints) {
    tcp::socket socket(executor);
    std::error_code error;
    co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
    if (!error) co_return std::move(socket);
    last = error;
  }
  co_return CoreError::make_io(last);
}

void set_keep_alive(tcp::socket& socket) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int idle = kKeepAliveIdleSeconds;
  const int interval = kKeepAliveIntervalSeconds;
  if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
    vantoria_core::log::debug(kLogTarget, "keepalive não pôde ser ligado: " + IoError::last_os_error().display());
  }
}

std::string lower_hex(const ServerKey& key) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : key) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 0x0F]);
  }
  return text;
}

// Awaitable operators need results with an empty state.
asio::awaitable<std::optional<Result<RelayMessage>>> next_message(RelayConnection& connection) {
  co_return co_await connection.recv_message();
}

asio::awaitable<Result<RelayMessage>> read_server_hello(RelayConnection& connection,
                                                        std::chrono::milliseconds deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto first = co_await (next_message(connection) || timer.async_wait(asio::use_awaitable));
  if (first.index() == 1) co_return CoreError::make_io(IoError::from_os(ETIMEDOUT));
  co_return std::move(*std::get<0>(first));
}

// The checks on the server's answer, in order; the first that fails decides.
Status check_server_hello(const RelayMessage& answer, const std::array<uint8_t, 32>& client_nonce,
                          const std::optional<ServerKey>& pinned) {
  if (const auto* refusal = answer.get_if<RelayMessage::Error>()) {
    return CoreError::server(wire::relay_error_text(refusal->code));
  }
  const auto* hello = answer.get_if<RelayMessage::Hello>();
  if (hello == nullptr) return CoreError::unexpected();
  if (hello->version != wire::kRelayProtocolVersion) {
    return CoreError::version(wire::kRelayProtocolVersion, hello->version);
  }
  if (!verify_server_proof(hello->public_key, client_nonce, hello->signature)) return CoreError::crypto();
  if (pinned) {
    if (*pinned != hello->public_key) return CoreError::server_key_mismatch();
    vantoria_core::log::info(kLogTarget, "identidade do servidor verificada (chave fixada)");
  } else {
    vantoria_core::log::warn(kLogTarget,
                             "chave do servidor NÃO fixada; conectado sem verificar identidade. Chave apresentada: " +
                                 lower_hex(hello->public_key));
  }
  return {};
}

}  // namespace

RelayConnection::RelayConnection(tcp::socket socket, tcp::endpoint server_addr)
    : server_addr(std::move(server_addr)), socket_(std::move(socket)) {}

asio::awaitable<Status> RelayConnection::send_request(const RelayRequest& request) {
  co_return co_await wire::write_frame(socket_, wire::encode_relay_request(request));
}

asio::awaitable<Result<RelayMessage>> RelayConnection::recv_message() {
  Result<Bytes> payload = co_await recv_payload();
  if (!payload.ok()) co_return std::move(payload).error();
  co_return wire::decode_relay_message(*payload);
}

asio::awaitable<Result<Bytes>> RelayConnection::recv_payload() { co_return co_await reader_.read(socket_); }

asio::awaitable<Status> RelayConnection::send_frame(ByteView frame) {
  co_return co_await relay_send_frame(*this, frame);
}

asio::awaitable<Result<Bytes>> RelayConnection::recv_frame() { co_return co_await relay_recv_frame(*this); }

void RelayConnection::shutdown_send() {
  std::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

Status RelayConnection::check_open() {
  uint8_t byte = 0;
  const ssize_t got = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) return {};
  if (got == 0) return server_connection_lost();
  const int code = errno;
  if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR) return {};
  return CoreError::make_io(IoError::from_os(code));
}

bool verify_server_proof(const ServerKey& server_public_key, const std::array<uint8_t, 32>& client_nonce,
                         ByteView signature) {
  if (signature.size() != crypto::Signature().size()) return false;
  Bytes message(crypto::kServerIdentityLabel.begin(), crypto::kServerIdentityLabel.end());
  message.insert(message.end(), client_nonce.begin(), client_nonce.end());
  crypto::Signature sig{};
  std::copy(signature.begin(), signature.end(), sig.begin());
  // libsodium's verification is the strict form: canonical scalar, no small-order points.
  return crypto::ed25519_verify(server_public_key, message, sig);
}

asio::awaitable<Result<RelayConnection>> relay_connect(std::string_view server, std::optional<ServerKey> server_key,
                                                       std::chrono::milliseconds hello_deadline) {
  Result<ServerAddress> address = parse_server(server);
  if (!address.ok()) co_return std::move(address).error();
  Result<std::vector<tcp::endpoint>> endpoints = co_await resolve(*address);
  if (!endpoints.ok()) co_return std::move(endpoints).error();
  Result<tcp::socket> connected = co_await connect_any(*endpoints);
  if (!connected.ok()) co_return std::move(connected).error();
  tcp::socket socket = std::move(connected).value();

  std::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  set_keep_alive(socket);
  // Set once here so that a concurrent first read and first write never both flip it.
  socket.non_blocking(true, ignored);
  std::error_code error;
  tcp::endpoint peer = socket.remote_endpoint(error);
  if (error) co_return CoreError::make_io(error);

  RelayConnection connection(std::move(socket), peer);
  std::array<uint8_t, 32> client_nonce{};
  crypto::random_bytes(client_nonce);
  Status sent = co_await connection.send_request({RelayRequest::Hello{wire::kRelayProtocolVersion, client_nonce}});
  if (!sent.ok()) co_return std::move(sent).error();

  Result<RelayMessage> answer = co_await read_server_hello(connection, hello_deadline);
  if (!answer.ok()) co_return std::move(answer).error();
  Status accepted = check_server_hello(*answer, client_nonce, server_key);
  if (!accepted.ok()) co_return std::move(accepted).error();

  const auto& hello = std::get<RelayMessage::Hello>(answer->value);
  connection.server_public_key = hello.public_key;
  connection.server_nonce = hello.nonce;
  co_return std::move(connection);
}

// The session frame goes out behind its small prefix in one gathered write, without a copy.
asio::awaitable<Status> relay_send_frame(RelayConnection& connection, ByteView frame) {
  Result<Bytes> prefix = wire::relay_request_frame_prefix(frame.size());
  if (!prefix.ok()) co_return std::move(prefix).error();
  const std::array<asio::const_buffer, 2> buffers = {asio::buffer(*prefix), asio::buffer(frame.data(), frame.size())};
  std::error_code error;
  co_await asio::async_write(connection.socket(), buffers, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return CoreError::make_io(error);
  co_return Status{};
}

asio::awaitable<Result<Bytes>> relay_recv_frame(RelayConnection& connection) {
  for (;;) {
    Result<Bytes> payload = co_await connection.recv_payload();
    if (!payload.ok()) {
      // The server's stream ended without PeerGone: the relay itself is lost, which is a failure
      // and not the peer leaving.
      if (payload.error().is(CoreError::Kind::Closed)) co_return server_connection_lost();
      co_return std::move(payload).error();
    }
    // A session frame is handed over in the buffer it arrived in.
    if (std::optional<size_t> offset = wire::relay_message_data_offset(*payload)) {
      payload->erase(payload->begin(), payload->begin() + static_cast<std::ptrdiff_t>(*offset));
      co_return std::move(payload).value();
    }
    Result<RelayMessage> message = wire::decode_relay_message(*payload);
    if (!message.ok()) co_return std::move(message).error();
    if (auto* relay = std::get_if<RelayMessage::Relay>(&message->value)) co_return std::move(relay->data);
    if (message->get_if<RelayMessage::PeerCandidates>()) continue;  // late answer of the direct-link preparation
    if (message->get_if<RelayMessage::PeerGone>()) co_return CoreError::closed();
    if (const auto* refusal = message->get_if<RelayMessage::Error>()) {
      co_return CoreError::server(wire::relay_error_text(refusal->code));
    }
    co_return CoreError::unexpected();
  }
}

RelayRequest make_register_request(const crypto::SigningKey& identity, const std::array<uint8_t, 32>& server_nonce) {
  const crypto::Signature signature = crypto::sign_registration(identity, server_nonce);
  RelayRequest::Register request;
  request.public_key = identity.public_key();
  request.id = vantoria_core::id::device_id_from_public_key(identity.public_key());
  request.signature.assign(signature.begin(), signature.end());
  return {std::move(request)};
}

}  // namespace vantoria_app::relay
