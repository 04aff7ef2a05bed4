#pragma once
// The program's logger: one line per event, safe from any thread.
//
//   2026-03-01T14:05:09.123456Z  INFO vantoria_app::host: registrado no servidor id=123 456 789
//
// Time in UTC with microseconds, the level right-aligned in five columns, the target (the module
// path), the message, then each field as ` name=value`, the value written as given.
//
// Destinations (set by init): with an open log file, each line goes to the standard error stream
// and is appended to the file, without colour; otherwise to the standard output, the level
// coloured unless NO_COLOR is set to a non-empty value. Before init, lines go to the standard
// output as if init had been called without a file.

#include <chrono>
#include <concepts>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/filter.h"

namespace vantoria_core::log {

struct Field {
  Field(std::string_view n, std::string_view v) : name(n), value(v) {}
  Field(std::string_view n, const char* v) : name(n), value(v) {}
  Field(std::string_view n, const std::string& v) : name(n), value(v) {}
  Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Field(std::string_view n, I v) : name(n), value(std::to_string(v)) {}
  Field(std::string_view n, double v);

  std::string_view name;
  std::string value;
};

using Fields = std::initializer_list<Field>;

// Sets up the process-wide logger: the filter from VANTORIA_LOG (default: info) and the
// destinations. `log_file` is opened for appending (created when missing, mode 0644). Returns
// whether the file is open; when it is not, lines go to the standard output. A later call
// replaces the earlier set-up.
bool init(const std::optional<std::filesystem::path>& log_file);

// Which of the events written also appear on the console (standard error with a log file,
// standard output without): those at `most` or more severe; Off keeps the console free of log
// lines. Default: every event. The file always takes every event the filter lets through.
void set_console_level(LevelFilter most);
// Whether the log file is open.
bool has_file();
// Appends the event to the log file only; nothing without one. For a text the caller shows on
// the console itself.
void write_to_file(Level level, std::string_view target, std::string_view message, Fields fields = {});

// Whether an event of this level and target would be written (to skip costly formatting).
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message, Fields fields = {});

inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::Debug, target, message, fields);
}
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) {
  write(Level::Trace, target, message, fields);
}

// One line of the log, with its line end.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, Fields fields,
                        bool colour = false);

}  // namespace vantoria_core::log
