#include "server_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vantoria_relay {

// Until the program's logger is shared with this tool: the same line, info and above.
void log_line(Level level, std::string_view message, const Fields& fields) {
  if (level == Level::Debug) return;
  const auto now = std::chrono::system_clock::now();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(micros % 1000000));
  std::string line(stamp);
  line.append(level == Level::Info ? "  INFO " : "  WARN ").append("vantoria_relay: ").append(message);
  for (const auto& [name, value] : fields) line.append(" ").append(name).append("=").append(value);
  line.push_back('\n');
  std::fputs(line.c_str(), stderr);
}

}  // namespace vantoria_relay
