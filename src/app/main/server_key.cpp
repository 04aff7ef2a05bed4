#include "app/main/server_key.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/cli/utf8.h"
#include "vantoria/build_config.h"
#if __has_include("vantoria/dev_relay_key.h")
#include "vantoria/dev_relay_key.h"  // made by the build: the configured or development key
#endif

namespace vantoria_app::main {

using vantoria_core::AppResult;
using vantoria_core::ChainError;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AppResult<ServerKey> parse_server_key(std::string_view text) {
  const std::string_view hex = cli::trim_unicode_space(text);
  const char* const not_hex = "chave do servidor não é hexadecimal válido";
  const char* const wrong_length = "chave do servidor deve ter 32 bytes (64 caracteres hex)";
  const bool all_hex = std::all_of(hex.begin(), hex.end(), [](char c) { return hex_value(c) >= 0; });
  if (!all_hex) return ChainError::message(not_hex);
  // Hexadecimal of the wrong length, an odd one included: the length is what is wrong.
  if (hex.size() != 64) return ChainError::message(wrong_length);
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return ChainError::message(not_hex);
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  ServerKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::string_view builtin_server_key() {
#ifdef VANTORIA_DEFAULT_SERVER_KEY
  return VANTORIA_DEFAULT_SERVER_KEY;
#else
  // The build made no key header: only --server-key can pin the relay.
  return "";
#endif
}

}  // namespace vantoria_app::main
