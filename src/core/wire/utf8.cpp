#include "core/wire/utf8.h"

namespace vantoria_core::wire {

size_t decode_utf8_char(ByteView bytes, char32_t& out) {
  if (bytes.empty()) return 0;
  const uint8_t b0 = bytes[0];
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t length;
  char32_t value;
  char32_t minimum;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (bytes[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  out = value;
  return length;
}

bool is_valid_utf8(ByteView bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {  // fast path for ASCII runs
      ++i;
      continue;
    }
    char32_t ignored;
    const size_t length = decode_utf8_char(bytes.subspan(i), ignored);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

namespace {

template <typename Out>
void append_utf8_to(Out& out, char32_t c) {
  using Unit = typename Out::value_type;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<Unit>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<Unit>(0xC0 | (c >> 6)));
    out.push_back(static_cast<Unit>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<Unit>(0xE0 | (c >> 12)));
    out.push_back(static_cast<Unit>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<Unit>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<Unit>(0xF0 | (c >> 18)));
    out.push_back(static_cast<Unit>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<Unit>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<Unit>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

void append_utf8(std::string& out, char32_t c) { append_utf8_to(out, c); }
void append_utf8(Bytes& out, char32_t c) { append_utf8_to(out, c); }

}  // namespace vantoria_core::wire
