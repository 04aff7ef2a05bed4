#include "app/host/session_start.h"

#include "app/host/host_log.h"
#include "app/host/host_messages.h"
#include "app/host/session_loop.h"
#include "app/host/unattended_watch.h"
#include "app/p2p/direct_link.h"
#include "core/session/handshake.h"
#include "core/sync/deadline.h"
#include "core/wire/message.h"

namespace vantoria_app::host {

using vantoria_core::Bytes;
using vantoria_core::ByteView;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;
using vantoria_core::session::FrameTransport;
namespace session = vantoria_core::session;
namespace wire = vantoria_core::wire;

namespace {

// An authenticated channel and the road it took.
struct Authenticated {
  session::SecureChannel channel;
  bool direct_link = false;
};

session::HandshakePassword key_password(PasswordKey key) {
  return session::HandshakePassword{session::HandshakePassword::Key{key}};
}

Authenticated authenticated(session::SecureChannel channel, bool direct_link) {
  return Authenticated{std::move(channel), direct_link};
}

// The handshake over the chosen carrier.
asio::awaitable<Result<Authenticated>> authenticate(std::unique_ptr<FrameTransport> carrier, bool direct_link,
                                                    const HostConfig& config, PasswordKey password_key) {
  const vantoria_core::id::DeviceId own_id = config.identity->device_id();
  session::HandshakePassword password = key_password(password_key);
  Result<session::SecureChannel> channel = co_await session::session_handshake(
      std::move(carrier), session::HandshakeRole::Host, std::move(password), own_id);
  if (!channel.ok()) co_return std::move(channel).error();
  co_return authenticated(std::move(channel).value(), direct_link);
}

// The technician's choice from `relay_carrier`, then the handshake over that same carrier.
asio::awaitable<Result<Authenticated>> authenticate_over_relay(FrameTransport& relay_carrier,
                                                               const HostConfig& config,
                                                               PasswordKey password_key) {
  Result<Bytes> frame = co_await relay_carrier.recv_frame();
  if (!frame.ok()) co_return std::move(frame).error();
  Result<bool> direct = wire::decode_transport_choice(*frame);
  frame = Bytes();
  if (!direct.ok()) co_return std::move(direct).error();
  if (*direct) {
    log_warn("suporte pediu conexão direta sem preparação; recusando");
    co_return CoreError::unexpected();
  }
  co_return co_await authenticate(session::borrow_transport(relay_carrier), false, config, password_key);
}

// From the pairing to an authenticated channel: the direct-link preparation, the technician's
// choice and the handshake.
asio::awaitable<Result<Authenticated>> prepare_and_authenticate(const asio::ip::tcp::endpoint& server_addr,
                                                                relay::RelayConnection& relay,
                                                                const HostConfig& config,
                                                                PasswordKey password_key,
                                                                const std::optional<wire::P2pTicket>& ticket) {
  p2p::DirectPrep prep;  // unavailable unless prepared
  if (ticket && !config.no_p2p) {
    prep = co_await p2p::prepare_direct_link(server_addr, relay, *ticket);
  } else if (ticket) {
    co_await p2p::send_candidates(relay);  // a failed write shows in the read that follows
  }
  // The technician left or the server refused while we waited for the candidates.
  if (auto* ended = prep.get_if<p2p::DirectPrep::Ended>()) co_return std::move(ended->error);

  Result<Bytes> frame = co_await p2p::await_transport_choice(prep, relay);
  if (!frame.ok()) co_return std::move(frame).error();
  Result<bool> direct = wire::decode_transport_choice(*frame);
  frame = Bytes();
  if (!direct.ok()) co_return std::move(direct).error();
  auto* ready = prep.get_if<p2p::DirectPrep::Ready>();
  if (!*direct) {
    prep = p2p::DirectPrep();  // the prepared socket closes before the relay handshake
    co_return co_await authenticate(session::borrow_transport(relay), false, config, password_key);
  }
  if (ready == nullptr) {
    log_warn("suporte pediu conexão direta sem preparação; recusando");
    co_return CoreError::unexpected();
  }
  log_info("suporte escolheu conexão direta; aguardando QUIC");
  Result<vantoria_core::p2p::QuicLink> link = co_await p2p::accept_direct_link(std::move(ready->link));
  if (!link.ok()) co_return std::move(link).error();
  co_return co_await authenticate(std::make_unique<vantoria_core::p2p::QuicLink>(std::move(link).value()), true,
                                  config, password_key);
}

// The loop over an authenticated channel, unless the password it used was withdrawn meanwhile.
asio::awaitable<Status> run_authenticated(Result<Authenticated>& started, const HostConfig& config,
                                          HostShared& shared, const StatusSender& status,
                                          uint64_t unattended_seen) {
  if (!started.ok()) co_return std::move(started).error();
  const bool withdrawn = co_await password_withdrawn(shared, unattended_seen);
  if (withdrawn) {
    log_warn("a senha fixa mudou durante a autenticação; suporte recusado");
    co_return CoreError::bad_password();
  }
  const bool direct_link = started->direct_link;
  log_info(direct_link ? "sessão autenticada (conexão direta); canal cifrado ativo"
                       : "sessão autenticada (via relay); canal cifrado ativo");
  session::SecureChannel secure = std::move(started->channel);
  co_await host_session_loop(std::move(secure), config, shared, status, direct_link);
  log_info("sessão encerrada");
  co_return Status();
}

}  // namespace

asio::awaitable<Status> host_session_over_relay(FrameTransport& relay_carrier, const HostConfig& config,
                                                HostShared& shared, const StatusSender& status,
                                                PasswordKey password_key, uint64_t unattended_seen) {
  auto start = authenticate_over_relay(relay_carrier, config, password_key);
  Result<Authenticated> started = co_await vantoria_core::sync::within_deadline(
      std::move(start), config.session_start_deadline, kSessionStartTimeoutText);
  co_return co_await run_authenticated(started, config, shared, status, unattended_seen);
}

asio::awaitable<Status> host_session_start(const asio::ip::tcp::endpoint& server_addr,
                                           relay::RelayConnection& relay, const HostConfig& config,
                                           HostShared& shared, const StatusSender& status,
                                           PasswordKey password_key,
                                           const std::optional<wire::P2pTicket>& ticket,
                                           uint64_t unattended_seen) {
  auto start = prepare_and_authenticate(server_addr, relay, config, password_key, ticket);
  Result<Authenticated> started = co_await vantoria_core::sync::within_deadline(
      std::move(start), config.session_start_deadline, kSessionStartTimeoutText);
  co_return co_await run_authenticated(started, config, shared, status, unattended_seen);
}

}  // namespace vantoria_app::host
