#pragma once
// The real player window in a test (Xvfb, OpenGL), drawn only when the player itself asks for a
// frame (or the test's steps do), closed as its close button closes it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/player/player_app.h"
#include "app/render/runner.h"
#include "app/render/style.h"
#include "core/media/devices.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

namespace vantoria_app::player::window_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr auto kHang = std::chrono::seconds(60);  // far beyond any frame of a working player, even instrumented
inline std::shared_ptr<const vantoria_core::recording::RecordingFile> open(const std::filesystem::path& path) {
  auto opened = vantoria_core::recording::open_recording_file(path);
  EXPECT_TRUE(opened.ok());
  return std::make_shared<const vantoria_core::recording::RecordingFile>(std::move(opened).value());
}

// step(app, gui, frame number): runs before each of the player's frames; false asks the window
// to close as its close button does, from another thread.
using Step = std::function<bool(PlayerApp&, render::GuiContext&, int)>;
// watch(app, gui, frame number): runs after each of the player's frames.
using Watch = std::function<void(PlayerApp&, render::GuiContext&, int)>;

struct PlayerRun {
  std::vector<Clock::time_point> frames;
  std::optional<Clock::time_point> close_requested;
  std::optional<Clock::duration> close_took;  // from the close request to the window gone
};

// The real player window: frames come only from its own repaint requests and from the steps.
class SteppedPlayer final : public render::WindowApp {
 public:
  SteppedPlayer(std::shared_ptr<const vantoria_core::recording::RecordingFile> file, Step step, PlayerRun& run,
                Watch watch = {})
      : file_(std::move(file)), step_(std::move(step)), watch_(std::move(watch)), run_(run) {}
  ~SteppedPlayer() override {
    if (closer_.joinable()) closer_.join();
  }
  void draw_frame(render::GuiContext& gui, render::Frame&) override {
    if (!app_) app_ = std::make_unique<PlayerApp>(file_, std::make_shared<vantoria_core::media::NoMediaDevices>(), &gui);
    const int n = static_cast<int>(run_.frames.size());
    if (!closing_ && !step_(*app_, gui, n)) {
      closing_ = true;
      run_.close_requested = Clock::now();
      GLFWwindow* window = gui.window();
      closer_ = std::thread([window] {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        glfwPostEmptyEvent();
      });
    }
    player_window_update(*app_, gui);
    if (watch_) watch_(*app_, gui, n);
    run_.frames.push_back(Clock::now());
  }

 private:
  std::shared_ptr<const vantoria_core::recording::RecordingFile> file_;
  Step step_;
  Watch watch_;
  PlayerRun& run_;
  std::unique_ptr<PlayerApp> app_;
  bool closing_ = false;
  std::thread closer_;
};

// `quiet_limit`: the window is also told to close when no frame has been drawn for this long
// (for a test that waits for the player's own frames).
inline PlayerRun run_player(const std::shared_ptr<const vantoria_core::recording::RecordingFile>& file, const Step& step,
                            std::optional<Clock::duration> quiet_limit = std::nullopt, const Watch& watch = {}) {
  PlayerRun run;
  std::atomic<bool> ended{false};
  std::atomic<Clock::rep> last_frame{Clock::now().time_since_epoch().count()};
  // The last word on a hang: the window is told to close, and the test fails below.
  std::thread watchdog([&] {
    const auto limit = Clock::now() + 3 * kHang;
    auto quiet = [&] {
      return quiet_limit && Clock::now() - Clock::time_point(Clock::duration(last_frame.load())) > *quiet_limit;
    };
    while (!ended && Clock::now() < limit && !quiet()) std::this_thread::sleep_for(50ms);
    if (!ended) render::request_close_all();
  });
  const Step counted = [&](PlayerApp& app, render::GuiContext& gui, int n) {
    last_frame = Clock::now().time_since_epoch().count();
    return step(app, gui, n);
  };
  render::WindowSettings settings;
  settings.title = "Kelvano — Gravação — hostil";
  settings.inner_width = 1280;
  settings.inner_height = 800;
  render::RunnerOptions options;
  options.vsync = false;
  auto outcome = render::run_native(
      {render::RenderBackend::OpenGl, false}, settings,
      [&](render::GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<render::WindowApp>, std::string> {
        render::setup_ui_context(gui);
        gui.recorder().set_enabled(true);
        return std::unique_ptr<render::WindowApp>(std::make_unique<SteppedPlayer>(file, counted, run, watch));
      },
      options);
  const auto gone = Clock::now();
  ended = true;
  watchdog.join();
  EXPECT_TRUE(outcome.ok()) << outcome.error();
  if (run.close_requested) run.close_took = gone - *run.close_requested;
  return run;
}

inline Clock::duration longest_gap(const std::vector<Clock::time_point>& frames) {
  Clock::duration longest{};
  for (size_t i = 1; i < frames.size(); ++i) longest = std::max(longest, frames[i] - frames[i - 1]);
  return longest;
}

}  // namespace vantoria_app::player::window_test
