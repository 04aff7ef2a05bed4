// "Abrir pasta" while the desktop's bus never answers: the player (`vantoria play`, under Xvfb)
// exports a short recording, its "Abrir pasta" is clicked with the session bus pointing at a
// socket that takes connections and never says a word, and the window keeps drawing: frames
// follow the pointer, and the program ends when asked.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "core/screen/frame.h"  // before Xlib, whose Status macro it would meet
#include "e2e/host_process.h"
#include "platform/x11_test_env.h"
#include "support/recording_fixture.h"
#include "support/temp_dir.h"
#include "support/window_driving.h"

namespace {

namespace fs = std::filesystem;
using host_test::HostProcess;
using host_test::read_file;
using vantoria_test::RecordedLine;
using vantoria_test::shell_output;
using std::chrono::seconds;

// A unix socket that is listened on and never accepted from: a client's connect succeeds and
// its first read waits for ever.
class SilentSocket {
 public:
  explicit SilentSocket(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
  }
  ~SilentSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

unsigned long long frame_number(const fs::path& dump) {
  unsigned long long number = 0;
  int width = 0, height = 0;
  std::sscanf(read_file(dump).c_str(), "window %dx%d frame %llu", &width, &height, &number);
  return number;
}

std::optional<RecordedLine> wait_item(const fs::path& dump, const std::string& text, seconds limit = seconds(60)) {
  std::optional<RecordedLine> found;
  x11_test::wait_until([&] {
    for (const RecordedLine& item : vantoria_test::recorded_lines(read_file(dump))) {
      if (item.text == text) found = item;
    }
    return found.has_value();
  }, limit);
  return found;
}

void click(const std::string& window, const RecordedLine& item) {
  shell_output("timeout 10 xdotool mousemove --window " + window + " " + std::to_string(int(item.cx())) + " " +
               std::to_string(int(item.cy())) + "; sleep 0.3; xdotool mousedown 1; sleep 0.3; xdotool mouseup 1; sleep 0.3");
}

TEST(Reveal, TheWindowKeepsDrawingWhileTheFileManagerNeverAnswers) {
  vantoria_test::TempDir home("reveal-hang");
  const SilentSocket bus(home / "bus");
  ASSERT_TRUE(bus.ok());
  vantoria_test::RecordingFixtureOptions options;
  const auto fixture = vantoria_test::write_recording_fixture(home / "curta.tzrec", options);
  const auto relay = vantoria_test::RelayProcess::start();  // HostProcess's arguments want one
  ASSERT_TRUE(relay);
  const fs::path dump = home / "player.texts";
  HostProcess player(*relay, HostProcess::Command{{"--renderer", "opengl", "play", fixture.path.string()}},
                     {"VANTORIA_UI_RECORD=" + dump.string(), "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "bus").string(),
                      "XDG_CONFIG_HOME=" + (home / "config").string(), "XDG_DATA_HOME=" + (home / "data").string()});
  auto export_button = wait_item(dump, "Exportar vídeo (AVI)");
  ASSERT_TRUE(export_button) << player.err();
  const std::string window = vantoria_test::find_window("^Kelvano — Gravação — curta.tzrec$");
  ASSERT_FALSE(window.empty());
  shell_output("timeout 10 xdotool windowfocus --sync " + window);
  click(window, *export_button);
  auto reveal = wait_item(dump, "Abrir pasta");
  ASSERT_TRUE(reveal) << read_file(dump);
  click(window, *reveal);

  // The pointer moves over the window: each move is a frame, with the reveal still waiting.
  const unsigned long long before = frame_number(dump);
  for (int x = 100; x <= 500; x += 100) {
    shell_output("timeout 10 xdotool mousemove --window " + window + " " + std::to_string(x) + " 300; sleep 0.2");
  }
  EXPECT_TRUE(x11_test::wait_until([&] { return frame_number(dump) >= before + 3; }, seconds(10)))
      << "frames after the click: " << frame_number(dump) - before;

  // Asked to close (Ctrl+C at its console), it ends.
  player.interrupt();
  EXPECT_TRUE(player.wait_exit(seconds(20)).has_value()) << player.err();
}

}  // namespace
