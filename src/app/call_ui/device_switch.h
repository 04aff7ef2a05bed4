#pragma once
// Switching the call's microphone or camera off the GUI thread: opening a device may take
// seconds (up to its opening deadline), and the window keeps drawing meanwhile.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/call/call_state.h"

namespace vantoria_app::call_ui {

// One switch at a time per window. Closing the window waits at most kCloseWait for a switch
// still running (a device can take up to its opening deadline to answer); past that the switch
// goes on alone, holding the call state it changes.
class DeviceSwitch {
 public:
  static constexpr std::chrono::seconds kCloseWait{1};

  DeviceSwitch() = default;
  DeviceSwitch(const DeviceSwitch&) = delete;
  DeviceSwitch& operator=(const DeviceSwitch&) = delete;
  ~DeviceSwitch();

  bool busy() const { return busy_->load(); }
  // Runs `change` (set_microphone or set_camera, whose refusal the panel does not show) on a
  // thread of its own and asks for a repaint when it is done; ignored while one still runs.
  void start(call::CallState& call, std::function<void(call::CallState&)> change);

 private:
  std::shared_ptr<std::atomic<bool>> busy_ = std::make_shared<std::atomic<bool>>(false);
  std::thread worker_;
};

}  // namespace vantoria_app::call_ui
