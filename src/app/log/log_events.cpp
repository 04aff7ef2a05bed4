#include "app/log/log_events.h"

#include <atomic>
#include <cstdio>

#include "core/log/log.h"

namespace vantoria_app::log {

namespace {

std::atomic<bool> destinations_set{false};

// The fields go after the message exactly as the logger writes its own: " name=value".
void emit(vantoria_core::log::Level level, std::string_view target, const std::string& message,
          const LogFields& fields) {
  namespace log = vantoria_core::log;
  if (!log::enabled(level, target)) return;
  std::string text = message;
  for (const auto& [name, value] : fields) text += " " + name + "=" + value;
  if (destinations_set.load(std::memory_order_acquire)) {
    log::write(level, target, text);
    return;
  }
  // Code running outside the program's start-up (tests, tools) keeps its standard output for
  // its own results: the line goes to the standard error stream.
  const std::string line = log::format_line(std::chrono::system_clock::now(), level, target, text, {});
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void mark_log_destinations_set() { destinations_set.store(true, std::memory_order_release); }

void log_info(std::string_view target, const std::string& message, const LogFields& fields) {
  emit(vantoria_core::log::Level::Info, target, message, fields);
}
void log_warn(std::string_view target, const std::string& message, const LogFields& fields) {
  emit(vantoria_core::log::Level::Warn, target, message, fields);
}
void log_error(std::string_view target, const std::string& message, const LogFields& fields) {
  emit(vantoria_core::log::Level::Error, target, message, fields);
}

}  // namespace vantoria_app::log
