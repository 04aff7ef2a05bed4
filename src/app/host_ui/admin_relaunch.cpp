#include "app/host_ui/admin_relaunch.h"

#include <system_error>
#include <thread>

#include "app/log/log_events.h"

namespace vantoria_app::host_ui {

namespace sync = vantoria_core::sync;

namespace {

constexpr const char* kTarget = "vantoria_app::host_ui";

void show_failure(HostUiApp& app, const std::string& cause) {
  const std::string text = "não foi possível reabrir como administrador: " + cause;
  log::log_warn(kTarget, text);
  app.client_notice = ClientNotice{false, text};
}

}  // namespace

void start_admin_relaunch(HostUiApp& app, render::RepaintHandle repaint) {
  if (app.relaunch_rx) return;
  auto channel = sync::make_oneshot<vantoria_core::Status>();
  auto body = [relaunch = app.platform.relaunch_as_admin, args = app.platform.program_arguments(),
               tx = std::move(channel.tx), repaint = std::move(repaint)]() mutable {
    tx.send(relaunch(args));
    repaint.request_repaint();
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    show_failure(app, error.what());
    return;
  }
  app.relaunch_rx = std::move(channel.rx);
}

void collect_admin_relaunch(HostUiApp& app, render::Frame& frame) {
  if (!app.relaunch_rx) return;
  auto outcome = app.relaunch_rx->try_recv();
  if (!outcome) {
    if (outcome.error() == sync::TryRecvError::Closed) app.relaunch_rx.reset();
    return;
  }
  app.relaunch_rx.reset();
  if (*outcome) {
    log::log_info(kTarget, "reaberto como administrador; encerrando esta instância");
    frame.close();
    return;
  }
  show_failure(app, vantoria_core::core_error_display(outcome->error()));
}

}  // namespace vantoria_app::host_ui
