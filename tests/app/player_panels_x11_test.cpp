// The player's panels drawn for real (Xvfb, OpenGL): a call-only recording shows both cameras
// side by side and no conversation; a 4K screen plays through a tiled texture, scaled down to fit.
#include <gtest/gtest.h>

#include "app/player/player_app.h"
#include "app/render/ui.h"
#include "app/render_testing.h"
#include "core/media/devices.h"
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"
#include "support/recording_fixture.h"
#include "support/temp_dir.h"

namespace vantoria_app::player {
namespace {

using render::GuiContext;
namespace recording = vantoria_core::recording;
namespace wire = vantoria_core::wire;

std::shared_ptr<const recording::RecordingFile> open(const std::filesystem::path& path) {
  auto opened = recording::open_recording_file(path);
  EXPECT_TRUE(opened.ok());
  return std::make_shared<const recording::RecordingFile>(std::move(opened).value());
}

// Plays `file` in a 1280x800 window until `done` says so (at most 300 frames), then saves a
// screenshot as `shot`.
void play(const std::shared_ptr<const recording::RecordingFile>& file, const std::string& shot,
          const std::function<bool(PlayerApp&, const render::TextRecorder&)>& done) {
  std::unique_ptr<PlayerApp> app;
  bool finished = false;
  render::WindowSettings settings;
  settings.title = "Kelvano — Gravação";
  settings.inner_width = 1280;
  settings.inner_height = 800;
  auto outcome = render::testing::run_test_app(
      {render::RenderBackend::OpenGl, false},
      [&](GuiContext& gui, render::Frame& frame, int) {
        if (!app) app = std::make_unique<PlayerApp>(file, std::make_shared<vantoria_core::media::NoMediaDevices>(), &gui);
        if (finished) {
          frame.close();
          return;
        }
        if (done(*app, gui.recorder())) {
          EXPECT_TRUE(render::testing::save_screenshot(shot));
          finished = true;
        }
        player_window_update(*app, gui);
      },
      300, settings);
  app.reset();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(finished) << "the window closed before the test was over";
}

TEST(PlayerPanels, ACallOnlyRecordingShowsBothCamerasAndNoConversation) {
  vantoria_test::TempDir dir("vantoria-player-panels");
  vantoria_test::RecordingFixtureOptions options;
  options.mode = wire::RecordingMode::CallOnly;
  const auto fixture = vantoria_test::write_recording_fixture(dir / "chamada.tzrec", options);
  play(open(fixture.path), "player_call_only.png", [](PlayerApp& app, const render::TextRecorder& seen) {
    const auto* client = seen.find("câmera Cliente");
    const auto* technician = seen.find("câmera Técnico");
    if (app.state.clock.playing || !client || !technician) return false;
    EXPECT_LT(client->rect.x + client->rect.width, technician->rect.x + 1);
    EXPECT_GT(client->rect.width, 400);  // enlarged to its column
    EXPECT_EQ(seen.find("Conversa"), nullptr);
    EXPECT_EQ(seen.find("sem imagem da tela neste ponto"), nullptr);
    // The device failed at once: said in red, and playback went on silently.
    const auto* status = seen.find_containing("sem áudio: ");
    EXPECT_NE(status, nullptr);
    if (status) {
      EXPECT_EQ(status->color, render::ui::kRed);
    }
    EXPECT_NE(seen.find_containing("áudio e vídeo da chamada · dispositivo 123 456 789 · início "), nullptr);
    return true;
  });
}

TEST(PlayerPanels, AFourKScreenPlaysThroughATiledTexture) {
  vantoria_test::TempDir dir("vantoria-player-4k");
  const uint32_t width = 3840, height = 2160;
  const auto picture = vantoria_core::screen::synthetic_frame(width, height, 2);
  const recording::RecHeader header{1'700'000'000'000, wire::RecordingMode::Full, "4k", recording::kRecordingVersion};
  vantoria_test::write_raw_recording(
      dir / "4k.tzrec",
      {{0, header},
       {0, recording::RecScreen{{width, height, 64}}},
       {0, recording::RecTiles{vantoria_core::screen::encode_tiles(picture, vantoria_core::screen::tile_grid(picture), true)}},
       {0, recording::RecFrameEnd{}},
       {300, recording::RecTiles{vantoria_core::screen::encode_tiles(
                 vantoria_core::screen::synthetic_frame(width, height, 9), {{width - 64, height - 64, 64, 64}}, true)}},
       {600, recording::RecEnd{}}});
  play(open(dir / "4k.tzrec"), "player_4k.png", [&](PlayerApp& app, const render::TextRecorder& seen) {
    const auto* shown = seen.find("gravacao-tela");
    if (app.state.clock.playing || !shown) return false;
    const render::Texture* texture = app.screen_texture.texture();
    EXPECT_NE(texture, nullptr);
    if (texture) {
      EXPECT_EQ(texture->width(), width);
      EXPECT_GT(texture->tile_count(), 1u);
    }
    EXPECT_LT(shown->rect.width, 1000);  // scaled down to the central area
    EXPECT_NEAR(shown->rect.width / shown->rect.height, 16.0 / 9.0, 0.02);
    EXPECT_FALSE(app.state.status_line.has_value() && !app.state.status_line->ok);
    return true;
  });
}

}  // namespace
}  // namespace vantoria_app::player
