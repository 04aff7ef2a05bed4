// The player window playing at 1x, for real, with its own repaint requests: frames drawn per
// second of playback and the process's CPU per second (every thread: the window, the sound feed,
// the GL driver's), beside the recording's own frames per second. Two recordings of 8 s: a
// 1920x1080 session (5 frames a second of 20 changed tiles, a whole frame every 4 s, the sound of
// both sides in 40 ms blocks, a camera picture of each side every second) and a small one of
// 320x200 with the same rates. Needs an X server, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" ./build/bench/player_frames_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/player/player_app.h"
#include "app/render/runner.h"
#include "app/render/style.h"
#include "core/media/devices.h"
#include "session_recording.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::recording;
using Clock = std::chrono::steady_clock;
using vantoria_app::player::PlayerApp;
using vantoria_app::player::PlayerInstant;

// A session of width x height, 8 s long with a whole frame every 4 s.
std::shared_ptr<const RecordingFile> write_session(const std::filesystem::path& path, uint32_t width, uint32_t height) {
  vantoria_bench::write_session(path, {width, height, 8'000, 4'000, 320, 240});
  return std::make_shared<const RecordingFile>(std::move(open_recording_file(path)).value());
}

// Plays the recording from 0 to its end and counts the frames the window draws.
class PlayingApp final : public vantoria_app::render::WindowApp {
 public:
  PlayingApp(std::shared_ptr<const RecordingFile> file, uint64_t& frames) : frames_(frames), file_(std::move(file)) {}
  void draw_frame(vantoria_app::render::GuiContext& gui, vantoria_app::render::Frame& frame) override {
    if (!app_) app_ = std::make_unique<PlayerApp>(file_, std::make_shared<media::NoMediaDevices>(), &gui);
    if (drawn_ > 0 && vantoria_app::player::player_position(app_->state, PlayerInstant::clock::now()) >= file_->duration_ms) {
      frame.close();
    }
    vantoria_app::player::player_window_update(*app_, gui);
    ++drawn_;
    ++frames_;
  }

 private:
  uint64_t& frames_;
  uint64_t drawn_ = 0;
  std::shared_ptr<const RecordingFile> file_;
  std::unique_ptr<PlayerApp> app_;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_PlayAtNormalSpeed(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0));
  const uint32_t height = static_cast<uint32_t>(state.range(1));
  const std::filesystem::path folder = vantoria_bench::temp_folder();
  const auto file = write_session(folder / "sessao.tzrec", width, height);
  vantoria_app::render::WindowSettings settings;
  settings.title = "Kelvano — Gravação — bench";
  settings.inner_width = 1280;
  settings.inner_height = 800;
  uint64_t frames = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    auto outcome = vantoria_app::render::run_native(
        {vantoria_app::render::RenderBackend::OpenGl, false}, settings,
        [&](vantoria_app::render::GuiContext& gui)
            -> Result<std::unique_ptr<vantoria_app::render::WindowApp>, std::string> {
          vantoria_app::render::setup_ui_context(gui);
          return std::unique_ptr<vantoria_app::render::WindowApp>(std::make_unique<PlayingApp>(file, frames));
        });
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += cpu_seconds() - cpu_before;
    if (!outcome.ok()) state.SkipWithError(outcome.error().c_str());
  }
  std::filesystem::remove_all(folder);
  const double played = static_cast<double>(state.iterations()) * static_cast<double>(file->duration_ms) / 1000.0;
  state.counters["recording_fps"] = 1000.0 / vantoria_bench::kSessionFrameMs;
  state.counters["frames_per_s"] = static_cast<double>(frames) / played;
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
}

// 1920x1080, then the small one; each iteration plays the whole recording once.
BENCHMARK(BM_PlayAtNormalSpeed)->Args({1920, 1080})->Args({320, 200})->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
