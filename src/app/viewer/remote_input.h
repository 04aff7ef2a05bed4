#pragma once
// The technician's mouse and keyboard over the remote picture, turned into remote input events.
// Pure: the window hands in one frame's events and its own between-frame state.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/wire/message.h"

namespace vantoria_app::viewer {

// The keys the mapping tells apart. Letters and digits are the ones the user's layout puts on
// the key, not the physical position.
enum class GuiKey : uint8_t {
  Enter, Tab, Backspace, Delete, Escape, Insert, Home, End, PageUp, PageDown,
  ArrowLeft, ArrowRight, ArrowUp, ArrowDown, Space,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  Other,  // punctuation, F13 and above, media and browser keys
};

struct GuiModifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool super = false;  // never forwarded: the client's own Windows key stays out of it
};

struct GuiPoint {
  float x = 0;
  float y = 0;
};

enum class GuiButton : uint8_t { Primary, Secondary, Middle, Other };
enum class WheelUnit : uint8_t { Points, Lines, Pages };

// One input event of the frame, in the order the window received it.
struct GuiCopy {};
struct GuiCut {};
struct GuiPaste {
  std::string text;  // this computer's clipboard; never forwarded
};
struct GuiText {
  std::string text;
};
struct GuiKeyEvent {
  GuiKey key = GuiKey::Other;
  bool pressed = true;  // auto-repeats are presses too
  GuiModifiers modifiers;
};
struct GuiPointerMoved {
  GuiPoint pos;
};
struct GuiPointerButton {
  GuiPoint pos;
  GuiButton button = GuiButton::Primary;
  bool pressed = true;
};
struct GuiWheel {
  WheelUnit unit = WheelUnit::Lines;
  float dx = 0;
  float dy = 0;
};
struct GuiOther {};  // focus changes, pointer left, input-method events...

using GuiEvent = std::variant<GuiCopy, GuiCut, GuiPaste, GuiText, GuiKeyEvent, GuiPointerMoved,
                              GuiPointerButton, GuiWheel, GuiOther>;

// Where the remote picture was drawn this frame; `drawn` is false at the start of each frame.
struct DrawnImage {
  bool drawn = false;
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  float scale = 1;  // points per remote pixel
};

// What forwarding keeps between frames; cleared for every new session.
struct InputForwardState {
  std::optional<std::pair<uint32_t, uint32_t>> last_pointer;  // last MouseMove sent
  bool button_held = false;
};

struct InputFrame {
  std::vector<GuiEvent> events;
  std::optional<GuiPoint> pointer;  // latest pointer position
  bool window_focused = false;
  bool widget_focused = false;  // a text field of the window holds the keyboard
  DrawnImage image;
  uint32_t texture_width = 0;
  uint32_t texture_height = 0;
};

// Input goes to the client only in a frame that shows the remote picture it drew, while the
// client allows control and the session was not asked to close.
bool remote_input_enabled(bool files_open, bool image_drawn, std::optional<bool> control_allowed,
                          bool close_sent);

// The remote events of one frame, in order.
std::vector<vantoria_core::wire::InputEvent> map_remote_input(const InputFrame& frame,
                                                              InputForwardState& state);

// One position in points to remote pixels, clamped to the screen.
std::pair<uint32_t, uint32_t> to_remote_pixel(const DrawnImage& image, GuiPoint pos, uint32_t width,
                                              uint32_t height);

// A wheel delta in remote notches (points / 40, lines as they are, pages * 10).
vantoria_core::wire::MouseWheel wheel_notches(const GuiWheel& wheel);

}  // namespace vantoria_app::viewer
