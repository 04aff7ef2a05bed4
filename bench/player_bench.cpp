// The player over an hour of a 1920x1080 session: the time to seek to its middle (from the seek
// point before it, through the seek-point index), and the CPU the player's frames take per
// second of playback at 1x and at 8x: records applied as they become due, audio fed to the
// mixer, the screen's changed rectangles converted for the texture (the GPU upload itself is
// the engine's and not counted here).
//
// The session: 5 frames a second of which 20 tiles change, a whole frame (with its seek point)
// every 60 s, 40 ms audio blocks of both sides and a camera picture of each side every second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "app/player/player_state.h"
#include "app/viewer/screen_texture.h"
#include "core/media/adpcm.h"
#include "core/media/video.h"
#include "core/recording/file_io.h"
#include "core/recording/writer.h"
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::recording;
using namespace std::chrono_literals;
using vantoria_app::player::PlayerInstant;
using vantoria_app::player::PlayerState;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint64_t kFrameMs = 200;
constexpr uint64_t kBlockMs = 40;
constexpr uint64_t kFullFrameEveryMs = 60'000;
constexpr uint64_t kHourMs = 3'600'000;
const RecHeader kHeader{1'760'000'000'000, wire::RecordingMode::Full, "123 456 789", kRecordingVersion};

std::filesystem::path temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantoria-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// The hour, written once per run with exact times.
struct HourRecording {
  std::filesystem::path folder = temp_folder();
  std::filesystem::path path = folder / "hora.tzrec";

  HourRecording() {
    const screen::Frame picture = screen::synthetic_frame(kWidth, kHeight, 3);
    const std::vector<wire::EncodedTile> whole = screen::encode_tiles(picture, screen::tile_grid(picture), true);
    media::AdpcmState voice;
    std::vector<int16_t> samples(640);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 97) % 8000);
    const Bytes audio = media::ima_adpcm_encode(voice, samples);
    media::CameraFrameEncoder encoder;
    const wire::VideoFrame camera =
        media::encode_video_frame(encoder, screen::synthetic_frame(640, 480, 1), media::CameraClock::now())->message;

    BufferedFile out(std::move(create_new_file(path)).value(), kWriterBufferBytes);
    (void)out.write(kRecordingMagic);
    uint64_t offset = kRecordingMagic.size();
    auto put = [&](uint64_t t, const RecEvent& event) { offset += *write_record(out, t, event); };
    put(0, kHeader);
    put(0, RecScreen{{kWidth, kHeight, 64}});
    size_t next_tile = 0;
    for (uint64_t t = 0; t < kHourMs; t += kFrameMs) {
      const uint64_t frame_start = offset;
      const bool full = t % kFullFrameEveryMs == 0;
      if (full) {
        put(t, RecTiles{whole});
      } else {
        std::vector<wire::EncodedTile> changed;
        for (int i = 0; i < 20; ++i) changed.push_back(whole[next_tile++ % whole.size()]);
        put(t, RecTiles{std::move(changed)});
      }
      put(t, RecFrameEnd{});
      if (full) put(t, RecKeyFrame{frame_start, {kWidth, kHeight, 64}});
      for (uint64_t a = t; a < t + kFrameMs; a += kBlockMs) {
        put(a, RecAudio{RecSide::Technician, {0, wire::AudioCodec::ImaAdpcm16k, audio}});
        put(a, RecAudio{RecSide::Client, {0, wire::AudioCodec::ImaAdpcm16k, audio}});
      }
      if (t % 1000 == 0) {
        put(t, RecCamera{RecSide::Technician, camera});
        put(t, RecCamera{RecSide::Client, camera});
      }
    }
    put(kHourMs, RecEnd{});
    (void)out.flush();
  }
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
