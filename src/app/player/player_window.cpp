// The player window's launcher and creator.
#include "app/player/player_window.h"

#include "app/log/log_events.h"
#include "app/render/brand_only_app.h"
#include "app/render/engine_report.h"
#include "app/render/runner.h"
#include "app/render/style.h"

namespace vantoria_app::player {

using render::AppCreator;
using render::CreatorSlot;
using render::GuiContext;
using render::WindowApp;
using render::WindowSettings;
using render::WindowProfile;
using render::kCreatorConsumed;
using render::run_window_with_fallback;
using render::wrap_window_error;
using render::BrandOnlyApp;

using vantoria_core::AppResult;
using vantoria_core::ChainError;

std::string player_window_title(const std::filesystem::path& path) {
  return "Kelvano — Gravação — " + path.filename().string();
}

AppCreator player_app_creator(CreatorSlot<PlayerCreatorState> slot) {
  return [slot](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<WindowApp>, std::string> {
    report_renderer(gui);
    if (!slot->has_value()) return std::string(kCreatorConsumed);
    slot->reset();
    setup_ui_context(gui);
    // The player's panels replace this header.
    return std::unique_ptr<WindowApp>(std::make_unique<BrandOnlyApp>(""));
  };
}

AppResult<void> run_player_window(const std::filesystem::path& path) {
  auto recording = vantoria_core::recording::open_recording_file(path);
  if (!recording) return ChainError::from(std::move(recording).error());
  log::log_info("vantoria_app::player", "reproduzindo gravação",
                 {{"path", path.string()}, {"duration_ms", std::to_string(recording->duration_ms)}});
  WindowSettings settings;
  settings.title = player_window_title(path);
  settings.inner_width = 1280;
  settings.inner_height = 800;
  auto slot = std::make_shared<std::optional<PlayerCreatorState>>(PlayerCreatorState{std::move(*recording)});
  auto outcome = run_window_with_fallback(settings, WindowProfile::Fast, slot,
                                          player_app_creator(slot));
  if (!outcome) return wrap_window_error(outcome.error());
  return {};
}

}  // namespace vantoria_app::player
