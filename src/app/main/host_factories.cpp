#include "app/main/host_factories.h"

#include "core/media/fake_devices.h"
#include "core/screen/synthetic.h"
#include "platform/injector/xtest_injector.h"
#include "platform/media/system_devices.h"

namespace vantoria_app::main {

using vantoria_core::Result;
using vantoria_core::screen::CaptureBackend;

config::CaptureFactory synthetic_capture_factory() {
  return []() -> Result<std::unique_ptr<CaptureBackend>> {
    auto capture = std::make_unique<vantoria_core::screen::SyntheticCapture>();
    capture->frame_limit = std::nullopt;
    capture->interval = std::chrono::milliseconds(100);
    capture->width = 640;
    capture->height = 400;
    return std::unique_ptr<CaptureBackend>(std::move(capture));
  };
}

config::CaptureFactory platform_capture_factory(config::CaptureChoice choice) {
  return [choice]() -> Result<std::unique_ptr<CaptureBackend>> {
    // Without an X server no back end can start: the session is told now, not at its end.
    vantoria_core::Status reachable = vantoria_platform::capture_display_reachable();
    if (!reachable.ok()) return std::move(reachable).error();
    return vantoria_platform::select_capture_backend(choice);
  };
}

config::InjectorFactory input_injector_factory() {
  return []() -> Result<std::unique_ptr<config::InputInjector>> {
    auto injector = vantoria_platform::injector::create_input_injector();
    if (!injector) return std::move(injector).error();
    return std::unique_ptr<config::InputInjector>(std::move(*injector));
  };
}

call::CallHandle client_call_state(const cli::CliCommand::Host& host) {
  if (host.headless || host.agent) return call::new_call_state_without_devices(true);
  if (host.fake_media) return call::new_call_state(std::make_shared<vantoria_core::media::FakeMediaDevices>(), true);
  return call::new_call_state(std::make_shared<vantoria_platform::media::SystemMediaDevices>(), true);
}

}  // namespace vantoria_app::main
