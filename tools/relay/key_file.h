#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The relay's signing key on disk: the 32-byte Ed25519 seed as 64 hexadecimal characters.
namespace vantoria_relay {

using Seed = std::array<uint8_t, 32>;

std::optional<Seed> parse_seed_hex(std::string_view text);
// Reads the seed; an unreadable file or a text that is not one seed gives an error text.
std::optional<Seed> read_seed_file(const std::string& path, std::string& error);

std::string lower_hex(const uint8_t* bytes, size_t size);

}  // namespace vantoria_relay
