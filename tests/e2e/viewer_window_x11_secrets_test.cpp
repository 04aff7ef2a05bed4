// The support window as a user drives it: `vantoria connect ID --password PW` on this test's X
// display against a real `vantoria host --headless --fake-screen` (through the reference relay)
// whose input goes to a second X display. Runs under Xvfb and scripts/with-keyring.


#include <cstdio>

#include "core/screen/frame.h"  // before Xlib, whose Status macro it would meet
#include "e2e/host_process.h"
#include "platform/x11_test_env.h"
#include "support/window_driving.h"

namespace {

using namespace host_test;
using namespace vantoria_test;

// The whole screen of this test's display, as B, G, R, X rows.
struct Shot {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  std::array<uint8_t, 3> rgb(int x, int y) const {
    const uint8_t* p = pixels.data() + (size_t(y) * width + x) * 4;
    return {p[2], p[1], p[0]};
  }
};

Shot grab(Display* display) {
  Shot shot;
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, attributes.width, attributes.height,
                            AllPlanes, ZPixmap);
  if (image == nullptr) return shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.resize(size_t(shot.width) * shot.height * 4);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      uint8_t* p = shot.pixels.data() + (size_t(y) * shot.width + x) * 4;
      p[0] = pixel & 0xff, p[1] = (pixel >> 8) & 0xff, p[2] = (pixel >> 16) & 0xff, p[3] = 0;
    }
  }
  XDestroyImage(image);
  return shot;
}

// The synthetic picture (640 x 400, blue = x * 255 / 640, green = y * 255 / 400) drawn unscaled:
// its top-left corner on the screen, found from its corner colours and checked on a grid.
std::optional<std::pair<int, int>> find_picture(const Shot& shot) {
  auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
  for (int y = 0; y + 400 <= shot.height; ++y) {
    for (int x = 0; x + 640 <= shot.width; ++x) {
      const auto corner = shot.rgb(x, y);
      if (!near(corner[1], 0) || !near(corner[2], 0)) continue;
      const auto far = shot.rgb(x + 600, y + 360);
      if (!near(far[2], 600 * 255 / 640) || !near(far[1], 360 * 255 / 400)) continue;
      int good = 0;
      int checked = 0;
      for (int gy = 10; gy < 400; gy += 40) {
        for (int gx = 10; gx < 640; gx += 40) {
          const auto p = shot.rgb(x + gx, y + gy);
          ++checked;
          if (near(p[2], gx * 255 / 640) && near(p[1], gy * 255 / 400)) ++good;
        }
      }
      if (good * 10 >= checked * 9) return std::make_pair(x, y);  // the wandering square hides a few
    }
  }
  return std::nullopt;
}

// A window that went away between lookup and use fails the test instead of ending the program.
int note_x_error(Display*, XErrorEvent* error) {
  ADD_FAILURE() << "X error " << int(error->error_code) << " on request " << int(error->request_code);
  return 0;
}

TEST(ViewerWindowX11, SessionInTheWindowFromConnectToClose) {
  XSetErrorHandler(note_x_error);
  x11_test::PrivateXvfb client_screen;
  ASSERT_TRUE(client_screen.running());
  x11_test::Target target(client_screen.name().c_str());

  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay, {"--fake-screen"}, {"DISPLAY=" + client_screen.name()});
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();
  const std::string id = host.last("  Seu ID:    ");
  const std::string password = host.last("  Senha:     ");

  // The window's texts are dumped each frame; its log goes to a folder of the test's own.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vantoria-viewer-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path texts = dir / "viewer.texts";
  HostProcess viewer(*relay, HostProcess::Command{{"--no-p2p", "connect", id, "--password", password}},
                     {"VANTORIA_UI_RECORD=" + texts.string(), "XDG_DATA_HOME=" + dir.string()});
  x11_test::Client here;
  ASSERT_NE(here.display(), nullptr);

  // The window comes up and shows the remote picture unscaled. It is looked up afterwards: an
  // engine attempt that failed may have opened and closed a window before.
  std::optional<std::pair<int, int>> picture;
  ASSERT_TRUE(x11_test::wait_until([&] {
    picture = find_picture(grab(here.display()));
    return picture.has_value();
  }, seconds(45))) << viewer.err();
  const std::string window_id = find_window("Kelvano — Suporte");
  ASSERT_FALSE(window_id.empty());

  // The status line, as the text recorder saw it.
  EXPECT_TRUE(x11_test::wait_until([&] { return read_file(texts).find(": tela remota 640x400\n") != std::string::npos; },
                                   seconds(10)))
      << read_file(texts);

  // Input from the window reaches the client's screen: a click at (200, 180) of the remote
  // picture lands at (100, 80) in the target window there; then a chord and typed text.
  const auto [left, top] = *picture;
  shell_output("timeout 10 xdotool windowfocus --sync " + window_id);
  shell_output("xdotool mousemove " + std::to_string(left + 200) + " " + std::to_string(top + 180));
  shell_output("sleep 0.2; xdotool mousedown 1; sleep 0.2; xdotool mouseup 1; sleep 0.2");
  shell_output("xdotool key ctrl+a; sleep 0.2; xdotool type --delay 80 ok");
  x11_test::Seen seen = target.read_until([](const x11_test::Seen& s) {
    return s.buttons.size() >= 2 && s.text.find("ok") != std::string::npos;
  });
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"press 1 @100,80", "release 1 @100,80"}));
  EXPECT_NE(std::find(seen.keys.begin(), seen.keys.end(), "+Control_L"), seen.keys.end());
  EXPECT_NE(std::find(seen.keys.begin(), seen.keys.end(), "+a"), seen.keys.end());
  EXPECT_NE(seen.text.find("ok"), std::string::npos) << seen.text;

  // A screenshot for a person to look at, with a few seconds of rates measured.
  const std::string shot = (std::filesystem::current_path() / "viewer_window_session.png").string();
  save_root_screenshot(shot);
  EXPECT_TRUE(std::filesystem::exists(shot));

  // Closing the window ends the session on the client too: it waits again with a new password.
  x11_test::request_close(here.display(), static_cast<Window>(std::stoul(window_id)));
  EXPECT_EQ(viewer.wait_exit(seconds(15)), 0) << viewer.err();
  EXPECT_TRUE(host.wait_for("  Senha:     ", 2, seconds(15))) << host.out();
  EXPECT_NE(host.last("  Senha:     "), password);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The grey 400 x 300 target window of the client's screen as the support window draws it
// (unscaled): its top-left corner on this screen.
std::optional<std::pair<int, int>> find_target(const Shot& shot) {
  auto grey = [&](int x, int y) {  // the tiles may come JPEG-coded: nearly grey
    const auto p = shot.rgb(x, y);
    return std::abs(p[0] - 200) <= 6 && std::abs(p[1] - 200) <= 6 && std::abs(p[2] - 200) <= 6;
  };
  for (int y = 1; y + 300 <= shot.height; ++y) {
    for (int x = 1; x + 400 <= shot.width; ++x) {
      if (grey(x, y) && !grey(x - 1, y) && !grey(x, y - 1) && grey(x + 399, y + 299) && grey(x + 50, y + 50)) {
        return std::make_pair(x, y);
      }
    }
  }
  return std::nullopt;
}

// A client capturing its own X display (no synthetic picture): its screen appears in the window
// and a click on its window there arrives where it was aimed.
TEST(ViewerWindowX11, CapturedClientScreenIsShownAndClickable) {
  XSetErrorHandler(note_x_error);
  x11_test::PrivateXvfb client_screen;
  ASSERT_TRUE(client_screen.running());
  x11_test::Target target(client_screen.name().c_str());

  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay, std::vector<std::string>{}, {"DISPLAY=" + client_screen.name()});
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantoria-viewer-capture-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path texts = dir / "viewer.texts";
  HostProcess viewer(*relay,
                     HostProcess::Command{{"--no-p2p", "connect", host.last("  Seu ID:    "), "--password",
                                           host.last("  Senha:     ")}},
                     {"VANTORIA_UI_RECORD=" + texts.string(), "XDG_DATA_HOME=" + dir.string()});
  x11_test::Client here;
  ASSERT_NE(here.display(), nullptr);

  EXPECT_TRUE(x11_test::wait_until([&] { return read_file(texts).find(": tela remota 640x480\n") != std::string::npos; },
                                   seconds(45)))
      << read_file(texts) << viewer.err();
  std::optional<std::pair<int, int>> found;
  ASSERT_TRUE(x11_test::wait_until([&] {
    found = find_target(grab(here.display()));
    return found.has_value();
  }, seconds(30))) << viewer.err();
  const std::string window_id = find_window("Kelvano — Suporte");
  ASSERT_FALSE(window_id.empty());
  shell_output("timeout 10 xdotool windowfocus --sync " + window_id);
  shell_output("xdotool mousemove " + std::to_string(found->first + 100) + " " + std::to_string(found->second + 80));
  shell_output("sleep 0.2; xdotool mousedown 1; sleep 0.2; xdotool mouseup 1; sleep 0.2");
  x11_test::Seen seen = target.read_until([](const x11_test::Seen& s) { return s.buttons.size() >= 2; });
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"press 1 @100,80", "release 1 @100,80"}));

  x11_test::request_close(here.display(), static_cast<Window>(std::stoul(window_id)));
  EXPECT_EQ(viewer.wait_exit(seconds(15)), 0) << viewer.err();
  EXPECT_TRUE(host.wait_for("  Senha:     ", 2, seconds(15))) << host.out();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// The right edge of the right-most top-bar button in the recorder's dump (0 when none).
int right_most_button_edge(const std::string& texts) {
  int edge = 0;
  for (const RecordedLine& item : recorded_lines(texts)) {
    if (item.kind == "button" && item.y < 40) edge = std::max(edge, int(item.x + item.w));  // the top bar only
  }
  return edge;
}

std::pair<int, int> window_size(const std::string& window_id) {
  const std::string geometry = shell_output("xdotool getwindowgeometry " + window_id + " | sed -n 's/.*Geometry: //p'");
  int width = 0, height = 0;
  std::sscanf(geometry.c_str(), "%dx%d", &width, &height);
  return {width, height};
}

class ViewerOnEngine : public ::testing::TestWithParam<const char*> {};

// The support window in a session is resized by the window system (as a user's drag would) to
// 900x600 and back to 1280x800, and minimised and restored: each time the remote picture is
// drawn 1:1 and the top bar reaches the right edge.
TEST_P(ViewerOnEngine, EverySizeShowsThePictureOneToOneAndTheWholeTopBar) {
  XSetErrorHandler(note_x_error);
  x11_test::PrivateXvfb client_screen;
  ASSERT_TRUE(client_screen.running());
  auto relay = vantoria_test::RelayProcess::start();
  ASSERT_TRUE(relay);
  HostProcess host(*relay, {"--fake-screen"}, {"DISPLAY=" + client_screen.name()});
  ASSERT_TRUE(host.wait_for("  Senha:     ", 1, seconds(30))) << host.err();

  const std::string renderer = GetParam();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vantoria-viewer-" + renderer + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path texts = dir / "viewer.texts";
  HostProcess viewer(*relay,
                     HostProcess::Command{{"--renderer", renderer, "--no-p2p", "connect", host.last("  Seu ID:    "),
                                           "--password", host.last("  Senha:     ")}},
                     {"VANTORIA_UI_RECORD=" + texts.string(), "XDG_DATA_HOME=" + dir.string()});
  x11_test::Client here;
  ASSERT_NE(here.display(), nullptr);
  ASSERT_TRUE(x11_test::wait_until([&] { return find_picture(grab(here.display())).has_value(); }, seconds(45)))
      << viewer.err();
  const std::string window_id = find_window("Kelvano — Suporte");
  ASSERT_FALSE(window_id.empty());

  for (const auto& [width, height] : {std::pair{1280, 800}, {900, 600}, {1280, 800}}) {
    shell_output("timeout 10 xdotool windowsize --sync " + window_id + " " + std::to_string(width) + " " +
        std::to_string(height));
    EXPECT_EQ(window_size(window_id), std::make_pair(width, height));
    // The dump follows the new size once a frame at that size has been drawn.
    EXPECT_TRUE(x11_test::wait_until(
        [&] {
          const int edge = right_most_button_edge(read_file(texts));
          return edge > width - 24 && edge <= width;
        },
        seconds(10)))
        << width << ": right-most button ends at " << right_most_button_edge(read_file(texts));
    std::optional<std::pair<int, int>> picture;
    EXPECT_TRUE(x11_test::wait_until([&] {
      picture = find_picture(grab(here.display()));
      return picture.has_value();
    }, seconds(10))) << width << "x" << height << ": the remote picture is not shown 1:1";
    if (width == 1280) {
      const std::string shot = (std::filesystem::current_path() / ("viewer_session_" + renderer + ".png")).string();
      save_root_screenshot(shot);
    }
  }

  shell_output("timeout 10 xdotool windowminimize --sync " + window_id);
  shell_output("sleep 0.5; timeout 10 xdotool windowmap --sync " + window_id + "; sleep 0.5");
  EXPECT_TRUE(x11_test::wait_until([&] { return find_picture(grab(here.display())).has_value(); }, seconds(10)))
      << "the picture did not come back after minimising";

  x11_test::request_close(here.display(), static_cast<Window>(std::stoul(window_id)));
  EXPECT_EQ(viewer.wait_exit(seconds(15)), 0) << viewer.err();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Engines, ViewerOnEngine, ::testing::Values("vulkan", "opengl", "software"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
