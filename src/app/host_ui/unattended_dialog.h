#pragma once
// Unattended access: the dialog that stores a fixed password's key in the user's vault or
// removes it. The key derivation is slow and the vault may wait on D-Bus, so each change runs
// on a worker thread of its own and reports back through a one-shot channel.

#include <memory>
#include <string>

#include "app/host_ui/host_ui_app.h"
#include "app/render/repaint.h"

namespace vantoria_app::host_ui {

// Drawn inside the main panel; disabled while a worker runs. `repaint`: the window's.
void fixed_password_dialog(HostUiApp& app, const render::RepaintHandle& repaint);

// The worker bodies, run on their own threads. Once the vault has taken the change they tell the
// host task themselves (SetUnattended on `host`), whether or not the window draws again.
void store_fixed_password_thread(std::shared_ptr<vantoria_platform::vault::SecretStore> vault,
                                 vantoria_core::id::DeviceId device_id, std::string password,
                                 vantoria_core::sync::Sender<HostCommand> host,
                                 vantoria_core::sync::OneshotSender<UnattendedResult> tx);
void disable_unattended_thread(std::shared_ptr<vantoria_platform::vault::SecretStore> vault,
                               vantoria_core::sync::Sender<HostCommand> host,
                               vantoria_core::sync::OneshotSender<UnattendedResult> tx);

// A click on "Ativar": the checks, then the store worker. A click on "Desativar": the removal
// worker. Both change only the app's fields; the drawing calls them. The worker asks `repaint`
// for a frame once its verdict is ready.
void activate_unattended(HostUiApp& app, render::RepaintHandle repaint);
void deactivate_unattended(HostUiApp& app, render::RepaintHandle repaint);

// draw_frame's first step: takes a finished worker's result without waiting.
void collect_unattended_result(HostUiApp& app);

}  // namespace vantoria_app::host_ui
