// The launchers end to end under Xvfb: the window comes up with its title and closes when the
// window system asks it to (the close button), and the launcher returns success.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "app/render/launchers.h"
#include "support/recording_fixture.h"

// Last: Xlib's macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vantoria_app::render {
namespace {

// Asks every top-level window titled `title` to close, as a window manager does
// (WM_PROTOCOLS / WM_DELETE_WINDOW), again and again until `done` (the launcher returned) or
// 30 s. A failed engine attempt's window comes and goes first: the next one is asked too.
// True when any such window was seen.
bool close_window_titled(const std::string& title, const std::atomic<bool>& done) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // A window of a failed attempt may vanish between listing and asking: ignore such errors.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    Window root_return;
    Window parent;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
      Atom type;
      int format;
      unsigned long items;
      unsigned long after;
      unsigned char* name = nullptr;
      if (XGetWindowProperty(display, children[i], net_name, 0, 1024, False, utf8, &type, &format,
                             &items, &after, &name) == Success && name) {
        if (title == reinterpret_cast<const char*>(name)) {
          XEvent event{};
          event.xclient.type = ClientMessage;
          event.xclient.window = children[i];
          event.xclient.message_type = protocols;
          event.xclient.format = 32;
          event.xclient.data.l[0] = static_cast<long>(delete_window);
          event.xclient.data.l[1] = CurrentTime;
          XSendEvent(display, children[i], False, NoEventMask, &event);
          XFlush(display);
          closed = true;
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  XCloseDisplay(display);
  return closed;
}

TEST(Launchers, ThePlayerOpensARecordingAndClosesWithTheCloseButton) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("gravacao-" + std::to_string(getpid()) + ".tzrec");
  std::filesystem::remove(path);
  vantoria_test::RecordingFixtureOptions options;
  options.frames = 4;
  vantoria_test::write_recording_fixture(path, options);

  std::atomic<bool> done{false};
  auto closer = std::async(std::launch::async, [&] {
    return close_window_titled("Kelvano — Gravação — " + path.filename().string(), done);
  });
  auto outcome = run_player_window(path);
  done = true;
  std::filesystem::remove(path);
  EXPECT_TRUE(closer.get()) << "no player window came up";
  EXPECT_TRUE(outcome.ok()) << outcome.error().display();
}

TEST(Launchers, TheSupportWindowClosesWithTheCloseButton) {
  std::atomic<bool> done{false};
  auto closer =
      std::async(std::launch::async, [&] { return close_window_titled("Kelvano — Suporte", done); });
  config::ConnectConfig connect{"127.0.0.1:9", std::nullopt, true};
  auto outcome = run_support_window(connect, std::nullopt);
  done = true;
  EXPECT_TRUE(closer.get()) << "no support window came up";
  EXPECT_TRUE(outcome.ok()) << outcome.error().display();
}

}  // namespace
}  // namespace vantoria_app::render
