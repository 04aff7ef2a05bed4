#include "app/technician/technician_log.h"

#include <mutex>
#include <utility>

namespace vantoria_app::technician {

namespace {

std::mutex observer_lock;
LogObserver observer;

}  // namespace

void log_event(Level level, const std::string& message, vantoria_core::log::Fields fields) {
  {
    std::lock_guard<std::mutex> lock(observer_lock);
    if (observer) observer(level, message);
  }
  vantoria_core::log::write(level, kLogTarget, message, fields);
}

void set_log_observer(LogObserver next) {
  std::lock_guard<std::mutex> lock(observer_lock);
  observer = std::move(next);
}

}  // namespace vantoria_app::technician
