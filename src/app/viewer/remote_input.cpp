#include "app/viewer/remote_input.h"

#include <cmath>
#include <limits>

namespace vantoria_app::viewer {

namespace wire = vantoria_core::wire;
using wire::KeyCode;

namespace {

using Kind = KeyCode::Kind;

bool inside(const DrawnImage& image, GuiPoint pos) {
  return pos.x >= image.left && pos.x <= image.right && pos.y >= image.top && pos.y <= image.bottom;
}

uint32_t to_pixel(float offset, float scale, uint32_t size) {
  const double value = std::round(static_cast<double>(offset) / static_cast<double>(scale));
  uint32_t pixel = 0;
  if (std::isnan(value) || value < 0) {
    pixel = 0;
  } else if (value > static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    pixel = std::numeric_limits<uint32_t>::max();
  } else {
    pixel = static_cast<uint32_t>(value);
  }
  const uint32_t last = size == 0 ? 0 : size - 1;
  return pixel < last ? pixel : last;
}

int32_t to_notches(double value) {
  const double rounded = std::round(value);
  if (std::isnan(rounded)) return 0;
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(rounded);
}

// The Windows (super) key is never forwarded.
wire::Modifiers key_modifiers(const render::KeyModifiers& gui) {
  return wire::Modifiers{gui.ctrl, gui.alt, gui.shift, false};
}

wire::Modifiers ctrl_only() { return wire::Modifiers{true, false, false, false}; }

// The remote key for a press, or none when the key travels only as typed text (or not at all).
std::optional<KeyCode> key_code(const render::KeyEvent& key, const wire::Modifiers& modifiers) {
  using render::KeyName;
  const bool chord = modifiers.ctrl || modifiers.alt;
  switch (key.key) {
    case KeyName::Enter: return KeyCode::named(Kind::Enter);
    case KeyName::Tab: return KeyCode::named(Kind::Tab);
    case KeyName::Backspace: return KeyCode::named(Kind::Backspace);
    case KeyName::Delete: return KeyCode::named(Kind::Delete);
    case KeyName::Escape: return KeyCode::named(Kind::Escape);
    case KeyName::Insert: return KeyCode::named(Kind::Insert);
    case KeyName::Home: return KeyCode::named(Kind::Home);
    case KeyName::End: return KeyCode::named(Kind::End);
    case KeyName::PageUp: return KeyCode::named(Kind::PageUp);
    case KeyName::PageDown: return KeyCode::named(Kind::PageDown);
    case KeyName::ArrowLeft: return KeyCode::named(Kind::ArrowLeft);
    case KeyName::ArrowRight: return KeyCode::named(Kind::ArrowRight);
    case KeyName::ArrowUp: return KeyCode::named(Kind::ArrowUp);
    case KeyName::ArrowDown: return KeyCode::named(Kind::ArrowDown);
    case KeyName::Space:
      if (chord) return KeyCode::named(Kind::Space);
      return std::nullopt;
    case KeyName::Function:
      if (key.function_number >= 1 && key.function_number <= 12) return KeyCode::f(key.function_number);
      return std::nullopt;
    case KeyName::Character: {
      if (!chord) return std::nullopt;
      char32_t c = key.character;
      if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
      if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) return KeyCode::ch(c);
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// In place: GCC 12 warns falsely about the string of a moved variant temporary.
template <typename T>
void emit(std::vector<wire::InputEvent>& out, T value) {
  out.emplace_back(std::in_place_type<T>, std::move(value));
}

wire::PointerButton remote_button(render::PointerButtonName button) {
  switch (button) {
    case render::PointerButtonName::Right: return wire::PointerButton::Right;
    case render::PointerButtonName::Middle: return wire::PointerButton::Middle;
    default: return wire::PointerButton::Left;
  }
}

}  // namespace

bool remote_input_enabled(bool files_open, bool image_drawn, std::optional<bool> control_allowed,
                          bool close_sent) {
  return !files_open && image_drawn && control_allowed.value_or(false) && !close_sent;
}

std::pair<uint32_t, uint32_t> to_remote_pixel(const DrawnImage& image, GuiPoint pos, uint32_t width,
                                              uint32_t height) {
  return {to_pixel(pos.x - image.left, image.scale, width), to_pixel(pos.y - image.top, image.scale, height)};
}

wire::MouseWheel wheel_notches(const render::ScrollEvent& wheel) {
  double factor = 1;
  if (wheel.unit == render::ScrollUnit::Points) factor = 1.0 / 40.0;
  if (wheel.unit == render::ScrollUnit::Pages) factor = 10;
  return wire::MouseWheel{to_notches(wheel.dx * factor), to_notches(wheel.dy * factor)};
}

std::vector<wire::InputEvent> map_remote_input(const InputFrame& frame, InputForwardState& state) {
  std::vector<wire::InputEvent> out;
  const DrawnImage& image = frame.image;
  const bool pointer_inside = frame.pointer && inside(image, *frame.pointer);
  const bool keys_allowed = pointer_inside && frame.window_focused && !frame.widget_focused;
  auto to_pixel_pair = [&](GuiPoint pos) {
    return to_remote_pixel(image, pos, frame.texture_width, frame.texture_height);
  };

  for (const render::UiEvent& event : frame.events) {
    if (std::holds_alternative<render::CopyEvent>(event)) {
      if (keys_allowed) emit(out, wire::Key{KeyCode::ch(U'c'), ctrl_only()});
    } else if (std::holds_alternative<render::CutEvent>(event)) {
      if (keys_allowed) emit(out, wire::Key{KeyCode::ch(U'x'), ctrl_only()});
    } else if (std::holds_alternative<render::PasteEvent>(event)) {
      // The client pastes its own clipboard: ours stays here.
      if (keys_allowed) emit(out, wire::Key{KeyCode::ch(U'v'), ctrl_only()});
    } else if (const auto* text = std::get_if<render::TextEvent>(&event)) {
      if (keys_allowed) emit(out, wire::Text{text->text});
    } else if (const auto* key = std::get_if<render::KeyEvent>(&event)) {
      if (!keys_allowed || !key->pressed) continue;
      const wire::Modifiers modifiers = key_modifiers(key->modifiers);
      if (auto code = key_code(*key, modifiers)) emit(out, wire::Key{*code, modifiers});
    } else if (const auto* moved = std::get_if<render::PointerMoveEvent>(&event)) {
      const GuiPoint pos{moved->x, moved->y};
      if (!inside(image, pos) && !state.button_held) continue;
      const auto pixel = to_pixel_pair(pos);
      if (state.last_pointer == pixel) continue;
      state.last_pointer = pixel;
      emit(out, wire::MouseMove{pixel.first, pixel.second});
    } else if (const auto* button = std::get_if<render::PointerButtonEvent>(&event)) {
      if (button->button == render::PointerButtonName::Other) continue;
      const GuiPoint pos{button->x, button->y};
      const bool releasing_held = !button->pressed && state.button_held;
      if (!inside(image, pos) && !releasing_held) continue;
      const auto pixel = to_pixel_pair(pos);
      state.last_pointer = pixel;
      emit(out, wire::MouseMove{pixel.first, pixel.second});
      emit(out, wire::MouseButton{remote_button(button->button), button->pressed});
      state.button_held = button->pressed;
    } else if (const auto* wheel = std::get_if<render::ScrollEvent>(&event)) {
      if (!pointer_inside) continue;
      const wire::MouseWheel notches = wheel_notches(*wheel);
      if (notches.dx != 0 || notches.dy != 0) emit(out, notches);
    }
  }
  return out;
}

}  // namespace vantoria_app::viewer
