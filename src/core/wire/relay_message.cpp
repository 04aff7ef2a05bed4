#include "core/wire/relay_message.h"

#include <charconv>

#include "core/wire/frame.h"
#include "core/wire/reader.h"
#include "core/wire/writer.h"

namespace vantoria_core::wire {
namespace {

struct CodeInfo {
  std::string_view name;
  std::string_view text;
};

constexpr std::array<CodeInfo, kRelayErrorCodeLast + 1> kCodes = {{
    {"TargetOffline", "o dispositivo de destino não está online"},
    {"TargetBusy", "o dispositivo de destino já está em outra sessão"},
    {"AlreadyRegistered", "este ID já está registrado em outra conexão"},
    {"IdentityMismatch", "a prova de posse do ID não confere"},
    {"RateLimited", "limite de tentativas atingido; aguarde um pouco"},
    {"Protocol", "violação de protocolo"},
    {"Replaced", "outra instância deste dispositivo assumiu o ID"},
}};

ByteView view(const auto& array) { return ByteView(array.data(), array.size()); }

void write_u8_tag(Bytes& out, size_t index) { write_tag(out, static_cast<uint32_t>(index)); }

WireResult<id::DeviceId> read_device_id(WireReader& in) {
  uint32_t value = 0;
  WIRE_TRY(value, in.read_varint_u32());
  return id::DeviceId{value};
}

WireResult<SocketAddr> read_addr(WireReader& in) { return in.read_socket_addr(); }

WireResult<P2pTicket> read_ticket(WireReader& in) {
  P2pTicket ticket;
  WIRE_TRY(ticket.token, in.read_array16());
  WIRE_TRY(ticket.nonce, in.read_array16());
  WIRE_TRY(ticket.udp_port, in.read_varint_u16());
  return ticket;
}

// --- requests ---

void write_fields(Bytes& out, const RelayRequest::Hello& m) {
  write_varint(out, m.version);
  write_raw(out, view(m.nonce));
}
void write_fields(Bytes& out, const RelayRequest::Register& m) {
  write_varint(out, m.id.value);
  write_raw(out, view(m.public_key));
  write_bytes(out, m.signature);
}
void write_fields(Bytes& out, const RelayRequest::Connect& m) { write_varint(out, m.target.value); }
void write_fields(Bytes& out, const RelayRequest::Candidates& m) {
  write_varint(out, m.addresses.size());
  for (const SocketAddr& addr : m.addresses) write_socket_addr(out, addr);
}
void write_fields(Bytes& out, const RelayRequest::Relay& m) { write_bytes(out, m.data); }
void write_fields(Bytes&, const RelayRequest::Unpair&) {}

WireResult<RelayRequest> read_request(WireReader& in) {
  constexpr uint32_t last = std::variant_size_v<decltype(RelayRequest::value)> - 1;
  uint32_t tag = 0;
  WIRE_TRY(tag, in.read_tag(last));
  switch (tag) {
    case 0: {
      RelayRequest::Hello m;
      WIRE_TRY(m.version, in.read_varint_u16());
      WIRE_TRY(m.nonce, in.read_array32());
      return RelayRequest{m};
    }
    case 1: {
      RelayRequest::Register m;
      WIRE_TRY(m.id, read_device_id(in));
      WIRE_TRY(m.public_key, in.read_array32());
      WIRE_TRY(m.signature, in.read_bytes());
      return RelayRequest{std::move(m)};
    }
    case 2: {
      RelayRequest::Connect m;
      WIRE_TRY(m.target, read_device_id(in));
      return RelayRequest{m};
    }
    case 3: {
      RelayRequest::Candidates m;
      WIRE_TRY(m.addresses, in.read_list<SocketAddr>(read_addr));
      return RelayRequest{std::move(m)};
    }
    case 4: {
      RelayRequest::Relay m;
      WIRE_TRY(m.data, in.read_bytes());
      return RelayRequest{std::move(m)};
    }
    default:
      return RelayRequest{RelayRequest::Unpair{}};
  }
}

// --- messages ---

void write_fields(Bytes& out, const RelayMessage::Hello& m) {
  write_varint(out, m.version);
  write_raw(out, view(m.public_key));
  write_bytes(out, m.signature);
  write_raw(out, view(m.nonce));
}
void write_fields(Bytes& out, const RelayMessage::Registered& m) { write_varint(out, m.id.value); }
void write_fields(Bytes& out, const RelayMessage::PeerConnected& m) {
  write_option_flag(out, m.p2p.has_value());
  if (!m.p2p) return;
  write_raw(out, view(m.p2p->token));
  write_raw(out, view(m.p2p->nonce));
  write_varint(out, m.p2p->udp_port);
}
void write_fields(Bytes& out, const RelayMessage::PeerCandidates& m) {
  write_option_flag(out, m.public_addr.has_value());
  if (m.public_addr) write_socket_addr(out, *m.public_addr);
  write_varint(out, m.local.size());
  for (const SocketAddr& addr : m.local) write_socket_addr(out, addr);
}
void write_fields(Bytes&, const RelayMessage::PeerGone&) {}
void write_fields(Bytes& out, const RelayMessage::Relay& m) { write_bytes(out, m.data); }
void write_fields(Bytes& out, const RelayMessage::Error& m) { write_u8_tag(out, static_cast<size_t>(m.code)); }

WireResult<RelayMessage> read_message(WireReader& in) {
  constexpr uint32_t last = std::variant_size_v<decltype(RelayMessage::value)> - 1;
  uint32_t tag = 0;
  WIRE_TRY(tag, in.read_tag(last));
  switch (tag) {
    case 0: {
      RelayMessage::Hello m;
      WIRE_TRY(m.version, in.read_varint_u16());
      WIRE_TRY(m.public_key, in.read_array32());
      WIRE_TRY(m.signature, in.read_bytes());
      WIRE_TRY(m.nonce, in.read_array32());
      return RelayMessage{std::move(m)};
    }
    case 1: {
      RelayMessage::Registered m;
      WIRE_TRY(m.id, read_device_id(in));
      return RelayMessage{m};
    }
    case 2: {
      RelayMessage::PeerConnected m;
      WIRE_TRY(m.p2p, in.read_option<P2pTicket>(read_ticket));
      return RelayMessage{m};
    }
    case 3: {
      RelayMessage::PeerCandidates m;
      WIRE_TRY(m.public_addr, in.read_option<SocketAddr>(read_addr));
      WIRE_TRY(m.local, in.read_list<SocketAddr>(read_addr));
      return RelayMessage{std::move(m)};
    }
    case 4:
      return RelayMessage{RelayMessage::PeerGone{}};
    case 5: {
      RelayMessage::Relay m;
      WIRE_TRY(m.data, in.read_bytes());
      return RelayMessage{std::move(m)};
    }
    default: {
      uint32_t code = 0;
      WIRE_TRY(code, in.read_tag(kRelayErrorCodeLast));
      return RelayMessage{RelayMessage::Error{static_cast<RelayErrorCode>(code)}};
    }
  }
}

template <typename Value>
Bytes encode_variant(const Value& value) {
  Bytes out;
  write_u8_tag(out, value.index());
  std::visit([&out](const auto& fields) { write_fields(out, fields); }, value);
  return out;
}

}  // namespace

std::string relay_error_text(RelayErrorCode code) {
  return std::string(kCodes[static_cast<size_t>(code)].text);
}

std::string_view relay_error_code_name(RelayErrorCode code) {
  return kCodes[static_cast<size_t>(code)].name;
}

std::optional<RelayErrorCode> relay_error_code_from_name(std::string_view name) {
  for (size_t i = 0; i < kCodes.size(); ++i) {
    if (kCodes[i].name == name) return static_cast<RelayErrorCode>(i);
  }
  unsigned index = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
  if (error == std::errc() && end == name.data() + name.size() && !name.empty() &&
      index <= kRelayErrorCodeLast) {
    return static_cast<RelayErrorCode>(index);
  }
  return std::nullopt;
}

Bytes encode_relay_request(const RelayRequest& request) { return encode_variant(request.value); }
Bytes encode_relay_message(const RelayMessage& message) { return encode_variant(message.value); }

Result<Bytes> relay_request_frame_prefix(uint64_t size) {
  constexpr uint32_t relay_tag = 4;
  static_assert(std::is_same_v<std::variant_alternative_t<relay_tag, decltype(RelayRequest::value)>,
                               RelayRequest::Relay>);
  Bytes fields;
  write_tag(fields, relay_tag);
  write_varint(fields, size);
  Result<std::array<uint8_t, kFrameHeaderSize>> header = frame_header(fields.size() + size);
  if (!header.ok()) return std::move(header).error();
  Bytes prefix(header->begin(), header->end());
  prefix.insert(prefix.end(), fields.begin(), fields.end());
  return prefix;
}

Result<Bytes> encode_relay_request_frame(ByteView session_frame) {
  Result<Bytes> frame = relay_request_frame_prefix(session_frame.size());
  if (!frame.ok()) return frame;
  frame->insert(frame->end(), session_frame.begin(), session_frame.end());
  return frame;
}

std::optional<size_t> relay_message_data_offset(ByteView payload) {
  constexpr uint8_t relay_tag = 5;
  static_assert(std::is_same_v<std::variant_alternative_t<relay_tag, decltype(RelayMessage::value)>,
                               RelayMessage::Relay>);
  if (payload.empty() || payload[0] != relay_tag) return std::nullopt;
  WireReader reader(payload.subspan(1));
  WireResult<uint64_t> length = reader.read_varint();
  if (!length.ok() || *length != reader.remaining()) return std::nullopt;
  return payload.size() - reader.remaining();
}

Result<RelayRequest> decode_relay_request(ByteView payload) {
  return decode_exact<RelayRequest>(payload, read_request);
}

Result<RelayMessage> decode_relay_message(ByteView payload) {
  return decode_exact<RelayMessage>(payload, read_message);
}

}  // namespace vantoria_core::wire
