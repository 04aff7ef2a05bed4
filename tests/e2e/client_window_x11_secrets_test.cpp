// The client window as a user runs it (`vantoria host --fake-media`, sharing this test's X
// screen), with a technician connecting through a real relay: the window shows its ID, the
// session password and "pronto — aguardando o suporte se conectar"; during the session the
// conversation window opens, and every frame the technician receives shows the client's windows
// black, never their content, not even while the conversation window appears. Screenshots
// (client_window_waiting_*.png, client_window_session_*.png) stay in the working directory, one
// pair per video engine.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <sstream>

#include "core/screen/frame.h"  // before Xlib, whose Status macro it would meet
#include "e2e/host_process.h"
#include "e2e/technician_session.h"
#include "app/render_testing.h"
#include "platform/x11_test_env.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using host_test::HostProcess;
using host_test::Technician;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kMainTitle = "^Kelvano — [0-9]{3} [0-9]{3} [0-9]{3}$";
constexpr const char* kConversationTitle = "^Kelvano — conversa com o suporte$";
// The root window's colour (xsetroot -solid '#3366aa'), as B, G, R in the received picture.
constexpr std::array<uint8_t, 3> kRootBgr{0xaa, 0x66, 0x33};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct ShownWindow {
  std::string title;
  Rect rect;
};

// The mapped windows whose title matches, with their place on the screen.
std::vector<ShownWindow> visible_windows(const std::string& pattern) {
  std::vector<ShownWindow> found;
  std::istringstream ids(
      vantoria_test::run_tool({"xdotool", "search", "--onlyvisible", "--name", pattern}, 10).out);
  for (std::string id; std::getline(ids, id);) {
    std::string title = vantoria_test::run_tool({"xdotool", "getwindowname", id}, 10).out;
    title = title.substr(0, title.find('\n'));
    const std::string shape = vantoria_test::run_tool({"xdotool", "getwindowgeometry", "--shell", id}, 10).out;
    auto field = [&](const char* key) {
      std::smatch m;
      return std::regex_search(shape, m, std::regex(std::string("\\b") + key + "=(-?[0-9]+)")) ? std::stoi(m[1]) : 0;
    };
    found.push_back({title, Rect{field("X"), field("Y"), field("WIDTH"), field("HEIGHT")}});
  }
  return found;
}

// The line of the recorder's dump that holds `text`, or "".
std::string recorded_line(const fs::path& dump, const std::string& text) {
  std::istringstream lines(host_test::read_file(dump));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

const uint8_t* pixel(const vantoria_core::screen::Frame& frame, int x, int y) {
  return frame.data.data() + (size_t(y) * frame.width + size_t(x)) * 4;
}

bool is_bgr(const uint8_t* p, std::array<uint8_t, 3> bgr) { return p[0] == bgr[0] && p[1] == bgr[1] && p[2] == bgr[2]; }

// Pixels of `r` that are neither black nor the root's colour: a window's content.
size_t leaked_pixels(const vantoria_core::screen::Frame& frame, const Rect& r) {
  size_t leaked = 0;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, int(frame.height)); ++y) {
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, int(frame.width)); ++x) {
      const uint8_t* p = pixel(frame, x, y);
      if (!is_bgr(p, {0, 0, 0}) && !is_bgr(p, kRootBgr)) ++leaked;
    }
  }
  return leaked;
}

size_t black_pixels(const vantoria_core::screen::Frame& frame, const Rect& r) {
  size_t black = 0;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, int(frame.height)); ++y) {
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, int(frame.width)); ++x) {
      if (is_bgr(pixel(frame, x, y), {0, 0, 0})) ++black;
    }
  }
  return black;
}

bool save_screenshot(const std::string& name) {
  return vantoria_test::run_tool({"sh", "-c", "xwd -root -silent | convert xwd:- '" + name + "'"}, 60).status == 0;
}

class ClientWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(ClientWindow, ShowsItsIdAndStaysOutOfTheTechniciansPicture) {
  const std::string renderer = GetParam();
  ASSERT_EQ(vantoria_test::run_tool({"xsetroot", "-solid", "#3366aa"}, 10).status, 0);
  // The pointer is drawn into the picture: keep it away from the windows.
  vantoria_test::run_tool({"xdotool", "mousemove", "640", "780"}, 10);

  vantoria_test::TempDir home("client-window");
  const fs::path dump = home / "texts";
  std::vector<std::string> environment = host_test::client_home(home.path());
  environment.push_back("VANTORIA_UI_RECORD=" + dump.string());
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay, HostProcess::Command{{"--renderer", renderer, "host", "--fake-media"}}, environment);

  // Waiting: the ID in the title and on the card, the session password, the status line.
  ASSERT_TRUE(x11_test::wait_until(
      [&] { return recorded_line(dump, "pronto — aguardando o suporte se conectar") != ""; }, seconds(90)))
      << host.err();
  const auto main_windows = visible_windows(kMainTitle);
  ASSERT_EQ(main_windows.size(), 1u) << host.err();
  const std::string shown_id = main_windows[0].title.substr(std::string("Kelvano — ").size());
  const std::string id_line = recorded_line(dump, " 24 bold: " + shown_id);
  EXPECT_EQ(id_line.rfind("text rgb(26,86,156) ", 0), 0u) << host_test::read_file(dump);
  const std::string password_line = recorded_line(dump, " 24 mono: ");
  const std::string password = password_line.substr(password_line.find(" 24 mono: ") + 10);
  ASSERT_EQ(password.size(), 10u) << host_test::read_file(dump);
  ASSERT_TRUE(save_screenshot("client_window_waiting_" + renderer + ".png"));

  // The session. Every frame the technician completes is looked at as it arrives.
  const Rect main_rect = main_windows[0].rect;
  // Where the conversation window goes on this 1280 x 800 screen: 24 points from the right
  // edge, centred vertically, 380 x 600.
  const Rect conversation_rect{876, 100, 380, 600};
  std::atomic<size_t> frames{0}, leaks{0}, conversation_black{0};
  Technician technician(*relay, host_test::id_of(shown_id), password, false);
  vantoria_app::technician::set_viewer_ui_context(*technician.shared, [&, shared = technician.shared.get()] {
    std::lock_guard lock(shared->remote_screen_lock);
    const auto& frame = shared->remote_screen.canvas.frame;
    if (!frame) return;
    ++frames;
    leaks += leaked_pixels(*frame, main_rect) + leaked_pixels(*frame, conversation_rect);
    conversation_black = black_pixels(*frame, conversation_rect);
  });
  ASSERT_TRUE(x11_test::wait_until([&] { return recorded_line(dump, "atendimento em andamento") != ""; }, seconds(60)))
      << host.err();
  ASSERT_TRUE(x11_test::wait_until(
      [&] { return host.err().find("conversa escondida da captura de tela") != std::string::npos; }, seconds(20)))
      << host.err();
  std::vector<ShownWindow> conversation;
  ASSERT_TRUE(x11_test::wait_until([&] {
    conversation = visible_windows(kConversationTitle);
    return !conversation.empty();
  }, seconds(20)));
  EXPECT_EQ(conversation[0].rect.x, conversation_rect.x);
  EXPECT_EQ(conversation[0].rect.y, conversation_rect.y);
  EXPECT_EQ(conversation[0].rect.w, conversation_rect.w);
  EXPECT_EQ(conversation[0].rect.h, conversation_rect.h);
  // The technician's picture shows the mapped conversation window as a black rectangle.
  ASSERT_TRUE(x11_test::wait_until(
      [&] { return conversation_black.load() == size_t(conversation_rect.w) * conversation_rect.h; }, seconds(20)))
      << "black pixels where the conversation window is: " << conversation_black.load();
  ASSERT_TRUE(save_screenshot("client_window_session_" + renderer + ".png"));

  // Pixels, not only logs: on the real screen the windows are drawn; in every received frame
  // they were black.
  EXPECT_EQ(leaks.load(), 0u) << "frames: " << frames.load();
  const auto screen = vantoria_app::render::testing::screenshot_rgb();
  ASSERT_GT(screen.width, 0);
  size_t drawn = 0;
  for (const Rect& r : {main_rect, conversation_rect}) {
    for (int y = r.y; y < r.y + r.h; ++y) {
      for (int x = r.x; x < r.x + r.w; ++x) drawn += screen.at(x, y)[0] + screen.at(x, y)[1] > 400 ? 1 : 0;
    }
  }
  EXPECT_GT(drawn, size_t(main_rect.w * main_rect.h)) << "the windows are drawn on the real screen";
  {
    std::lock_guard lock(technician.shared->remote_screen_lock);
    const auto& frame = technician.shared->remote_screen.canvas.frame;
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(is_bgr(pixel(*frame, 700, 300), kRootBgr)) << "the rest of the screen is seen as it is";
    EXPECT_EQ(black_pixels(*frame, main_rect), size_t(main_rect.w) * main_rect.h);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ClientWindow, ::testing::Values("opengl", "vulkan"));

}  // namespace
