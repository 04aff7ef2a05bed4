#pragma once

#include <functional>
#include <memory>

#include "core/error/result.h"
#include "core/wire/message.h"

namespace vantoria_core::input {

// Turns one remote input event into input on this machine's desktop. A session's injector is
// used by its injection thread only; dropping it releases every key it still holds pressed.
class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // Waits until the system has taken the input. Errors are CoreError::Input.
  virtual Status inject_event(const wire::InputEvent& event) = 0;
};

// Makes a fresh injector for each session; shared, called from any thread.
using InjectorFactory = std::function<Result<std::unique_ptr<InputInjector>>()>;

}  // namespace vantoria_core::input
