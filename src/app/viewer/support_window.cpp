// The support window's launcher and creator.
#include "app/viewer/support_window.h"

#include "app/log/log_events.h"
#include "app/render/engine_report.h"
#include "app/render/runner.h"
#include "app/render/style.h"
#include "app/render/window_runtime.h"
#include "app/viewer/viewer_window.h"

namespace vantoria_app::viewer {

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

using vantoria_core::AppResult;

WindowSettings support_window_settings(bool with_target) {
  WindowSettings settings;
  settings.title = "Kelvano — Suporte";
  settings.inner_width = with_target ? 1280 : 420;
  settings.inner_height = with_target ? 800 : 300;
  return settings;
}

AppCreator support_app_creator(CreatorSlot<SupportCreatorState> slot) {
  return [slot](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<WindowApp>, std::string> {
    report_renderer(gui);
    if (!slot->has_value()) return std::string(kCreatorConsumed);
    SupportCreatorState state = std::move(**slot);
    slot->reset();
    setup_ui_context(gui);
    technician::set_viewer_ui_context(*state.shared, gui.repaint());
    return viewer::make_viewer_window_app(gui, state.runtime, std::move(state.connect_config),
                                          std::move(state.target), std::move(state.shared));
  };
}

AppResult<void> run_support_window(config::ConnectConfig connect_config,
                                   std::optional<config::ConnectTarget> target) {
  auto runtime = WindowRuntime::create();
  if (!runtime) return std::move(runtime).error();
  const WindowSettings settings = support_window_settings(target.has_value());
  auto slot = std::make_shared<std::optional<SupportCreatorState>>(SupportCreatorState{
      (*runtime)->executor(), std::move(connect_config), std::move(target),
      technician::make_viewer_shared()});
  auto outcome = run_window_with_fallback(settings, WindowProfile::Fast, slot,
                                          support_app_creator(slot));
  log::log_info("vantoria_app::viewer", "janela fechada; encerrando");
  close_window_runtime(std::move(*runtime), "vantoria_app::viewer");
  if (!outcome) return wrap_window_error(outcome.error());
  return {};
}

}  // namespace vantoria_app::viewer
