#include "app/p2p/direct_link.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/p2p/relay_debug.h"
#include "core/error/debug_writer.h"
#include "core/log/log.h"
#include "core/p2p/udp_text.h"

namespace vantoria_app::p2p {

namespace core_p2p = vantoria_core::p2p;
namespace wire = vantoria_core::wire;
using vantoria_core::Bytes;
using vantoria_core::CoreError;
using vantoria_core::Result;

namespace {

constexpr std::string_view kLogTarget = "vantoria_app::p2p";

std::string candidate_list_text(const std::vector<udp::endpoint>& list) {
  vantoria_core::DebugWriter w;
  w.begin_list();
  for (const udp::endpoint& endpoint : list) {
    w.item();
    w.raw(core_p2p::udp_endpoint_text(endpoint));
  }
  w.end_list();
  return w.take();
}

// Awaitable operators want results with an empty state.
asio::awaitable<std::optional<Result<wire::RelayMessage>>> next_message(relay::RelayConnection& relay) {
  co_return co_await relay.recv_message();
}

// What ended the wait for the peer's candidates.
DirectPrep on_message(Result<wire::RelayMessage> message, PreparedLink link) {
  if (!message.ok()) {
    vantoria_core::log::warn(kLogTarget, "ligação com o servidor falhou durante a preparação: " +
                                             vantoria_core::core_error_display(message.error()));
    return {DirectPrep::Unavailable{}};
  }
  if (auto* candidates = message->get_if<wire::RelayMessage::PeerCandidates>()) {
    link.peers = peer_candidate_list(*candidates);
    if (link.peers.empty()) {
      vantoria_core::log::debug(kLogTarget, "outro lado não participa da conexão direta");
      return {DirectPrep::Unavailable{}};
    }
    if (vantoria_core::log::enabled(vantoria_core::log::Level::Debug, kLogTarget)) {
      vantoria_core::log::debug(kLogTarget, "candidatos do outro par", {{"candidates", candidate_list_text(link.peers)}});
    }
    return {DirectPrep::Ready{std::move(link)}};
  }
  if (auto* relayed = std::get_if<wire::RelayMessage::Relay>(&message->value)) {
    vantoria_core::log::debug(kLogTarget, "outro lado já decidiu pelo relay antes dos candidatos");
    return {DirectPrep::PeerChoseRelay{std::move(relayed->data)}};
  }
  vantoria_core::log::warn(kLogTarget, "esperava candidatos, veio " + relay_message_debug(*message) +
                                           "; sem conexão direta");
  // The peer's departure and the server's refusal end the session start; swallowing them would
  // leave this side waiting for a choice that never comes.
  if (message->get_if<wire::RelayMessage::PeerGone>()) return {DirectPrep::Ended{CoreError::closed()}};
  if (const auto* refusal = message->get_if<wire::RelayMessage::Error>()) {
    return {DirectPrep::Ended{CoreError::server(wire::relay_error_text(refusal->code))}};
  }
  return {DirectPrep::Unavailable{}};
}

bool same_address(const udp::endpoint& a, const udp::endpoint& b) {
  if (a.address().is_v4() != b.address().is_v4() || a.port() != b.port()) return false;
  if (a.address().is_v4()) return a.address() == b.address();
  const auto* a6 = reinterpret_cast<const sockaddr_in6*>(a.data());
  const auto* b6 = reinterpret_cast<const sockaddr_in6*>(b.data());
  return std::memcmp(&a6->sin6_addr, &b6->sin6_addr, sizeof a6->sin6_addr) == 0 &&
         a6->sin6_flowinfo == b6->sin6_flowinfo && a6->sin6_scope_id == b6->sin6_scope_id;
}

}  // namespace

udp::endpoint to_udp_endpoint(const wire::SocketAddr& address) {
  if (address.is_v4()) return udp::endpoint(asio::ip::address_v4(address.v4_octets()), address.port);
  return udp::endpoint(asio::ip::address_v6(address.address), address.port);
}

wire::SocketAddr to_socket_addr(const udp::endpoint& endpoint) {
  if (endpoint.address().is_v4()) return wire::SocketAddr::v4(endpoint.address().to_v4().to_bytes(), endpoint.port());
  return wire::SocketAddr::v6(endpoint.address().to_v6().to_bytes(), endpoint.port());
}

bool candidate_list_contains(std::span<const udp::endpoint> list, const udp::endpoint& address) {
  for (const udp::endpoint& entry : list) {
    if (same_address(entry, address)) return true;
  }
  return false;
}

std::vector<udp::endpoint> peer_candidate_list(const wire::RelayMessage::PeerCandidates& candidates) {
  std::vector<udp::endpoint> list;
  for (const wire::SocketAddr& local : candidates.local) list.push_back(to_udp_endpoint(local));
  if (candidates.public_addr) {
    const udp::endpoint public_addr = to_udp_endpoint(*candidates.public_addr);
    if (!candidate_list_contains(list, public_addr)) list.push_back(public_addr);
  }
  return list;
}

std::vector<udp::endpoint> local_address_towards(uint16_t port, const udp::endpoint& target) {
  const int family = target.address().is_v4() ? AF_INET : AF_INET6;
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  udp::endpoint local = target.address().is_v4() ? udp::endpoint(udp::v4(), 0) : udp::endpoint(udp::v6(), 0);
  // For UDP, connecting only fixes the route and the source address: nothing leaves the machine.
  bool found = ::bind(fd, local.data(), static_cast<socklen_t>(local.size())) == 0 &&
               ::connect(fd, target.data(), static_cast<socklen_t>(target.size())) == 0;
  if (found) {
    socklen_t length = static_cast<socklen_t>(local.capacity());
    found = ::getsockname(fd, local.data(), &length) == 0;
    if (found) local.resize(length);
  }
  ::close(fd);
  if (!found) return {};
  return {udp::endpoint(local.address(), port)};
}

asio::awaitable<DirectPrep> prepare_direct_link(const asio::ip::tcp::endpoint& server, relay::RelayConnection& relay,
                                                const wire::P2pTicket& ticket, std::chrono::milliseconds wait) {
  using namespace asio::experimental::awaitable_operators;
  const auto executor = co_await asio::this_coro::executor;
  const bool v4 = server.address().is_v4();
  std::error_code error;
  udp::socket socket(executor);
  socket.open(v4 ? udp::v4() : udp::v6(), error);
  if (!error) socket.bind(udp::endpoint(v4 ? udp::v4() : udp::v6(), 0), error);
  if (error) {
    vantoria_core::log::warn(kLogTarget, "sem socket UDP para conexão direta: " +
                                             vantoria_core::IoError::from_error_code(error).display());
    co_return DirectPrep{DirectPrep::Unavailable{}};
  }
  const udp::endpoint bound = socket.local_endpoint(error);
  if (error) co_return DirectPrep{DirectPrep::Unavailable{}};

  const udp::endpoint server_udp(server.address(), ticket.udp_port);
  wire::RelayRequest::Candidates candidates;
  for (const udp::endpoint& own : local_address_towards(bound.port(), server_udp)) {
    candidates.addresses.push_back(to_socket_addr(own));
  }
  const wire::RelayRequest request{std::move(candidates)};
  if (!(co_await relay.send_request(request)).ok()) co_return DirectPrep{DirectPrep::Unavailable{}};

  asio::steady_timer limit(executor, wait);
  auto outcome = co_await (core_p2p::probe_server(socket, server_udp, ticket.token) || next_message(relay) ||
                           limit.async_wait(asio::use_awaitable));
  PreparedLink link{std::move(socket), {}, ticket.nonce, {}};
  switch (outcome.index()) {
    case 0:
      vantoria_core::log::warn(kLogTarget, "sonda UDP falhou: " + vantoria_core::core_error_debug(
                                                                      std::optional<CoreError>(std::get<0>(outcome))));
      co_return DirectPrep{DirectPrep::Unavailable{}};
    case 1:
      co_return on_message(std::move(*std::get<1>(outcome)), std::move(link));
    default:
      vantoria_core::log::warn(kLogTarget, "servidor não devolveu candidatos a tempo");
      co_return DirectPrep{DirectPrep::Unavailable{}};
  }
}

asio::awaitable<void> send_candidates(relay::RelayConnection& relay) {
  const wire::RelayRequest decline{wire::RelayRequest::Candidates{}};
  // A broken relay shows at the next relay operation.
  co_await relay.send_request(decline);
}

// ---- client side ----

asio::awaitable<Result<Bytes>> await_transport_choice(DirectPrep& prep, relay::RelayConnection& relay) {
  using namespace asio::experimental::awaitable_operators;
  if (auto* early = prep.get_if<DirectPrep::PeerChoseRelay>()) co_return std::move(early->frame);
  auto* ready = prep.get_if<DirectPrep::Ready>();
  if (ready == nullptr) co_return co_await relay::relay_recv_frame(relay);
  // The punching never ends by itself on this side: the relay frame always ends the wait.
  PreparedLink& link = ready->link;
  auto outcome = co_await (core_p2p::punch_hole(link.socket, link.peers, link.nonce, false, std::nullopt, &link.early) ||
                           relay::relay_recv_frame(relay));
  if (outcome.index() == 1) co_return std::move(std::get<1>(outcome));
  co_return CoreError::unexpected();
}

asio::awaitable<Result<core_p2p::QuicLink>> accept_direct_link(PreparedLink link, std::chrono::nanoseconds wait) {
  // The endpoint works on this very socket, the one that was punched.
  Result<core_p2p::QuicEndpoint> endpoint = core_p2p::quic_endpoint_config(std::move(link.socket));
  if (!endpoint.ok()) co_return std::move(endpoint).error();
  endpoint->add_early_datagrams(std::move(link.early));
  co_return co_await core_p2p::quic_accept(std::move(endpoint).value(), wait);
}

// ---- support side ----

asio::awaitable<std::optional<DirectPath>> punch_direct_link(PreparedLink link, Clock::time_point deadline) {
  std::optional<udp::endpoint> confirmed =
      co_await core_p2p::punch_hole(link.socket, link.peers, link.nonce, true, deadline);
  if (!confirmed) co_return std::nullopt;
  co_return DirectPath{std::move(link.socket), *confirmed};
}

asio::awaitable<Result<core_p2p::QuicLink>> connect_direct_link(DirectPath path, std::chrono::nanoseconds wait) {
  Result<core_p2p::QuicEndpoint> endpoint = core_p2p::quic_endpoint_config(std::move(path.socket));
  if (!endpoint.ok()) co_return std::move(endpoint).error();
  co_return co_await core_p2p::quic_connect(std::move(endpoint).value(), path.peer, wait);
}

}  // namespace vantoria_app::p2p
