// `vantoria export` as a user runs it: a recording made by the real writer becomes AVI files that
// ffprobe and ffmpeg read without complaint, with the conversation beside them.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "support/pseudo_terminal.h"
#include "support/recording_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vantoria_test::run_tool;
using vantoria_test::TempDir;
using vantoria_test::ToolOutput;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ExportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VANTORIA_BIN");
    ASSERT_NE(bin, nullptr) << "VANTORIA_BIN names the program under test";
    bin_ = bin;
  }

  // The program with its log folder inside the test's folder.
  ToolOutput vantoria(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env", "XDG_DATA_HOME=" + (dir_ / "data").string(), bin_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv);
  }

  std::string probe(const fs::path& avi) {
    auto out = run_tool({"ffprobe", "-v", "error", "-show_entries",
                         "stream=codec_name,width,height,sample_rate,channels", "-of", "csv=p=0",
                         avi.string()});
    return out.out + out.err;
  }
  std::string count_frames(const fs::path& avi) {
    auto out = run_tool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", avi.string()});
    return out.out + out.err;
  }
  std::string decode_errors(const fs::path& avi) {
    auto out = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", avi.string(), "-f", "null", "-"});
    return out.out + out.err;
  }

  std::string bin_;
  TempDir dir_{"vantoria-export-cmd"};
};

vantoria_test::RecordingFixtureOptions session(uint32_t frames) {
  vantoria_test::RecordingFixtureOptions options;
  options.frames = frames;
  options.frame_interval = std::chrono::milliseconds(40);
  return options;
}

// A line for each new tenth reached at a multiple-of-10 frame: i / frames * 100, truncated.
std::string progress_lines(uint64_t frames, const char* before, const char* after) {
  std::string text;
  int last = -1;
  for (uint64_t i = 0; i < frames; i += 10) {
    const int percent = static_cast<int>(static_cast<float>(i) / static_cast<float>(frames) * 100.0f);
    if (percent / 10 == last / 10) continue;
    text += before + std::to_string(percent) + "%" + after;
    last = percent;
  }
  return text;
}

// The frames the export writes: 0..M with M = max(duration, 1) * fps / 1000.
uint64_t frame_count(uint64_t duration_ms, uint64_t fps) {
  return std::max<uint64_t>(duration_ms, 1) * fps / 1000 + 1;
}

TEST_F(ExportCommand, ExportsASessionWithProgressVideoAudioAndConversation) {
  const fs::path source = dir_ / "sessao.tzrec";
  const auto fixture = vantoria_test::write_recording_fixture(source, session(50));
  const fs::path out = dir_ / "saida.avi";

  const ToolOutput run = vantoria({"export", source.string(), "--out", out.string(), "--fps", "30"});
  ASSERT_EQ(run.status, 0) << run.err;
  const uint64_t frames = frame_count(fixture.summary.duration_ms, 30);
  std::ostringstream expected;
  expected << "exportando " << source.string() << " -> " << out.string() << "\n";
  expected << progress_lines(frames, "", "\n") << "100%\n"
           << "vídeo: " << out.string() << "\n"
           << "conversa: " << (dir_ / "saida.txt").string() << "\n";
  EXPECT_EQ(run.out, expected.str());

  EXPECT_EQ(probe(out), "mjpeg,320,200\npcm_s16le,16000,1\n");
  EXPECT_EQ(count_frames(out), std::to_string(frames) + "\n");
  EXPECT_EQ(decode_errors(out), "");

  // One line per recorded conversation line, with its speaker.
  const std::string transcript = read_text(dir_ / "saida.txt");
  size_t lines = 0;
  for (size_t at = transcript.find("\r\n["); at != std::string::npos; at = transcript.find("\r\n[", at + 1)) ++lines;
  EXPECT_EQ(lines + 1, fixture.chats.size()) << transcript;
  for (const auto& chat : fixture.chats) {
    const char* label = chat.sender == 0 ? "Técnico" : chat.sender == 1 ? "Cliente" : "*";
    EXPECT_NE(transcript.find(std::string("] ") + label + ": "), std::string::npos) << transcript;
  }
}

TEST_F(ExportCommand, NeverOverwritesAndRefusesWhatIsNotARecording) {
  const fs::path source = dir_ / "x.tzrec";
  vantoria_test::write_recording_fixture(source, session(10));
  const fs::path out = dir_ / "x.avi";
  ASSERT_EQ(vantoria({"export", source.string(), "--out", out.string()}).status, 0);
  const std::string first = read_text(out);

  const ToolOutput again = vantoria({"export", source.string(), "--out", out.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("Error: não foi possível criar " + out.string() +
                           ": File exists (os error 17)\n"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(read_text(out), first);

  // Without --out the name beside the recording is made free.
  const ToolOutput beside = vantoria({"export", source.string()});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_NE(beside.out.find("vídeo: " + (dir_ / "x (2).avi").string() + "\n"), std::string::npos);

  std::ofstream(dir_ / "notes.tzrec") << "not a recording at all";
  const ToolOutput refused = vantoria({"export", (dir_ / "notes.tzrec").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("Error: não é uma gravação do Kelvano (ou é de uma versão mais nova)\n"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / "notes.avi"));
}

TEST_F(ExportCommand, ARecordingCutShortExportsWhatItHolds) {
  const fs::path source = dir_ / "cut.tzrec";
  vantoria_test::write_recording_fixture(source, session(20));
  ASSERT_EQ(run_tool({"truncate", "-s", "-5", source.string()}).status, 0);
  const ToolOutput run = vantoria({"export", source.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(probe(dir_ / "cut.avi"), "mjpeg,320,200\npcm_s16le,16000,1\n");
  EXPECT_EQ(decode_errors(dir_ / "cut.avi"), "");
}

// A hostile recording: its records after the header, and how its export must end.
struct Hostile {
  std::string name;
  std::vector<std::pair<uint64_t, vantoria_core::recording::RecEvent>> records;
  int status;          // the exit status
  uint64_t frames;     // the frames written at 5 per second, when it succeeds
};

TEST_F(ExportCommand, HostileRecordingsEndInAClearErrorOrABoundedVideo) {
  namespace rec = vantoria_core::recording;
  using vantoria_core::wire::ScreenInfo;
  const rec::RecEvent note = rec::RecNotice{"nota"};
  const rec::RecEvent end = rec::RecEnd{};
  const std::vector<Hostile> cases = {
      {"tela-gigante", {{0, rec::RecScreen{ScreenInfo{1, 4294967295u, 64}}}, {1000, note}, {2000, end}}, 0,
       frame_count(2000, 5)},
      {"tela-nula", {{0, rec::RecScreen{ScreenInfo{0, 0, 64}}}, {1000, note}, {2000, end}}, 0, frame_count(2000, 5)},
      {"pausa-de-um-minuto", {{1000, note}, {61'000, end}}, 0, frame_count(61'000, 5)},
      {"salto-no-meio", {{1000, note}, {1'000'000'000, note}, {1500, note}, {2000, end}}, 1, 0},
      {"fim-em-10-9", {{1000, note}, {1'000'000'000, end}}, 1, 0},
      {"fim-em-2-63", {{1000, note}, {uint64_t{1} << 63, end}}, 1, 0},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<uint64_t, rec::RecEvent>> records = {
        {0, rec::RecHeader{1'700'000'000'000, vantoria_core::wire::RecordingMode::Full, "123 456 789", "1"}}};
    records.insert(records.end(), c.records.begin(), c.records.end());
    const fs::path source = dir_ / (c.name + ".tzrec");
    vantoria_test::write_raw_recording(source, records);

    // Writes stop at 100 MB: an export that runs away fails here instead of filling the disk.
    const ToolOutput run = run_tool({"sh", "-c", "ulimit -f 200000; exec env XDG_DATA_HOME=\"$1\" \"$2\" export \"$3\"",
                                     "sh", (dir_ / "data").string(), bin_, source.string()}, 60);
    EXPECT_EQ(run.status, c.status) << run.err;
    const fs::path avi = dir_ / (c.name + ".avi");
    if (c.status == 0) {
      EXPECT_EQ(count_frames(avi), std::to_string(c.frames) + "\n");
      EXPECT_EQ(probe(avi), "mjpeg,1280,720\n");
    } else {
      EXPECT_NE(run.err.find("Error: gravação vazia ou corrompida\n"), std::string::npos) << run.err;
      EXPECT_FALSE(fs::exists(avi));
    }
  }
  // Nothing half-written is left beside the recordings.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".part"), std::string::npos) << name;
  }
}

TEST_F(ExportCommand, ACallOnlyRecordingShowsTheTwoCameras) {
  const fs::path source = dir_ / "call.tzrec";
  auto options = session(20);
  options.mode = vantoria_core::wire::RecordingMode::CallOnly;
  vantoria_test::write_recording_fixture(source, options);
  const ToolOutput run = vantoria({"export", source.string(), "--fps", "0"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(probe(dir_ / "call.avi"), "mjpeg,640,240\npcm_s16le,16000,1\n");
  EXPECT_EQ(decode_errors(dir_ / "call.avi"), "");
}

// On a terminal the progress is one line rewritten in place.
VANTORIA_CHILD_ROLE(export_on_terminal) {
  const char* bin = std::getenv("VANTORIA_BIN");
  const char* source = std::getenv("EXPORT_SOURCE");
  if (bin == nullptr || source == nullptr) return 90;
  ::execl(bin, bin, "export", source, "--fps", "30", static_cast<char*>(nullptr));
  return 91;
}

TEST_F(ExportCommand, ProgressOnATerminalIsOneLine) {
  const fs::path source = dir_ / "tty.tzrec";
  const auto fixture = vantoria_test::write_recording_fixture(source, session(50));
  const uint64_t frames = frame_count(fixture.summary.duration_ms, 30);
  auto child = vantoria_test::PtyChild::start(
      "export_on_terminal",
      {{"EXPORT_SOURCE", source.string()}, {"XDG_DATA_HOME", (dir_ / "data").string()}});
  const int status = child.wait_exit();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child.output();
  const std::string& text = child.output();
  EXPECT_NE(text.find(progress_lines(frames, "\r", "") + "\r100%\r\n"), std::string::npos) << text;
  size_t line_ends = 0;  // the progress ends its line only once, at 100 %
  for (size_t at = text.find("%\r\n"); at != std::string::npos; at = text.find("%\r\n", at + 1)) {
    ++line_ends;
  }
  EXPECT_EQ(line_ends, 1u) << text;
}

}  // namespace
