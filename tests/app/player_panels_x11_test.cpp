// The player's panels drawn for real (Xvfb, OpenGL): a call-only recording shows both cameras
// side by side and no conversation; a 4K screen plays through a tiled texture, scaled down to fit;
// a finished export offers "Abrir pasta".
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/player/player_app.h"
#include "app/render/ui.h"
#include "app/render_testing.h"
#include "core/media/devices.h"
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"
#include "support/recording_fixture.h"
#include "support/temp_dir.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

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

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Plays `file` in a window `width` x 800 until `done` says so (at most 300 frames), then saves a
// screenshot as `shot` (unless empty).
void play(const std::shared_ptr<const recording::RecordingFile>& file, const std::string& shot,
          const std::function<bool(PlayerApp&, const render::TextRecorder&)>& done,
          const std::function<void(PlayerApp&, GuiContext&, int)>& each_frame = {}, int width = 1280) {
  std::unique_ptr<PlayerApp> app;
  bool finished = false;
  render::WindowSettings settings;
  settings.title = "Kelvano — Gravação";
  settings.inner_width = width;
  settings.inner_height = 800;
  auto outcome = render::testing::run_test_app(
      {render::RenderBackend::OpenGl, false},
      [&](GuiContext& gui, render::Frame& frame, int n) {
        if (!app) app = std::make_unique<PlayerApp>(file, std::make_shared<vantoria_core::media::NoMediaDevices>(), &gui);
        if (finished) {
          frame.close();
          return;
        }
        if (each_frame) each_frame(*app, gui, n);
        if (done(*app, gui.recorder())) {
          if (!shot.empty()) {
            EXPECT_TRUE(render::testing::save_screenshot(shot));
          }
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
    // The device failed at once: said in red, in the device's own words (it is no screen
    // capture), and playback went on silently.
    const auto* status = seen.find_containing("sem áudio: ");
    EXPECT_NE(status, nullptr);
    if (status) {
      EXPECT_EQ(status->text, "sem áudio: sem alto-falante neste modo");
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

TEST(PlayerPanels, TheConversationFollowsItsNewestLine) {
  vantoria_test::TempDir dir("vantoria-player-chat");
  const auto picture = vantoria_core::screen::synthetic_frame(320, 200, 1);
  const recording::RecHeader header{1'700'000'000'000, wire::RecordingMode::Full, "chat", recording::kRecordingVersion};
  std::vector<std::pair<uint64_t, recording::RecEvent>> records{
      {0, header},
      {0, recording::RecScreen{{320, 200, 64}}},
      {0, recording::RecTiles{vantoria_core::screen::encode_tiles(picture, vantoria_core::screen::tile_grid(picture), true)}},
      {0, recording::RecFrameEnd{}}};
  // Far more lines than the panel holds, the last one at the end.
  for (uint64_t i = 1; i <= 60; ++i) {
    records.push_back({i * 10, recording::RecChat{recording::kSenderClient, "linha " + std::to_string(i)}});
  }
  records.push_back({700, recording::RecEnd{}});
  vantoria_test::write_raw_recording(dir / "chat.tzrec", records);
  play(open(dir / "chat.tzrec"), "", [&](PlayerApp& app, const render::TextRecorder& seen) {
    const auto* last = seen.find("linha 60");
    if (app.state.clock.playing || !last) return false;
    EXPECT_LE(last->rect.y + last->rect.height, 800) << "the newest line is below the window";
    return true;
  });
}

// A click in the window at the middle of a recorded item: pressed in one frame, released two later.
struct Clicker {
  std::string text;
  int pressed_at = -1;
  bool step(GuiContext& gui, int n) {
    const std::string id = std::to_string(glfwGetX11Window(gui.window()));
    if (pressed_at < 0) {
      const render::RecordedItem* item = gui.recorder().find(text);
      if (!item) return false;
      xdotool("windowfocus --sync " + id + " mousemove --window " + id + " " +
              std::to_string(static_cast<int>(item->rect.x + item->rect.width / 2)) + " " +
              std::to_string(static_cast<int>(item->rect.y + item->rect.height / 2)) + " mousedown 1");
      pressed_at = n;
    } else if (n == pressed_at + 2) {
      xdotool("mouseup 1");
      return true;
    }
    return false;
  }
};

TEST(PlayerPanels, AnExportIsShownInItsFolderOnRequest) {
  vantoria_test::TempDir dir("vantoria-player-export");
  const auto fixture = vantoria_test::write_recording_fixture(dir / "x.tzrec");
  std::vector<std::filesystem::path> revealed;
  Clicker export_button{"Exportar vídeo (AVI)"};
  Clicker open_folder{"Abrir pasta"};
  bool exported = false;
  play(
      open(fixture.path), "", [&](PlayerApp&, const render::TextRecorder&) { return !revealed.empty(); },
      [&](PlayerApp& app, GuiContext& gui, int n) {
        if (!app.reveal) app.reveal = [&](const std::filesystem::path& file) { revealed.push_back(file); };
        if (!exported) {
          exported = export_button.step(gui, n);
        } else if (gui.recorder().find("Abrir pasta")) {
          open_folder.step(gui, n);
        }
      });
  EXPECT_EQ(revealed, std::vector<std::filesystem::path>{dir / "x.avi"});
  EXPECT_TRUE(std::filesystem::exists(dir / "x.avi"));
}

// The top bar in a narrow window, after an export: a control that does not fit beside the ones
// before it starts the next line and long texts wrap, so every button stays whole inside the
// window and nothing lies on anything else (the panels below included).
TEST(PlayerPanels, TheTopBarKeepsEveryButtonInReachWhenNarrow) {
  vantoria_test::TempDir dir("vantoria-player-narrow");
  const auto fixture = vantoria_test::write_recording_fixture(dir / "x.tzrec");
  for (const int width : {240, 320, 420}) {
    SCOPED_TRACE(width);
    int seen_for = 0;  // frames since the status line came: the bar takes its height a frame late
    play(
        open(fixture.path), width == 320 ? "player_top_bar_320.png" : "",
        [&](PlayerApp&, const render::TextRecorder& seen) {
          if (!seen.find("Abrir pasta") || ++seen_for < 4) return false;
          std::vector<const render::RecordedItem*> bar;
          for (const render::RecordedItem& item : seen.last_frame()) {
            if (item.kind == render::RecordedKind::Button) {
              EXPECT_GE(item.rect.x, 0) << item.text;
              EXPECT_LE(item.rect.x + item.rect.width, width + 0.5f) << item.text;
            }
            bar.push_back(&item);
          }
          EXPECT_EQ(render::testing::overlapping(bar), std::vector<std::string>{});
          return true;
        },
        [&](PlayerApp& app, GuiContext&, int) {  // each frame: the missing speaker's note would replace it
          app.reveal = [](const std::filesystem::path&) {};
          app.exported = dir / "x.avi";
          app.state.status_line = StatusLine{true, "vídeo exportado: " + (dir / "x.avi").string()};
        },
        width);
  }
}

// A window made tiny and given back its size shows the side panel as wide as before: only a
// drag of its edge changes the width, a narrow window just lends it less room meanwhile.
TEST(PlayerPanels, TheSidePanelKeepsItsWidthThroughATinyWindow) {
  vantoria_test::TempDir dir("vantoria-player-side");
  const auto fixture = vantoria_test::write_recording_fixture(dir / "x.tzrec");
  std::optional<float> before;
  std::optional<float> after;
  play(
      open(fixture.path), "",
      [&](PlayerApp&, const render::TextRecorder& seen) {
        const render::RecordedItem* heading = seen.find("Conversa");
        if (heading && !before) before = heading->rect.x;
        return after.has_value();
      },
      [&](PlayerApp&, GuiContext& gui, int n) {
        if (n == 5) glfwSetWindowSize(gui.window(), 1, 1);
        if (n == 15) glfwSetWindowSize(gui.window(), 1280, 800);
        const render::RecordedItem* heading = gui.recorder().find("Conversa");
        if (n >= 25 && heading) after = heading->rect.x;
      });
  ASSERT_TRUE(before && after);
  EXPECT_FLOAT_EQ(*after, *before);
}

}  // namespace
}  // namespace vantoria_app::player
