#pragma once
// The direct-link attempt of one session, shared by both sides: the UDP socket of the link, the
// candidate exchange through the relay with the probes to the server, the punching and the QUIC
// link on the punched socket. Everything runs in the calling session task.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include "app/relay/relay_connection.h"
#include "core/bytes.h"
#include "core/error/result.h"
#include "core/p2p/punch.h"
#include "core/p2p/quic.h"
#include "core/wire/relay_message.h"

namespace vantoria_app::p2p {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kCandidateWait{6};
inline constexpr std::chrono::milliseconds kTechnicianPunchWait{2500};

// The prepared UDP socket with the peer's candidates (its own addresses in the order received,
// then its public address when new; never empty) and the punch token. Dropping it closes the
// socket.
struct PreparedLink {
  udp::socket socket;
  std::vector<udp::endpoint> peers;
  vantoria_core::p2p::PunchToken nonce{};
  // What came in during the client side's punching that was no punch: the technician's first
  // QUIC packet may overtake its transport choice.
  std::vector<vantoria_core::p2p::EarlyDatagram> early;
};

// The outcome of prepare_direct_link. In every case but Ready the socket is already closed.
struct DirectPrep {
  struct Ready {
    PreparedLink link;
  };
  // No direct link for this session; carry on over the relay.
  struct Unavailable {};
  // A session frame the peer sent through the relay before any candidates: the next frame.
  struct PeerChoseRelay {
    vantoria_core::Bytes frame;
  };
  // The peer left (Closed) or the server refused (Server with its text) while we waited: the
  // session start ends with this error.
  struct Ended {
    vantoria_core::CoreError error;
  };

  std::variant<Unavailable, Ready, PeerChoseRelay, Ended> value;

  template <typename T>
  T* get_if() { return std::get_if<T>(&value); }
};

// Binds the link's socket (the family of `server`), sends this side's candidate through the
// relay, probes the server's UDP port every 150 ms and waits at most `wait` for the peer's
// candidates. Never fails with an error; the reasons are logged under vantoria_app::p2p. The
// wait reads the relay with its cancel-safe reader: a message that comes late stays for the
// next read.
asio::awaitable<DirectPrep> prepare_direct_link(const asio::ip::tcp::endpoint& server, relay::RelayConnection& relay,
                                                const vantoria_core::wire::P2pTicket& ticket,
                                                std::chrono::milliseconds wait = kCandidateWait);
// Declines the direct link (an empty candidate list); a failed write is ignored.
asio::awaitable<void> send_candidates(relay::RelayConnection& relay);

// The source address the system would use towards `target`, with `port`; empty when it cannot
// be found. Nothing is sent.
std::vector<udp::endpoint> local_address_towards(uint16_t port, const udp::endpoint& target);
// Equality of the candidate list: family, address, port, and for IPv6 flow information and scope.
bool candidate_list_contains(std::span<const udp::endpoint> list, const udp::endpoint& address);
// The candidates of a PeerCandidates: its local list, then its public address when not in it.
std::vector<udp::endpoint> peer_candidate_list(const vantoria_core::wire::RelayMessage::PeerCandidates& candidates);

udp::endpoint to_udp_endpoint(const vantoria_core::wire::SocketAddr& address);
vantoria_core::wire::SocketAddr to_socket_addr(const udp::endpoint& endpoint);

// ---- the client side (host) ----

// The technician's transport-choice frame: the early frame of PeerChoseRelay, or the next
// relay frame, read while punching (answering the technician's punches) when a link is ready.
asio::awaitable<vantoria_core::Result<vantoria_core::Bytes>> await_transport_choice(DirectPrep& prep,
                                                                                   relay::RelayConnection& relay);
// The QUIC endpoint on the prepared (punched) socket, then the technician's connection and
// stream within `wait`.
asio::awaitable<vantoria_core::Result<vantoria_core::p2p::QuicLink>> accept_direct_link(
    PreparedLink link, std::chrono::nanoseconds wait = vantoria_core::p2p::kQuicAcceptWait);

// ---- the support side (technician) ----

// The punched socket and the address the peer confirmed from.
struct DirectPath {
  udp::socket socket;
  udp::endpoint peer;
};

// Punches until `deadline` (2.5 s after the preparation returned); nothing when no
// confirmation came, and the socket is closed.
asio::awaitable<std::optional<DirectPath>> punch_direct_link(PreparedLink link, Clock::time_point deadline);
// The QUIC endpoint on the punched socket, the connection to the confirmed address within
// `wait`, and the stream.
asio::awaitable<vantoria_core::Result<vantoria_core::p2p::QuicLink>> connect_direct_link(
    DirectPath path, std::chrono::nanoseconds wait = vantoria_core::p2p::kQuicConnectWait);

}  // namespace vantoria_app::p2p
