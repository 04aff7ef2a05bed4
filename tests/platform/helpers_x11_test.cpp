// The error dialog on a real X server (Xvfb).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/helpers/message_box.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using vantoria_platform::helpers::show_message_box;

std::string utf8_title(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

Window find_viewable_window(Display* display, const std::string& title) {
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes;
      if (utf8_title(display, children[i]) == title && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        found = children[i];
      }
    }
  }
  if (children) XFree(children);
  return found;
}

TEST(MessageBox, ShowsADialogUntilTheUserDismissesIt) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  const std::string caption = "Vantoria — não foi possível iniciar";
  auto shown = std::async(std::launch::async, [&] {
    show_message_box(caption, "carregando a identidade do dispositivo: cofre de segredos: falhou\n\nDetalhes em: /x");
  });

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window dialog = 0;
  for (int i = 0; i < 600 && !dialog; ++i) {
    dialog = find_viewable_window(display, caption);
    if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(dialog, 0u) << "no dialog appeared";
  EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Something was drawn: the red icon and dark text on white.
  XWindowAttributes attributes;
  XGetWindowAttributes(display, dialog, &attributes);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  XImage* image = XGetImage(display, dialog, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  int red = 0, dark = 0;
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      const unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      if (r > 150 && g < 60 && b < 60) ++red;
      if (r < 60 && g < 60 && b < 60) ++dark;
    }
  }
  XDestroyImage(image);
  EXPECT_GT(red, 100);
  EXPECT_GT(dark, 200);

  XSetInputFocus(display, dialog, RevertToParent, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Return), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Return), False, CurrentTime);
  XFlush(display);
  EXPECT_EQ(shown.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  XCloseDisplay(display);
}

TEST(MessageBox, WritesToStandardErrorWithoutADisplay) {
  const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  testing::internal::CaptureStderr();
  show_message_box("Vantoria — erro interno", "pânico: algo");
  const std::string err = testing::internal::GetCapturedStderr();
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(err, "Vantoria — erro interno\npânico: algo\n");
}

}  // namespace
