// The player window playing at 1x, for real, with its own repaint requests: frames drawn per
// second of playback and the process's CPU per second (every thread: the window, the sound feed,
// the GL driver's), beside the recording's own frames per second. Two recordings of 8 s: a
// 1920x1080 session (5 frames a second of 20 changed tiles, a whole frame every 4 s, the sound of
// both sides in 40 ms blocks, a camera picture of each side every second) and a small one of
// 320x200 with the same rates. Needs an X server, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" ./build/bench/player_frames_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/player/player_app.h"
#include "app/render/runner.h"
#include "app/render/style.h"
#include "core/media/adpcm.h"
#include "core/media/devices.h"
#include "core/media/video.h"
#include "core/recording/file_io.h"
#include "core/recording/writer.h"
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::recording;
using Clock = std::chrono::steady_clock;
using vantoria_app::player::PlayerApp;
using vantoria_app::player::PlayerInstant;

constexpr uint64_t kLengthMs = 8'000;
constexpr uint64_t kFrameMs = 200;
constexpr uint64_t kBlockMs = 40;
constexpr uint64_t kWholeEveryMs = 4'000;
const RecHeader kHeader{1'760'000'000'000, wire::RecordingMode::Full, "123 456 789", kRecordingVersion};

std::filesystem::path temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantoria-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// A session of width x height, written with exact times.
std::shared_ptr<const RecordingFile> write_session(const std::filesystem::path& path, uint32_t width, uint32_t height) {
  const screen::Frame picture = screen::synthetic_frame(width, height, 3);
  const std::vector<wire::EncodedTile> whole = screen::encode_tiles(picture, screen::tile_grid(picture), true);
  media::AdpcmState voice;
  std::vector<int16_t> samples(640);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 97) % 8000);
  const Bytes audio = media::ima_adpcm_encode(voice, samples);
  media::CameraFrameEncoder encoder;
  const wire::VideoFrame camera =
      media::encode_video_frame(encoder, screen::synthetic_frame(320, 240, 1), media::CameraClock::now())->message;

  BufferedFile out(std::move(create_new_file(path)).value(), kWriterBufferBytes);
  (void)out.write(kRecordingMagic);
  uint64_t offset = kRecordingMagic.size();
  auto put = [&](uint64_t t, const RecEvent& event) { offset += *write_record(out, t, event); };
  put(0, kHeader);
  put(0, RecScreen{{width, height, 64}});
  size_t next_tile = 0;
  for (uint64_t t = 0; t < kLengthMs; t += kFrameMs) {
    const uint64_t frame_start = offset;
    const bool full = t % kWholeEveryMs == 0;
    std::vector<wire::EncodedTile> changed;
    for (size_t i = 0; i < (full ? whole.size() : 20); ++i) changed.push_back(whole[next_tile++ % whole.size()]);
    put(t, RecTiles{std::move(changed)});
    put(t, RecFrameEnd{});
    if (full) put(t, RecKeyFrame{frame_start, {width, height, 64}});
    for (uint64_t a = t; a < t + kFrameMs; a += kBlockMs) {
      put(a, RecAudio{RecSide::Technician, {0, wire::AudioCodec::ImaAdpcm16k, audio}});
      put(a, RecAudio{RecSide::Client, {0, wire::AudioCodec::ImaAdpcm16k, audio}});
    }
    if (t % 1000 == 0) {
      put(t, RecCamera{RecSide::Technician, camera});
      put(t, RecCamera{RecSide::Client, camera});
    }
  }
  put(kLengthMs, RecEnd{});
  (void)out.flush();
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
  const std::filesystem::path folder = temp_folder();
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
  state.counters["recording_fps"] = 1000.0 / kFrameMs;
  state.counters["frames_per_s"] = static_cast<double>(frames) / played;
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
}

// 1920x1080, then the small one; each iteration plays the whole recording once.
BENCHMARK(BM_PlayAtNormalSpeed)->Args({1920, 1080})->Args({320, 200})->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
