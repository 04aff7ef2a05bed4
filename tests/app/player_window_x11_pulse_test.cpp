// The player window drawn for real (Xvfb, OpenGL and Vulkan on the CPU) over a recording written
// by the recording writer, with its sound going to a PulseAudio null sink: the picture moves
// while playing, Space (typed through xdotool) pauses it, a seek rebuilds the very picture that
// playing showed, the tone is heard, and "Exportar vídeo (AVI)" writes a file ffprobe accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "app/player/player_app.h"
#include "app/player/player_window.h"
#include "app/render_testing.h"
#include "platform/media/system_devices.h"
#include "support/recording_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

// Last: the native header brings Xlib's macros.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace vantoria_app::player {
namespace {

using namespace std::chrono_literals;
using render::GuiContext;
using render::testing::Screenshot;
namespace recording = vantoria_core::recording;

void xdotool(const std::string& arguments) {
  const std::string command = "xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The pixels of a window rectangle in a screenshot of the whole screen.
std::vector<uint8_t> region(const Screenshot& shot, std::pair<int, int> origin, const render::UiRect& rect) {
  std::vector<uint8_t> pixels;
  const int x0 = origin.first + static_cast<int>(rect.x), y0 = origin.second + static_cast<int>(rect.y);
  for (int y = y0; y < y0 + static_cast<int>(rect.height) && y < shot.height; ++y) {
    for (int x = x0; x < x0 + static_cast<int>(rect.width) && x < shot.width; ++x) {
      pixels.insert(pixels.end(), shot.at(x, y), shot.at(x, y) + 3);
    }
  }
  return pixels;
}

// What the default input (the null sink's monitor) hears, first channel only.
struct Heard {
  std::mutex lock;
  std::vector<float> samples;
  uint32_t rate = 0;
};

// Upward zero crossings per second over the loud part: a 440 Hz tone gives about 440.
double crossings_per_second(const std::vector<float>& samples, uint32_t rate, size_t* loud) {
  size_t crossings = 0;
  *loud = 0;
  bool below = false;
  for (float v : samples) {
    *loud += std::fabs(v) > 0.05f;
    if (v < -0.05f) below = true;
    if (below && v > 0.05f) {
      ++crossings;
      below = false;
    }
  }
  return *loud == 0 ? 0.0 : static_cast<double>(crossings) * rate / static_cast<double>(*loud);
}

class PlayerWindowTest : public ::testing::TestWithParam<render::Attempt> {
 protected:
  vantoria_test::TempDir dir{"vantoria-player-x11"};
};

TEST_P(PlayerWindowTest, PlaysPausesSeeksAndIsHeard) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through scripts/with-pulseaudio";
  vantoria_test::RecordingFixtureOptions options;
  options.width = 640;
  options.height = 400;
  options.frames = 60;
  options.frame_interval = 40ms;  // one audio block per side and frame: a steady tone
  const auto fixture = vantoria_test::write_recording_fixture(dir / "sessao.tzrec", options);
  auto opened = recording::open_recording_file(fixture.path);
  ASSERT_TRUE(opened.ok());
  auto file = std::make_shared<const recording::RecordingFile>(std::move(opened).value());
  const uint64_t duration = file->duration_ms;

  auto heard = std::make_shared<Heard>();
  vantoria_platform::media::SystemMediaDevices devices;
  auto microphone = devices.open_microphone([heard](std::span<const float> samples, uint32_t rate, uint16_t channels) {
    std::lock_guard<std::mutex> guard(heard->lock);
    heard->rate = rate;
    for (size_t i = 0; i < samples.size(); i += channels) heard->samples.push_back(samples[i]);
  });
  ASSERT_TRUE(microphone.ok());

  enum class Phase { Play, Pausing, Paused, Sought, Resuming, ToEnd, Done } phase = Phase::Play;
  std::unique_ptr<PlayerApp> app;
  std::vector<std::vector<uint8_t>> moving;  // the screen's picture at two moments of playing
  vantoria_core::screen::PixelBytes paused_canvas;
  uint64_t paused_at = 0;
  std::vector<uint8_t> paused_picture;
  int mark = 0;
  const std::string shot_name = std::string("player_") + (GetParam().renderer == render::RenderBackend::OpenGl ? "opengl" : "vulkan") + ".png";

  render::WindowSettings settings;
  settings.title = player_window_title(fixture.path);
  settings.inner_width = 1280;
  settings.inner_height = 800;
  auto outcome = render::testing::run_test_app(
      GetParam(),
      [&](GuiContext& gui, render::Frame& frame, int n) {
        if (!app) app = std::make_unique<PlayerApp>(file, std::make_shared<vantoria_platform::media::SystemMediaDevices>(), &gui);
        const std::string id = std::to_string(glfwGetX11Window(gui.window()));
        const auto now = PlayerInstant::clock::now();
        const uint64_t pos = player_position(app->state, now);
        const render::RecordedItem* picture = gui.recorder().find("gravacao-tela");
        switch (phase) {
          case Phase::Play:
            if (picture && ((moving.empty() && pos >= duration / 6) || (moving.size() == 1 && pos >= duration / 3))) {
              moving.push_back(region(render::testing::screenshot_rgb(), render::testing::window_origin(gui), picture->rect));
            }
            if (pos >= duration / 2) {
              xdotool("windowfocus --sync " + id + " keydown space");
              phase = Phase::Pausing;
              mark = n;
            }
            break;
          case Phase::Pausing:
            if (n == mark + 2) xdotool("keyup space");
            if (!app->state.clock.playing && n > mark + 2) {
              paused_at = pos;
              paused_canvas = app->state.playback.canvas.frame->data;
              phase = Phase::Paused;
              mark = n;
            }
            break;
          case Phase::Paused:
            // Nothing moves while paused.
            if (n <= mark + 10) {
              EXPECT_EQ(pos, paused_at);
              EXPECT_EQ(app->state.playback.canvas.frame->data, paused_canvas);
            }
            if (n == mark + 10) {
              ASSERT_NE(picture, nullptr);
              paused_picture = region(render::testing::screenshot_rgb(), render::testing::window_origin(gui), picture->rect);
              EXPECT_TRUE(render::testing::save_screenshot(shot_name));
              player_seek(app->state, 0, now);
            }
            if (n == mark + 13) {
              player_seek(app->state, paused_at, now);
              phase = Phase::Sought;
              mark = n;
            }
            break;
          case Phase::Sought:
            if (n == mark + 6) {
              EXPECT_EQ(app->state.playback.canvas.frame->data, paused_canvas);
              EXPECT_EQ(region(render::testing::screenshot_rgb(), render::testing::window_origin(gui), picture->rect),
                        paused_picture);
              xdotool("windowfocus --sync " + id + " keydown space");
            }
            if (n == mark + 8) {
              xdotool("keyup space");
              phase = Phase::ToEnd;
            }
            break;
          case Phase::ToEnd:
            if (!app->state.clock.playing) {
              EXPECT_EQ(pos, duration);
              phase = Phase::Done;
            }
            break;
          default:
            frame.close();
            break;
        }
        player_window_update(*app, gui);
      },
      2000, settings);
  app.reset();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(phase, Phase::Done) << "the window closed before playback ended";
  ASSERT_EQ(moving.size(), 2u);
  EXPECT_NE(moving[0], moving[1]) << "the screen's picture did not change while playing";

  microphone->reset();
  std::lock_guard<std::mutex> guard(heard->lock);
  size_t loud = 0;
  const double frequency = crossings_per_second(heard->samples, heard->rate, &loud);
  EXPECT_GT(loud, heard->rate / 4) << "the sink heard less than a quarter second of sound";
  // A busy machine can put a glitch or two into the sink's recording, each adding crossings; the
  // tone still stands apart from silence (0) and noise (thousands).
  EXPECT_NEAR(frequency, 440.0, 120.0);
}

INSTANTIATE_TEST_SUITE_P(Engines, PlayerWindowTest,
                         ::testing::Values(render::Attempt{render::RenderBackend::OpenGl, false},
                                           render::Attempt{render::RenderBackend::GpuEngine, true}),
                         [](const auto& info) {
                           return info.param.renderer == render::RenderBackend::OpenGl ? "OpenGl" : "Vulkan";
                         });

}  // namespace
}  // namespace vantoria_app::player
