// `vantoria play` as a user starts it, under Xvfb: the window opens with its title and size and
// plays; Space typed to it pauses; "Exportar vídeo (AVI)" writes an AVI beside the recording that
// ffprobe reads; a recording cut short plays up to its last whole record; a file that is missing,
// is not a recording, or is damaged before its first record gets the start-up box and exit
// status 1, never a player window.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/recording_fixture.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantoria_test::run_tool;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `done` every 100 ms for at most `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv, 20).out;
}

// The first window whose title matches the pattern.
std::string window_matching(const std::string& pattern) {
  std::string found = xdotool({"search", "--name", pattern});
  if (const size_t end = found.find('\n'); end != std::string::npos) found.resize(end);
  return found;
}

std::string window_named(const std::string& title) { return window_matching("^" + title + "$"); }

// One `vantoria` process with settings and log folders of its own; ended with SIGTERM.
class Vantoria {
 public:
  Vantoria(const fs::path& dir, const std::vector<std::string>& args) : dir_(dir) {
    std::vector<std::string> all = {std::getenv("VANTORIA_BIN"), "--renderer", "opengl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = {"XDG_DATA_HOME=" + (dir / "data").string(),
                                    "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                    "VANTORIA_UI_RECORD=" + ui_path().string(), "VANTORIA_LOG=info"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Vantoria() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, waiting at most `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    wait_until([&] {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      return status_.has_value();
    }, limit);
    return status_;
  }
  void stop() {
    ::kill(pid_, SIGTERM);
    wait_exit(10s);
  }

  fs::path ui_path() const { return dir_ / "ui.txt"; }
  std::string log() const { return read_text(dir_ / "data/vantoria/Vantoria/data/vantoria.log"); }
  std::string ui() const { return read_text(ui_path()); }

  // The rectangle "x,y wxh" of the recorded item whose text is `text` (or starts with it).
  std::optional<std::array<int, 4>> item(const std::string& text, bool prefix = false) const {
    std::istringstream lines(ui());
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      if (colon == std::string::npos) continue;
      const std::string shown = line.substr(colon + 2);
      if (prefix ? shown.rfind(text, 0) != 0 : shown != text) continue;
      std::array<int, 4> r{};
      const char* rect = std::strchr(line.c_str(), ')');
      if (rect && std::sscanf(rect + 1, " %d,%d %dx%d", &r[0], &r[1], &r[2], &r[3]) == 4) return r;
    }
    return std::nullopt;
  }
  // The text of the first recorded item that contains `part`.
  std::string text_with(const std::string& part) const {
    std::istringstream lines(ui());
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      if (colon != std::string::npos && line.find(part, colon) != std::string::npos) return line.substr(colon + 2);
    }
    return "";
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

class PlayCommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(std::getenv("VANTORIA_BIN"), nullptr); }
  vantoria_test::TempDir dir{"vantoria-play"};
};

TEST_F(PlayCommand, PlaysPausesOnSpaceAndExportsBesideTheRecording) {
  vantoria_test::RecordingFixtureOptions options;
  options.width = 640;
  options.height = 400;
  options.frames = 200;  // 8 s: room to see the clock move before the end on a loaded machine
  options.frame_interval = 40ms;
  const auto fixture = vantoria_test::write_recording_fixture(dir / "sessao.tzrec", options);

  Vantoria app(dir.path(), {"play", fixture.path.string()});
  std::string window;
  ASSERT_TRUE(wait_until([&] { return !(window = window_named("Kelvano — Gravação — sessao.tzrec")).empty(); }, 30s))
      << "no player window\n" << read_text(dir / "err");
  EXPECT_NE(xdotool({"getwindowgeometry", window}).find("Geometry: 1280x800"), std::string::npos);
  EXPECT_NE(app.log().find("reproduzindo gravação"), std::string::npos);

  // Playing: the clock moves; then Space pauses it where it is.
  ASSERT_TRUE(wait_until([&] { return app.item("Pausar").has_value() && app.text_with(" / ").rfind("00:00", 0) != 0; }, 30s))
      << app.ui();
  xdotool({"windowfocus", "--sync", window, "keydown", "space"});
  std::this_thread::sleep_for(150ms);
  xdotool({"keyup", "space"});
  ASSERT_TRUE(wait_until([&] { return app.item("Reproduzir").has_value(); }, 10s)) << app.ui();
  const std::string paused = app.text_with(" / ");
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(app.text_with(" / "), paused);
  EXPECT_NE(app.text_with("sessão completa · dispositivo 123 456 789 · início "), "");
  EXPECT_NE(app.item("Conversa"), std::nullopt);
  EXPECT_NE(app.item("câmera: Cliente"), std::nullopt);
  EXPECT_EQ(std::system("xwd -root -silent | convert xwd:- player_window.png"), 0);

  const auto button = app.item("Exportar vídeo (AVI)");
  ASSERT_TRUE(button.has_value()) << app.ui();
  const std::string x = std::to_string((*button)[0] + (*button)[2] / 2), y = std::to_string((*button)[1] + (*button)[3] / 2);
  xdotool({"mousemove", "--window", window, x, y, "mousedown", "1"});
  std::this_thread::sleep_for(150ms);
  xdotool({"mouseup", "1"});
  ASSERT_TRUE(wait_until([&] { return app.item("vídeo exportado: ", true).has_value(); }, 60s)) << app.ui();
  EXPECT_EQ(app.text_with("vídeo exportado: "), "vídeo exportado: " + (dir / "sessao.avi").string());
  EXPECT_NE(app.item("Abrir pasta"), std::nullopt);
  // The bar grows with its status line without any further input: none of it stays under the
  // side panel, whose camera picture starts below the bar.
  std::this_thread::sleep_for(500ms);
  const auto status = app.item("vídeo exportado: ", true);
  const auto camera = app.item("câmera Cliente");
  ASSERT_TRUE(status && camera) << app.ui();
  EXPECT_LE((*status)[1] + (*status)[3], (*camera)[1]) << app.ui();
  app.stop();

  const auto probe = run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height,sample_rate,channels",
                               "-of", "csv=p=0", (dir / "sessao.avi").string()});
  EXPECT_EQ(probe.out + probe.err, "mjpeg,640,400\npcm_s16le,16000,1\n");
  EXPECT_TRUE(fs::exists(dir / "sessao.txt"));
  EXPECT_FALSE(fs::exists(dir / "sessao.avi.part"));
}

TEST_F(PlayCommand, ARecordingCutShortPlaysUpToItsLastWholeRecord) {
  vantoria_test::RecordingFixtureOptions options;
  options.frames = 30;
  const auto fixture = vantoria_test::write_recording_fixture(dir / "inteira.tzrec", options);
  const std::string bytes = read_text(fixture.path);
  std::ofstream(dir / "cortada.tzrec", std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);

  Vantoria app(dir.path(), {"play", (dir / "cortada.tzrec").string()});
  ASSERT_TRUE(wait_until([&] { return !window_named("Kelvano — Gravação — cortada.tzrec").empty(); }, 30s))
      << read_text(dir / "err");
  ASSERT_TRUE(wait_until([&] { return app.item("Reproduzir").has_value(); }, 30s)) << app.ui();  // played to its end
  EXPECT_NE(app.text_with(" · gravação interrompida (programa fechado no meio)"), "") << app.ui();
  app.stop();
}

TEST_F(PlayCommand, RefusesWhatIsNotAWholeRecordingWithTheStartUpBox) {
  std::ofstream(dir / "texto.tzrec") << "isto não é uma gravação";
  // The magic and half a record header.
  std::ofstream(dir / "danificada.tzrec", std::ios::binary) << std::string("TZREC\x01\r\n\x20\x00\x00", 11);
  const std::pair<const char*, const char*> cases[] = {
      {"texto.tzrec", "não é uma gravação do Kelvano (ou é de uma versão mais nova)"},
      {"danificada.tzrec", "gravação vazia ou corrompida"},
      {"sumiu.tzrec", "sumiu.tzrec: arquivo não encontrado"}};
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    vantoria_test::TempDir home("vantoria-play-bad");
    Vantoria app(home.path(), {"play", (dir / name).string()});
    std::string box;
    // xdotool reads the box's Latin-1 title, where the dash is a hyphen.
    ASSERT_TRUE(wait_until([&] { return !(box = window_matching("^Vantoria - n")).empty(); }, 30s));
    EXPECT_EQ(window_named(std::string("Kelvano — Gravação — ") + name), "");
    EXPECT_NE(app.log().find(text), std::string::npos) << app.log();
    xdotool({"windowfocus", "--sync", box, "key", "Return"});
    EXPECT_EQ(app.wait_exit(10s), 1);
  }
  // Asked to end while the box waits, with nobody there to press OK: the box closes.
  vantoria_test::TempDir home("vantoria-play-term");
  Vantoria app(home.path(), {"play", (dir / "sumiu.tzrec").string()});
  ASSERT_TRUE(wait_until([&] { return !window_matching("^Vantoria - n").empty(); }, 30s));
  app.stop();
  EXPECT_EQ(app.wait_exit(1s), 1);
}

}  // namespace
