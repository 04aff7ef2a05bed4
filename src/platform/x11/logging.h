#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vantoria_platform {

// The capture and injection code's one way into the program's log.
enum class LogLevel { Debug, Info, Warn };
using LogField = std::pair<std::string_view, std::string>;

void log_line(LogLevel level, std::string_view target, std::string_view message,
              std::initializer_list<LogField> fields = {});

}  // namespace vantoria_platform
