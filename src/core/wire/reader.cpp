#include "core/wire/reader.h"

#include <algorithm>

#include "core/wire/utf8.h"
#include "core/wire/writer.h"

namespace vantoria_core::wire {

const char* wire_error_name(WireError error) {
  switch (error) {
    case WireError::UnexpectedEnd: return "UnexpectedEnd";
    case WireError::BadVarint: return "BadVarint";
    case WireError::BadBool: return "BadBool";
    case WireError::BadChar: return "BadChar";
    case WireError::BadUtf8: return "BadUtf8";
    case WireError::BadOption: return "BadOption";
    case WireError::UnknownTag: return "UnknownTag";
  }
  return "?";
}

size_t guarded_reserve_count(uint64_t count, size_t item_size, size_t remaining) {
  if (count > remaining) return 0;
  const size_t whole_items = kReserveLimitBytes / std::max<size_t>(item_size, 1);
  return static_cast<size_t>(std::min<uint64_t>(count, whole_items));
}

WireResult<uint8_t> WireReader::read_byte() {
  if (pos_ == end_) return WireError::UnexpectedEnd;
  return *pos_++;
}

WireResult<ByteView> WireReader::read_raw(size_t count) {
  if (count > remaining()) return WireError::UnexpectedEnd;
  ByteView bytes(pos_, count);
  pos_ += count;
  return bytes;
}

// Unsigned LEB128. Longer forms than necessary are accepted while they fit the width.
WireResult<uint64_t> WireReader::read_varint_limited(int max_length, uint8_t last_byte_limit) {
  uint64_t value = 0;
  int shift = 0;
  for (int index = 1;; ++index) {
    if (pos_ == end_) return WireError::UnexpectedEnd;
    const uint8_t byte = *pos_++;
    if (index == max_length && byte > last_byte_limit) return WireError::BadVarint;
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
    shift += 7;
  }
}

WireResult<uint64_t> WireReader::read_varint() { return read_varint_limited(10, 0x01); }

WireResult<uint32_t> WireReader::read_varint_u32() {
  uint64_t value = 0;
  WIRE_TRY(value, read_varint_limited(5, 0x0F));
  return static_cast<uint32_t>(value);
}

WireResult<uint16_t> WireReader::read_varint_u16() {
  uint64_t value = 0;
  WIRE_TRY(value, read_varint_limited(3, 0x03));
  return static_cast<uint16_t>(value);
}

WireResult<int32_t> WireReader::read_zigzag_i32() {
  uint32_t z = 0;
  WIRE_TRY(z, read_varint_u32());
  return zigzag_decode(z);
}

WireResult<bool> WireReader::read_bool() {
  uint8_t byte = 0;
  WIRE_TRY(byte, read_byte());
  if (byte > 1) return WireError::BadBool;
  return byte == 1;
}

WireResult<bool> WireReader::read_option_flag() {
  uint8_t byte = 0;
  WIRE_TRY(byte, read_byte());
  if (byte > 1) return WireError::BadOption;
  return byte == 1;
}

WireResult<uint32_t> WireReader::read_tag(uint32_t last_index) {
  uint32_t tag = 0;
  WIRE_TRY(tag, read_varint_u32());
  if (tag > last_index) return WireError::UnknownTag;
  return tag;
}

WireResult<std::string> WireReader::read_string() {
  uint64_t length = 0;
  WIRE_TRY(length, read_varint());
  if (length > remaining()) return WireError::UnexpectedEnd;
  ByteView bytes(pos_, static_cast<size_t>(length));
  if (!is_valid_utf8(bytes)) return WireError::BadUtf8;
  pos_ += length;
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The count is checked against the input before anything is allocated, so what is reserved is
// always backed by bytes that are really there.
WireResult<Bytes> WireReader::read_bytes() {
  uint64_t count = 0;
  WIRE_TRY(count, read_varint());
  if (count > remaining()) return WireError::UnexpectedEnd;
  Bytes bytes(pos_, pos_ + count);
  pos_ += count;
  return bytes;
}

WireResult<char32_t> WireReader::read_char() {
  uint64_t length = 0;
  WIRE_TRY(length, read_varint());
  if (length > 4) return WireError::BadChar;
  if (length > remaining()) return WireError::UnexpectedEnd;
  ByteView bytes(pos_, static_cast<size_t>(length));
  pos_ += length;
  if (bytes.empty() || !is_valid_utf8(bytes)) return WireError::BadChar;
  char32_t c = 0;
  decode_utf8_char(bytes, c);  // the first character; any further one is ignored
  return c;
}

template <size_t N>
WireResult<std::array<uint8_t, N>> WireReader::read_array() {
  if (remaining() < N) return WireError::UnexpectedEnd;
  std::array<uint8_t, N> out;
  std::copy(pos_, pos_ + N, out.begin());
  pos_ += N;
  return out;
}

WireResult<std::array<uint8_t, 16>> WireReader::read_array16() { return read_array<16>(); }
WireResult<std::array<uint8_t, 32>> WireReader::read_array32() { return read_array<32>(); }

WireResult<SocketAddr> WireReader::read_socket_addr() {
  uint32_t tag = 0;
  WIRE_TRY(tag, read_varint_u32());
  if (tag == 0) {
    std::array<uint8_t, 4> octets{};
    ByteView raw;
    WIRE_TRY(raw, read_raw(4));
    std::copy(raw.begin(), raw.end(), octets.begin());
    uint16_t port = 0;
    WIRE_TRY(port, read_varint_u16());
    return SocketAddr::v4(octets, port);
  }
  if (tag == 1) {
    std::array<uint8_t, 16> octets{};
    WIRE_TRY(octets, read_array16());
    uint16_t port = 0;
    WIRE_TRY(port, read_varint_u16());
    return SocketAddr::v6(octets, port);
  }
  return WireError::UnknownTag;
}

WireResult<std::optional<std::string>> WireReader::read_option_string() {
  return read_option<std::string>([](WireReader& r) { return r.read_string(); });
}

}  // namespace vantoria_core::wire
