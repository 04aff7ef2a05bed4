#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/log/log.h"

// Log events of the support side (target vantoria_app::technician).
namespace vantoria_app::technician {

inline constexpr std::string_view kLogTarget = "vantoria_app::technician";

using vantoria_core::log::Level;

void log_event(Level level, const std::string& message, vantoria_core::log::Fields fields = {});
inline void log_info(const std::string& message, vantoria_core::log::Fields fields = {}) {
  log_event(Level::Info, message, fields);
}
inline void log_warn(const std::string& message, vantoria_core::log::Fields fields = {}) {
  log_event(Level::Warn, message, fields);
}

// Every event also goes to the observer while one is set (tests look at what was logged).
using LogObserver = std::function<void(Level level, const std::string& message)>;
void set_log_observer(LogObserver observer);

}  // namespace vantoria_app::technician
