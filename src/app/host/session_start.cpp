#include "app/host/session_start.h"

#include "app/host/host_log.h"
#include "app/host/host_messages.h"
#include "app/host/session_loop.h"
#include "core/session/handshake.h"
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

// The caller's carrier lent to the handshake and the loop, which take ownership of theirs; the
// relay connection itself stays with the host task.
class BorrowedCarrier final : public FrameTransport {
 public:
  explicit BorrowedCarrier(FrameTransport& inner) : inner_(inner) {}
  asio::awaitable<Status> send_frame(ByteView frame) override { return inner_.send_frame(frame); }
  asio::awaitable<Result<Bytes>> recv_frame() override { return inner_.recv_frame(); }

 private:
  FrameTransport& inner_;
};

session::HandshakePassword key_password(PasswordKey key) {
  return session::HandshakePassword{session::HandshakePassword::Key{key}};
}

}  // namespace

asio::awaitable<Status> host_session_over_relay(FrameTransport& relay_carrier, const HostConfig& config,
                                                HostShared& shared, const StatusSender& status,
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

  const vantoria_core::id::DeviceId own_id = config.identity->device_id();
  std::unique_ptr<FrameTransport> carrier = std::make_unique<BorrowedCarrier>(relay_carrier);
  session::HandshakePassword password = key_password(password_key);
  Result<session::SecureChannel> channel = co_await session::session_handshake(
      std::move(carrier), session::HandshakeRole::Host, std::move(password), own_id);
  if (!channel.ok()) co_return std::move(channel).error();
  log_info("sessão autenticada (via relay); canal cifrado ativo");
  session::SecureChannel secure = std::move(channel).value();
  co_await host_session_loop(std::move(secure), config, shared, status, false);
  log_info("sessão encerrada");
  co_return Status();
}

asio::awaitable<Status> host_session_start(const asio::ip::tcp::endpoint& /*server_addr*/,
                                           relay::RelayConnection& relay, const HostConfig& config,
                                           HostShared& shared, const StatusSender& status,
                                           PasswordKey password_key,
                                           const std::optional<wire::P2pTicket>& ticket) {
  // This client has no direct link yet: an offered one is declined as with --no-p2p, so the
  // technician stays on the relay at once.
  // A failed write shows in the read that follows.
  if (ticket) {
    const wire::RelayRequest decline = decline_direct_request();
    co_await relay.send_request(decline);
  }
  co_return co_await host_session_over_relay(relay, config, shared, status, password_key);
}

}  // namespace vantoria_app::host
