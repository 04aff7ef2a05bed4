#include "core/wire/writer.h"

#include "core/wire/utf8.h"

namespace vantoria_core::wire {

void write_varint(Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

void write_bytes(Bytes& out, ByteView bytes) {
  write_varint(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_string(Bytes& out, std::string_view text) {
  write_varint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

void write_byte(Bytes& out, uint8_t byte) { out.push_back(byte); }
void write_bool(Bytes& out, bool value) { out.push_back(value ? 1 : 0); }
void write_option_flag(Bytes& out, bool present) { out.push_back(present ? 1 : 0); }
void write_tag(Bytes& out, uint32_t index) { write_varint(out, index); }
void write_zigzag_i32(Bytes& out, int32_t value) { write_varint(out, zigzag_encode(value)); }

void write_char(Bytes& out, char32_t c) {
  const size_t at = out.size();
  out.push_back(0);  // the length (1 to 4) always fits one varint byte
  append_utf8(out, c);
  out[at] = static_cast<uint8_t>(out.size() - at - 1);
}

void write_raw(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void write_socket_addr(Bytes& out, const SocketAddr& addr) {
  if (addr.is_v4()) {
    write_tag(out, 0);
    write_raw(out, ByteView(addr.address.data(), 4));
  } else {
    write_tag(out, 1);
    write_raw(out, addr.address);
  }
  write_varint(out, addr.port);
}

}  // namespace vantoria_core::wire
