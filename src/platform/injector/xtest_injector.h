#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/input/injector.h"
#include "platform/injector/keysyms.h"
#include "platform/x11/connection.h"

namespace vantoria_platform::injector {

using vantoria_core::CoreError;
using vantoria_core::Result;
using vantoria_core::Status;
using vantoria_core::input::InputInjector;

// A failure of the injection layer: refused by the X server, or anything else.
struct InjectionFailure {
  bool refused = false;  // the server does not take simulated input from us
  std::string description;
};

// The user-facing error: CoreError::Input with the refusal text, or with the description.
CoreError map_injection_error(const InjectionFailure& failure);

// The text shown when the X server refuses simulated input.
extern const char* const kInjectionRefusedText;

// Input on the X desktop through XTest: pointer moves in screen pixels, buttons 1 to 3, wheel
// clicks on buttons 4 to 7, keys by keysym, characters missing from the keymap typed through
// spare key codes remapped for the purpose, Ctrl+Alt+Delete as a key chord.
class SystemInputInjector final : public InputInjector {
 public:
  // `display_name` null means $DISPLAY. Fails only without a connection to the server; a server
  // without XTest gives an injector whose events are refused.
  static Result<std::unique_ptr<SystemInputInjector>> create(const char* display_name = nullptr);
  // Releases every key still held, then gives the spare key codes back.
  ~SystemInputInjector() override;

  Status inject_event(const wire::InputEvent& event) override;

 private:
  struct Keymap;
  using Clock = std::chrono::steady_clock;
  struct SpareKey {
    unsigned keycode = 0;
    Keysym keysym = 0;         // what it types now; 0 while unused
    Clock::time_point struck;  // when its last key events reached the server
  };

  explicit SystemInputInjector(std::unique_ptr<x11::Connection> connection);

  Status move_pointer(uint32_t x, uint32_t y);
  Status press_button(wire::PointerButton button, bool down);
  Status turn_wheel(int32_t dx, int32_t dy);
  Status strike_key(const wire::Key& key);
  Status type_text(const std::string& text);
  void secure_attention();

  // Each step is sent and then confirmed by the server (an X round trip).
  template <typename Send>
  Status step(Send&& send);
  Status press(unsigned keycode);
  void release(unsigned keycode);
  Result<unsigned> keycode_of(Keysym keysym);
  // Queues the click of the key that gives `keysym` (with Shift when it sits on the shifted
  // level and Shift is not held), mapping a spare key code when the layout has none.
  Status queue_character(const Keymap& keymap, Keysym keysym);
  Result<SpareKey*> spare_key_for(Keysym keysym);
  Status remap_spare(SpareKey& spare, Keysym keysym);
  void queue_key(unsigned keycode, bool down);

  std::unique_ptr<x11::Connection> connection_;
  bool has_xtest_ = false;
  std::vector<unsigned> held_;  // key codes pressed and not released yet, in press order
  std::vector<SpareKey> spare_;
};

// How long a spare key code keeps the symbol it was struck with before it may be remapped or
// given back. A client reads a key event's symbol from its own copy of the key table when it
// handles the event, which may be well after the server sent it.
inline constexpr std::chrono::milliseconds kSpareKeyHold{500};

// The program's injector for a new session.
Result<std::unique_ptr<SystemInputInjector>> create_input_injector();

}  // namespace vantoria_platform::injector
