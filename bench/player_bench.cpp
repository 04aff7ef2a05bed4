// The player over an hour of a 1920x1080 session: the time to seek to its middle (from the seek
// point before it, through the seek-point index), and the CPU the player's frames take per
// second of playback at 1x and at 8x: records applied as they become due, audio fed to the
// mixer, the screen's changed rectangles converted for the texture (the GPU upload itself is
// the engine's and not counted here).
//
// The session: 5 frames a second of which 20 tiles change, a whole frame (with its seek point)
// every 60 s, 40 ms audio blocks of both sides and a camera picture of each side every second.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/player/player_state.h"
#include "app/viewer/screen_texture.h"
#include "session_recording.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::recording;
using namespace std::chrono_literals;
using vantoria_app::player::PlayerInstant;
using vantoria_app::player::PlayerState;

// The hour, written once per run.
struct HourRecording {
  std::filesystem::path folder = vantoria_bench::temp_folder();
  std::filesystem::path path = folder / "hora.tzrec";

  HourRecording() { vantoria_bench::write_session(path, {1920, 1080, 3'600'000, 60'000, 640, 480}); }
  ~HourRecording() { std::filesystem::remove_all(folder); }

  static std::shared_ptr<const RecordingFile> file() {
    static const HourRecording hour;
    static const auto opened = std::make_shared<const RecordingFile>(std::move(open_recording_file(hour.path)).value());
    return opened;
  }
};

// Converts like the window's texture does, and keeps nothing.
class CountingSink final : public vantoria_app::viewer::ScreenTextureSink {
 public:
  void create_blank(uint32_t, uint32_t) override {}
  void show_whole() override {}
  void write_rect(const wire::Rect&, ByteView rgba) override { bytes += rgba.size(); }
  void release() override {}
  uint64_t bytes = 0;
};

void BM_SeekToMiddleOfAnHour(benchmark::State& state) {
  const auto file = HourRecording::file();
  const PlayerInstant now = PlayerInstant::clock::now();
  PlayerState player = vantoria_app::player::new_player_state(file, now);
  const uint64_t middle = file->duration_ms / 2 + 30'000;  // half a minute past a seek point
  for (auto _ : state) {
    vantoria_app::player::player_seek(player, middle, now);
    benchmark::DoNotOptimize(player.playback.frames);
  }
  state.counters["seek_points"] = static_cast<double>(file->key_frames.size());
  state.counters["frames_replayed"] = static_cast<double>(player.playback.frames);
  state.counters["records"] = static_cast<double>(file->index.size());
}
BENCHMARK(BM_SeekToMiddleOfAnHour)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration is one second of the window's frames (30, 33 ms apart) at the speed given in
// tenths, from successive places of the hour; its CPU time is the player's CPU per second.
void BM_PlaybackSecond(benchmark::State& state) {
  const auto file = HourRecording::file();
  const float speed = static_cast<float>(state.range(0)) / 10.0f;
  PlayerInstant now = PlayerInstant::clock::now();
  PlayerState player = vantoria_app::player::new_player_state(file, now);
  vantoria_app::player::choose_speed(player, speed, now);
  vantoria_app::viewer::TextureSize size;
  CountingSink sink;
  uint64_t place = 90'000;
  uint64_t playing_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    vantoria_app::player::player_seek(player, place, now);
    size = {};  // as the window does after a seek: the whole picture afresh
    vantoria_app::viewer::update_screen_texture(player.playback.canvas, size, sink);
    place = (place + 97'000) % (file->duration_ms - 60'000);
    const uint64_t before = sink.bytes;
    state.ResumeTiming();
    for (int frame = 0; frame < 30; ++frame) {
      now += 33ms;
      vantoria_app::player::advance_player(player, now);
      vantoria_app::viewer::update_screen_texture(player.playback.canvas, size, sink);
    }
    playing_bytes += sink.bytes - before;
  }
  // The RGBA bytes handed to the texture per second of playback.
  state.counters["texture_MB"] =
      benchmark::Counter(static_cast<double>(playing_bytes) / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlaybackSecond)->Arg(10)->Arg(80)->Unit(benchmark::kMillisecond);

}  // namespace
