#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "core/bytes.h"
#include "core/crypto/crypto.h"
#include "core/error/result.h"
#include "core/session/transport.h"
#include "core/wire/frame.h"
#include "core/wire/relay_message.h"

// The client end of the rendezvous and relay server: the authenticated TCP connection, its
// control dialogue, and the relay carrier of a session.
namespace vantoria_app::relay {

using vantoria_core::Bytes;
using vantoria_core::ByteView;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;
using ServerKey = std::array<uint8_t, 32>;

// How long the server may take to answer our Hello before the attempt fails with Io (timed out).
inline constexpr std::chrono::milliseconds kServerHelloDeadline = std::chrono::seconds(30);
// What a session carried by the relay reports when the server's connection ends under it.
inline constexpr std::string_view kServerConnectionLostText = "a conexão com o servidor foi perdida";

// One authenticated connection to the relay server. The control phase uses send_request and
// recv_message; a session through the relay uses it as its FrameTransport. One send and one
// receive may run at the same time.
class RelayConnection final : public vantoria_core::session::FrameTransport {
 public:
  RelayConnection(asio::ip::tcp::socket socket, asio::ip::tcp::endpoint server_addr);

  // The address the connection actually reached.
  asio::ip::tcp::endpoint server_addr;
  // The key the server proved it holds, and its challenge for a registration.
  ServerKey server_public_key{};
  std::array<uint8_t, 32> server_nonce{};

  // One request as one frame. FrameTooLarge (nothing written) or Io.
  asio::awaitable<Status> send_request(const vantoria_core::wire::RelayRequest& request);
  // The next message. A partly read frame survives a cancelled call: the next call completes it.
  asio::awaitable<Result<vantoria_core::wire::RelayMessage>> recv_message();
  // The next frame's payload, undecoded.
  asio::awaitable<Result<Bytes>> recv_payload();

  // The relay carrier.
  asio::awaitable<Status> send_frame(ByteView frame) override;
  asio::awaitable<Result<Bytes>> recv_frame() override;

  // Ends our sending direction; the server sees the end of the stream.
  void shutdown_send();
  // Looks, without reading or waiting, whether the server's end of the connection has already
  // closed or failed (a relay lost while a direct session ran, say): kServerConnectionLostText
  // or the socket's error then. Unread data counts as open.
  Status check_open();
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
  vantoria_core::wire::FrameReader reader_;
};

// Connects to `server` ("127.0.0.1:7000", "[::1]:7000" or "host:7000"), says Hello with a fresh
// nonce and checks the server's proof of identity and, when given, that its key is `server_key`.
// Fails with Io (also when the server stays silent past `hello_deadline`), Closed, FrameTooLarge,
// Malformed, Server (a refusal), Unexpected, Version, Crypto or ServerKeyMismatch.
asio::awaitable<Result<RelayConnection>> relay_connect(
    std::string_view server, std::optional<ServerKey> server_key,
    std::chrono::milliseconds hello_deadline = kServerHelloDeadline);

// The server's signature over the server-identity label and our nonce, in strict Ed25519.
bool verify_server_proof(const ServerKey& server_public_key, const std::array<uint8_t, 32>& client_nonce,
                         ByteView signature);

// Session frames through the relay: one frame per Relay request. A frame that does not fit one
// relay frame (above 4,194,299 bytes) is FrameTooLarge and nothing is written; Io when the
// connection is broken.
asio::awaitable<Status> relay_send_frame(RelayConnection& connection, ByteView frame);
// The next frame from the peer. A late PeerCandidates is skipped; PeerGone is Closed; a refusal
// is Server with its text; any other message is Unexpected; the end of the server's stream is Io
// with kServerConnectionLostText; other read errors pass through.
asio::awaitable<Result<Bytes>> relay_recv_frame(RelayConnection& connection);

// The registration request: the identity's public key, the device ID derived from it, and the
// signature over the server's nonce.
vantoria_core::wire::RelayRequest make_register_request(const vantoria_core::crypto::SigningKey& identity,
                                                        const std::array<uint8_t, 32>& server_nonce);

}  // namespace vantoria_app::relay
