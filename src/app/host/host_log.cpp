#include "app/host/host_log.h"

#include <mutex>

#include "core/log/log.h"

namespace vantoria_app::host {

namespace {

std::mutex observer_lock;
LogObserver observer;

vantoria_core::log::Level level_of(LogLevel level) {
  switch (level) {
    case LogLevel::Debug: return vantoria_core::log::Level::Debug;
    case LogLevel::Info: return vantoria_core::log::Level::Info;
    case LogLevel::Warn: return vantoria_core::log::Level::Warn;
    case LogLevel::Error: return vantoria_core::log::Level::Error;
  }
  return vantoria_core::log::Level::Info;
}

}  // namespace

void log_event(LogLevel level, const std::string& message, const LogFields& fields) {
  {
    std::lock_guard<std::mutex> lock(observer_lock);
    if (observer) observer(level, message, fields);
  }
  // The events of this module carry at most one field.
  if (fields.empty()) {
    vantoria_core::log::write(level_of(level), kLogTarget, message);
  } else {
    vantoria_core::log::write(level_of(level), kLogTarget, message,
                              {vantoria_core::log::Field(fields[0].first, fields[0].second)});
  }
}

void set_log_observer(LogObserver next) {
  std::lock_guard<std::mutex> lock(observer_lock);
  observer = std::move(next);
}

std::string short_duration(std::chrono::nanoseconds duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + "s";
}

}  // namespace vantoria_app::host
