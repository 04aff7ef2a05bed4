#include "key_file.h"

#include <sodium.h>

#include <fstream>
#include <iterator>

namespace vantoria_relay {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

std::optional<Seed> parse_seed_hex(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  Seed seed{};
  if (text.size() != seed.size() * 2) return std::nullopt;
  for (size_t i = 0; i < seed.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    seed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return seed;
}

std::optional<Seed> read_seed_file(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "não foi possível ler a chave em " + path;
    return std::nullopt;
  }
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::optional<Seed> seed = parse_seed_hex(text);
  sodium_memzero(text.data(), text.size());
  if (!seed) error = "chave inválida em " + path + " (esperados 64 caracteres hexadecimais)";
  return seed;
}

std::string lower_hex(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace vantoria_relay
