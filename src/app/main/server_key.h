#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/error/chain.h"

namespace vantoria_app::main {

using ServerKey = std::array<uint8_t, 32>;

// The relay's Ed25519 public key from its hexadecimal text (white space around it ignored,
// either letter case).
vantoria_core::AppResult<ServerKey> parse_server_key(std::string_view text);

// The key built into the program (64 hexadecimal characters), empty when the build has none.
std::string_view builtin_server_key();

}  // namespace vantoria_app::main
