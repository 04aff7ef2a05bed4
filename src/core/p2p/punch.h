#pragma once
// UDP hole punching: the small datagrams of a direct-link attempt and the two loops that send
// them. The probe loop shows the relay server the public address of a side's UDP socket; the
// puncher sends to every candidate address of the peer until a path is confirmed both ways.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>

#include "core/bytes.h"
#include "core/error/error.h"

namespace vantoria_core::p2p {

using PunchToken = std::array<uint8_t, 16>;

inline constexpr size_t kPunchPacketSize = 20;
inline constexpr std::chrono::milliseconds kProbeInterval{150};
inline constexpr std::chrono::milliseconds kPunchInterval{100};

// The first four bytes: "VNP1" probe to the server (carries the ticket's token), "VNP2" punch
// and "VNP3" confirmation between the peers (carry the ticket's nonce).
enum class PunchTag : uint8_t { Probe, Punch, Confirm };

struct PunchPacket {
  PunchTag tag = PunchTag::Probe;
  PunchToken token{};
  bool operator==(const PunchPacket&) const = default;
};

using PunchDatagram = std::array<uint8_t, kPunchPacketSize>;

// A datagram that came in during the punching and was no punch packet: the peer's first QUIC
// packet may come before this side knows the link was chosen. Kept for the QUIC endpoint that
// takes the socket over, so the peer need not wait for its resend.
struct EarlyDatagram {
  asio::ip::udp::endpoint from;
  Bytes data;
};
inline constexpr size_t kEarlyDatagramLimit = 8;

PunchDatagram encode_punch_packet(const PunchPacket& packet);
// A punch packet only when exactly 20 bytes long with one of the three tags.
std::optional<PunchPacket> decode_punch_packet(ByteView datagram);

// Sends a "VNP1" probe with `token` to `server` at once and then every 150 ms. Returns only when
// a send fails: P2p "sonda UDP: " and the system's text. Reads nothing; the caller ends it by
// dropping (cancelling) it. The socket is borrowed.
asio::awaitable<CoreError> probe_server(asio::ip::udp::socket& socket, asio::ip::udp::endpoint server,
                                        PunchToken token);

// Punches every candidate every 100 ms (the first batch at once) and answers every valid "VNP2"
// with a "VNP3" to its sender. An initiator stops at the first valid "VNP3" and returns its
// sender; otherwise the call ends only at the deadline (nothing) or when dropped. Every failure
// and every stray datagram is ignored; with `early`, the first kEarlyDatagramLimit datagrams
// that are no punch packets are also kept there. The socket, the candidates and `early` are
// borrowed.
asio::awaitable<std::optional<asio::ip::udp::endpoint>> punch_hole(
    asio::ip::udp::socket& socket, std::span<const asio::ip::udp::endpoint> peers, PunchToken token,
    bool initiator, std::optional<std::chrono::steady_clock::time_point> deadline,
    std::vector<EarlyDatagram>* early = nullptr);

}  // namespace vantoria_core::p2p
