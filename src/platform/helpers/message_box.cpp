#include "platform/helpers/message_box.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

// After the program's own headers: Xlib defines macros such as Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vantoria_platform::helpers {
namespace {

constexpr int kMargin = 16;
constexpr int kIconSize = 32;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;
constexpr size_t kWrapColumns = 72;

std::u32string decode_utf8(const std::string& text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4 || i + length > text.size())) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += c;
    i += static_cast<size_t>(length);
  }
  return out;
}

// Lines of at most kWrapColumns characters, broken at spaces where possible.
std::vector<std::u32string> wrap(const std::u32string& text) {
  std::vector<std::u32string> lines;
  std::u32string current;
  auto flush = [&] {
    lines.push_back(current);
    current.clear();
  };
  for (char32_t c : text) {
    if (c == U'\n') {
      flush();
      continue;
    }
    current += c;
    if (current.size() > kWrapColumns) {
      auto space = current.rfind(U' ');
      if (space == std::u32string::npos || space == 0) space = kWrapColumns;
      std::u32string rest = current.substr(space + (current[space] == U' ' ? 1 : 0));
      current.resize(space);
      flush();
      current = rest;
    }
  }
  flush();
  return lines;
}

// A character the font can show: typographic marks fall back to ASCII in a Latin-1 font.
XChar2b glyph(char32_t c, const XFontStruct* font) {
  const unsigned max = (font->max_byte1 << 8) | font->max_char_or_byte2;
  if (c > max) {
    switch (c) {
      case U'\u2013': case U'\u2014': c = U'-'; break;
      case U'\u2018': case U'\u2019': c = U'\''; break;
      case U'\u201C': case U'\u201D': c = U'"'; break;
      default: c = U'?';
    }
  }
  return XChar2b{static_cast<unsigned char>(c >> 8), static_cast<unsigned char>(c & 0xFF)};
}

std::vector<XChar2b> glyphs(const std::u32string& line, const XFontStruct* font) {
  std::vector<XChar2b> out;
  for (char32_t c : line) out.push_back(glyph(c, font));
  return out;
}

class Dialog {
 public:
  Dialog(Display* display, const std::string& caption, const std::string& message)
      : display_(display), lines_(wrap(decode_utf8(message))) {
    font_ = XLoadQueryFont(display_, "-misc-fixed-medium-r-normal--13-*-*-*-*-*-iso10646-1");
    if (!font_) font_ = XLoadQueryFont(display_, "fixed");
    line_height_ = font_ ? font_->ascent + font_->descent + 2 : 15;
    int text_width = 0;
    for (const auto& line : lines_) {
      auto chars = glyphs(line, font_);
      if (font_) text_width = std::max(text_width, XTextWidth16(font_, chars.data(), static_cast<int>(chars.size())));
    }
    width_ = std::max(kMargin * 3 + kIconSize + text_width, 2 * kMargin + kButtonWidth + 160);
    const int text_height = std::max(kIconSize, line_height_ * static_cast<int>(lines_.size()));
    height_ = kMargin * 3 + text_height + kButtonHeight;
    create_window(caption);
  }
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;
  ~Dialog() {
    if (gc_) XFreeGC(display_, gc_);
    if (font_) XFreeFont(display_, font_);
    XDestroyWindow(display_, window_);
  }

  void run(const std::function<bool()>& give_up) {
    XMapRaised(display_, window_);
    for (;;) {
      if (!wait_for_event(give_up)) return;
      XEvent event;
      XNextEvent(display_, &event);
      switch (event.type) {
        case Expose:
          if (event.xexpose.count == 0) draw();
          break;
        case ButtonRelease:
          if (on_button(event.xbutton.x, event.xbutton.y)) return;
          break;
        case KeyPress: {
          const KeySym key = XLookupKeysym(&event.xkey, 0);
          if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) return;
          break;
        }
        case ClientMessage:
          if (static_cast<Atom>(event.xclient.data.l[0]) == delete_atom_) return;
          break;
        default:
          break;
      }
    }
  }

 private:
  // False when `give_up` ended the wait first.
  bool wait_for_event(const std::function<bool()>& give_up) {
    while (XPending(display_) == 0) {  // XPending also sends what is queued
      if (give_up && give_up()) return false;
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&connection, 1, 100);
    }
    return true;
  }

  void create_window(const std::string& caption) {
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width_),
                                  static_cast<unsigned>(height_), 1, BlackPixel(display_, screen),
                                  WhitePixel(display_, screen));
    XSelectInput(display_, window_, ExposureMask | KeyPressMask | ButtonReleaseMask | StructureNotifyMask);

    // The title: UTF-8 for window managers that read it, Latin-1 for those that do not.
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(caption.data()), static_cast<int>(caption.size()));
    std::string latin1;
    for (char32_t c : decode_utf8(caption)) latin1 += c < 0x100 ? static_cast<char>(c) : c == U'\u2014' ? '-' : '?';
    XStoreName(display_, window_, latin1.c_str());

    Atom type = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
    delete_atom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display_, window_, &delete_atom_, 1);

    // A fixed size, centred on the screen.
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize | PPosition;
    hints.min_width = hints.max_width = width_;
    hints.min_height = hints.max_height = height_;
    hints.x = (DisplayWidth(display_, screen) - width_) / 2;
    hints.y = (DisplayHeight(display_, screen) - height_) / 2;
    XSetWMNormalHints(display_, window_, &hints);
    XMoveWindow(display_, window_, hints.x, hints.y);

    gc_ = XCreateGC(display_, window_, 0, nullptr);
    if (font_) XSetFont(display_, gc_, font_->fid);
  }

  unsigned long color(unsigned short r, unsigned short g, unsigned short b) {
    XColor c{};
    c.red = r;
    c.green = g;
    c.blue = b;
    XAllocColor(display_, DefaultColormap(display_, DefaultScreen(display_)), &c);
    return c.pixel;
  }

  int button_x() const { return width_ - kMargin - kButtonWidth; }
  int button_y() const { return height_ - kMargin - kButtonHeight; }
  bool on_button(int x, int y) const {
    return x >= button_x() && x < button_x() + kButtonWidth && y >= button_y() && y < button_y() + kButtonHeight;
  }

  void draw_text(int x, int baseline, const std::u32string& text) {
    auto chars = glyphs(text, font_);
    XDrawString16(display_, window_, gc_, x, baseline, chars.data(), static_cast<int>(chars.size()));
  }

  void draw() {
    // The error icon: a red disc with a white cross.
    XSetForeground(display_, gc_, color(0xC000, 0x1800, 0x1800));
    XFillArc(display_, window_, gc_, kMargin, kMargin, kIconSize, kIconSize, 0, 360 * 64);
    XSetForeground(display_, gc_, WhitePixel(display_, DefaultScreen(display_)));
    XSetLineAttributes(display_, gc_, 3, LineSolid, CapRound, JoinRound);
    const int a = kMargin + 10, b = kMargin + kIconSize - 10;
    XDrawLine(display_, window_, gc_, a, a, b, b);
    XDrawLine(display_, window_, gc_, a, b, b, a);
    XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);

    XSetForeground(display_, gc_, BlackPixel(display_, DefaultScreen(display_)));
    const int text_x = kMargin * 2 + kIconSize;
    const int ascent = font_ ? font_->ascent : 11;
    for (size_t i = 0; i < lines_.size(); ++i) {
      draw_text(text_x, kMargin + ascent + static_cast<int>(i) * line_height_, lines_[i]);
    }

    XSetForeground(display_, gc_, color(0xE000, 0xE000, 0xE000));
    XFillRectangle(display_, window_, gc_, button_x(), button_y(), kButtonWidth, kButtonHeight);
    XSetForeground(display_, gc_, BlackPixel(display_, DefaultScreen(display_)));
    XDrawRectangle(display_, window_, gc_, button_x(), button_y(), kButtonWidth - 1, kButtonHeight - 1);
    const std::u32string ok = U"OK";
    auto chars = glyphs(ok, font_);
    const int label_width = font_ ? XTextWidth16(font_, chars.data(), 2) : 12;
    draw_text(button_x() + (kButtonWidth - label_width) / 2, button_y() + (kButtonHeight + ascent) / 2 - 1, ok);
    XFlush(display_);
  }

  Display* display_;
  std::vector<std::u32string> lines_;
  XFontStruct* font_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  Atom delete_atom_ = 0;
  int line_height_ = 15;
  int width_ = 0;
  int height_ = 0;
};

// -1: the standard error stream as it is now.
std::atomic<int> fallback_fd{-1};

}  // namespace

void set_message_box_fallback_fd(int fd) { fallback_fd.store(fd); }

void show_message_box(const std::string& caption, const std::string& message, const std::function<bool()>& give_up) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    const int fd = fallback_fd.load();
    if (fd < 0) {
      std::fprintf(stderr, "%s\n%s\n", caption.c_str(), message.c_str());
      std::fflush(stderr);
      return;
    }
    const std::string text = caption + "\n" + message + "\n";
    for (size_t written = 0; written < text.size();) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    return;
  }
  {
    Dialog dialog(display, caption, message);
    dialog.run(give_up);
  }
  XCloseDisplay(display);
}

}  // namespace vantoria_platform::helpers
