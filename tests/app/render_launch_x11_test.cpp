// The launchers end to end under Xvfb: the window comes up with its title and closes when the
// window system asks it to (the close button), and the launcher returns success.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <asio/io_context.hpp>

#include "app/call/call_state.h"
#include "app/host_ui/client_window.h"
#include "app/host_ui/host_ui_app.h"
#include "app/player/player_window.h"
#include "app/render/runner.h"
#include "app/viewer/support_window.h"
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
  auto outcome = player::run_player_window(path);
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
  auto outcome = viewer::run_support_window(connect, std::nullopt);
  done = true;
  EXPECT_TRUE(closer.get()) << "no support window came up";
  EXPECT_TRUE(outcome.ok()) << outcome.error().display();
}

// Forwards to the window's own application, counts its frames and closes it when told.
class CountingApp : public WindowApp {
 public:
  explicit CountingApp(std::unique_ptr<WindowApp> inner) : inner_(std::move(inner)) {}
  void draw_frame(GuiContext& gui, Frame& frame) override {
    inner_->draw_frame(gui, frame);
    frames.fetch_add(1);
    if (quit.load()) frame.close();
  }
  std::atomic<int> frames{0};
  std::atomic<bool> quit{false};

 private:
  std::unique_ptr<WindowApp> inner_;
};

// The client's creator: changes of the call (through its repaint callback) wake the window, and
// the administrator query is asked once and its answer kept for the window's panels.
TEST(Launchers, TheClientCreatorWakesTheWindowOnCallChangesAndAsksForAdminRights) {
  asio::io_context runtime;  // never run: the repaint task it gets is not what this looks at
  auto call_state = call::new_call_state_without_devices(true);
  auto status = vantoria_core::sync::make_watch(config::HostStatus{config::HostStatus::Connecting{}});
  auto commands = vantoria_core::sync::make_channel<config::HostCommand>(16);
  auto slot = std::make_shared<std::optional<host_ui::ClientCreatorState>>(host_ui::ClientCreatorState{
      runtime.get_executor(), {}, call_state, std::move(status.rx), std::move(commands.tx), nullptr, nullptr, {}, false});
  int asked = 0;
  const AppCreator creator = host_ui::client_app_creator(slot, [&asked] {
    ++asked;
    return true;
  });

  bool admin_kept = false;
  std::thread asker;
  std::atomic<int> before{0};
  std::atomic<int> after{0};
  auto outcome = run_native(
      {RenderBackend::OpenGl, false}, WindowSettings{"cliente"},
      [&](GuiContext& gui) -> vantoria_core::Result<std::unique_ptr<WindowApp>, std::string> {
        auto made = creator(gui);
        if (!made) return made;
        const auto* client = dynamic_cast<const host_ui::HostUiApp*>(made->get());
        admin_kept = client != nullptr && client->is_admin;
        auto counting = std::make_unique<CountingApp>(std::move(*made));
        asker = std::thread([&, app = counting.get()] {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window settles
          before = app->frames.load();
          for (int i = 0; i < 3; ++i) {
            call::request_repaint(*call_state);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
          }
          after = app->frames.load();
          app->quit = true;
          call::request_repaint(*call_state);
        });
        return std::unique_ptr<WindowApp>(std::move(counting));
      },
      RunnerOptions{false, false});
  if (asker.joinable()) asker.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_GE(after.load() - before.load(), 1) << "the call's repaint callback woke the window";
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(admin_kept);
  EXPECT_FALSE(slot->has_value());
}

}  // namespace
}  // namespace vantoria_app::render
