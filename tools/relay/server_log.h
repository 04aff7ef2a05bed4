#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Log lines of the relay, on stderr, in the program's line format.
namespace vantoria_relay {

enum class Level { Debug, Info, Warn };

using Fields = std::vector<std::pair<std::string, std::string>>;

void log_line(Level level, std::string_view message, const Fields& fields = {});

}  // namespace vantoria_relay
