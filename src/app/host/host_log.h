#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Log events of the client side (target vantoria_app::host).
namespace vantoria_app::host {

inline constexpr std::string_view kLogTarget = "vantoria_app::host";

enum class LogLevel { Debug, Info, Warn, Error };

// name=value pairs written after the message.
using LogFields = std::vector<std::pair<std::string, std::string>>;

void log_event(LogLevel level, const std::string& message, const LogFields& fields = {});
inline void log_info(const std::string& message, const LogFields& fields = {}) {
  log_event(LogLevel::Info, message, fields);
}
inline void log_warn(const std::string& message, const LogFields& fields = {}) {
  log_event(LogLevel::Warn, message, fields);
}

// One name=value pair (a plain function: GCC 12 miscompiles braced lists inside coroutines).
inline LogFields one_field(std::string name, std::string value) {
  LogFields fields;
  fields.emplace_back(std::move(name), std::move(value));
  return fields;
}

// Every event also goes to the observer while one is set (tests look at what was logged).
using LogObserver =
    std::function<void(LogLevel level, const std::string& message, const LogFields& fields)>;
void set_log_observer(LogObserver observer);

// "2s": whole seconds followed by the letter s.
std::string short_duration(std::chrono::nanoseconds duration);

}  // namespace vantoria_app::host
