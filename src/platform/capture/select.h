#pragma once

#include <cstdint>
#include <memory>

#include "core/error/result.h"
#include "core/screen/frame.h"

namespace vantoria_platform {

// The screen source asked for on the command line. 1 is never produced and acts like 0.
enum class CaptureChoice : uint8_t { Automatic = 0, Wgc = 1, Dxgi = 2, Gdi = 3 };

// The back end of one client session: GDI at once for CaptureChoice::Gdi; otherwise, when the X
// server offers MIT-SHM and DAMAGE, DXGI for CaptureChoice::Dxgi and WGC for the others, and GDI
// (with an info line) when it does not. Probes again on every call; never fails.
std::unique_ptr<vantoria_core::screen::CaptureBackend> select_capture_backend(CaptureChoice choice);

// Whether an X server answers on $DISPLAY: nothing can be captured without one. Capture with
// the reason otherwise.
vantoria_core::Status capture_display_reachable();

// Whether the X server of `display_name` (null: $DISPLAY) offers MIT-SHM and DAMAGE.
bool probe_change_driven_capture(const char* display_name = nullptr);

}  // namespace vantoria_platform
