#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vantoria_core::wire {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(ByteView bytes);
inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Decodes the character starting at `bytes[0]` of valid UTF-8; returns its byte length
// (1 to 4), or 0 when the bytes there are not a valid character.
size_t decode_utf8_char(ByteView bytes, char32_t& out);

// Appends the UTF-8 form of `c` (1 to 4 bytes). A surrogate or a value above U+10FFFF is
// written as U+FFFD, so the output is always valid UTF-8.
void append_utf8(std::string& out, char32_t c);
void append_utf8(Bytes& out, char32_t c);

}  // namespace vantoria_core::wire
