#include "relay_server.h"

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <deque>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "core/crypto/labels.h"
#include "core/crypto/primitives.h"
#include "core/id/device_id.h"
#include "core/wire/frame.h"
#include "core/wire/reader.h"
#include "key_file.h"
#include "outbox.h"
#include "server_log.h"

namespace vantoria_relay {

namespace wire = vantoria_core::wire;
namespace crypto = vantoria_core::crypto;
namespace id = vantoria_core::id;
using asio::ip::tcp;
using asio::ip::udp;
using vantoria_core::Bytes;
using vantoria_core::CoreError;
using vantoria_core::Result;
using wire::RelayErrorCode;
using wire::RelayMessage;
using wire::RelayRequest;
using namespace std::chrono_literals;

namespace {

// Register and Connect requests allowed per connection within the window.
constexpr size_t kRateLimit = 10;
constexpr auto kRateWindow = 10s;
// How long the candidate exchange waits for each taking-part side's first probe.
constexpr auto kProbeWait = 1000ms;
constexpr auto kProbePoll = 20ms;
// A closing connection gets this long to take its last frames.
constexpr auto kFlushGrace = 2s;
// Memory freed by connections that ended goes back to the system this long after one ends.
constexpr auto kTrimDelay = 1s;

constexpr uint8_t kRequestRelayTag = 4;
constexpr uint8_t kMessageRelayTag = 5;

auto ignore_errors(std::error_code& error) { return asio::redirect_error(asio::use_awaitable, error); }

template <size_t N>
std::array<uint8_t, N> random_array() {
  std::array<uint8_t, N> bytes{};
  crypto::random_bytes(bytes);
  return bytes;
}

wire::SocketAddr to_wire(const udp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_v4()) return wire::SocketAddr::v4(address.to_v4().to_bytes(), endpoint.port());
  return wire::SocketAddr::v6(address.to_v6().to_bytes(), endpoint.port());
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  std::string host = endpoint.address().to_string();
  if (endpoint.address().is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

struct Side {
  std::weak_ptr<Client> client;
  std::array<uint8_t, 16> token{};
  std::optional<std::vector<wire::SocketAddr>> candidates;
  std::optional<udp::endpoint> probe;  // where this side's probes came from
};

// Two paired connections: side 0 is the registered device, side 1 the technician.
struct Pairing {
  std::array<Side, 2> sides;
  std::array<uint8_t, 16> nonce{};
  bool exchanging = false;
  bool ended = false;

  size_t side_of(const Client* client) const { return sides[0].client.lock().get() == client ? 0 : 1; }
};

struct Client {
  Client(tcp::socket s, uint64_t n) : socket(std::move(s)), number(n), ready(socket.get_executor()), drained(socket.get_executor()) {
    ready.expires_at(asio::steady_timer::time_point::max());
    drained.expires_at(asio::steady_timer::time_point::max());
  }

  tcp::socket socket;
  uint64_t number;
  std::string address;
  std::string source;  // the address without its port
  std::chrono::steady_clock::time_point connected_at = std::chrono::steady_clock::now();

  // Frames waiting for the writer, as payloads; the writer adds each length header.
  Outbox outbox;
  bool closing = false;
  asio::steady_timer ready;    // cancelled when a frame is queued or the client closes
  asio::steady_timer drained;  // cancelled when the writer takes a frame

  wire::FrameReader reader;
  bool greeted = false;
  std::array<uint8_t, 32> nonce{};  // our challenge for its registration
  std::optional<id::DeviceId> device;
  std::shared_ptr<Pairing> pairing;
  std::deque<std::chrono::steady_clock::time_point> recent_requests;

  void push(Bytes payload) {
    if (closing) return;
    outbox.push(std::move(payload));
    ready.cancel();
  }
  void send(const RelayMessage& message) { push(wire::encode_relay_message(message)); }
  void refuse(RelayErrorCode code) { send({RelayMessage::Error{code}}); }
  void close() {
    closing = true;
    ready.cancel();
    drained.cancel();
  }
};

namespace {

asio::awaitable<void> write_loop(std::shared_ptr<Client> client) {
  for (;;) {
    while (client->outbox.empty() && !client->closing) {
      std::error_code woken;
      co_await client->ready.async_wait(ignore_errors(woken));
    }
    std::optional<Bytes> taken = client->outbox.take();
    if (!taken) break;
    const Bytes payload = std::move(*taken);
    client->drained.cancel();
    const auto n = static_cast<uint32_t>(payload.size());
    const std::array<uint8_t, 4> header = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                           static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(header), asio::buffer(payload)};
    std::error_code error;
    co_await asio::async_write(client->socket, buffers, ignore_errors(error));
    if (error) {
      client->close();
      break;
    }
  }
  client->outbox.release();
  std::error_code ignored;
  client->socket.shutdown(tcp::socket::shutdown_both, ignored);
  client->socket.close(ignored);
}

// Closes a connection that will not take its last frames.
asio::awaitable<void> close_after_grace(std::shared_ptr<Client> client) {
  asio::steady_timer timer(client->socket.get_executor(), kFlushGrace);
  std::error_code ignored;
  co_await timer.async_wait(ignore_errors(ignored));
  client->socket.close(ignored);
}

}  // namespace

RelayServer::RelayServer(asio::io_context& io, crypto::SigningKey key, ServerOptions options)
    : io_(io), key_(std::move(key)), options_(options), acceptor_(io), udp_(io), trim_timer_(io) {
  acceptor_.open(options_.listen.protocol());
  acceptor_.set_option(tcp::acceptor::reuse_address(true));
  acceptor_.bind(options_.listen);
  acceptor_.listen();
  const tcp::endpoint bound = acceptor_.local_endpoint();
  // The probes go to the same port number over UDP when it is free.
  udp_.open(bound.protocol() == tcp::v4() ? udp::v4() : udp::v6());
  std::error_code error;
  udp_.bind(udp::endpoint(bound.address(), bound.port()), error);
  if (error) udp_.bind(udp::endpoint(bound.address(), 0));
}

RelayServer::~RelayServer() = default;

tcp::endpoint RelayServer::local_endpoint() const { return acceptor_.local_endpoint(); }

void RelayServer::start() {
  asio::co_spawn(io_, accept_loop(), asio::detached);
  asio::co_spawn(io_, udp_loop(), asio::detached);
}

asio::awaitable<void> RelayServer::accept_loop() {
  for (;;) {
    std::error_code error;
    tcp::socket socket = co_await acceptor_.async_accept(ignore_errors(error));
    if (error == asio::error::operation_aborted) co_return;
    if (error) {
      // Out of descriptors and the like: let the moment pass.
      asio::steady_timer pause(io_, 100ms);
      co_await pause.async_wait(ignore_errors(error));
      continue;
    }
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) continue;  // already gone
    const std::string source = remote.address().to_string();
    if (!admit(source)) {
      log_line(Level::Warn, "conexão recusada: conexões demais deste endereço", {{"from", endpoint_text(remote)}});
      socket.close(error);
      continue;
    }
    socket.set_option(tcp::no_delay(true), error);
    auto client = std::make_shared<Client>(std::move(socket), next_client_++);
    client->address = endpoint_text(remote);
    client->source = source;
    asio::co_spawn(io_, serve(client), asio::detached);
    asio::co_spawn(io_, write_loop(client), [this](std::exception_ptr) { trim_heap_soon(); });
    asio::co_spawn(io_, watch(client), asio::detached);
  }
}

bool RelayServer::admit(const std::string& source) {
  size_t& open = per_address_[source];
  if (open >= options_.max_per_address) {
    if (open == 0) per_address_.erase(source);
    return false;
  }
  ++open;
  return true;
}

void RelayServer::release(const std::string& source) {
  auto found = per_address_.find(source);
  if (found == per_address_.end()) return;
  if (--found->second == 0) per_address_.erase(found);
}

// Closes a connection that stays silent before its first request, or stops part-way through a
// frame: neither may hold the relay's memory and descriptors for as long as it likes.
asio::awaitable<void> RelayServer::watch(std::shared_ptr<Client> client) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = options_.request_deadline;
  const auto tick = std::max<std::chrono::milliseconds>(deadline / 4, 10ms);
  asio::steady_timer timer(io_);
  size_t progress = client->reader.frame_progress();
  Clock::time_point progress_at = Clock::now();
  while (!client->closing) {
    timer.expires_after(tick);
    std::error_code ignored;
    co_await timer.async_wait(ignore_errors(ignored));
    if (client->closing) break;
    const Clock::time_point now = Clock::now();
    const bool in_frame = !client->reader.at_boundary();
    if (!in_frame || client->reader.frame_progress() != progress) {
      progress = client->reader.frame_progress();
      progress_at = now;
    }
    const bool silent = !client->greeted && now - client->connected_at >= deadline;
    const bool stalled = in_frame && now - progress_at >= deadline;
    if (silent || stalled) {
      log_line(Level::Warn, silent ? "conexão descartada: nenhum pedido a tempo" : "conexão descartada: quadro parado",
               {{"from", client->address}});
      client->socket.close(ignored);  // the reader gives up and the connection ends as usual
      break;
    }
  }
}

asio::awaitable<void> RelayServer::serve(std::shared_ptr<Client> client) {
  log_line(Level::Info, "cliente conectado", {{"from", client->address}});
  for (;;) {
    Result<Bytes> payload = co_await client->reader.read(client->socket);
    if (!payload.ok()) {
      if (payload.error().is(CoreError::Kind::FrameTooLarge)) {
        log_line(Level::Warn, "conexão descartada: quadro grande demais", {{"from", client->address}});
        client->refuse(RelayErrorCode::Protocol);
      }
      break;
    }
    if (!co_await handle(client, std::move(payload).value())) break;
  }
  forget(client);
  release(client->source);
  client->reader = wire::FrameReader();  // its frame buffer goes now, not when the last holder lets go
  client->close();
  asio::co_spawn(io_, close_after_grace(client), asio::detached);
  log_line(Level::Info, "cliente saiu", {{"from", client->address}});
}

// One request; false ends the connection.
asio::awaitable<bool> RelayServer::handle(const std::shared_ptr<Client>& client, Bytes payload) {
  // Session frames pass through without a copy: a checked Relay request becomes a Relay message
  // by its tag alone, the two having the same fields.
  if (client->greeted && !payload.empty() && payload[0] == kRequestRelayTag) {
    wire::WireReader reader(payload);
    auto tag = reader.read_tag(kRequestRelayTag);
    auto length = reader.read_varint();
    if (tag.ok() && length.ok() && *length == reader.remaining()) {
      co_await forward(client, std::move(payload));
      co_return true;
    }
  }
  Result<RelayRequest> request = wire::decode_relay_request(payload);
  const bool hello = request.ok() && request->get_if<RelayRequest::Hello>() != nullptr;
  // Hello comes first and only once.
  if (!request.ok() || hello == client->greeted) {
    log_line(Level::Warn, "conexão descartada: violação de protocolo", {{"from", client->address}});
    client->refuse(RelayErrorCode::Protocol);
    co_return false;
  }
  if (hello) {
    on_hello(*client, *request->get_if<RelayRequest::Hello>());
  } else if (const auto* reg = request->get_if<RelayRequest::Register>()) {
    on_register(client, *reg);
  } else if (const auto* connect = request->get_if<RelayRequest::Connect>()) {
    on_connect(client, connect->target);
  } else if (auto* candidates = std::get_if<RelayRequest::Candidates>(&request->value)) {
    on_candidates(client, std::move(candidates->addresses));
  } else if (request->get_if<RelayRequest::Unpair>()) {
    leave_pairing(client);
  }
  co_return true;
}

void RelayServer::on_hello(Client& client, const RelayRequest::Hello& hello) {
  client.greeted = true;
  client.nonce = random_array<32>();
  Bytes message(crypto::kServerIdentityLabel.begin(), crypto::kServerIdentityLabel.end());
  message.insert(message.end(), hello.nonce.begin(), hello.nonce.end());
  crypto::Signature signature = key_.sign(message);
  if (options_.bad_signature) signature[0] ^= 0x01;
  RelayMessage::Hello answer;
  answer.version = wire::kRelayProtocolVersion;
  answer.public_key = key_.public_key();
  answer.signature.assign(signature.begin(), signature.end());
  answer.nonce = client.nonce;
  client.send({std::move(answer)});
}

bool RelayServer::over_rate_limit(Client& client) {
  const auto now = std::chrono::steady_clock::now();
  auto& recent = client.recent_requests;
  while (!recent.empty() && now - recent.front() > kRateWindow) recent.pop_front();
  if (recent.size() >= kRateLimit) return true;
  recent.push_back(now);
  return false;
}

void RelayServer::on_register(const std::shared_ptr<Client>& client, const RelayRequest::Register& request) {
  if (options_.refuse) return client->refuse(*options_.refuse);
  if (over_rate_limit(*client)) return client->refuse(RelayErrorCode::RateLimited);
  if (client->pairing) return client->refuse(RelayErrorCode::Protocol);

  crypto::Signature signature{};
  bool proven = request.id == id::device_id_from_public_key(request.public_key) &&
                request.signature.size() == signature.size();
  if (proven) {
    std::copy(request.signature.begin(), request.signature.end(), signature.begin());
    proven = crypto::ed25519_verify(request.public_key, crypto::registration_message(client->nonce, request.id),
                                    signature);
  }
  if (!proven) {
    log_line(Level::Warn, "registro recusado: prova de posse inválida", {{"from", client->address}});
    return client->refuse(RelayErrorCode::IdentityMismatch);
  }

  if (std::shared_ptr<Client> holder = devices_[request.id.value].lock(); holder && holder != client) {
    // A device in a session keeps its ID; an idle one hands it to the newcomer.
    if (holder->pairing) return client->refuse(RelayErrorCode::AlreadyRegistered);
    holder->refuse(RelayErrorCode::Replaced);
    holder->device.reset();
  }
  if (client->device && client->device->value != request.id.value) devices_.erase(client->device->value);
  devices_[request.id.value] = client;
  client->device = request.id;
  client->send({RelayMessage::Registered{request.id}});
  log_line(Level::Info, "dispositivo registrado", {{"id", id::format_device_id(request.id)}, {"from", client->address}});
}

void RelayServer::on_connect(const std::shared_ptr<Client>& client, id::DeviceId target) {
  if (options_.refuse) return client->refuse(*options_.refuse);
  if (over_rate_limit(*client)) return client->refuse(RelayErrorCode::RateLimited);
  if (client->device || client->pairing) return client->refuse(RelayErrorCode::Protocol);

  auto found = devices_.find(target.value);
  std::shared_ptr<Client> device = found == devices_.end() ? nullptr : found->second.lock();
  if (!device) return client->refuse(RelayErrorCode::TargetOffline);
  if (device->pairing) return client->refuse(RelayErrorCode::TargetBusy);

  auto pairing = std::make_shared<Pairing>();
  pairing->nonce = random_array<16>();
  pairing->sides[0].client = device;
  pairing->sides[1].client = client;
  for (Side& side : pairing->sides) {
    side.token = random_array<16>();
    tokens_[side.token] = pairing;
  }
  device->pairing = pairing;
  client->pairing = pairing;
  for (Side& side : pairing->sides) {
    std::optional<wire::P2pTicket> ticket;
    if (options_.tickets) ticket = wire::P2pTicket{side.token, pairing->nonce, udp_.local_endpoint().port()};
    side.client.lock()->send({RelayMessage::PeerConnected{ticket}});
  }
  log_line(Level::Info, "sessão pareada", {{"id", id::format_device_id(target)}, {"from", client->address}});
}

void RelayServer::on_candidates(const std::shared_ptr<Client>& client, std::vector<wire::SocketAddr> addresses) {
  const std::shared_ptr<Pairing> pairing = client->pairing;
  if (!pairing || pairing->ended) return;
  pairing->sides[pairing->side_of(client.get())].candidates = std::move(addresses);
  const bool both = pairing->sides[0].candidates && pairing->sides[1].candidates;
  if (both && !pairing->exchanging) {
    pairing->exchanging = true;
    asio::co_spawn(io_, exchange_candidates(pairing), asio::detached);
  }
}

// Each side learns the other's candidates and, once its probes have arrived, the other's
// public address. A side that declined (no candidates) sends no probes and is not waited for.
asio::awaitable<void> RelayServer::exchange_candidates(std::shared_ptr<Pairing> pairing) {
  const auto deadline = std::chrono::steady_clock::now() + kProbeWait;
  asio::steady_timer timer(io_);
  while (!pairing->ended && std::chrono::steady_clock::now() < deadline) {
    bool waiting = false;
    for (const Side& side : pairing->sides) waiting |= !side.candidates->empty() && !side.probe;
    if (!waiting) break;
    timer.expires_after(kProbePoll);
    std::error_code ignored;
    co_await timer.async_wait(ignore_errors(ignored));
  }
  if (pairing->ended) co_return;
  for (size_t i = 0; i < 2; ++i) {
    const Side& other = pairing->sides[1 - i];
    RelayMessage::PeerCandidates answer;
    if (other.probe) answer.public_addr = to_wire(*other.probe);
    answer.local = *other.candidates;
    if (options_.drop_punches && !answer.local.empty()) {
      // Our probe port reads nothing but probes: every punch sent there is lost.
      answer.public_addr.reset();
      answer.local = {to_wire(udp_.local_endpoint())};
    }
    if (auto client = pairing->sides[i].client.lock()) client->send({std::move(answer)});
  }
}

asio::awaitable<void> RelayServer::forward(const std::shared_ptr<Client>& client, Bytes payload) {
  const std::shared_ptr<Pairing> pairing = client->pairing;
  if (!pairing || pairing->ended) co_return;  // not paired: dropped without a word
  std::shared_ptr<Client> peer = pairing->sides[1 - pairing->side_of(client.get())].client.lock();
  if (!peer) co_return;
  while (!peer->outbox.has_room(payload) && !peer->closing && peer->pairing == pairing) {
    std::error_code woken;
    co_await peer->drained.async_wait(ignore_errors(woken));
  }
  if (peer->pairing != pairing) co_return;
  payload[0] = kMessageRelayTag;
  peer->push(std::move(payload));
}

// The technician is free at once; the device keeps the ended pairing, and so stays busy, until
// it leaves it itself (Unpair or disconnect): a device is offered a new pairing only after it
// has let go of the last one, so what it still reads of that one is never mixed with the next.
void RelayServer::end_pairing(const std::shared_ptr<Pairing>& pairing) {
  if (pairing->ended) return;
  pairing->ended = true;
  for (Side& side : pairing->sides) tokens_.erase(side.token);
  std::shared_ptr<Client> technician = pairing->sides[1].client.lock();
  if (technician && technician->pairing == pairing) technician->pairing.reset();
}

// Ends the client's pairing, if any; the peer hears that it has gone.
void RelayServer::leave_pairing(const std::shared_ptr<Client>& client) {
  const std::shared_ptr<Pairing> pairing = client->pairing;
  if (!pairing) return;
  client->pairing.reset();
  if (pairing->ended) return;  // the device letting go of a pairing its technician already left
  std::shared_ptr<Client> peer = pairing->sides[1 - pairing->side_of(client.get())].client.lock();
  end_pairing(pairing);
  if (peer) peer->send({RelayMessage::PeerGone{}});
}

// A connection that leaves: its ID is free again and its peer hears that it has gone.
void RelayServer::forget(const std::shared_ptr<Client>& client) {
  if (client->device) {
    auto found = devices_.find(client->device->value);
    if (found != devices_.end() && found->second.lock() == client) devices_.erase(found);
  }
  leave_pairing(client);
}

// The heap keeps what it frees for reuse (keep_freed_buffers): after a burst of large frames
// it would hold the burst's size for good. A moment after a connection ends, the free pages go
// back; at most once per moment, however many end.
void RelayServer::trim_heap_soon() {
  if (trim_pending_) return;
  trim_pending_ = true;
  trim_timer_.expires_after(kTrimDelay);
  trim_timer_.async_wait([this](const std::error_code& error) {
    trim_pending_ = false;
    if (!error) malloc_trim(0);
  });
}

asio::awaitable<void> RelayServer::udp_loop() {
  std::array<uint8_t, 64> datagram{};
  for (;;) {
    udp::endpoint from;
    std::error_code error;
    const size_t n = co_await udp_.async_receive_from(asio::buffer(datagram), from, ignore_errors(error));
    if (error == asio::error::operation_aborted) co_return;
    if (error || options_.drop_udp) continue;
    if (n != 20 || std::memcmp(datagram.data(), "VNP1", 4) != 0) continue;
    Token token{};
    std::copy_n(datagram.begin() + 4, token.size(), token.begin());
    auto found = tokens_.find(token);
    if (found == tokens_.end()) continue;
    std::shared_ptr<Pairing> pairing = found->second.lock();
    if (!pairing) continue;
    Side& side = pairing->sides[pairing->sides[0].token == token ? 0 : 1];
    if (!side.probe) side.probe = from;
  }
}

}  // namespace vantoria_relay
