#pragma once
// The direct link: QUIC with TLS on the UDP socket that did the punching, carrying session
// frames on one bidirectional stream. The client side (host) accepts, the support side
// (technician) connects to the confirmed peer address and opens the stream; the session
// handshake then runs over the link exactly as over the relay.

#include <chrono>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/p2p/punch.h"
#include "core/p2p/quic_tls.h"
#include "core/session/transport.h"

namespace vantoria_core::p2p {

namespace detail {
class QuicConnection;
class TlsCredentials;
}  // namespace detail

inline constexpr int kUdpSocketBufferSize = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kQuicAcceptWait{8};
inline constexpr std::chrono::seconds kQuicConnectWait{5};
// How long the end of a session waits for what it sent to be acknowledged before it closes.
inline constexpr std::chrono::milliseconds kQuicCloseFlush{1000};

// A bound UDP socket made ready for QUIC: its 2 MiB buffers and a fresh certificate. It can
// accept (quic_accept) or connect (quic_connect), once. Dropping it closes the socket.
class QuicEndpoint {
 public:
  QuicEndpoint(asio::ip::udp::socket socket, std::shared_ptr<detail::TlsCredentials> credentials);
  QuicEndpoint(QuicEndpoint&&) noexcept;
  QuicEndpoint& operator=(QuicEndpoint&&) noexcept;
  ~QuicEndpoint();

  asio::ip::udp::endpoint local_endpoint() const;
  // Datagrams the socket received before the endpoint took it over (during the punching); the
  // connection handles them first.
  void add_early_datagrams(std::vector<EarlyDatagram> datagrams);

 private:
  friend asio::awaitable<Result<class QuicLink>> quic_accept(QuicEndpoint endpoint, std::chrono::nanoseconds wait);
  friend asio::awaitable<Result<class QuicLink>> quic_connect(QuicEndpoint endpoint, asio::ip::udp::endpoint peer,
                                                             std::chrono::nanoseconds wait);
  std::unique_ptr<asio::ip::udp::socket> socket_;
  std::shared_ptr<detail::TlsCredentials> credentials_;
  std::vector<EarlyDatagram> early_;
};

// The frame carrier over the link's stream: frames are a 4-byte big-endian length and at most
// 4,194,304 bytes. One send and one receive may run at the same time; neither waits on the
// other. Dropping the link closes the connection (the peer is told) and its socket.
class QuicLink final : public session::FrameTransport {
 public:
  explicit QuicLink(std::shared_ptr<detail::QuicConnection> connection);
  QuicLink(QuicLink&&) noexcept;
  QuicLink& operator=(QuicLink&&) noexcept;
  ~QuicLink() override;

  // FrameTooLarge (with the length) above the limit and nothing is written; Io once the stream
  // or the connection has failed. Completes when the frame is queued within the send window.
  asio::awaitable<Status> send_frame(ByteView frame) override;
  // Closed when the peer finished its side (also in the middle of a frame); FrameTooLarge for
  // an announced length above the limit; Io when the stream was reset or the connection lost.
  // A receive given up part-way loses nothing: the next one carries on with the same frame.
  asio::awaitable<Result<Bytes>> recv_frame() override;
  // Ends the connection at the end of a session: waits up to kQuicCloseFlush for what was sent
  // to be acknowledged, then finishes the stream (the peer reads Closed) and tells the peer.
  asio::awaitable<void> close_at_session_end() override;

 private:
  std::shared_ptr<detail::QuicConnection> connection_;
};

// Takes the socket over (also on failure, when it is closed): sets its buffers to 2 MiB each
// (failures ignored), makes a fresh self-signed certificate and the TLS settings of both
// roles. P2p with the failing component's text.
Result<QuicEndpoint> quic_endpoint_config(asio::ip::udp::socket socket);
// The same with a given certificate, for tests.
Result<QuicEndpoint> quic_endpoint_config(asio::ip::udp::socket socket, const SelfSignedCertificate& certificate);

// Waits for the first incoming connection (from any address), its handshake and the stream the
// peer opens with its first data. P2p: "tempo esgotado aguardando o suporte" when `wait`
// passes first, "endpoint fechado", or the QUIC or TLS failure's text. Client side.
asio::awaitable<Result<QuicLink>> quic_accept(QuicEndpoint endpoint, std::chrono::nanoseconds wait = kQuicAcceptWait);
// Connects to `peer` with the server name "vantoria.p2p", accepting any certificate, and opens
// the stream. P2p: "tempo esgotado ao conectar" when the connection is not up within `wait`, or
// the failure's text. Support side.
asio::awaitable<Result<QuicLink>> quic_connect(QuicEndpoint endpoint, asio::ip::udp::endpoint peer,
                                               std::chrono::nanoseconds wait = kQuicConnectWait);

}  // namespace vantoria_core::p2p
