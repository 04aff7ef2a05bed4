#pragma once
// The window's input of one frame, in the order it happened. ImGui 1.86 keeps no input queue, so
// the runner collects these from the window system's callbacks (and forwards them to ImGui as
// well); a window that needs every key and click in order (the remote screen) reads this list.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantoria_app::render {

struct KeyModifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;  // the "Windows" key
  bool operator==(const KeyModifiers&) const = default;
};

// The keys a window tells apart. Letters, digits and punctuation are `Character` with the
// character of the US layout (letters in lower case); F1..F25 are `Function` with the number.
enum class KeyName : uint8_t {
  Other,
  Enter,
  Tab,
  Backspace,
  Delete,
  Escape,
  Insert,
  Home,
  End,
  PageUp,
  PageDown,
  ArrowLeft,
  ArrowRight,
  ArrowUp,
  ArrowDown,
  Space,
  Function,
  Character,
};

struct KeyEvent {
  KeyName key = KeyName::Other;
  uint8_t function_number = 0;  // 1.. for Function
  char32_t character = 0;       // for Character
  KeyModifiers modifiers;
  bool pressed = true;  // false: released
  bool repeat = false;  // a held key repeating
  int glfw_key = -1;    // the window system's key code, for anything not covered above
};

// Typed text (one character at a time, as the keyboard layout produced it), UTF-8.
struct TextEvent {
  std::string text;
};

// Positions are in points from the top-left corner of the window's inner area.
struct PointerMoveEvent {
  float x = 0;
  float y = 0;
};

// The pointer left the window.
struct PointerLeftEvent {};

enum class PointerButtonName : uint8_t { Left, Right, Middle, Other };

struct PointerButtonEvent {
  PointerButtonName button = PointerButtonName::Left;
  bool pressed = true;
  float x = 0;
  float y = 0;
  KeyModifiers modifiers;
  // On release: 1 for a single click, 2 for a double click... (presses of this button within
  // 500 ms and 4 points of the previous one). 0 on press.
  uint32_t click_count = 0;
};

enum class ScrollUnit : uint8_t { Points, Lines, Pages };

// Positive y scrolls up (the wheel turned away from the user), positive x to the right.
struct ScrollEvent {
  float dx = 0;
  float dy = 0;
  ScrollUnit unit = ScrollUnit::Lines;
  KeyModifiers modifiers;
};

struct FocusEvent {
  bool focused = true;
};

// Files dropped onto the window, their paths as the file manager gave them.
struct FileDropEvent {
  std::vector<std::string> paths;
  float x = 0;
  float y = 0;
};

// Ctrl+C, Ctrl+X and Ctrl+V become these and are not also reported as keys.
struct CopyEvent {};
struct CutEvent {};
struct PasteEvent {
  std::string text;  // the clipboard's text at that moment
};

using UiEvent = std::variant<KeyEvent, TextEvent, PointerMoveEvent, PointerLeftEvent,
                             PointerButtonEvent, ScrollEvent, FocusEvent, FileDropEvent, CopyEvent,
                             CutEvent, PasteEvent>;

using UiEvents = std::vector<UiEvent>;

// The name of a window-system key code, and the printable character for it (0 when none).
KeyName key_name_for(int glfw_key, uint8_t* function_number, char32_t* character);

}  // namespace vantoria_app::render
