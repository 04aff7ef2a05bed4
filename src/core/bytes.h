#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vantoria_core {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

}  // namespace vantoria_core
