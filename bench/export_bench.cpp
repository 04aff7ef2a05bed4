// The video export of a 10-minute 1920x1080 recording at 5 frames per second: recorded seconds
// exported per wall second, and how much of the wall time the JPEG coding of the output pictures
// takes (the export is not paced, so this says how far it is from the encoder-only limit).
//
// The recording is a quiet support session: a full frame, then 16 changed tiles (3% of the
// screen) twice a second, both sides' audio in 40 ms ADPCM blocks, the client's camera ten times
// a second and a few conversation lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/media/adpcm.h"
#include "core/media/video.h"
#include "core/recording/format.h"
#include "core/recording/video_export.h"
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"

namespace {

namespace fs = std::filesystem;
using namespace vantoria_core;
using namespace vantoria_core::recording;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint64_t kDurationMs = 10 * 60 * 1000;
constexpr uint32_t kFps = 5;

class RecordingFileWriter {
 public:
  explicit RecordingFileWriter(const fs::path& path) : out_(path, std::ios::binary) {
    out_.write(reinterpret_cast<const char*>(kRecordingMagic.data()), kRecordingMagic.size());
  }
  void add(uint64_t t, const RecEvent& event) {
    auto record = encode_record(t, event);
    if (record) out_.write(reinterpret_cast<const char*>(record->data()), record->size());
  }

 private:
  std::ofstream out_;
};

std::vector<int16_t> tone(size_t n, size_t start) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * double(start + i) / 16000));
  }
  return s;
}

void write_fixture(const fs::path& path) {
  RecordingFileWriter rec(path);
  rec.add(0, RecHeader{1'700'000'000'000, wire::RecordingMode::Full, "bench", kRecordingVersion});
  rec.add(0, RecScreen{{kWidth, kHeight, 64}});
  const screen::Frame first = screen::synthetic_frame(kWidth, kHeight, 0);
  const auto grid = screen::tile_grid(first);
  rec.add(0, RecTiles{screen::encode_tiles(first, grid, true)});
  rec.add(0, RecFrameEnd{});
  const auto changed = screen::encode_tiles(screen::synthetic_frame(kWidth, kHeight, 9), grid, true);

  auto camera_jpeg = media::encode_video_jpeg(screen::synthetic_frame(320, 180, 1), 60);
  media::AdpcmState technician, client;
  for (uint64_t t = 40; t <= kDurationMs; t += 40) {
    const size_t sample = t * 16;
    rec.add(t, RecAudio{RecSide::Technician,
                        {0, wire::AudioCodec::ImaAdpcm16k,
                         media::ima_adpcm_encode(technician, tone(640, sample))}});
    rec.add(t, RecAudio{RecSide::Client,
                        {0, wire::AudioCodec::ImaAdpcm16k,
                         media::ima_adpcm_encode(client, tone(640, sample + 7))}});
    if (t % 100 == 0 && camera_jpeg) {
      rec.add(t, RecCamera{RecSide::Client, {uint32_t(t / 100), 320, 180, *camera_jpeg}});
    }
    if (t % 500 == 0) {
      const size_t from = (t / 500 * 16) % (changed.size() - 16);
      rec.add(t, RecTiles{{changed.begin() + from, changed.begin() + from + 16}});
      rec.add(t, RecFrameEnd{});
    }
    if (t % 60000 == 0) rec.add(t, RecChat{kSenderClient, "ainda aí?"});
  }
  rec.add(kDurationMs, RecEnd{});
}

void BM_Export10Minutes1080p(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("vantoria-export-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path source = dir / "session.tzrec";
  write_fixture(source);

  // The encoder alone on the same picture size and quality as the export.
  const screen::Frame picture = screen::synthetic_frame(kWidth, kHeight, 3);
  const auto encode_start = std::chrono::steady_clock::now();
  constexpr int kEncodes = 20;
  for (int i = 0; i < kEncodes; ++i) benchmark::DoNotOptimize(media::encode_video_jpeg(picture, 75));
  const double encode_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - encode_start).count() / kEncodes;

  int run = 0;
  double export_seconds = 0;
  for (auto _ : state) {
    const fs::path out = dir / ("out" + std::to_string(run++) + ".avi");
    const auto start = std::chrono::steady_clock::now();
    auto written = export_recording(source, out, kFps, [](uint64_t) { return std::string(); });
    export_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!written) state.SkipWithError(core_error_display(written.error()).c_str());
  }
  const double frames = double(kDurationMs) * kFps / 1000 + 1;
  const double per_run = export_seconds / double(run);
  state.counters["recorded_s_per_wall_s"] = double(kDurationMs) / 1000 / per_run;
  state.counters["jpeg_share"] = encode_seconds * frames / per_run;
  state.counters["encoder_only_limit_s_per_s"] = double(kDurationMs) / 1000 / (encode_seconds * frames);
  state.counters["fixture_MB"] = double(fs::file_size(source)) / 1e6;
  fs::remove_all(dir);
}
BENCHMARK(BM_Export10Minutes1080p)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
