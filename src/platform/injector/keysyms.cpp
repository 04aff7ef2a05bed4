#include "platform/injector/keysyms.h"

#include <X11/keysym.h>

namespace vantoria_platform::injector {

using Kind = wire::KeyCode::Kind;

std::optional<Keysym> named_keysym(const wire::KeyCode& key) {
  switch (key.kind) {
    case Kind::Enter: return XK_Return;
    case Kind::Tab: return XK_Tab;
    case Kind::Backspace: return XK_BackSpace;
    case Kind::Delete: return XK_Delete;
    case Kind::Escape: return XK_Escape;
    case Kind::Insert: return XK_Insert;
    case Kind::Home: return XK_Home;
    case Kind::End: return XK_End;
    case Kind::PageUp: return XK_Prior;
    case Kind::PageDown: return XK_Next;
    case Kind::ArrowLeft: return XK_Left;
    case Kind::ArrowRight: return XK_Right;
    case Kind::ArrowUp: return XK_Up;
    case Kind::ArrowDown: return XK_Down;
    case Kind::Space: return XK_space;
    case Kind::F:
      if (key.function_number >= 1 && key.function_number <= 24) {
        return Keysym(XK_F1 + key.function_number - 1);
      }
      return std::nullopt;
    case Kind::Char: return std::nullopt;
  }
  return std::nullopt;
}

Keysym char_keysym(char32_t c) {
  switch (c) {
    case U'\t': return XK_Tab;
    case U'\n': return XK_Return;
    case U'\r': return XK_Return;
    case U'\b': return XK_BackSpace;
    case 0x1B: return XK_Escape;
    default: break;
  }
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return Keysym(c);
  return Keysym(0x01000000u + c);
}

std::array<std::optional<Keysym>, 4> modifier_keysyms(const wire::Modifiers& modifiers) {
  auto held = [](bool on, Keysym keysym) { return on ? std::optional<Keysym>(keysym) : std::nullopt; };
  return {held(modifiers.ctrl, XK_Control_L), held(modifiers.alt, XK_Alt_L),
          held(modifiers.shift, XK_Shift_L), held(modifiers.win, XK_Super_L)};
}

std::optional<Keysym> main_keysym(const wire::Key& key) {
  if (key.key.kind != Kind::Char) return named_keysym(key.key);
  const char32_t c = key.key.character;
  const char32_t upper = (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c;
  const bool letter_or_digit = (upper >= U'A' && upper <= U'Z') || (upper >= U'0' && upper <= U'9');
  const bool command = key.modifiers.ctrl || key.modifiers.alt || key.modifiers.win;
  if (letter_or_digit && command) {
    // The unshifted symbol of that key: the lower-case letter, or the digit.
    const char32_t base = (upper >= U'A' && upper <= U'Z') ? upper - U'A' + U'a' : upper;
    return Keysym(base);
  }
  return char_keysym(c);
}

}  // namespace vantoria_platform::injector
