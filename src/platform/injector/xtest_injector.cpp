#include "platform/injector/xtest_injector.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <thread>

#include "core/wire/utf8.h"
#include "platform/x11/xlib.h"

namespace vantoria_platform::injector {

using vantoria_core::ByteView;
using Kind = wire::KeyCode::Kind;

const char* const kInjectionRefusedText =
    "o servidor X bloqueou o mouse e o teclado (XTEST): a sessão gráfica do cliente recusa a "
    "entrada simulada deste programa. O cliente precisa abrir o Kelvano na própria sessão "
    "gráfica (ou instalar o serviço) para controlar essas janelas";

CoreError map_injection_error(const InjectionFailure& failure) {
  return CoreError::input(failure.refused ? std::string(kInjectionRefusedText)
                                          : failure.description);
}

namespace {

CoreError lost_connection() {
  return map_injection_error({false, "conexão com o servidor X perdida"});
}

std::string keysym_name(Keysym keysym) {
  if (const char* name = XKeysymToString(keysym)) return name;
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", keysym);
  return text;
}

}  // namespace

// The server's key code table as it is now; read again for every event, since the user may
// switch keyboard layouts during a session.
struct SystemInputInjector::Keymap {
  int min_keycode = 0;
  int max_keycode = -1;
  int per_keycode = 0;
  std::vector<KeySym> symbols;

  static Keymap load(Display* display) {
    Keymap map;
    XDisplayKeycodes(display, &map.min_keycode, &map.max_keycode);
    KeySym* symbols = XGetKeyboardMapping(display, KeyCode(map.min_keycode),
                                          map.max_keycode - map.min_keycode + 1,
                                          &map.per_keycode);
    if (symbols == nullptr) {
      map.max_keycode = map.min_keycode - 1;
      return map;
    }
    map.symbols.assign(symbols, symbols + size_t(map.max_keycode - map.min_keycode + 1) *
                                              size_t(map.per_keycode));
    XFree(symbols);
    return map;
  }

  KeySym at(int keycode, int level) const {
    if (keycode < min_keycode || keycode > max_keycode || level >= per_keycode) return NoSymbol;
    return symbols[size_t(keycode - min_keycode) * size_t(per_keycode) + size_t(level)];
  }
  bool is_empty(int keycode) const {
    for (int level = 0; level < per_keycode; ++level) {
      if (at(keycode, level) != NoSymbol) return false;
    }
    return true;
  }
};

namespace {

struct KeyPlace {
  unsigned keycode = 0;
  int level = 0;  // 0 plain, 1 with Shift
};

}  // namespace

SystemInputInjector::SystemInputInjector(std::unique_ptr<x11::Connection> connection)
    : connection_(std::move(connection)) {}

Result<std::unique_ptr<SystemInputInjector>> SystemInputInjector::create(const char* display_name) {
  auto connection = x11::Connection::open(display_name);
  if (!connection) return CoreError::input(std::move(connection).error().text);
  std::unique_ptr<SystemInputInjector> injector(new SystemInputInjector(std::move(*connection)));
  Display* display = injector->connection_->display();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  injector->has_xtest_ = XTestQueryExtension(display, &event_base, &error_base, &major, &minor);
  // Key codes without any symbol are free for characters the layout cannot type.
  const Keymap keymap = Keymap::load(display);
  for (int keycode = keymap.min_keycode; keycode <= keymap.max_keycode; ++keycode) {
    if (keymap.is_empty(keycode)) injector->spare_.push_back(SpareKey{unsigned(keycode), 0, {}});
  }
  return injector;
}

Result<std::unique_ptr<SystemInputInjector>> create_input_injector() {
  return SystemInputInjector::create();
}

SystemInputInjector::~SystemInputInjector() {
  if (connection_->broken()) return;
  Display* display = connection_->display();
  x11::ErrorTrap trap(display);
  if (has_xtest_) {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) queue_key(*it, false);
  }
  // A client still behind on the last keys must read them with their symbols.
  Clock::time_point last_struck;
  for (const SpareKey& spare : spare_) {
    if (spare.keysym != 0) last_struck = std::max(last_struck, spare.struck);
  }
  std::this_thread::sleep_until(last_struck + kSpareKeyHold);
  for (const SpareKey& spare : spare_) {
    if (spare.keysym == 0) continue;
    KeySym nothing[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(display, int(spare.keycode), 2, nothing, 1);
  }
  XSync(display, False);
}

template <typename Send>
Status SystemInputInjector::step(Send&& send) {
  if (connection_->broken()) return lost_connection();
  if (!has_xtest_) return map_injection_error({true, "o servidor X não oferece XTEST"});
  Display* display = connection_->display();
  x11::ErrorTrap trap(display);
  Status queued = send();
  const bool failed = trap.failed_after_sync();
  if (connection_->broken()) return lost_connection();
  if (!queued) return queued;
  if (failed) {
    return map_injection_error({trap.error_code() == BadAccess, "XTEST: " + trap.error_text()});
  }
  return {};
}

void SystemInputInjector::queue_key(unsigned keycode, bool down) {
  XTestFakeKeyEvent(connection_->display(), keycode, down ? True : False, CurrentTime);
}

Status SystemInputInjector::press(unsigned keycode) {
  Status pressed = step([&]() -> Status {
    queue_key(keycode, true);
    return {};
  });
  if (pressed) held_.push_back(keycode);
  return pressed;
}

void SystemInputInjector::release(unsigned keycode) {
  (void)step([&]() -> Status {
    queue_key(keycode, false);
    return {};
  });
  if (auto it = std::find(held_.rbegin(), held_.rend(), keycode); it != held_.rend()) {
    held_.erase(std::next(it).base());
  }
}

Result<unsigned> SystemInputInjector::keycode_of(Keysym keysym) {
  if (connection_->broken()) return lost_connection();
  const Keymap keymap = Keymap::load(connection_->display());
  for (int level = 0; level < 2; ++level) {
    for (int keycode = keymap.min_keycode; keycode <= keymap.max_keycode; ++keycode) {
      if (keymap.at(keycode, level) == keysym) return unsigned(keycode);
    }
  }
  return map_injection_error({false, "tecla sem código no teclado: " + keysym_name(keysym)});
}

Result<SystemInputInjector::SpareKey*> SystemInputInjector::spare_key_for(Keysym keysym) {
  if (spare_.empty()) {
    return map_injection_error({false, "nenhum código de tecla livre para " + keysym_name(keysym)});
  }
  for (SpareKey& spare : spare_) {
    if (spare.keysym == keysym) return &spare;
  }
  // The one struck longest ago (round robin over the spare codes), once it has been held long
  // enough that its earlier key events are read with the symbol they were struck with.
  SpareKey& spare = *std::min_element(spare_.begin(), spare_.end(),
                                      [](const SpareKey& a, const SpareKey& b) {
                                        return a.struck < b.struck;
                                      });
  if (spare.keysym != 0) std::this_thread::sleep_until(spare.struck + kSpareKeyHold);
  if (Status remapped = remap_spare(spare, keysym); !remapped) return std::move(remapped).error();
  return &spare;
}

// Maps `keysym` on the spare code and waits until the server reports the new mapping, so the
// key events that follow are read with it.
Status SystemInputInjector::remap_spare(SpareKey& spare, Keysym keysym) {
  Display* display = connection_->display();
  KeySym symbols[2] = {keysym, keysym};  // the same with or without Shift
  XChangeKeyboardMapping(display, int(spare.keycode), 2, symbols, 1);
  XSync(display, False);
  int per_keycode = 0;
  KeySym* now = XGetKeyboardMapping(display, KeyCode(spare.keycode), 1, &per_keycode);
  const bool taken = now != nullptr && per_keycode > 0 && now[0] == keysym;
  if (now != nullptr) XFree(now);
  if (!taken) {
    spare.keysym = 0;  // what it holds now is unknown: map it again before its next use
    return map_injection_error({false, "o servidor X não aceitou " + keysym_name(keysym) +
                                           " no código de tecla " + std::to_string(spare.keycode)});
  }
  spare.keysym = keysym;
  return {};
}

Status SystemInputInjector::queue_character(const Keymap& keymap, Keysym keysym) {
  auto is_spare = [&](int keycode) {
    return std::any_of(spare_.begin(), spare_.end(),
                       [&](const SpareKey& s) { return int(s.keycode) == keycode; });
  };
  std::optional<KeyPlace> place;
  for (int level = 0; level < 2 && !place; ++level) {
    for (int keycode = keymap.min_keycode; keycode <= keymap.max_keycode; ++keycode) {
      if (keymap.at(keycode, level) == keysym && !is_spare(keycode)) {
        place = KeyPlace{unsigned(keycode), level};
        break;
      }
    }
  }
  SpareKey* spare = nullptr;
  if (!place) {
    auto found = spare_key_for(keysym);
    if (!found) return std::move(found).error();
    spare = *found;
    place = KeyPlace{spare->keycode, 0};
  }
  const bool shift_held = std::any_of(held_.begin(), held_.end(), [&](unsigned keycode) {
    const KeySym base = keymap.at(int(keycode), 0);
    return base == XK_Shift_L || base == XK_Shift_R;
  });
  std::optional<unsigned> shift;
  if (place->level == 1 && !shift_held) {
    for (int keycode = keymap.min_keycode; keycode <= keymap.max_keycode && !shift; ++keycode) {
      if (keymap.at(keycode, 0) == XK_Shift_L) shift = unsigned(keycode);
    }
    if (!shift) return map_injection_error({false, "tecla sem código no teclado: Shift_L"});
  }
  if (shift) queue_key(*shift, true);
  queue_key(place->keycode, true);
  queue_key(place->keycode, false);
  if (shift) queue_key(*shift, false);
  if (spare != nullptr) {
    // Sent now, so that the hold before the code is remapped counts from when they left.
    XSync(connection_->display(), False);
    spare->struck = Clock::now();
  }
  return {};
}

Status SystemInputInjector::move_pointer(uint32_t x, uint32_t y) {
  return step([&]() -> Status {
    XTestFakeMotionEvent(connection_->display(), connection_->screen(),
                         int(std::min<uint32_t>(x, INT_MAX)), int(std::min<uint32_t>(y, INT_MAX)),
                         CurrentTime);
    return {};
  });
}

Status SystemInputInjector::press_button(wire::PointerButton button, bool down) {
  const unsigned number = button == wire::PointerButton::Left     ? 1
                          : button == wire::PointerButton::Middle ? 2
                                                                  : 3;
  return step([&]() -> Status {
    XTestFakeButtonEvent(connection_->display(), number, down ? True : False, CurrentTime);
    return {};
  });
}

Status SystemInputInjector::turn_wheel(int32_t dx, int32_t dy) {
  // One click of button 4/5 (up/down) or 6/7 (left/right) per wheel notch.
  auto clicks = [&](unsigned button, int64_t count) {
    return step([&]() -> Status {
      for (int64_t i = 0; i < count; ++i) {
        XTestFakeButtonEvent(connection_->display(), button, True, CurrentTime);
        XTestFakeButtonEvent(connection_->display(), button, False, CurrentTime);
      }
      return {};
    });
  };
  if (dy != 0) {
    if (Status vertical = clicks(dy > 0 ? 4 : 5, std::abs(int64_t(dy))); !vertical) return vertical;
  }
  if (dx != 0) return clicks(dx > 0 ? 7 : 6, std::abs(int64_t(dx)));
  return {};
}

Status SystemInputInjector::strike_key(const wire::Key& key) {
  const std::optional<Keysym> main = main_keysym(key);
  if (!main) return map_injection_error({false, "tecla desconhecida"});
  std::vector<unsigned> pressed;
  auto release_pressed = [&] {
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) release(*it);
  };
  for (const std::optional<Keysym>& modifier : modifier_keysyms(key.modifiers)) {
    if (!modifier) continue;
    auto keycode = keycode_of(*modifier);
    Status down = keycode ? press(*keycode) : Status(std::move(keycode).error());
    if (!down) {
      // Nothing may stay held once the event has failed.
      release_pressed();
      return down;
    }
    pressed.push_back(*keycode);
  }
  // A key the layout lacks (F13, a letter of another alphabet) goes through a spare key code.
  Status struck = step([&] { return queue_character(Keymap::load(connection_->display()), *main); });
  release_pressed();
  return struck;
}

Status SystemInputInjector::type_text(const std::string& text) {
  if (text.empty()) return {};
  return step([&]() -> Status {
    const Keymap keymap = Keymap::load(connection_->display());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size();) {
      char32_t c = 0;
      size_t length = vantoria_core::wire::decode_utf8_char(ByteView(bytes + at, text.size() - at), c);
      if (length == 0) {
        c = 0xFFFD;
        length = 1;
      }
      if (Status typed = queue_character(keymap, char_keysym(c)); !typed) return typed;
      at += length;
    }
    return {};
  });
}

void SystemInputInjector::secure_attention() {
  if (!has_xtest_ || connection_->broken()) return;
  std::vector<unsigned> chord;
  for (Keysym keysym : {Keysym(XK_Control_L), Keysym(XK_Alt_L), Keysym(XK_Delete)}) {
    auto keycode = keycode_of(keysym);
    if (!keycode) return;
    chord.push_back(*keycode);
  }
  x11::ErrorTrap trap(connection_->display());
  for (unsigned keycode : chord) queue_key(keycode, true);
  for (auto it = chord.rbegin(); it != chord.rend(); ++it) queue_key(*it, false);
  XSync(connection_->display(), False);
}

Status SystemInputInjector::inject_event(const wire::InputEvent& event) {
  return std::visit(
      [&](const auto& e) -> Status {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, wire::MouseMove>) {
          return move_pointer(e.x, e.y);
        } else if constexpr (std::is_same_v<T, wire::MouseButton>) {
          return press_button(e.button, e.down);
        } else if constexpr (std::is_same_v<T, wire::MouseWheel>) {
          return turn_wheel(e.dx, e.dy);
        } else if constexpr (std::is_same_v<T, wire::Key>) {
          return strike_key(e);
        } else if constexpr (std::is_same_v<T, wire::Text>) {
          return type_text(e.text);
        } else {
          // The chord is sent in every case; what the desktop makes of it is its own business.
          secure_attention();
          return {};
        }
      },
      event);
}

}  // namespace vantoria_platform::injector
