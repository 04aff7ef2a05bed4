#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/wire/message.h"

namespace vantoria_platform::injector {

namespace wire = vantoria_core::wire;

// X keysyms (the symbols that X key codes stand for) of the remote keys.
using Keysym = unsigned long;

// The keysym of a named key or of F1 to F24; none for `Char` and for other function numbers.
std::optional<Keysym> named_keysym(const wire::KeyCode& key);

// The keysym that types `c`: Tab, Return, BackSpace and Escape for their control characters,
// the Latin-1 keysym up to U+00FF, the Unicode keysym (0x01000000 + c) beyond.
Keysym char_keysym(char32_t c);

// The modifiers held around a key, in the order they are pressed (released in reverse).
std::array<std::optional<Keysym>, 4> modifier_keysyms(const wire::Modifiers& modifiers);

// What a `Key` event strikes between its modifiers: a named key; a letter or digit together
// with ctrl, alt or win is the key itself, unshifted (Ctrl+Shift+C is the C key); anything else
// is the keysym of its character. None for a function number outside 1 to 24.
std::optional<Keysym> main_keysym(const wire::Key& key);

}  // namespace vantoria_platform::injector
