#pragma once

// A test technician on the protocol core: pairs with a device through the relay, chooses the
// relay road and runs the handshake. Coroutines here keep co_await out of conditions and build
// values in plain functions (GCC 12 miscompiles both).

#include <memory>
#include <string>

#include "app/host_testing.h"
#include "app/relay/relay_connection.h"
#include "core/session/handshake.h"

namespace host_test {

inline wire::RelayRequest connect_request(vantoria_core::id::DeviceId id) {
  return wire::RelayRequest{wire::RelayRequest::Connect{id}};
}

inline session::HandshakePassword typed_password(std::string text) {
  return session::HandshakePassword{session::HandshakePassword::Typed{std::move(text)}};
}

inline asio::awaitable<Result<session::SecureChannel>> technician_handshake(
    std::unique_ptr<vantoria_app::relay::RelayConnection> connection, std::string password,
    vantoria_core::id::DeviceId id) {
  return session::session_handshake(std::move(connection), session::HandshakeRole::Technician,
                                    typed_password(std::move(password)), id);
}

inline asio::awaitable<Result<session::SecureChannel>> technician_connect(std::string server,
                                                                          vantoria_app::relay::ServerKey key,
                                                                          vantoria_core::id::DeviceId id,
                                                                          std::string password) {
  using vantoria_app::relay::RelayConnection;
  Result<RelayConnection> connected = co_await vantoria_app::relay::relay_connect(server, key);
  if (!connected.ok()) co_return std::move(connected).error();
  auto connection = std::make_unique<RelayConnection>(std::move(connected).value());
  const wire::RelayRequest request = connect_request(id);
  const Status asked = co_await connection->send_request(request);
  if (!asked.ok()) co_return asked.error();
  Result<wire::RelayMessage> paired = co_await connection->recv_message();
  if (!paired.ok()) co_return std::move(paired).error();
  if (!paired->get_if<wire::RelayMessage::PeerConnected>()) co_return CoreError::unexpected();
  const vantoria_core::Bytes choice = wire::encode_transport_choice(false);
  const Status chosen = co_await vantoria_app::relay::relay_send_frame(*connection, choice);
  if (!chosen.ok()) co_return chosen.error();
  auto handshake = technician_handshake(std::move(connection), std::move(password), id);
  Result<session::SecureChannel> channel = co_await std::move(handshake);
  co_return channel;
}

}  // namespace host_test
