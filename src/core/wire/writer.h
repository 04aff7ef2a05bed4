#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/bytes.h"
#include "core/wire/socket_addr.h"

namespace vantoria_core::wire {

// Writers append one field to `out` and cannot fail; no width, length or count is checked
// here (the carriers check frame sizes).

// Any unsigned value (u16, u32, u64, length, count, enum tag) in its shortest varint form.
void write_varint(Bytes& out, uint64_t value);
// A length as varint followed by the bytes: byte strings.
void write_bytes(Bytes& out, ByteView bytes);
// A length as varint followed by the UTF-8 bytes: texts.
void write_string(Bytes& out, std::string_view text);

void write_byte(Bytes& out, uint8_t byte);
void write_bool(Bytes& out, bool value);
void write_option_flag(Bytes& out, bool present);
// Enum tags go out as one byte: no enum of the protocol has 128 variants.
void write_tag(Bytes& out, uint32_t index);
void write_zigzag_i32(Bytes& out, int32_t value);
// A char: its UTF-8 form (1 to 4 bytes) with a length prefix.
void write_char(Bytes& out, char32_t c);
// Fixed arrays: raw bytes without a length.
void write_raw(Bytes& out, ByteView bytes);
void write_socket_addr(Bytes& out, const SocketAddr& addr);

inline uint32_t zigzag_encode(int32_t n) {
  return (static_cast<uint32_t>(n) << 1) ^ static_cast<uint32_t>(n >> 31);
}
inline int32_t zigzag_decode(uint32_t z) {
  return static_cast<int32_t>((z >> 1) ^ (0u - (z & 1u)));
}

}  // namespace vantoria_core::wire
