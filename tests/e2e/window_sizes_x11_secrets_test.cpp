// Every window of the program as a user resizes it, on each video engine: the support window in a
// session with the file manager and the conversation panel open, the client window and its
// conversation window, and the player while it exports. Each is made 1x1, then 400x30, given
// back its size, then minimised and restored (unmapped and mapped again, as a window manager does
// it); after each step the process is alive and has drawn a frame at the new size (the first
// line of its text-recorder dump). Runs under Xvfb and scripts/with-keyring.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "core/screen/frame.h"  // before Xlib, whose Status macro it would meet
#include "core/screen/synthetic.h"
#include "core/screen/tiles.h"
#include "e2e/host_process.h"
#include "platform/x11_test_env.h"
#include "support/recording_fixture.h"
#include "support/temp_dir.h"
#include "support/window_driving.h"

namespace {

namespace fs = std::filesystem;
namespace recording = vantoria_core::recording;
namespace wire = vantoria_core::wire;
using host_test::HostProcess;
using host_test::read_file;
using vantoria_test::RecordedLine;
using vantoria_test::shell_output;
using std::chrono::seconds;

// The first line of a dump: the inner size the frame was drawn at, and the frame's number.
struct DrawnFrame {
  int width = -1;
  int height = -1;
  unsigned long long number = 0;
};

DrawnFrame drawn_frame(const fs::path& dump) {
  DrawnFrame frame;
  const std::string text = read_file(dump);
  if (std::sscanf(text.c_str(), "window %dx%d frame %llu", &frame.width, &frame.height, &frame.number) != 3) {
    return DrawnFrame{};
  }
  return frame;
}

std::optional<RecordedLine> find_item(const fs::path& dump, const std::string& kind, const std::string& text) {
  for (const RecordedLine& item : vantoria_test::recorded_lines(read_file(dump))) {
    if (item.kind == kind && item.text == text) return item;
  }
  return std::nullopt;
}

std::optional<RecordedLine> wait_item(const fs::path& dump, const std::string& kind, const std::string& text) {
  std::optional<RecordedLine> found;
  x11_test::wait_until([&] { return (found = find_item(dump, kind, text)).has_value(); }, seconds(60));
  return found;
}

std::array<int, 2> window_size(const std::string& window) {
  const std::string shape = shell_output("timeout 10 xdotool getwindowgeometry --shell " + window);
  std::smatch w, h;
  if (!std::regex_search(shape, w, std::regex(R"(WIDTH=(\d+))")) ||
      !std::regex_search(shape, h, std::regex(R"(HEIGHT=(\d+))"))) {
    return {0, 0};
  }
  return {std::stoi(w[1]), std::stoi(h[1])};
}

// Presses and releases the left button on `item` of the window, in separate frames.
void click(const std::string& window, const RecordedLine& item) {
  shell_output("timeout 10 xdotool mousemove --window " + window + " " + std::to_string(int(item.cx())) + " " +
               std::to_string(int(item.cy())) + "; sleep 0.3; xdotool mousedown 1; sleep 0.3; xdotool mouseup 1; sleep 0.3");
}

bool alive(HostProcess& process) { return !process.wait_exit(seconds(1)).has_value(); }

// Takes the window through 1x1, 400x30, its own size and a minimise and restore. After each step
// the process is alive and a frame at the window's new size has been drawn.
void survive_sizes(const std::string& name, const std::string& window, const fs::path& dump, HostProcess& process) {
  SCOPED_TRACE(name);
  ASSERT_FALSE(window.empty());
  const std::array<int, 2> own = window_size(window);
  ASSERT_GT(own[0], 1);
  const std::array<int, 2> sizes[] = {{1, 1}, {400, 30}, own};
  for (const auto& [width, height] : sizes) {
    shell_output("timeout 10 xdotool windowsize " + window + " " + std::to_string(width) + " " + std::to_string(height));
    const bool drawn = x11_test::wait_until([&] {
      const DrawnFrame frame = drawn_frame(dump);
      return frame.width == width && frame.height == height;
    }, seconds(30));
    ASSERT_TRUE(alive(process)) << width << "x" << height << ":\n" << process.err();
    ASSERT_TRUE(drawn) << "no frame at " << width << "x" << height << "; last: " << drawn_frame(dump).width << "x"
                       << drawn_frame(dump).height;
  }
  const unsigned long long before = drawn_frame(dump).number;
  shell_output("timeout 10 xdotool windowunmap --sync " + window + "; sleep 0.5; timeout 10 xdotool windowmap --sync " +
               window);
  const bool redrawn = x11_test::wait_until([&] {
    const DrawnFrame frame = drawn_frame(dump);
    return frame.number > before && frame.width == own[0] && frame.height == own[1];
  }, seconds(30));
  ASSERT_TRUE(alive(process)) << "restored:\n" << process.err();
  EXPECT_TRUE(redrawn) << "no frame after the restore";
}

class WindowSizes : public ::testing::TestWithParam<const char*> {};

TEST_P(WindowSizes, TheSessionWindowsSurviveAnySize) {
  const std::string renderer = GetParam();
  vantoria_test::TempDir home("window-sizes");
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);

  const fs::path client_dump = home / "client.texts";
  std::vector<std::string> client_env = host_test::client_home(home / "client");
  client_env.push_back("VANTORIA_UI_RECORD=" + client_dump.string());
  HostProcess client(*relay, HostProcess::Command{{"--renderer", renderer, "host", "--fake-screen", "--fake-media"}},
                     client_env);
  ASSERT_TRUE(x11_test::wait_until([&] { return read_file(client_dump).find(" 24 mono: ") != std::string::npos; },
                                   seconds(90)))
      << client.err();
  const std::string dumped = read_file(client_dump);
  const size_t at = dumped.find(" 24 mono: ") + 10;
  const std::string password = dumped.substr(at, dumped.find('\n', at) - at);
  ASSERT_EQ(password.size(), 10u) << read_file(client_dump);
  const std::string client_window = vantoria_test::find_window("^Kelvano — [0-9]{3} [0-9]{3} [0-9]{3}$");
  const std::string title = shell_output("xdotool getwindowname " + client_window);
  const std::string id = title.substr(title.size() - 11);

  const fs::path support_dump = home / "support.texts";
  HostProcess support(*relay,
                      HostProcess::Command{{"--renderer", renderer, "--no-p2p", "connect", id, "--password", password}},
                      {"VANTORIA_UI_RECORD=" + support_dump.string(), "HOME=" + (home / "support").string(),
                       "XDG_CONFIG_HOME=" + (home / "support/config").string(),
                       "XDG_DATA_HOME=" + (home / "support/data").string()});
  auto files = wait_item(support_dump, "button", "Arquivos");
  ASSERT_TRUE(files) << support.err();
  const std::string support_window = vantoria_test::find_window("^Kelvano — Suporte$");
  ASSERT_FALSE(support_window.empty());
  shell_output("timeout 10 xdotool windowfocus --sync " + support_window);
  click(support_window, *files);
  ASSERT_TRUE(wait_item(support_dump, "button", "Arquivos (fechar)")) << read_file(support_dump);
  auto conversation = wait_item(support_dump, "button", "Conversa");
  ASSERT_TRUE(conversation) << read_file(support_dump);
  click(support_window, *conversation);
  ASSERT_TRUE(wait_item(support_dump, "input", "escreva e tecle Enter")) << read_file(support_dump);

  // The client's conversation window opens with the session.
  const fs::path conversation_dump = client_dump.string() + ".conversa";
  ASSERT_TRUE(x11_test::wait_until([&] { return drawn_frame(conversation_dump).width > 1; }, seconds(60)))
      << client.err();
  const std::string conversation_window = vantoria_test::find_window("^Kelvano — conversa com o suporte$");

  survive_sizes("support", support_window, support_dump, support);
  survive_sizes("client", client_window, client_dump, client);
  survive_sizes("conversation", conversation_window, conversation_dump, client);
  EXPECT_TRUE(find_item(support_dump, "button", "Arquivos (fechar)")) << read_file(support_dump);
  vantoria_test::save_root_screenshot(fs::current_path() / ("window_sizes_session_" + renderer + ".png"));
}

// A recording whose picture never changes but lasts long: its export runs for a while.
void write_long_recording(const fs::path& path) {
  const auto picture = vantoria_core::screen::synthetic_frame(1280, 800, 1);
  const recording::RecHeader header{1'700'000'000'000, wire::RecordingMode::Full, "123 456 789",
                                    recording::kRecordingVersion};
  std::vector<std::pair<uint64_t, recording::RecEvent>> records{
      {0, header},
      {0, recording::RecScreen{{1280, 800, 64}}},
      {0, recording::RecTiles{vantoria_core::screen::encode_tiles(picture, vantoria_core::screen::tile_grid(picture), true)}},
      {0, recording::RecFrameEnd{}}};
  for (uint64_t i = 1; i <= 40; ++i) {
    records.push_back({i * 1000, recording::RecChat{recording::kSenderClient, "linha " + std::to_string(i)}});
  }
  records.push_back({3'600'000, recording::RecEnd{}});
  vantoria_test::write_raw_recording(path, records);
}

TEST_P(WindowSizes, ThePlayerSurvivesAnySizeWhileItExports) {
  const std::string renderer = GetParam();
  vantoria_test::TempDir home("window-sizes-player");
  const fs::path recording_path = home / "longa.tzrec";
  write_long_recording(recording_path);
  const auto relay = vantoria_test::RelayProcess::start();  // HostProcess's arguments want one
  ASSERT_TRUE(relay);
  const fs::path dump = home / "player.texts";
  HostProcess player(*relay, HostProcess::Command{{"--renderer", renderer, "play", recording_path.string()}},
                     {"VANTORIA_UI_RECORD=" + dump.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                      "XDG_DATA_HOME=" + (home / "data").string()});
  auto export_button = wait_item(dump, "button", "Exportar vídeo (AVI)");
  ASSERT_TRUE(export_button) << player.err();
  const std::string window = vantoria_test::find_window("^Kelvano — Gravação — longa.tzrec$");
  ASSERT_FALSE(window.empty());
  shell_output("timeout 10 xdotool windowfocus --sync " + window);
  click(window, *export_button);
  ASSERT_TRUE(wait_item(dump, "button", "Cancelar")) << read_file(dump);
  const fs::path part = home / "longa.avi.part";  // the export works beside the recording
  ASSERT_TRUE(x11_test::wait_until([&] { return fs::exists(part) && fs::file_size(part) > 0; }, seconds(30)))
      << shell_output("find " + home.path().string()) << "\n" << read_file(dump) << player.err();

  survive_sizes("player", window, dump, player);

  // The export kept running: its file still grows, and it is still offered for cancelling.
  const auto size = fs::file_size(part);
  EXPECT_TRUE(x11_test::wait_until([&] { return fs::exists(part) && fs::file_size(part) > size; }, seconds(30)));
  EXPECT_TRUE(find_item(dump, "button", "Cancelar")) << read_file(dump);
  vantoria_test::save_root_screenshot(fs::current_path() / ("window_sizes_player_" + renderer + ".png"));
}

INSTANTIATE_TEST_SUITE_P(Engines, WindowSizes, ::testing::Values("opengl", "software"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
