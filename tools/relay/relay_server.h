#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include "core/crypto/crypto.h"
#include "core/wire/relay_message.h"

// The reference rendezvous and relay server: authenticates itself to each client, registers
// devices under their IDs, pairs a technician with a device, passes candidates and relays
// session frames between the pair. Runs on one thread.
namespace vantoria_relay {

struct ServerOptions {
  asio::ip::tcp::endpoint listen;
  bool tickets = true;                                           // --no-ticket clears it
  std::optional<vantoria_core::wire::RelayErrorCode> refuse;     // answer Register/Connect with it
  bool bad_signature = false;                                    // sign the Hello wrongly
  bool drop_udp = false;                                         // ignore direct-link probes
  bool drop_punches = false;  // hand out our own UDP address as every candidate: punches get lost
  // A connection is closed when its first request has not come within this long, or when a
  // frame stops arriving part-way for this long.
  std::chrono::milliseconds request_deadline = std::chrono::seconds(30);
  size_t max_per_address = 64;  // connections open at once from one source address
};

struct Client;
struct Pairing;

class RelayServer {
 public:
  RelayServer(asio::io_context& io, vantoria_core::crypto::SigningKey key, ServerOptions options);
  ~RelayServer();

  // The bound TCP address; the UDP probe port is the same number.
  asio::ip::tcp::endpoint local_endpoint() const;
  const vantoria_core::crypto::PublicKey& public_key() const { return key_.public_key(); }

  void start();

 private:
  friend struct Client;
  using Token = std::array<uint8_t, 16>;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> udp_loop();
  asio::awaitable<void> serve(std::shared_ptr<Client> client);
  asio::awaitable<void> watch(std::shared_ptr<Client> client);
  bool admit(const std::string& source);
  void release(const std::string& source);
  asio::awaitable<bool> handle(const std::shared_ptr<Client>& client, vantoria_core::Bytes payload);

  void on_hello(Client& client, const vantoria_core::wire::RelayRequest::Hello& hello);
  void on_register(const std::shared_ptr<Client>& client, const vantoria_core::wire::RelayRequest::Register& request);
  void on_connect(const std::shared_ptr<Client>& client, vantoria_core::id::DeviceId target);
  void on_candidates(const std::shared_ptr<Client>& client, std::vector<vantoria_core::wire::SocketAddr> addresses);
  asio::awaitable<void> forward(const std::shared_ptr<Client>& client, vantoria_core::Bytes message_payload);
  asio::awaitable<void> exchange_candidates(std::shared_ptr<Pairing> pairing);

  void end_pairing(const std::shared_ptr<Pairing>& pairing);
  void leave_pairing(const std::shared_ptr<Client>& client);
  void forget(const std::shared_ptr<Client>& client);
  bool over_rate_limit(Client& client);
  void trim_heap_soon();

  asio::io_context& io_;
  vantoria_core::crypto::SigningKey key_;
  ServerOptions options_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::udp::socket udp_;
  uint64_t next_client_ = 1;
  std::map<uint32_t, std::weak_ptr<Client>> devices_;
  std::map<Token, std::weak_ptr<Pairing>> tokens_;
  std::map<std::string, size_t> per_address_;  // open connections by source address
  asio::steady_timer trim_timer_;
  bool trim_pending_ = false;
};

}  // namespace vantoria_relay
