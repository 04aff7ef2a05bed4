#pragma once

#include "app/call/call_state.h"
#include "app/cli/cli.h"
#include "app/config/host_config.h"

namespace vantoria_app::main {

// `host --fake-screen`: every call gives a new synthetic 640x400 source, one frame per 100 ms,
// without a frame limit.
config::CaptureFactory synthetic_capture_factory();

// Every call gives what the platform's back-end choice returns for `choice`.
config::CaptureFactory platform_capture_factory(config::CaptureChoice choice);

// Every call opens a new injector on the X display (create_input_injector); its error is
// returned unchanged.
config::InjectorFactory input_injector_factory();

// The client side's call state: without devices in the headless and agent modes; for the client
// window the synthetic devices with --fake-media, the machine's own otherwise.
call::CallHandle client_call_state(const cli::CliCommand::Host& host);

}  // namespace vantoria_app::main
