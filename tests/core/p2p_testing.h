#pragma once
// Helpers of the direct-link tests: a multi-threaded runtime, loopback UDP sockets and a
// connected pair of direct links.

#include <gtest/gtest.h>

#include <asio.hpp>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "core/p2p/quic.h"

namespace p2p_test {

using asio::ip::udp;
using vantoria_core::Bytes;
using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;
using vantoria_core::p2p::QuicLink;

class Runtime {
 public:
  explicit Runtime(int threads = 4) : work_(asio::make_work_guard(io)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    work_.reset();
    io.stop();
    for (auto& thread : threads_) thread.join();
  }

  template <typename T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future);
  }
  template <typename T>
  T block_on(asio::awaitable<T> task) {
    return spawn(std::move(task)).get();
  }

  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

inline udp::socket loopback_socket(asio::io_context& io, const char* address = "127.0.0.1") {
  return udp::socket(io, udp::endpoint(asio::ip::make_address(address), 0));
}

inline udp::endpoint local_of(const udp::socket& socket) { return socket.local_endpoint(); }

// The accepting link (the client side's) and the connecting one (the support side's).
struct LinkPair {
  std::unique_ptr<QuicLink> accepting;
  std::unique_ptr<QuicLink> connecting;
};

inline asio::awaitable<Result<QuicLink>> accept_on(vantoria_core::p2p::QuicEndpoint endpoint,
                                                   std::chrono::nanoseconds wait) {
  co_return co_await vantoria_core::p2p::quic_accept(std::move(endpoint), wait);
}

inline asio::awaitable<Result<QuicLink>> connect_to(vantoria_core::p2p::QuicEndpoint endpoint, udp::endpoint peer,
                                                    std::chrono::nanoseconds wait) {
  co_return co_await vantoria_core::p2p::quic_connect(std::move(endpoint), peer, wait);
}

// A connected pair on loopback. The accepting side sees the stream only with the first data,
// so the connecting side sends one empty frame, which the accepting side then reads.
// `route` gives the address the connecting side dials for the accepting side's address.
inline LinkPair make_link_pair(Runtime& runtime, const char* address = "127.0.0.1",
                               const std::function<udp::endpoint(const udp::endpoint&)>& route = {}) {
  udp::socket accepting_socket = loopback_socket(runtime.io, address);
  const udp::endpoint accepting_addr = route ? route(local_of(accepting_socket)) : local_of(accepting_socket);
  auto accepting_endpoint = vantoria_core::p2p::quic_endpoint_config(std::move(accepting_socket));
  auto connecting_endpoint = vantoria_core::p2p::quic_endpoint_config(loopback_socket(runtime.io, address));
  EXPECT_TRUE(accepting_endpoint.ok() && connecting_endpoint.ok());
  auto accepted = runtime.spawn(accept_on(std::move(accepting_endpoint).value(), std::chrono::seconds(8)));
  Result<QuicLink> connected =
      runtime.block_on(connect_to(std::move(connecting_endpoint).value(), accepting_addr, std::chrono::seconds(5)));
  EXPECT_TRUE(connected.ok()) << (connected.ok() ? "" : connected.error().text);
  LinkPair pair;
  if (!connected.ok()) return pair;
  pair.connecting = std::make_unique<QuicLink>(std::move(connected).value());
  EXPECT_TRUE(runtime.block_on(pair.connecting->send_frame({})).ok());
  Result<QuicLink> accepted_link = accepted.get();
  EXPECT_TRUE(accepted_link.ok()) << (accepted_link.ok() ? "" : accepted_link.error().text);
  if (!accepted_link.ok()) return pair;
  pair.accepting = std::make_unique<QuicLink>(std::move(accepted_link).value());
  Result<Bytes> first = runtime.block_on(pair.accepting->recv_frame());
  EXPECT_TRUE(first.ok() && first->empty());
  return pair;
}

inline Bytes pattern(size_t size, uint8_t seed = 1) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 13));
  return bytes;
}

}  // namespace p2p_test
