#include "app/main/host_factories.h"

#include "core/screen/synthetic.h"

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
    return vantoria_platform::select_capture_backend(choice);
  };
}

}  // namespace vantoria_app::main
