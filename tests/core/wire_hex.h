#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace vantoria_test {

// "0A ff 03" -> {0x0A, 0xFF, 0x03}; spaces are ignored.
inline vantoria_core::Bytes hex(std::string_view text) {
  vantoria_core::Bytes out;
  int high = -1;
  for (char c : text) {
    int nibble;
    if (c >= '0' && c <= '9') nibble = c - '0';
    else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    else continue;
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(vantoria_core::ByteView bytes) {
  std::string out;
  char buffer[4];
  for (uint8_t b : bytes) {
    std::snprintf(buffer, sizeof buffer, out.empty() ? "%02X" : " %02X", b);
    out += buffer;
  }
  return out;
}

}  // namespace vantoria_test
