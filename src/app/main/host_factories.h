#pragma once

#include "app/config/host_config.h"

namespace vantoria_app::main {

// `host --fake-screen`: every call gives a new synthetic 640x400 source, one frame per 100 ms,
// without a frame limit.
config::CaptureFactory synthetic_capture_factory();

// Every call gives what the platform's back-end choice returns for `choice`.
config::CaptureFactory platform_capture_factory(config::CaptureChoice choice);

}  // namespace vantoria_app::main
