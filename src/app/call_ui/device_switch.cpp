#include "app/call_ui/device_switch.h"

namespace vantoria_app::call_ui {

DeviceSwitch::~DeviceSwitch() {
  if (!worker_.joinable()) return;
  const auto deadline = std::chrono::steady_clock::now() + kCloseWait;
  while (busy() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (busy()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void DeviceSwitch::start(call::CallState& call, std::function<void(call::CallState&)> change) {
  if (busy()) return;
  if (worker_.joinable()) worker_.join();  // the previous switch, finished
  busy_->store(true);
  worker_ = std::thread([owner = call.shared_from_this(), change = std::move(change), busy = busy_] {
    change(*owner);
    busy->store(false);
    call::request_repaint(*owner);
  });
}

}  // namespace vantoria_app::call_ui
