#include "app/p2p/relay_debug.h"

#include "core/error/debug_writer.h"
#include "core/id/device_id.h"
#include "core/wire/message_debug.h"

namespace vantoria_app::p2p {

namespace wire = vantoria_core::wire;
using vantoria_core::DebugWriter;

namespace {

template <size_t N>
void bytes_field(DebugWriter& w, std::string_view name, const std::array<uint8_t, N>& bytes) {
  w.field(name);
  w.bytes(vantoria_core::ByteView(bytes.data(), bytes.size()));
}

void write_ticket(DebugWriter& w, const wire::P2pTicket& ticket) {
  w.begin_record("P2pTicket");
  bytes_field(w, "token", ticket.token);
  bytes_field(w, "nonce", ticket.nonce);
  w.field("udp_port");
  w.number(ticket.udp_port);
  w.end_record();
}

void write_addresses(DebugWriter& w, const std::vector<wire::SocketAddr>& list) {
  w.begin_list();
  for (const wire::SocketAddr& address : list) {
    w.item();
    wire::write_debug(w, address);
  }
  w.end_list();
}

struct Writer {
  DebugWriter& w;

  void operator()(const wire::RelayMessage::Hello& m) {
    w.begin_record("Hello");
    w.field("version");
    w.number(m.version);
    bytes_field(w, "public_key", m.public_key);
    w.field("signature");
    w.bytes(m.signature);
    bytes_field(w, "nonce", m.nonce);
    w.end_record();
  }
  void operator()(const wire::RelayMessage::Registered& m) {
    w.begin_record("Registered");
    w.field("id");
    w.raw(vantoria_core::id::render_device_id(m.id));
    w.end_record();
  }
  void operator()(const wire::RelayMessage::PeerConnected& m) {
    w.begin_record("PeerConnected");
    w.field("p2p");
    if (m.p2p) {
      w.begin_some();
      w.item();
      write_ticket(w, *m.p2p);
      w.end_some();
    } else {
      w.none();
    }
    w.end_record();
  }
  void operator()(const wire::RelayMessage::PeerCandidates& m) {
    w.begin_record("PeerCandidates");
    w.field("public");
    if (m.public_addr) {
      w.begin_some();
      w.item();
      wire::write_debug(w, *m.public_addr);
      w.end_some();
    } else {
      w.none();
    }
    w.field("local");
    write_addresses(w, m.local);
    w.end_record();
  }
  void operator()(const wire::RelayMessage::PeerGone&) { w.raw("PeerGone"); }
  // The two variants that wrap one value render in the tuple form.
  void operator()(const wire::RelayMessage::Relay& m) {
    w.begin_tuple("Relay");
    w.item();
    w.bytes(m.data);
    w.end_tuple();
  }
  void operator()(const wire::RelayMessage::Error& m) {
    w.begin_tuple("Error");
    w.item();
    w.raw(wire::relay_error_code_name(m.code));
    w.end_tuple();
  }
};

}  // namespace

std::string relay_message_debug(const wire::RelayMessage& message, vantoria_core::DebugForm form) {
  DebugWriter w(form);
  std::visit(Writer{w}, message.value);
  return w.take();
}

}  // namespace vantoria_app::p2p
