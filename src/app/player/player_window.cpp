// The player window's launcher and creator.
#include "app/player/player_window.h"

#include <unistd.h>

#include <cerrno>

#include "app/log/log_events.h"
#include "app/player/player_app.h"
#include "app/render/engine_report.h"
#include "app/render/runner.h"
#include "app/render/style.h"
#include "platform/helpers/reveal.h"
#include "platform/media/system_devices.h"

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

using vantoria_core::AppResult;
using vantoria_core::ChainError;

namespace {

// The reader says why a file cannot be opened in the system's words; the usual reasons are said
// in the user's.
vantoria_core::CoreError open_failure(const std::filesystem::path& path, vantoria_core::CoreError error) {
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    return vantoria_core::CoreError::files(path.string() + ": arquivo não encontrado");
  }
  if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) {
    return vantoria_core::CoreError::files(path.string() + ": sem permissão para ler o arquivo");
  }
  return error;
}

}  // namespace

std::string player_window_title(const std::filesystem::path& path) {
  return "Kelvano — Gravação — " + path.filename().string();
}

AppCreator player_app_creator(CreatorSlot<PlayerCreatorState> slot) {
  return [slot](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<WindowApp>, std::string> {
    report_renderer(gui);
    if (!slot->has_value()) return std::string(kCreatorConsumed);
    auto recording = std::make_shared<const vantoria_core::recording::RecordingFile>(std::move((*slot)->recording));
    slot->reset();
    setup_ui_context(gui);
    auto app = std::make_unique<PlayerApp>(std::move(recording),
                                           std::make_shared<vantoria_platform::media::SystemMediaDevices>(), &gui);
    app->reveal = [](const std::filesystem::path& file) {
      vantoria_platform::helpers::reveal_in_folder_async(file, [](vantoria_core::Status shown) {
        if (!shown.ok()) {
          log::log_warn("vantoria_app::player", "não foi possível abrir a pasta: " +
                                                    vantoria_core::core_error_display(shown.error()));
        }
      });
    };
    return std::unique_ptr<WindowApp>(std::make_unique<PlayerWindowApp>(std::move(app)));
  };
}

AppResult<void> run_player_window(const std::filesystem::path& path) {
  auto recording = vantoria_core::recording::open_recording_file(path);
  if (!recording) return ChainError::from(open_failure(path, std::move(recording).error()));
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
