#include "app/relay/relay_log.h"

#include <cstdio>
#include <string>

namespace vantoria_app::relay {

// Plain lines on stderr until the program's logger is in place.
void log_relay(LogLevel level, std::string_view message) {
  if (level == LogLevel::Debug) return;
  const char* name = level == LogLevel::Info ? "INFO" : "WARN";
  std::string line(name);
  line.append(" vantoria_app::relay: ").append(message).append("\n");
  std::fputs(line.c_str(), stderr);
}

}  // namespace vantoria_app::relay
