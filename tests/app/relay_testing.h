#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "app/relay/relay_connection.h"
#include "core/crypto/crypto.h"
#include "support/relay_process.h"
#include "support/time_bound.h"

// Helpers for tests that talk to a real vantoria-relay process.
namespace vantoria_app::relay::testing {

namespace wire = vantoria_core::wire;
namespace crypto = vantoria_core::crypto;
using wire::RelayErrorCode;
using wire::RelayMessage;
using wire::RelayRequest;

// Runs the task on `threads` threads until it ends; a task that hangs past `limit` fails the test
// and yields nothing.
// One event loop for the whole test program: connections made in one run are used in the next,
// and each must be destroyed before the loop it was made on.
inline asio::io_context& test_io() {
  static asio::io_context io;
  return io;
}

template <typename T>
std::optional<T> run(asio::awaitable<T> task, int threads = 1, std::chrono::seconds limit = std::chrono::seconds(120)) {
  asio::io_context& io = test_io();
  io.restart();
  std::optional<T> result;
  asio::steady_timer watchdog(io, vantoria_test::hang_bound(limit));
  watchdog.async_wait([&](std::error_code error) {
    if (error) return;
    ADD_FAILURE() << "task did not finish in time";
    io.stop();
  });
  // On a strand, as a session's tasks run in the program: awaitable operators touch cancellation
  // slots, which must not be used from two threads at once.
  asio::co_spawn(asio::make_strand(io), [&]() -> asio::awaitable<void> {
    result.emplace(co_await std::move(task));
    watchdog.cancel();
  }, asio::detached);
  std::vector<std::thread> helpers;
  for (int i = 1; i < threads; ++i) helpers.emplace_back([&io] { io.run(); });
  io.run();
  for (std::thread& helper : helpers) helper.join();
  return result;
}

// A connection that failed the test yields nothing.
inline asio::awaitable<std::optional<RelayConnection>> connect(const vantoria_test::RelayProcess& relay) {
  Result<RelayConnection> connection = co_await relay_connect(relay.address(), relay.public_key());
  if (!connection.ok()) {
    ADD_FAILURE() << "relay_connect: " << core_error_display(connection.error());
    co_return std::nullopt;
  }
  co_return std::move(connection).value();
}

// Sends one request and reads the next message.
inline asio::awaitable<Result<RelayMessage>> ask(RelayConnection& connection, const RelayRequest& request) {
  Status sent = co_await connection.send_request(request);
  if (!sent.ok()) co_return sent.error();
  co_return co_await connection.recv_message();
}

// Values built outside coroutine expressions: GCC 12 cannot compile aggregates with default
// member initialisers inside a co_await expression.
inline RelayMessage refusal(RelayErrorCode code) { return {RelayMessage::Error{code}}; }
inline RelayMessage registered(vantoria_core::id::DeviceId id) { return {RelayMessage::Registered{id}}; }
inline RelayRequest hello_request() { return {RelayRequest::Hello{}}; }
inline RelayRequest connect_request(vantoria_core::id::DeviceId target) { return {RelayRequest::Connect{target}}; }
inline RelayRequest unpair_request() { return {RelayRequest::Unpair{}}; }
inline RelayRequest candidates_request(std::vector<wire::SocketAddr> addresses) {
  return {RelayRequest::Candidates{std::move(addresses)}};
}

inline ::testing::AssertionResult is(const Result<RelayMessage>& got, const RelayMessage& want) {
  if (!got.ok()) return ::testing::AssertionFailure() << "got the error " << core_error_display(got.error());
  if (*got != want) {
    return ::testing::AssertionFailure() << "got message " << got->value.index() << ", wanted " << want.value.index();
  }
  return ::testing::AssertionSuccess();
}

template <typename Variant>
::testing::AssertionResult is_a(const Result<RelayMessage>& got) {
  if (!got.ok()) return ::testing::AssertionFailure() << "got the error " << core_error_display(got.error());
  if (got->get_if<Variant>() == nullptr) return ::testing::AssertionFailure() << "got message " << got->value.index();
  return ::testing::AssertionSuccess();
}

// A device identity with its connection registered at the relay.
struct Device {
  crypto::SigningKey identity = crypto::SigningKey::generate();
  vantoria_core::id::DeviceId id = vantoria_core::id::device_id_from_public_key(identity.public_key());
};

inline asio::awaitable<std::optional<RelayConnection>> register_device(const vantoria_test::RelayProcess& relay,
                                                                        const Device& device) {
  std::optional<RelayConnection> connection = co_await connect(relay);
  if (!connection) co_return std::nullopt;
  Result<RelayMessage> answer = co_await ask(*connection, make_register_request(device.identity, connection->server_nonce));
  if (!answer.ok() || *answer != registered(device.id)) {
    ADD_FAILURE() << "registration was not accepted";
    co_return std::nullopt;
  }
  co_return connection;
}

// A registered device and a technician paired with it; the PeerConnected each side got.
struct Pair {
  RelayConnection host;
  RelayConnection technician;
  RelayMessage::PeerConnected host_pairing;
  RelayMessage::PeerConnected technician_pairing;
};

inline asio::awaitable<std::optional<Pair>> pair_up(const vantoria_test::RelayProcess& relay, const Device& device) {
  std::optional<RelayConnection> host = co_await register_device(relay, device);
  std::optional<RelayConnection> technician = co_await connect(relay);
  if (!host || !technician) co_return std::nullopt;
  Result<RelayMessage> to_technician = co_await ask(*technician, connect_request(device.id));
  Result<RelayMessage> to_host = co_await host->recv_message();
  const auto* t = to_technician.ok() ? to_technician->get_if<RelayMessage::PeerConnected>() : nullptr;
  const auto* h = to_host.ok() ? to_host->get_if<RelayMessage::PeerConnected>() : nullptr;
  if (t == nullptr || h == nullptr) {
    ADD_FAILURE() << "pairing failed";
    co_return std::nullopt;
  }
  co_return Pair{std::move(*host), std::move(*technician), *h, *t};
}

}  // namespace vantoria_app::relay::testing
