#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/error/error.h"
#include "core/error/result.h"
#include "core/wire/socket_addr.h"

namespace vantoria_core::wire {

// Why a read failed. Never shown to a user or sent to a peer: every kind becomes
// CoreError::Malformed at the protocol layer.
enum class WireError : uint8_t {
  UnexpectedEnd,  // the input ends inside a field, or a length claims more than remains
  BadVarint,      // too long for its width, or its last byte is above the width's limit
  BadBool,        // a bool byte above 0x01
  BadChar,        // a char longer than 4 bytes, not UTF-8, or empty
  BadUtf8,        // a text that is not UTF-8
  BadOption,      // an Option marker above 0x01
  UnknownTag,     // an enum index beyond the type's last variant
};

const char* wire_error_name(WireError error);
inline CoreError to_core_error(WireError) { return CoreError::malformed(); }

template <typename T>
using WireResult = Result<T, WireError>;

template <typename T>
Result<T> into_core(WireResult<T> result) {
  if (!result.ok()) return to_core_error(result.error());
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(result).value();
}

// A hostile count must not make a decoder allocate far ahead of the bytes that back it.
inline constexpr size_t kReserveLimitBytes = 1 << 20;

// How many items a decoder may reserve before reading `count` items of `item_size` in-memory
// bytes with `remaining` input bytes left: nothing when the count exceeds the input, else at
// most 1 MiB worth of items.
size_t guarded_reserve_count(uint64_t count, size_t item_size, size_t remaining);

// Propagates a failed read out of a function returning WireResult<...>; else assigns the value.
#define WIRE_TRY(target, expr)                                     \
  do {                                                             \
    auto wire_try_result_ = (expr);                                \
    if (!wire_try_result_.ok()) return wire_try_result_.error();   \
    target = std::move(wire_try_result_).value();                  \
  } while (false)

// Decoding cursor over borrowed input. Each read consumes its field from the front and never
// looks past the end. After a failure the position is of no further use.
class WireReader {
 public:
  explicit WireReader(ByteView input) : pos_(input.data()), end_(input.data() + input.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
  bool at_end() const { return pos_ == end_; }
  ByteView rest() const { return ByteView(pos_, remaining()); }

  WireResult<uint8_t> read_byte();
  WireResult<ByteView> read_raw(size_t count);  // borrowed from the input
  WireResult<uint64_t> read_varint();           // u64, every length and count
  WireResult<uint32_t> read_varint_u32();
  WireResult<uint16_t> read_varint_u16();
  WireResult<int32_t> read_zigzag_i32();
  WireResult<bool> read_bool();
  WireResult<bool> read_option_flag();          // true when a value follows
  WireResult<uint32_t> read_tag(uint32_t last_index);  // enum tag, UnknownTag past last_index
  WireResult<std::string> read_string();
  WireResult<Bytes> read_bytes();
  WireResult<char32_t> read_char();
  WireResult<std::array<uint8_t, 16>> read_array16();
  WireResult<std::array<uint8_t, 32>> read_array32();
  WireResult<SocketAddr> read_socket_addr();

  // A count, then that many items; `read_item(WireReader&)` returns WireResult<T>.
  template <typename T, typename ReadItem>
  WireResult<std::vector<T>> read_list(ReadItem read_item);

  // An Option marker, then the value when present.
  template <typename T, typename ReadItem>
  WireResult<std::optional<T>> read_option(ReadItem read_item);

  WireResult<std::optional<std::string>> read_option_string();

 private:
  WireResult<uint64_t> read_varint_limited(int max_length, uint8_t last_byte_limit);
  template <size_t N>
  WireResult<std::array<uint8_t, N>> read_array();

  const uint8_t* pos_;
  const uint8_t* end_;
};

template <typename T, typename ReadItem>
WireResult<std::vector<T>> WireReader::read_list(ReadItem read_item) {
  uint64_t count = 0;
  WIRE_TRY(count, read_varint());
  std::vector<T> items;
  items.reserve(guarded_reserve_count(count, sizeof(T), remaining()));
  for (uint64_t i = 0; i < count; ++i) {
    WireResult<T> item = read_item(*this);
    if (!item.ok()) return item.error();
    items.push_back(std::move(item).value());
  }
  return items;
}

template <typename T, typename ReadItem>
WireResult<std::optional<T>> WireReader::read_option(ReadItem read_item) {
  bool present = false;
  WIRE_TRY(present, read_option_flag());
  if (!present) return std::optional<T>();
  WireResult<T> item = read_item(*this);
  if (!item.ok()) return item.error();
  return std::optional<T>(std::move(item).value());
}

// Decodes one value that must use up the whole input; any failure or leftover byte is
// CoreError::Malformed. `decode(WireReader&)` returns WireResult<T>.
template <typename T, typename Decode>
Result<T> decode_exact(ByteView input, Decode decode) {
  WireReader reader(input);
  WireResult<T> value = decode(reader);
  if (!value.ok() || !reader.at_end()) return CoreError::malformed();
  return std::move(value).value();
}

}  // namespace vantoria_core::wire
