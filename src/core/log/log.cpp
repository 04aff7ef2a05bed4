#include "core/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace vantoria_core::log {

namespace {

struct Logger {
  std::mutex mutex;
  Filter filter = filter_from_env();
  int file = -1;  // the open log file, or -1
  bool colour = true;
  LevelFilter console = LevelFilter::Trace;  // the most verbose level shown on the console

  Logger() { colour = colour_wanted(); }

  static bool colour_wanted() {
    const char* no_colour = std::getenv("NO_COLOR");
    return !no_colour || no_colour[0] == '\0';
  }
};

// Never destroyed: other threads may still log while the process exits.
Logger& logger() {
  static union Holder {
    Holder() : value() {}
    ~Holder() {}
    Logger value;
  } holder;
  return holder.value;
}

// Writes all of `text`; a destination that is gone counts as written.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?????";
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
  }
  return "";
}

void append_time(std::string& out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto micros = time_point_cast<microseconds>(when);
  auto seconds = floor<std::chrono::seconds>(micros);
  std::time_t t = system_clock::to_time_t(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[40];
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ",
                        utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                        utc.tm_sec, static_cast<long long>((micros - seconds).count()));
  out.append(text, static_cast<size_t>(n));
}

}  // namespace

Field::Field(std::string_view n, double v) : name(n) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, v);
  value.assign(text, result.ptr);
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message, Fields fields,
                        bool colour) {
  std::string line;
  line.reserve(64 + target.size() + message.size());
  append_time(line, when);
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_name(level);
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  for (const Field& field : fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  line += '\n';
  return line;
}

bool init(const std::optional<std::filesystem::path>& log_file) {
  int file = -1;
  if (log_file) {
    file = ::open(log_file->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  Logger& lg = logger();
  std::lock_guard<std::mutex> lock(lg.mutex);
  if (lg.file >= 0) ::close(lg.file);
  lg.file = file;
  lg.filter = filter_from_env();
  lg.colour = Logger::colour_wanted();
  return file >= 0;
}

void set_console_level(LevelFilter most) {
  Logger& lg = logger();
  std::lock_guard<std::mutex> lock(lg.mutex);
  lg.console = most;
}

bool has_file() {
  Logger& lg = logger();
  std::lock_guard<std::mutex> lock(lg.mutex);
  return lg.file >= 0;
}

void write_to_file(Level level, std::string_view target, std::string_view message, Fields fields) {
  Logger& lg = logger();
  auto now = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> lock(lg.mutex);
  if (lg.file < 0 || !lg.filter.enabled(level, target)) return;
  write_all(lg.file, format_line(now, level, target, message, fields));
}

bool enabled(Level level, std::string_view target) {
  Logger& lg = logger();
  std::lock_guard<std::mutex> lock(lg.mutex);
  return lg.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message, Fields fields) {
  Logger& lg = logger();
  auto now = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> lock(lg.mutex);
  if (!lg.filter.enabled(level, target)) return;
  const bool on_console = static_cast<uint8_t>(level) <= static_cast<uint8_t>(lg.console);
  if (lg.file >= 0) {
    std::string line = format_line(now, level, target, message, fields);
    if (on_console) write_all(STDERR_FILENO, line);
    write_all(lg.file, line);
    return;
  }
  if (!on_console) return;
  std::string line = format_line(now, level, target, message, fields, lg.colour);
  // Through stdio, so the line keeps its place among the program's own standard-output text.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vantoria_core::log
