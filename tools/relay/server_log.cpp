#include "server_log.h"

#include <cstdio>

#include "core/log/log.h"

namespace vantoria_relay {

namespace log = vantoria_core::log;

namespace {

constexpr std::string_view kTarget = "vantoria_relay";

log::Level to_level(Level level) {
  switch (level) {
    case Level::Debug: return log::Level::Debug;
    case Level::Info: return log::Level::Info;
    case Level::Warn: return log::Level::Warn;
  }
  return log::Level::Info;
}

}  // namespace

// The program's line format and VANTORIA_LOG filter, always on stderr: stdout carries the key
// and address lines that the relay's callers read.
void log_line(Level level, std::string_view message, log::Fields fields) {
  static const log::Filter filter = log::filter_from_env();
  if (!filter.enabled(to_level(level), kTarget)) return;
  const std::string line =
      log::format_line(std::chrono::system_clock::now(), to_level(level), kTarget, message, fields);
  std::fputs(line.c_str(), stderr);
}

}  // namespace vantoria_relay
