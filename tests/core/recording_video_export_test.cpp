#include "core/recording/video_export.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <sys/fsuid.h>

#include "core/media/adpcm.h"
#include "core/media/video.h"
#include "core/recording/format.h"
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"
#include "support/recording_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace vantoria_core::recording {
namespace {

namespace fs = std::filesystem;
using vantoria_test::run_tool;
using vantoria_test::TempDir;

// A small recording from exact records, for the cases a whole session does not show.
class RecordingBuilder {
 public:
  explicit RecordingBuilder(wire::RecordingMode mode) {
    add(0, RecHeader{1'700'000'000'000, mode, "123 456 789", kRecordingVersion});
  }
  void add(uint64_t timestamp_ms, RecEvent event) { records_.emplace_back(timestamp_ms, std::move(event)); }
  void screen(uint64_t t, uint32_t w, uint32_t h) {
    add(t, RecScreen{{w, h, 64}});
    const screen::Frame picture = screen::synthetic_frame(w, h, static_cast<uint32_t>(t));
    add(t, RecTiles{screen::encode_tiles(picture, screen::tile_grid(picture), true)});
    add(t, RecFrameEnd{});
  }
  void audio(uint64_t t, RecSide side) {
    media::AdpcmState state;
    add(t, RecAudio{side, {0, wire::AudioCodec::ImaAdpcm16k, vantoria_test::tone_block(state, t * 16)}});
  }
  void camera(uint64_t t, RecSide side) {
    auto jpeg = media::encode_video_jpeg(vantoria_test::colour_bars(320, 240), 60);
    ASSERT_TRUE(jpeg.ok());
    add(t, RecCamera{side, {1, 320, 240, *jpeg}});
  }
  fs::path save(const fs::path& path) const {
    vantoria_test::write_raw_recording(path, records_);
    return path;
  }

 private:
  std::vector<std::pair<uint64_t, RecEvent>> records_;
};

std::string fixed_time(uint64_t ms) { return "t" + std::to_string(ms); }

std::string probe_streams(const fs::path& avi) {
  auto probe = run_tool({"ffprobe", "-v", "error", "-show_entries",
                         "stream=codec_name,width,height,sample_rate,channels", "-of", "csv=p=0",
                         avi.string()});
  return probe.out + probe.err;
}

std::string probe_frames(const fs::path& avi) {
  auto probe = run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", avi.string()});
  return probe.out + probe.err;
}

std::string decode_errors(const fs::path& avi) {
  auto run = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", avi.string(), "-f", "null", "-"});
  return run.out + run.err;
}

uint32_t u32_at(const fs::path& path, size_t at) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  uint8_t b[4] = {};
  in.read(reinterpret_cast<char*>(b), 4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(VideoExport, CallOnlyRecordingGivesSideBySideCamerasAndAudio) {
  TempDir dir("vantoria-export");
  RecordingBuilder rec(wire::RecordingMode::CallOnly);
  rec.camera(100, RecSide::Client);
  rec.camera(150, RecSide::Technician);
  for (uint64_t t = 0; t < 2000; t += 40) rec.audio(t, RecSide::Client);
  const fs::path source = rec.save(dir / "call.tzrec");

  auto written = export_recording(source, std::nullopt, 5, fixed_time);
  ASSERT_TRUE(written.ok()) << core_error_display(written.error());
  ASSERT_EQ(written->parts, std::vector<fs::path>{dir / "call.avi"});
  EXPECT_FALSE(written->transcript.has_value());
  EXPECT_EQ(probe_streams(dir / "call.avi"), "mjpeg,640,240\npcm_s16le,16000,1\n");
  // 1960 ms at 5 fps: frames 0..9, and the audio up to (9 + 1) * 3200 samples.
  EXPECT_EQ(probe_frames(dir / "call.avi"), "10\n");
  EXPECT_EQ(u32_at(dir / "call.avi", 264), 32000u);
  EXPECT_EQ(decode_errors(dir / "call.avi"), "");
}

TEST(VideoExport, FullRecordingTakesItsSizeFromTheFirstScreen) {
  struct Case {
    bool with_screen;
    uint64_t last_ms;
    uint32_t fps;
    std::string streams;
    std::string frames;
  };
  const Case cases[] = {
      {true, 1000, 5, "mjpeg,320,200\n", "6\n"},
      {false, 1000, 5, "mjpeg,1280,720\n", "6\n"},  // no screen: background and insets only
      {true, 0, 30, "mjpeg,320,200\n", "1\n"},     // duration 0 still gives one frame
      {true, 3000, 0, "mjpeg,320,200\n", "4\n"},   // --fps 0 is 1 frame a second
      {true, 1000, 60, "mjpeg,320,200\n", "31\n"},  // --fps 60 is 30
  };
  int n = 0;
  for (const Case& c : cases) {
    TempDir dir("vantoria-export");
    RecordingBuilder rec(wire::RecordingMode::Full);
    if (c.with_screen) rec.screen(0, 320, 200);
    if (c.with_screen && c.last_ms > 0) rec.screen(c.last_ms, 640, 400);  // fitted into 320x200
    if (!c.with_screen) rec.camera(c.last_ms, RecSide::Technician);
    const fs::path source = rec.save(dir / "full.tzrec");
    const fs::path out = dir / ("out" + std::to_string(n++) + ".avi");
    auto written = export_recording(source, out, c.fps, fixed_time);
    ASSERT_TRUE(written.ok()) << core_error_display(written.error());
    EXPECT_EQ(probe_streams(out), c.streams) << c.fps << " " << c.last_ms;
    EXPECT_EQ(probe_frames(out), c.frames) << c.fps << " " << c.last_ms;
    EXPECT_EQ(decode_errors(out), "");
  }
}

TEST(VideoExport, NeverReplacesAFile) {
  TempDir dir("vantoria-export");
  RecordingBuilder rec(wire::RecordingMode::Full);
  rec.screen(0, 128, 64);
  rec.add(500, RecChat{kSenderTechnician, "olá"});
  rec.add(600, RecChat{kSenderClient, "oi\ntudo bem"});
  rec.add(700, RecChat{kSenderSystem, "gravação encerrada"});
  const fs::path source = rec.save(dir / "x.tzrec");
  std::ofstream(dir / "x.txt") << "someone else's notes";

  auto first = export_recording(source, std::nullopt, 5, fixed_time);
  ASSERT_TRUE(first.ok()) << core_error_display(first.error());
  EXPECT_EQ(first->parts, std::vector<fs::path>{dir / "x.avi"});
  ASSERT_TRUE(first->transcript.has_value());
  EXPECT_EQ(*first->transcript, dir / "x (2).txt");
  EXPECT_EQ(read_text(dir / "x.txt"), "someone else's notes");
  const std::string text = read_text(dir / "x (2).txt");
  EXPECT_NE(text.find("[t1700000000500] Técnico: olá\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] Cliente: oi\r\n    tudo bem\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("] *: gravação encerrada\r\n"), std::string::npos) << text;

  // The default name is made free; an explicit one that is taken fails at once.
  auto second = export_recording(source, std::nullopt, 5, fixed_time);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->parts, std::vector<fs::path>{dir / "x (2).avi"});
  EXPECT_EQ(*second->transcript, dir / "x (2) (2).txt");  // "x (2).txt" is taken
  const auto before = fs::file_size(dir / "x.avi");
  auto refused = export_recording(source, dir / "x.avi", 5, fixed_time);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(core_error_display(refused.error()),
            "não foi possível criar " + (dir / "x.avi").string() + ": File exists (os error 17)");
  EXPECT_EQ(fs::file_size(dir / "x.avi"), before);
}

TEST(VideoExport, ALargeExportIsSplitIntoPlayableParts) {
  TempDir dir("vantoria-export");
  RecordingBuilder rec(wire::RecordingMode::Full);
  rec.screen(0, 256, 128);
  rec.screen(4000, 256, 128);
  const fs::path source = rec.save(dir / "x.tzrec");
  auto written = export_recording(source, dir / "x.avi", 5, fixed_time, {}, 40'000);
  ASSERT_TRUE(written.ok()) << core_error_display(written.error());
  ASSERT_GE(written->parts.size(), 2u);
  EXPECT_EQ(written->parts[1], dir / "x (parte 2).avi");
  int frames = 0;
  for (const fs::path& part : written->parts) {
    EXPECT_LE(fs::file_size(part), 40'000u + 10'000);  // one picture and its audio past the limit
    EXPECT_EQ(decode_errors(part), "");
    frames += std::stoi(probe_frames(part));
  }
  EXPECT_EQ(frames, 21);
}

TEST(VideoExport, ATakenPartNameFailsTheExportAndLeavesNothingUnderItsNames) {
  TempDir dir("vantoria-export");
  RecordingBuilder rec(wire::RecordingMode::Full);
  rec.screen(0, 256, 128);
  rec.screen(4000, 256, 128);
  const fs::path source = rec.save(dir / "x.tzrec");
  std::ofstream(dir / "x (parte 2).avi") << "someone else's";
  auto refused = export_recording(source, dir / "x.avi", 5, fixed_time, {}, 40'000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(core_error_display(refused.error()),
            "não foi possível criar " + (dir / "x (parte 2).avi").string() + ": File exists (os error 17)");
  EXPECT_EQ(read_text(dir / "x (parte 2).avi"), "someone else's");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"x (parte 2).avi", "x.tzrec"}));

  // The default name is chosen so that its parts are free too.
  auto beside = export_recording(source, std::nullopt, 5, fixed_time, {}, 40'000);
  ASSERT_TRUE(beside.ok()) << core_error_display(beside.error());
  ASSERT_GE(beside->parts.size(), 2u);
  EXPECT_EQ(beside->parts[0], dir / "x (2).avi");
  EXPECT_EQ(beside->parts[1], dir / "x (2) (parte 2).avi");
}

TEST(VideoExport, CancellingLeavesAPlayablePart) {
  TempDir dir("vantoria-export");
  RecordingBuilder rec(wire::RecordingMode::Full);
  rec.screen(0, 128, 64);
  rec.add(9000, RecChat{kSenderTechnician, "fim"});
  const fs::path source = rec.save(dir / "x.tzrec");
  std::vector<uint64_t> seen;
  ExportEvents events;
  events.progress = [&](uint64_t frame, uint64_t frames) {
    seen.push_back(frame);
    EXPECT_EQ(frames, 46u);
    return frame < 20;
  };
  auto written = export_recording(source, std::nullopt, 5, fixed_time, events);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(core_error_display(written.error()), "exportação cancelada");
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 10, 20}));
  EXPECT_EQ(probe_frames(dir / "x.avi"), "21\n");
  EXPECT_EQ(decode_errors(dir / "x.avi"), "");
  EXPECT_FALSE(fs::exists(dir / "x.txt"));
}

// Finished work is never thrown away: a name taken while the export ran gives the next free one,
// and a conversation that cannot be written leaves the videos named, saying why.
TEST(VideoExport, FinishedPartsStayWhateverFailsAfterThem) {
  struct Case {
    const char* name;
    std::vector<const char*> taken_meanwhile;  // made while the first frames are written
    bool transcript_fails;
    std::vector<const char*> parts;  // what the export leaves, in order
  };
  const Case cases[] = {
      {"output taken", {"x.avi"}, false, {"x (2).avi", "x (parte 2).avi"}},
      {"second part taken", {"x (parte 2).avi"}, false, {"x.avi", "x (parte 2) (2).avi"}},
      {"conversation not writable", {}, true, {"x.avi", "x (parte 2).avi"}},
  };
  for (const Case& c : cases) {
    TempDir dir("vantoria-export");
    RecordingBuilder rec(wire::RecordingMode::Full);
    rec.screen(0, 256, 128);
    rec.screen(4000, 256, 128);
    rec.add(4000, RecChat{kSenderClient, "até logo"});
    const fs::path source = rec.save(dir / "x.tzrec");
    std::vector<fs::path> named;
    ExportEvents events;
    events.progress = [&](uint64_t frame, uint64_t) {
      for (const char* name : c.taken_meanwhile) {
        if (frame == 0) std::ofstream(dir / name) << "someone else's";
      }
      return true;
    };
    // As if the folder had been closed to us once the video was done.
    events.video_done = [&] {
      if (c.transcript_fails) ::setfsuid(65534);
    };
    events.parts_named = [&](const std::vector<fs::path>& parts) { named = parts; };
    auto written = export_recording(source, dir / "x.avi", 5, fixed_time, events, 40'000);
    ::setfsuid(0);

    std::vector<fs::path> expected;
    for (const char* part : c.parts) expected.push_back(dir / part);
    EXPECT_EQ(named, expected) << c.name;
    for (const fs::path& part : expected) EXPECT_EQ(decode_errors(part), "") << c.name << " " << part;
    for (const char* name : c.taken_meanwhile) EXPECT_EQ(read_text(dir / name), "someone else's") << c.name;
    if (c.transcript_fails) {
      ASSERT_FALSE(written.ok()) << c.name;
      EXPECT_EQ(core_error_display(written.error()),
                "não foi possível criar " + (dir / "x.txt").string() + ": Permission denied (os error 13)");
      EXPECT_FALSE(fs::exists(dir / "x.txt"));
    } else {
      ASSERT_TRUE(written.ok()) << c.name << ": " << core_error_display(written.error());
      EXPECT_EQ(written->parts, expected) << c.name;
      EXPECT_TRUE(written->transcript && fs::exists(*written->transcript)) << c.name;
    }
    std::vector<std::string> work_left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().extension() == ".part") work_left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(work_left.empty()) << c.name << ": " << work_left.front();
  }
}

// A heavy step (here a hundred screen sizes at one instant) is not waited out: a cancel is heard
// between its records, and the part is kept whole.
TEST(VideoExport, ACancelIsHeardBetweenRecords) {
  TempDir dir("vantoria-export");
  RecordingBuilder rec(wire::RecordingMode::Full);
  for (uint32_t i = 0; i < 100; ++i) rec.add(0, RecScreen{{4096, 4096 - i % 2, 64}});
  rec.add(2000, RecEnd{});
  const fs::path source = rec.save(dir / "x.tzrec");
  int asked = 0;
  ExportEvents events;
  events.cancelled = [&] { return ++asked == 3; };
  auto written = export_recording(source, std::nullopt, 5, fixed_time, events);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(core_error_display(written.error()), "exportação cancelada");
  EXPECT_EQ(asked, 3);
  ASSERT_TRUE(fs::exists(dir / "x.avi"));
  EXPECT_EQ(u32_at(dir / "x.avi", 48), 0u);  // finished, before its first picture
}

}  // namespace
}  // namespace vantoria_core::recording
