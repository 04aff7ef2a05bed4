#pragma once
// The player window's application: the playback state, the speaker, the textures of the screen
// and the cameras, and a running export; and its frame.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "app/player/player_export.h"
#include "app/player/player_state.h"
#include "app/player/speaker_opener.h"
#include "app/render/window_app.h"
#include "app/viewer/gui_screen_texture.h"
#include "app/viewer/screen_texture.h"
#include "core/media/devices.h"

namespace vantoria_app::player {

// The conversation lines' heights as last drawn at `width`; 0 for a line not drawn yet.
struct ConversationLayout {
  float width = -1;
  std::vector<float> heights;
};

struct PlayerApp {
  PlayerApp(std::shared_ptr<const vantoria_core::recording::RecordingFile> recording,
            std::shared_ptr<vantoria_core::media::MediaDevices> devices, render::GuiContext* gui);

  PlayerState state;
  std::unique_ptr<AudioFeeder> audio_feeder;  // only for a recording with sound
  std::shared_ptr<vantoria_core::media::MediaDevices> devices;
  SpeakerOpener speaker_opener;
  vantoria_core::media::MediaStreamHandle speaker;  // released with the window
  bool speaker_failed = false;  // not tried again
  viewer::GuiScreenTexture screen_texture;  // "gravacao-tela"
  viewer::TextureSize screen_texture_size;
  std::array<std::optional<render::Texture>, 2> camera_textures;  // technician, client
  uint64_t shown_revision = std::numeric_limits<uint64_t>::max();
  std::unique_ptr<ExportTask> export_job;  // dropped with the window: stopped, nothing kept
  std::optional<std::filesystem::path> exported;  // the last export's first file: "Abrir pasta"
  std::function<void(const std::filesystem::path&)> reveal;  // shows a file in its folder
  ConversationLayout conversation_layout;
  float side_width = 300;  // the side panel, resizable
  float bar_content_height = 0;  // the top bar's content in the last frame
};

// "Exportar vídeo (AVI)": a free "<stem>.avi" beside the recording, on the export's own thread.
void start_player_export(PlayerApp& app, render::GuiContext& gui);

// One frame: speaker on demand, playback, textures, the export's outcome, the Space key and the
// three panels.
void player_window_update(PlayerApp& app, render::GuiContext& gui);

// Text of the information line.
std::string player_info_text(const vantoria_core::recording::RecHeader& header, bool interrupted,
                             const std::string& started_text);

class PlayerWindowApp final : public render::WindowApp {
 public:
  explicit PlayerWindowApp(std::unique_ptr<PlayerApp> app) : app_(std::move(app)) {}
  void draw_frame(render::GuiContext& gui, render::Frame&) override { player_window_update(*app_, gui); }
  PlayerApp& app() { return *app_; }

 private:
  std::unique_ptr<PlayerApp> app_;
};

}  // namespace vantoria_app::player
