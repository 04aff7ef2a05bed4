#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error/result.h"
#include "core/input/injector.h"
#include "core/sync/queue.h"
#include "core/sync/watch.h"
#include "core/wire/message.h"

namespace vantoria_core::input {

// Limits on what the technician may send.
inline constexpr uint32_t kMaxPointerCoordinate = 65535;
inline constexpr int32_t kMaxWheelMagnitude = 1000;
inline constexpr uint8_t kMaxFunctionKey = 24;
inline constexpr size_t kMaxTextBytes = 4096;
inline constexpr size_t kInjectionQueueCapacity = 256;

// Whether an event may be injected: coordinates, wheel steps and function keys within their
// limits; text of at most 4096 UTF-8 bytes without control characters other than TAB and LF.
bool input_event_is_valid(const wire::InputEvent& event);

struct InjectionThread {
  sync::Sender<wire::InputEvent> events;        // the session loop's end of the queue (256)
  sync::WatchReceiver<bool> injection_blocked;  // true while the desktop refuses our input
};

// Makes the session's injector and starts the "injecao-entrada" thread, which owns it and ends
// once every sender of the event queue is gone and the queue is empty. A factory failure is
// returned unchanged and nothing is started.
Result<InjectionThread> spawn_injection_thread(const InjectorFactory& factory);

// The thread's body. `now` is the clock of the rate-limited warnings.
using InjectionClock = std::function<std::chrono::steady_clock::time_point()>;
void input_injector_thread(sync::Receiver<wire::InputEvent> events,
                           std::unique_ptr<InputInjector> injector,
                           sync::WatchSender<bool> injection_blocked,
                           InjectionClock now = std::chrono::steady_clock::now);

// Log events of this module (target vantoria_core::input); tests observe them.
using InputLogFields = std::vector<std::pair<std::string, std::string>>;
using InputLogObserver = std::function<void(const std::string& message, const InputLogFields&)>;
void set_input_log_observer(InputLogObserver observer);

}  // namespace vantoria_core::input
