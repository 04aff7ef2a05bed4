#pragma once

#include <string_view>

#include "core/log/log.h"

// Log lines of the relay, on stderr, in the program's line format (target vantoria_relay).
namespace vantoria_relay {

enum class Level { Debug, Info, Warn };

void log_line(Level level, std::string_view message, vantoria_core::log::Fields fields = {});

}  // namespace vantoria_relay
