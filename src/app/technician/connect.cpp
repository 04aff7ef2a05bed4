#include "app/technician/connect.h"

#include <sodium.h>

#include <memory>
#include <utility>

#include "app/relay/relay_connection.h"
#include "app/technician/session_loop.h"
#include "app/technician/technician_log.h"
#include "core/p2p/udp_text.h"
#include "core/session/handshake.h"
#include "core/sync/deadline.h"
#include "core/wire/message.h"

namespace vantoria_app::technician {

namespace session = vantoria_core::session;
namespace wire = vantoria_core::wire;
using relay::RelayConnection;
using vantoria_core::AppResult;
using vantoria_core::Bytes;
using vantoria_core::ByteView;
using vantoria_core::ChainError;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;

namespace {

wire::RelayRequest connect_request(vantoria_core::id::DeviceId target) {
  return wire::RelayRequest{wire::RelayRequest::Connect{target}};
}

session::HandshakePassword typed_password(const std::string& text) {
  return session::HandshakePassword{session::HandshakePassword::Typed{text}};
}

void wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
  text.clear();
}

// The pairing answer: the ticket, when a direct link may be tried, or the refusal.
Result<std::optional<wire::P2pTicket>> pairing_outcome(const wire::RelayMessage& message,
                                                       vantoria_core::id::DeviceId target) {
  if (const auto* paired = message.get_if<wire::RelayMessage::PeerConnected>()) {
    log_info("pareado; preparando a sessão...", {{"target", vantoria_core::id::format_device_id(target)}});
    return paired->p2p;
  }
  if (const auto* refused = message.get_if<wire::RelayMessage::Error>()) {
    return CoreError::server(relay_error_string(refused->code));
  }
  return CoreError::unexpected();
}

// An authenticated channel and the road it took.
struct Established {
  session::SecureChannel channel;
  bool direct = false;
};

Established established(session::SecureChannel channel, bool direct) { return Established{std::move(channel), direct}; }

// From the pairing to an authenticated channel: the link choice, its announcement and the
// handshake.
asio::awaitable<Result<Established>> establish(RelayConnection& relay, ConnectParams& params,
                                               const std::optional<wire::P2pTicket>& ticket) {
  Result<std::optional<p2p::DirectPath>> path = co_await choose_link(relay, ticket, params.no_p2p);
  if (!path.ok()) co_return std::move(path).error();
  const bool direct = path->has_value();
  const Bytes choice = wire::encode_transport_choice(direct);
  Status announced = co_await relay::relay_send_frame(relay, choice);
  if (!announced.ok()) co_return std::move(announced).error();
  display_transport(params.display, direct);

  // Once "direct" is announced there is no way back to the relay: the client waits for QUIC.
  std::unique_ptr<session::FrameTransport> carrier;
  if (direct) {
    log_info("conectando direto (QUIC)", {{"addr", vantoria_core::p2p::udp_endpoint_text((*path)->peer)}});
    Result<vantoria_core::p2p::QuicLink> link = co_await p2p::connect_direct_link(std::move(**path));
    if (!link.ok()) co_return std::move(link).error();
    carrier = std::make_unique<vantoria_core::p2p::QuicLink>(std::move(link).value());
  } else {
    carrier = session::borrow_transport(relay);
  }
  Result<session::SecureChannel> channel = co_await session::session_handshake(
      std::move(carrier), session::HandshakeRole::Technician, typed_password(params.password), params.target);
  wipe(params.password);
  if (!channel.ok()) co_return std::move(channel).error();
  co_return established(std::move(channel).value(), direct);
}

// From the relay connection to the end of the session; the caller keeps the connection.
asio::awaitable<AppResult<void>> over_relay(RelayConnection& relay, ConnectParams& params) {
  Status asked = co_await relay.send_request(connect_request(params.target));
  if (!asked.ok()) co_return ChainError::from(std::move(asked).error());
  Result<wire::RelayMessage> answer = co_await relay.recv_message();
  if (!answer.ok()) co_return ChainError::from(std::move(answer).error());
  Result<std::optional<wire::P2pTicket>> ticket = pairing_outcome(*answer, params.target);
  if (!ticket.ok()) co_return ChainError::from(std::move(ticket).error());

  auto start = establish(relay, params, *ticket);
  Result<Established> started = co_await vantoria_core::sync::within_deadline(
      std::move(start), params.session_start_deadline, kSessionStartTimeoutText);
  wipe(params.password);
  if (!started.ok()) co_return ChainError::from(std::move(started).error());
  log_info(started->direct ? "sessão autenticada (conexão direta); canal cifrado ativo"
                           : "sessão autenticada (via relay); canal cifrado ativo");

  LoopSettings settings{params.pong_limit, params.ping_interval};
  co_return co_await technician_session_loop(std::move(started->channel), settings,
                                             std::move(params.display), std::move(params.commands),
                                             std::move(params.call));
}

}  // namespace

std::string relay_error_string(wire::RelayErrorCode code) { return wire::relay_error_text(code); }

asio::awaitable<Result<std::optional<p2p::DirectPath>>> choose_link(RelayConnection& relay,
                                                                    const std::optional<wire::P2pTicket>& ticket,
                                                                    bool no_p2p) {
  using Path = std::optional<p2p::DirectPath>;
  if (!ticket) co_return Path{};
  if (no_p2p) {
    co_await p2p::send_candidates(relay);  // a failed write shows in the next read
    co_return Path{};
  }
  p2p::DirectPrep prep = co_await p2p::prepare_direct_link(relay.server_addr, relay, *ticket);
  if (auto* ended = prep.get_if<p2p::DirectPrep::Ended>()) co_return std::move(ended->error);
  auto* ready = prep.get_if<p2p::DirectPrep::Ready>();
  if (ready == nullptr) co_return Path{};  // the preparation logged why
  const auto deadline = p2p::Clock::now() + p2p::kTechnicianPunchWait;
  Path confirmed = co_await p2p::punch_direct_link(std::move(ready->link), deadline);
  if (!confirmed) log_info("conexão direta não respondeu; usando o relay");
  co_return confirmed;
}

asio::awaitable<AppResult<void>> technician_connect(ConnectParams params) {
  Result<RelayConnection> connected = co_await relay::relay_connect(params.server, params.server_key);
  if (!connected.ok()) {
    wipe(params.password);
    co_return ChainError::from(std::move(connected).error()).context("conectando ao servidor " + params.server);
  }
  RelayConnection relay = std::move(connected).value();
  AppResult<void> result = co_await over_relay(relay, params);
  relay.shutdown_send();
  wipe(params.password);
  co_return result;
}

}  // namespace vantoria_app::technician
