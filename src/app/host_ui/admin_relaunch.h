#pragma once
// "Reabrir como administrador": pkexec asks the user and may wait on them for as long as its
// prompt stays open, so the relaunch runs on a thread of its own; its outcome comes back through
// a one-shot channel that the window looks at in each frame.

#include "app/host_ui/host_ui_app.h"
#include "app/render/repaint.h"

namespace vantoria_app::host_ui {

// A click on the button: starts the relaunch (ignored while one runs); the window is asked to
// repaint when it has ended.
void start_admin_relaunch(HostUiApp& app, render::RepaintHandle repaint);

// Each frame: a relaunch that succeeded closes this window (the new instance takes over); one
// that failed is logged and shown as the notice.
void collect_admin_relaunch(HostUiApp& app, render::Frame& frame);

}  // namespace vantoria_app::host_ui
