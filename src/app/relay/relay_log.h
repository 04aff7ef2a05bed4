#pragma once

#include <string_view>

// Log events of the relay client (target vantoria_app::relay).
namespace vantoria_app::relay {

enum class LogLevel { Debug, Info, Warn };

void log_relay(LogLevel level, std::string_view message);

}  // namespace vantoria_app::relay
