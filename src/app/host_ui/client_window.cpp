// The client window's launcher and creator, and its two background tasks.
#include "app/host_ui/client_window.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>

#include "app/call/call_state.h"
#include "app/host/host_commands.h"
#include "app/host/host_main.h"
#include "app/host_ui/host_ui_app.h"
#include "app/log/log_events.h"
#include "app/render/engine_report.h"
#include "app/render/runner.h"
#include "app/render/style.h"
#include "app/render/window_runtime.h"

namespace vantoria_app::host_ui {

using render::AppCreator;
using render::CreatorSlot;
using render::GuiContext;
using render::WindowApp;
using render::WindowSettings;
using render::WindowProfile;
using render::WindowRuntime;
using render::close_window_runtime;
using render::kCreatorConsumed;
using render::run_window_with_fallback;
using render::wrap_window_error;
using render::RepaintHandle;

using vantoria_core::AppResult;
namespace sync = vantoria_core::sync;

namespace {

constexpr size_t kHostCommandSlots = 16;
// How long a closed window waits for a running session to end with Bye.
constexpr std::chrono::seconds kSessionEndWait{2};

asio::awaitable<void> host_ui_runner(config::HostConfig host_config,
                                     sync::WatchSender<config::HostStatus> status_tx,
                                     sync::Receiver<config::HostCommand> commands,
                                     vantoria_core::transfer::RowsHandle transfers) {
  auto result = co_await host::host_main_task(std::move(host_config), std::move(status_tx),
                                              std::move(commands), std::move(transfers));
  if (!result) {
    log::log_warn("vantoria_app::host_ui", "host terminou: " + result.error().display());
  }
}

// Wakes the window whenever the host task publishes a status; ends with the task.
asio::awaitable<void> host_ui_repaint_task(sync::WatchReceiver<config::HostStatus> status_rx,
                                           RepaintHandle repaint) {
  for (;;) {
    const bool changed = co_await status_rx.changed();
    if (!changed) co_return;
    repaint.request_repaint();
  }
}

}  // namespace

std::string client_window_title(vantoria_core::id::DeviceId id) {
  return "Kelvano — " + vantoria_core::id::format_device_id(id);
}

AppCreator client_app_creator(CreatorSlot<ClientCreatorState> slot, AdminQuery is_admin) {
  return [slot, is_admin](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<WindowApp>, std::string> {
    report_renderer(gui);
    if (!slot->has_value()) return std::string(kCreatorConsumed);
    ClientCreatorState state = std::move(**slot);
    slot->reset();
    setup_ui_context(gui);
    // From now on every change of the call (conversation, call, recording) wakes the window.
    if (state.call_state) {
      call::set_repaint_callback(*state.call_state, std::make_shared<call::RepaintCallback>(gui.repaint()));
    }
    asio::co_spawn(state.runtime, host_ui_repaint_task(state.status_rx, gui.repaint()),
                   asio::detached);
    auto app = std::make_unique<HostUiApp>();
    app->device_config = std::move(state.device_config);
    app->allow_control = app->device_config.allow_control;
    app->status_rx = std::move(state.status_rx);
    app->command_tx = std::move(state.command_tx);
    app->vault = std::move(state.vault);
    app->transfers = std::move(state.transfers);
    app->call_state = std::move(state.call_state);
    app->device_id = state.device_id;
    app->unattended_active = state.unattended_active;
    app->is_admin = is_admin();
    app->platform = system_client_platform();
    return std::unique_ptr<WindowApp>(std::move(app));
  };
}

AppResult<void> run_client_window(config::HostConfig host_config,
                                  std::shared_ptr<vantoria_platform::vault::SecretStore> vault,
                                  settings::DeviceConfig device_config) {
  auto runtime = WindowRuntime::create();
  if (!runtime) return std::move(runtime).error();
  const auto device_id = host_config.identity->device_id();
  auto status = sync::make_watch(config::HostStatus{config::HostStatus::Connecting{}});
  auto commands = sync::make_channel<config::HostCommand>(kHostCommandSlots);

  WindowSettings settings;
  settings.title = client_window_title(device_id);
  settings.inner_width = 460;
  settings.inner_height = 520;

  auto call_state = host_config.call_state;
  const bool unattended = host_config.unattended_key != nullptr;
  auto transfers = vantoria_core::transfer::make_transfer_rows();
  // The host task runs from here on, whatever the engine attempts do. One strand: the task's
  // awaitable operators are only safe inside one.
  asio::co_spawn(asio::make_strand((*runtime)->io()),
                 host_ui_runner(std::move(host_config), std::move(status.tx), std::move(commands.rx), transfers),
                 asio::detached);

  // Kept past the window: a session still running when it closes is ended from here.
  sync::WatchReceiver<config::HostStatus> end_status = status.rx;
  sync::Sender<config::HostCommand> end_commands = commands.tx;
  auto slot = std::make_shared<std::optional<ClientCreatorState>>(ClientCreatorState{
      (*runtime)->executor(), std::move(device_config), std::move(call_state),
      std::move(status.rx), std::move(commands.tx), std::move(vault), std::move(transfers), device_id, unattended});
  auto outcome = run_window_with_fallback(settings, WindowProfile::Robust, slot,
                                          client_app_creator(slot));
  log::log_info("vantoria_app::host_ui", "janela fechada; encerrando");
  slot->reset();
  // Bye first, so that the technician learns the end at once; past the wait, stopping the
  // runtime drops the link, which tells the technician too.
  host::end_session_before_exit(std::move(end_status), end_commands, kSessionEndWait);
  close_window_runtime(std::move(*runtime), "vantoria_app::host_ui");
  if (!outcome) return wrap_window_error(outcome.error());
  return {};
}

}  // namespace vantoria_app::host_ui
