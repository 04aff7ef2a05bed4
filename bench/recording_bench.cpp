// Recordings of a 1920x1080 session: the writer's throughput beside a plain buffered write of
// the same bytes, opening a 1 GB recording (headers only) beside reading all of it, and seeking
// to its middle.
//
// The session: 10 frames a second of which 10% of the tiles change, a whole frame (with its
// seek point) every 60 s, 40 ms audio blocks of both sides and camera pictures of both sides at
// 10 a second. Files go to the system's temporary folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/media/adpcm.h"
#include "core/media/video.h"
#include "core/recording/file_io.h"
#include "core/recording/reader.h"
#include "core/recording/seek.h"
#include "core/recording/writer.h"
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"

namespace {

using namespace vantoria_core;
using namespace vantoria_core::recording;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint64_t kFrameMs = 100;
constexpr uint64_t kFullFrameEveryMs = 60'000;
constexpr uint64_t kOneGigabyte = 1'000'000'000;

std::filesystem::path temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantoria-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

// The pieces a session is made of, coded once.
struct SessionParts {
  std::vector<wire::EncodedTile> whole;    // the 510 tiles of a picture
  std::vector<wire::EncodedTile> changed;  // 51 of them
  Bytes audio;                             // one 640-sample block
  wire::VideoFrame camera;                 // a 320x240 picture

  static const SessionParts& get() {
    static const SessionParts parts = [] {
      SessionParts p;
      const screen::Frame picture = screen::synthetic_frame(kWidth, kHeight, 3);
      p.whole = screen::encode_tiles(picture, screen::tile_grid(picture), true);
      for (size_t i = 0; i < p.whole.size(); i += 10) p.changed.push_back(p.whole[i]);
      media::AdpcmState state;
      std::vector<int16_t> samples(640);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 97) % 8000);
      p.audio = media::ima_adpcm_encode(state, samples);
      media::CameraFrameEncoder encoder;
      p.camera = media::encode_video_frame(encoder, screen::synthetic_frame(640, 480, 1),
                                           media::CameraClock::now())->message;
      return p;
    }();
    return parts;
  }
};

// The events of one frame period at `time_ms`, in the order a session submits them.
std::vector<RecEvent> frame_events(uint64_t time_ms) {
  const SessionParts& parts = SessionParts::get();
  std::vector<RecEvent> events;
  if (time_ms % kFullFrameEveryMs == 0) {
    const auto half = parts.whole.begin() + static_cast<ptrdiff_t>(parts.whole.size() / 2);
    events.push_back(RecTiles{{parts.whole.begin(), half}});
    events.push_back(RecTiles{{half, parts.whole.end()}});
  } else {
    events.push_back(RecTiles{parts.changed});
  }
  events.push_back(RecFrameEnd{});
  for (const RecSide side : {RecSide::Technician, RecSide::Client}) {
    events.push_back(RecCamera{side, parts.camera});
    for (int block = 0; block < 2; ++block) {
      events.push_back(RecAudio{side, {0, wire::AudioCodec::ImaAdpcm16k, parts.audio}});
    }
  }
  return events;
}

const RecHeader kHeader{1'760'000'000'000, wire::RecordingMode::Full, "123 456 789", kRecordingVersion};

// 60 s of session through the writer thread. The bench feeds the queue with waiting sends, as
// fast as the thread takes them, so nothing is lost and the thread is the limit.
void BM_WriterSession1080p(benchmark::State& state) {
  const std::filesystem::path folder = temp_folder();
  std::vector<std::vector<RecEvent>> session;
  for (uint64_t t = 0; t < 60'000; t += kFrameMs) session.push_back(frame_events(t));
  session.front().insert(session.front().begin(), RecScreen{{kWidth, kHeight, 64}});
  uint64_t records = 0, bytes = 0, round = 0;
  for (auto _ : state) {
    const auto path = folder / ("w" + std::to_string(round++) + ".tzrec");
    auto writer = create_recording_writer(path, kHeader);
    for (const auto& frame : session) {
      for (const RecEvent& event : frame) {
        (*writer)->sender.blocking_send(WriterEvent{event, 0});
        ++records;
      }
    }
    auto summary = finish_recording_writer(**writer);
    bytes += summary->bytes_written;
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(records));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriterSession1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same records, coded beforehand, written with plain buffered writes and one fsync.
void BM_PlainBufferedWrite(benchmark::State& state) {
  const std::filesystem::path folder = temp_folder();
  std::vector<Bytes> records;
  for (uint64_t t = 0; t < 60'000; t += kFrameMs) {
    for (const RecEvent& event : frame_events(t)) records.push_back(*encode_record(t, event));
  }
  uint64_t bytes = 0, round = 0;
  for (auto _ : state) {
    const auto path = folder / ("p" + std::to_string(round++) + ".tzrec");
    auto fd = create_new_file(path);
    BufferedFile out(std::move(fd).value(), kWriterBufferBytes);
    for (const Bytes& record : records) {
      (void)out.write(record);
      bytes += record.size();
    }
    (void)out.sync_to_disk();
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(records.size() * state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PlainBufferedWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 1 GB recording made once per run with exact times, seek points after every whole frame.
struct LargeRecording {
  std::filesystem::path folder = temp_folder();
  std::filesystem::path path = folder / "large.tzrec";

  LargeRecording() {
    BufferedFile out(std::move(create_new_file(path)).value(), kWriterBufferBytes);
    (void)out.write(kRecordingMagic);
    uint64_t offset = kRecordingMagic.size();
    auto put = [&](uint64_t t, const RecEvent& event) { offset += *write_record(out, t, event); };
    put(0, kHeader);
    put(0, RecScreen{{kWidth, kHeight, 64}});
    for (uint64_t t = 0; offset < kOneGigabyte; t += kFrameMs) {
      const uint64_t frame_start = offset;
      for (const RecEvent& event : frame_events(t)) {
        put(t, event);
        if (std::holds_alternative<RecFrameEnd>(event) && t % kFullFrameEveryMs == 0) {
          put(t, RecKeyFrame{frame_start, {kWidth, kHeight, 64}});
        }
      }
    }
    put(0, RecEnd{});
    // On the disk, so that its pages are clean and can be dropped from the cache.
    (void)out.sync_to_disk();
  }
  ~LargeRecording() { std::filesystem::remove_all(folder); }

  static const LargeRecording& get() {
    static const LargeRecording recording;
    return recording;
  }
};

// Drops the file's pages from the page cache, so the next pass reads from the disk.
void evict(const std::filesystem::path& path) {
  UniqueFd fd = std::move(open_for_reading(path)).value();
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
}

// Arg 0: the file in the page cache; 1: read from the disk.
void BM_OpenLargeRecording(benchmark::State& state) {
  const auto& large = LargeRecording::get();
  size_t records = 0;
  for (auto _ : state) {
    if (state.range(0) == 1) {
      state.PauseTiming();
      evict(large.path);
      state.ResumeTiming();
    }
    auto file = open_recording_file(large.path);
    records = file->index.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = static_cast<double>(records);
  state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(large.path) * state.iterations()));
}
BENCHMARK(BM_OpenLargeRecording)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadWholeLargeRecording(benchmark::State& state) {
  const auto& large = LargeRecording::get();
  Bytes buffer(1 << 20);
  for (auto _ : state) {
    if (state.range(0) == 1) {
      state.PauseTiming();
      evict(large.path);
      state.ResumeTiming();
    }
    UniqueFd fd = std::move(open_for_reading(large.path)).value();
    uint64_t total = 0;
    for (ssize_t n; (n = ::read(fd.get(), buffer.data(), buffer.size())) > 0;) total += static_cast<uint64_t>(n);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(std::filesystem::file_size(large.path) * state.iterations()));
}
BENCHMARK(BM_ReadWholeLargeRecording)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeekToMiddle(benchmark::State& state) {
  const auto& large = LargeRecording::get();
  const RecordingFile file = std::move(open_recording_file(large.path)).value();
  PlaybackState playback;
  const uint64_t middle = file.duration_ms / 2;
  for (auto _ : state) {
    (void)seek_playback(playback, file, middle);
    benchmark::DoNotOptimize(playback.frames);
  }
  state.counters["seek_points"] = static_cast<double>(file.key_frames.size());
  state.counters["frames_replayed"] = static_cast<double>(playback.frames);
  state.counters["duration_s"] = static_cast<double>(file.duration_ms) / 1000;
}
BENCHMARK(BM_SeekToMiddle)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
