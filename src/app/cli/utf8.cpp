#include "app/cli/utf8.h"

#include <cstdint>
#include <utility>

namespace vantoria_app::cli {

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000)) return false;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace vantoria_app::cli

namespace vantoria_app::cli {

namespace {

bool is_unicode_space(uint32_t code) {
  return (code >= 0x09 && code <= 0x0D) || code == 0x20 || code == 0x85 || code == 0xA0 ||
         code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
         code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

// The code point starting at `at` and its length; length 0 for invalid UTF-8.
std::pair<uint32_t, size_t> decode_at(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size() || !is_valid_utf8(text.substr(at, length))) {
    return {0, 0};
  }
  uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) code = (code << 6) | (text[at + k] & 0x3F);
  return {code, length};
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    auto [code, length] = decode_at(text, 0);
    if (length == 0 || !is_unicode_space(code)) break;
    text.remove_prefix(length);
  }
  for (;;) {
    if (text.empty()) return text;
    // Step back over continuation bytes to the start of the last code point.
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) {
      --start;
    }
    auto [code, length] = decode_at(text, start);
    if (length == 0 || start + length != text.size() || !is_unicode_space(code)) break;
    text.remove_suffix(length);
  }
  return text;
}

}  // namespace vantoria_app::cli
