#include "app/player/player_app.h"

#include <imgui.h>

#include "app/log/log_events.h"
#include "app/player/player_panels.h"
#include "core/recording/export_plan.h"

namespace vantoria_app::player {

namespace recording = vantoria_core::recording;

namespace {

// The picture as R, G, B, 255 in a texture named "gravacao-camera-{side}".
std::optional<render::Texture> camera_texture(render::GuiContext& gui, const vantoria_core::screen::Frame& picture,
                                              int side) {
  const vantoria_core::Bytes rgba = viewer::bgra_to_rgba_opaque(picture.data);
  render::Texture texture = gui.create_texture(picture.width, picture.height, rgba.data(),
                                               size_t{picture.width} * 4,
                                               "gravacao-camera-" + std::to_string(side));
  if (!texture.valid()) return std::nullopt;
  return texture;
}

void open_speaker_on_demand(PlayerApp& app, render::GuiContext& gui) {
  const PlayerState& state = app.state;
  if (state.has_audio && state.clock.playing && !app.speaker && !app.speaker_failed) {
    app.speaker_opener.start(app.devices, state.mixer, gui.repaint());
  }
  auto answer = app.speaker_opener.take();
  if (!answer) return;
  if (answer->ok()) {
    app.speaker = std::move(*answer).value();
    return;
  }
  const std::string error = vantoria_core::media::device_error_text(answer->error());
  app.speaker_failed = true;
  log::log_warn("vantoria_app::player", "reprodutor sem áudio: " + error);
  app.state.status_line = StatusLine{false, "sem áudio: " + error};
}

// True while the screen's whole picture is still going in, a band per frame.
bool update_textures(PlayerApp& app, render::GuiContext& gui) {
  recording::PlaybackState& playback = app.state.playback;
  if (app.state.picture_reset) {
    app.state.picture_reset = false;
    if (playback.canvas.frame) {
      viewer::reload_whole(app.screen_texture_size);
    } else {
      app.screen_texture.release();
      app.screen_texture_size = {};
    }
  }
  const bool loading = viewer::update_screen_texture(playback.canvas, app.screen_texture_size, app.screen_texture);

  if (playback.revision == app.shown_revision) return loading;
  app.shown_revision = playback.revision;
  for (int side = 0; side < 2; ++side) {
    std::optional<render::Texture> texture;
    if (playback.cameras[side]) texture = camera_texture(gui, *playback.cameras[side], side);
    app.camera_textures[side] = std::move(texture);
  }
  return loading;
}

void collect_export(PlayerApp& app) {
  if (!app.export_job) return;
  auto outcome = app.export_job->take_result();
  if (!outcome) return;
  app.state.status_line = StatusLine{outcome->ok(), export_outcome_text(*outcome)};
  app.exported.reset();
  if (!outcome->parts.empty()) app.exported = outcome->parts.front();
  app.export_job.reset();
}

}  // namespace

PlayerApp::PlayerApp(std::shared_ptr<const recording::RecordingFile> recording,
                     std::shared_ptr<vantoria_core::media::MediaDevices> devices_in,
                     render::GuiContext* gui)
    : state(new_player_state(std::move(recording), PlayerInstant::clock::now())),
      devices(std::move(devices_in)),
      screen_texture(gui, "gravacao-tela") {
  if (state.has_audio) audio_feeder = std::make_unique<AudioFeeder>(state.audio);
}

void start_player_export(PlayerApp& app, render::GuiContext& gui) {
  // The free name beside the recording is chosen as the export starts.
  app.export_job = std::make_unique<ExportTask>(app.state.recording->path, std::nullopt, gui.repaint());
}

void player_window_update(PlayerApp& app, render::GuiContext& gui) {
  open_speaker_on_demand(app, gui);
  const PlayerInstant now = PlayerInstant::clock::now();
  advance_player(app.state, now);
  if (update_textures(app, gui)) gui.request_repaint();  // the rest of the picture, next frame
  collect_export(app);
  // While playing, the next frame is the one that shows something new; the sound goes on
  // without frames. A running export asks for its own as its progress moves.
  if (const auto due = next_frame_due(app.state, now)) {
    gui.repaint().request_repaint_after(
        std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(*due - now)));
  }

  const bool keyboard_taken = ImGui::GetIO().WantTextInput || ImGui::IsAnyItemActive();
  if (space_toggle_requested(gui.events(), keyboard_taken)) {
    toggle_playing(app.state, PlayerInstant::clock::now());
    gui.request_repaint();
  }
  player_panels(app, gui);
}

}  // namespace vantoria_app::player
