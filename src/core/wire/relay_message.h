#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/error/result.h"
#include "core/id/device_id.h"
#include "core/wire/socket_addr.h"

// What the client and the rendezvous/relay server say to each other, one value per frame.
namespace vantoria_core::wire {

inline constexpr uint16_t kRelayProtocolVersion = 1;

// The server's refusals; the index is the wire value.
enum class RelayErrorCode : uint8_t {
  TargetOffline,
  TargetBusy,
  AlreadyRegistered,
  IdentityMismatch,
  RateLimited,
  Protocol,
  Replaced,
};
inline constexpr uint32_t kRelayErrorCodeLast = 6;

// The fixed Portuguese text of a refusal.
std::string relay_error_text(RelayErrorCode code);
// The variant name ("RateLimited"), and back; the name lookup also takes the index ("4").
std::string_view relay_error_code_name(RelayErrorCode code);
std::optional<RelayErrorCode> relay_error_code_from_name(std::string_view name);

// Issued with a pairing when a direct link may be tried.
struct P2pTicket {
  std::array<uint8_t, 16> token{};  // this side's token for its probes to the server
  std::array<uint8_t, 16> nonce{};  // the same for both sides: the token of the punch packets
  uint16_t udp_port = 0;            // the server's UDP port for the probes

  bool operator==(const P2pTicket&) const = default;
};

// Client to server. The variant's index is the wire tag.
struct RelayRequest {
  struct Hello {
    uint16_t version = kRelayProtocolVersion;
    std::array<uint8_t, 32> nonce{};  // fresh per connection; the server signs it
    bool operator==(const Hello&) const = default;
  };
  struct Register {
    id::DeviceId id;
    std::array<uint8_t, 32> public_key{};
    Bytes signature;  // over the registration label, the server's nonce and the ID
    bool operator==(const Register&) const = default;
  };
  struct Connect {
    id::DeviceId target;
    bool operator==(const Connect&) const = default;
  };
  struct Candidates {
    std::vector<SocketAddr> addresses;  // empty: this side declines the direct link
    bool operator==(const Candidates&) const = default;
  };
  struct Relay {
    Bytes data;  // one session frame for the paired peer
    bool operator==(const Relay&) const = default;
  };
  // Ends the current pairing; the device stays registered.
  struct Unpair {
    bool operator==(const Unpair&) const = default;
  };

  std::variant<Hello, Register, Connect, Candidates, Relay, Unpair> value;

  template <typename T>
  const T* get_if() const { return std::get_if<T>(&value); }
  bool operator==(const RelayRequest&) const = default;
};

// Server to client. The variant's index is the wire tag.
struct RelayMessage {
  struct Hello {
    uint16_t version = kRelayProtocolVersion;
    std::array<uint8_t, 32> public_key{};
    Bytes signature;  // over the server-identity label and the client's nonce
    std::array<uint8_t, 32> nonce{};  // the server's challenge for a registration
    bool operator==(const Hello&) const = default;
  };
  struct Registered {
    id::DeviceId id;  // as the server sent it; not range-checked
    bool operator==(const Registered&) const = default;
  };
  struct PeerConnected {
    std::optional<P2pTicket> p2p;
    bool operator==(const PeerConnected&) const = default;
  };
  struct PeerCandidates {
    std::optional<SocketAddr> public_addr;  // the peer's address as the server saw its probes
    std::vector<SocketAddr> local;          // the peer's own candidates
    bool operator==(const PeerCandidates&) const = default;
  };
  struct PeerGone {
    bool operator==(const PeerGone&) const = default;
  };
  struct Relay {
    Bytes data;  // one session frame from the peer
    bool operator==(const Relay&) const = default;
  };
  struct Error {
    RelayErrorCode code = RelayErrorCode::Protocol;
    bool operator==(const Error&) const = default;
  };

  std::variant<Hello, Registered, PeerConnected, PeerCandidates, PeerGone, Relay, Error> value;

  template <typename T>
  const T* get_if() const { return std::get_if<T>(&value); }
  bool operator==(const RelayMessage&) const = default;
};

// Encoders start from an empty vector, write the tag as one byte, then the fields; they cannot
// fail (the frame limit is the carrier's check).
Bytes encode_relay_request(const RelayRequest& request);
Bytes encode_relay_message(const RelayMessage& message);

// What goes before a session frame of `size` bytes to make the whole relay frame of a Relay
// request: the length header, the tag and the frame's length. FrameTooLarge, with the payload
// length, for a session frame above 4,194,299 bytes.
Result<Bytes> relay_request_frame_prefix(uint64_t size);
// The whole relay frame of a Relay request, in one buffer.
Result<Bytes> encode_relay_request_frame(ByteView session_frame);

// Where the session frame starts inside a payload that is a Relay message in its shortest form;
// nothing for any other payload (decode_relay_message then has the last word).
std::optional<size_t> relay_message_data_offset(ByteView payload);

// Decoders use the whole payload; any failure or leftover byte is Malformed.
Result<RelayRequest> decode_relay_request(ByteView payload);
Result<RelayMessage> decode_relay_message(ByteView payload);

}  // namespace vantoria_core::wire
