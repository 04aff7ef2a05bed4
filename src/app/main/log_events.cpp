#include "app/main/log_events.h"

#include <cstdio>

namespace vantoria_app::main {

// Until the logger is in place, events go to the standard error stream.
static void emit(const char* level, std::string_view target, const std::string& message,
                 const LogFields& fields) {
  std::string line = std::string(level) + " " + std::string(target) + ": " + message;
  for (const auto& [name, value] : fields) line += " " + name + "=" + value;
  std::fprintf(stderr, "%s\n", line.c_str());
}

void log_info(std::string_view target, const std::string& message, const LogFields& fields) {
  emit(" INFO", target, message, fields);
}
void log_warn(std::string_view target, const std::string& message, const LogFields& fields) {
  emit(" WARN", target, message, fields);
}
void log_error(std::string_view target, const std::string& message, const LogFields& fields) {
  emit("ERROR", target, message, fields);
}

}  // namespace vantoria_app::main
