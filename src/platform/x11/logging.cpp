#include "platform/x11/logging.h"

#include <cstdio>

namespace vantoria_platform {

void log_line(LogLevel level, std::string_view target, std::string_view message,
              std::initializer_list<LogField> fields) {
  // Until the program's logger is in place.
  if (level == LogLevel::Debug) return;
  std::string line = std::string(level == LogLevel::Warn ? " WARN " : " INFO ") +
                     std::string(target) + ": " + std::string(message);
  for (const auto& [name, value] : fields) line += " " + std::string(name) + "=" + value;
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace vantoria_platform
