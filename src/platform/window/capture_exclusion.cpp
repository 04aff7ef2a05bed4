#include "platform/window/capture_exclusion.h"

#include <mutex>
#include <optional>
#include <thread>

#include "core/log/log.h"
#include "core/wire/utf8.h"
#include "platform/x11/connection.h"
#include "platform/x11/xlib.h"

namespace vantoria_platform::window {

namespace {

constexpr std::string_view kTarget = "vantoria_platform::window";

struct OwnWindow {
  unsigned long window = 0;
  std::thread::id creator;
  bool excluded = false;
};

struct Registry {
  std::mutex lock;
  std::vector<OwnWindow> windows;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Titles are read as the system's window-title buffer would hold them: at most 255 UTF-16 units.
constexpr size_t kTitleUnits = 255;

std::string clean_title(const std::string& raw) {
  std::string out;
  size_t units = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
  for (size_t at = 0; at < raw.size();) {
    char32_t c = 0;
    size_t length = vantoria_core::wire::decode_utf8_char(
        vantoria_core::ByteView(bytes + at, raw.size() - at), c);
    if (length == 0) {
      c = 0xFFFD;
      length = 1;
    }
    const size_t needed = c > 0xFFFF ? 2 : 1;
    if (units + needed > kTitleUnits) break;
    units += needed;
    vantoria_core::wire::append_utf8(out, c);
    at += length;
  }
  return out;
}

std::string latin1_to_utf8(const unsigned char* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) vantoria_core::wire::append_utf8(out, char32_t(text[i]));
  return out;
}

// One text property of the window; none when the window is gone.
std::optional<std::string> read_text_property(Display* display, unsigned long window,
                                              Atom property) {
  x11::ErrorTrap trap(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, window, property, 0, 4096, False,
                                        AnyPropertyType, &type, &format, &count, &after, &data);
  if (status != Success || trap.error_code() != 0) return std::nullopt;
  std::string text;
  if (data != nullptr && format == 8 && count > 0) {
    text = type == XA_STRING ? latin1_to_utf8(data, count)
                             : std::string(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return text;
}

// The window's title (_NET_WM_NAME in UTF-8, else WM_NAME); none when the window is gone.
std::optional<std::string> read_title(Display* display, unsigned long window) {
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  std::optional<std::string> text = read_text_property(display, window, net_name);
  if (text && text->empty()) text = read_text_property(display, window, XA_WM_NAME);
  if (!text) return std::nullopt;
  return clean_title(*text);
}

}  // namespace

std::string_view capture_appearance_name(CaptureAppearance appearance) {
  return appearance == CaptureAppearance::Invisible ? "Invisible" : "Black";
}

void register_own_window(unsigned long window) {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  for (const OwnWindow& known : r.windows) {
    if (known.window == window) return;
  }
  r.windows.push_back(OwnWindow{window, std::this_thread::get_id(), false});
}

std::vector<std::pair<std::string, CaptureAppearance>> hide_windows_from_capture() {
  std::vector<std::pair<std::string, CaptureAppearance>> listed;
  std::vector<OwnWindow> mine;
  {
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    for (const OwnWindow& w : r.windows) {
      if (w.creator == std::this_thread::get_id()) mine.push_back(w);
    }
  }
  if (mine.empty()) return listed;

  auto connection = x11::Connection::open();
  if (!connection) {
    vantoria_core::log::warn(kTarget, "não foi possível listar as janelas do programa: " +
                                          vantoria_core::core_error_display(connection.error()));
    return listed;
  }
  Display* display = (*connection)->display();
  for (const OwnWindow& w : mine) {
    std::optional<std::string> title = read_title(display, w.window);
    if (!title) {
      vantoria_core::log::warn(kTarget, "não foi possível esconder a janela da captura: a janela não existe mais",
                               {{"title", ""}});
      forget_window(w.window);
      continue;
    }
    if (title->empty()) continue;
    if (!w.excluded) {
      Registry& r = registry();
      std::lock_guard lock(r.lock);
      for (OwnWindow& known : r.windows) {
        if (known.window == w.window) known.excluded = true;
      }
      // Our capture paints the window black rather than leaving it out: the fallback's warning.
      vantoria_core::log::warn(kTarget, std::string(kBlackFallbackWarning), {{"title", *title}});
    }
    listed.emplace_back(std::move(*title), CaptureAppearance::Black);
  }
  return listed;
}

std::vector<unsigned long> excluded_windows() {
  std::vector<unsigned long> out;
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  for (const OwnWindow& w : r.windows) {
    if (w.excluded) out.push_back(w.window);
  }
  return out;
}

void forget_window(unsigned long window) {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  std::erase_if(r.windows, [&](const OwnWindow& w) { return w.window == window; });
}

}  // namespace vantoria_platform::window
