#pragma once
// Helpers for the tests that run against a real X server (Xvfb): a test client with windows of
// known colours and pointer, a window that notes the input it receives, a private Xvfb that a
// test may kill, and waits on frame slots.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/screen/frame.h"
#include "core/wire/utf8.h"
#include "support/time_bound.h"

#undef Status

namespace x11_test {

using Clock = std::chrono::steady_clock;
using vantoria_core::screen::Frame;
using vantoria_core::screen::FrameSlot;

// A BGRA pixel as frames carry it.
using Pixel = std::array<uint8_t, 4>;

inline Pixel pixel_at(const Frame& frame, uint32_t x, uint32_t y) {
  const uint8_t* p = frame.data.data() + (size_t(y) * frame.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{255, 0, 0, 255};
constexpr Pixel kRed{0, 0, 255, 255};
constexpr Pixel kBlack{0, 0, 0, 255};

// Frames published into `slot` until one satisfies `accept` (or the guard of 10 s runs out).
inline std::optional<Frame> wait_for_frame(FrameSlot& slot,
                                           const std::function<bool(const Frame&)>& accept,
                                           std::chrono::milliseconds guard = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + vantoria_test::hang_bound(guard);
  while (Clock::now() < deadline) {
    if (auto frame = vantoria_core::screen::try_take_frame(slot)) {
      if (accept(*frame)) return frame;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return std::nullopt;
}

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds guard = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + vantoria_test::hang_bound(guard);
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// True while a thread of this process carries `name`. Capture threads are never joined: a test
// that stopped one waits for it to be gone before the program's exit tears Xlib down under it.
inline bool thread_running(const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// Asks a top-level window to close, as a window manager does (WM_DELETE_WINDOW).
inline void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
}

inline unsigned long rgb(uint8_t r, uint8_t g, uint8_t b) {
  return (unsigned long)r << 16 | (unsigned long)g << 8 | b;
}

// A test client on its own connection: plain windows of one colour, a pointer of one colour.
class Client {
 public:
  explicit Client(const char* display_name = nullptr) : display_(XOpenDisplay(display_name)) {}
  ~Client() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // An override-redirect window (no window manager moves it) filled with `colour`.
  Window window(int x, int y, unsigned w, unsigned h, unsigned long colour,
                const char* title = nullptr) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    Window window = XCreateWindow(display_, root(), x, y, w, h, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    if (title != nullptr) XStoreName(display_, window, title);
    XMapRaised(display_, window);
    XSync(display_, False);
    return window;
  }

  void fill(Window window, unsigned long colour) {
    XSetWindowBackground(display_, window, colour);
    XClearWindow(display_, window);
    XSync(display_, False);
  }

  // A square pointer of `size` pixels in one colour, hotspot at its top-left corner.
  void set_solid_pointer(Window window, uint16_t red, uint16_t green, uint16_t blue,
                         unsigned size = 8) {
    Pixmap bits = XCreatePixmap(display_, window, size, size, 1);
    GC gc = XCreateGC(display_, bits, 0, nullptr);
    XSetForeground(display_, gc, 1);
    XFillRectangle(display_, bits, gc, 0, 0, size, size);
    XColor fg{};
    fg.red = red;
    fg.green = green;
    fg.blue = blue;
    XColor bg{};
    Cursor cursor = XCreatePixmapCursor(display_, bits, bits, &fg, &bg, 0, 0);
    XDefineCursor(display_, window, cursor);
    XFreeGC(display_, gc);
    XFreePixmap(display_, bits);
    XSync(display_, False);
  }

  void warp_pointer(int x, int y) {
    XWarpPointer(display_, None, root(), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

  // Sets the screen size through RandR (a mode of that size on the one output).
  bool resize_screen(unsigned width, unsigned height) {
    XRRScreenResources* resources = XRRGetScreenResources(display_, root());
    if (resources == nullptr || resources->noutput == 0 || resources->ncrtc == 0) return false;
    RRMode mode = None;
    for (int i = 0; i < resources->nmode; ++i) {
      if (resources->modes[i].width == width && resources->modes[i].height == height) {
        mode = resources->modes[i].id;
      }
    }
    if (mode == None) {
      std::string name = "test" + std::to_string(width) + "x" + std::to_string(height);
      XRRModeInfo info{};
      info.name = name.data();
      info.nameLength = unsigned(name.size());
      info.width = width;
      info.height = height;
      info.hTotal = width;
      info.vTotal = height;
      info.dotClock = 60ul * width * height;
      mode = XRRCreateMode(display_, root(), &info);
      XRRAddOutputMode(display_, resources->outputs[0], mode);
    }
    // The output must fit the screen at every step: grow the screen first, shrink it last.
    XWindowAttributes now{};
    XGetWindowAttributes(display_, root(), &now);
    const unsigned outer_w = std::max(width, unsigned(now.width));
    const unsigned outer_h = std::max(height, unsigned(now.height));
    XGrabServer(display_);
    set_screen_size(outer_w, outer_h);
    const int done = XRRSetCrtcConfig(display_, resources, resources->crtcs[0], CurrentTime, 0, 0,
                                      mode, RR_Rotate_0, &resources->outputs[0], 1);
    set_screen_size(width, height);
    XUngrabServer(display_);
    XSync(display_, False);
    XRRFreeScreenResources(resources);
    return done == RRSetConfigSuccess;
  }

 private:
  void set_screen_size(unsigned width, unsigned height) {
    XRRSetScreenSize(display_, root(), int(width), int(height), int(width * 254 / 960),
                     int(height * 254 / 960));
  }

  Display* display_;
};

// What the test window saw, as short words: "+Control_L" / "-Control_L" for keys (their plain
// symbol), "press 1 @50,60" for buttons, and the text the keys typed.
struct Seen {
  std::vector<std::string> keys;
  std::vector<std::string> buttons;
  std::string text;
};

// A focused window at (100, 100), 400 x 300, that notes the keys and buttons it receives.
class Target {
 public:
  explicit Target(const char* display_name = nullptr) : client_(display_name) {
    window_ = client_.window(100, 100, 400, 300, rgb(200, 200, 200), "alvo");
    XSelectInput(client_.display(), window_,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask);
    client_.warp_pointer(300, 250);
    XSetInputFocus(client_.display(), window_, RevertToParent, CurrentTime);
    // Xlib fetches a client's key table on its first key lookup and only then asks to be told of
    // changes; a key code remapped in between stays unknown to that client for good. A window
    // that has handled keys before, as a desktop application has, is past that point.
    XKeysymToKeycode(client_.display(), XK_a);
    XSync(client_.display(), False);
  }
  ~Target() {
    XDestroyWindow(client_.display(), window_);
    XSync(client_.display(), False);
  }

  Client& client() { return client_; }

  // Reads events until `done` holds for what was seen (or the guard runs out).
  Seen read_until(const std::function<bool(const Seen&)>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    Display* display = client_.display();
    while (!done(seen_) && Clock::now() < deadline) {
      if (XPending(display) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      XEvent event;
      XNextEvent(display, &event);
      take(event);
    }
    return seen_;
  }
  // Reads what arrives within a short while, for checks that nothing more comes.
  Seen settle() {
    const auto until = Clock::now() + std::chrono::milliseconds(200);
    return read_until([&](const Seen&) { return Clock::now() >= until; });
  }

 private:
  void take(XEvent& event) {
    switch (event.type) {
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      case KeyPress:
      case KeyRelease: {
        const KeySym plain = XLookupKeysym(&event.xkey, 0);
        const char* name = XKeysymToString(plain);
        seen_.keys.push_back((event.type == KeyPress ? "+" : "-") + std::string(name ? name : "?"));
        if (event.type == KeyPress) {
          char ignored[16];
          KeySym typed = NoSymbol;
          XLookupString(&event.xkey, ignored, sizeof ignored, &typed, nullptr);
          if (auto c = character_of(typed)) vantoria_core::wire::append_utf8(seen_.text, *c);
        }
        break;
      }
      case ButtonPress:
      case ButtonRelease:
        seen_.buttons.push_back((event.type == ButtonPress ? "press " : "release ") +
                                std::to_string(event.xbutton.button) + " @" +
                                std::to_string(event.xbutton.x) + "," +
                                std::to_string(event.xbutton.y));
        break;
      default:
        break;
    }
  }

  static std::optional<char32_t> character_of(KeySym keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) return char32_t(keysym);
    if ((keysym & 0xFF000000) == 0x01000000) return char32_t(keysym & 0xFFFFFF);
    if (keysym == XK_EuroSign) return U'€';
    if (keysym == XK_Return) return U'\n';
    if (keysym == XK_Tab) return U'\t';
    return std::nullopt;
  }

  Client client_;
  Window window_ = 0;
  Seen seen_;
};

// A server resets (and drops the clients connecting meanwhile) whenever its last client leaves;
// one connection kept for the whole test program rules that out between tests.
inline Display* const kept_connection = XOpenDisplay(nullptr);

// An Xvfb of the test's own, which the test may kill.
class PrivateXvfb {
 public:
  explicit PrivateXvfb(std::string extra_arguments = "") {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that crashed
      const std::string fd = std::to_string(fds[1]);
      const std::string command = "exec Xvfb -displayfd " + fd +
                                  " -screen 0 640x480x24 -nolisten tcp -noreset " +
                                  extra_arguments + " >/dev/null 2>&1";
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buffer[32] = {0};
    size_t got = 0;
    while (got < sizeof buffer - 1) {
      const ssize_t n = read(fds[0], buffer + got, sizeof buffer - 1 - got);
      if (n <= 0) break;
      got += size_t(n);
      if (std::memchr(buffer, '\n', got) != nullptr) break;
    }
    close(fds[0]);
    if (got > 0) name_ = ":" + std::string(buffer, std::strcspn(buffer, "\n"));
  }
  ~PrivateXvfb() { kill(); }
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  bool running() const { return !name_.empty() && pid_ > 0; }
  const std::string& name() const { return name_; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace x11_test
