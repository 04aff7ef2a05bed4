#include "app/viewer_files/file_rules.h"

#include <algorithm>

namespace vantoria_app::viewer_files {

namespace {

const render::KeyEvent* key_press(const render::UiEvent& event) {
  const auto* key = std::get_if<render::KeyEvent>(&event);
  return key && key->pressed && !key->repeat ? key : nullptr;
}

// A key press of `name` without Ctrl; `shift` says whether Shift is required.
struct KeyRule {
  render::KeyName name;
  uint8_t function_number = 0;
  char32_t character = 0;
  bool ctrl = false;
  std::optional<bool> shift;  // absent: either
};

bool matches(const render::KeyEvent& key, const KeyRule& rule) {
  if (key.key != rule.name || key.modifiers.ctrl != rule.ctrl) return false;
  if (rule.shift && key.modifiers.shift != *rule.shift) return false;
  if (rule.name == render::KeyName::Function && key.function_number != rule.function_number) return false;
  if (rule.name == render::KeyName::Character && key.character != rule.character) return false;
  return true;
}

// Finds, consumes and reports the first unconsumed press matching the rule.
bool take(const render::UiEvents& events, std::vector<bool>& consumed, const KeyRule& rule) {
  for (size_t i = 0; i < events.size(); ++i) {
    const render::KeyEvent* key = key_press(events[i]);
    if (key == nullptr || consumed[i] || !matches(*key, rule)) continue;
    consumed[i] = true;
    return true;
  }
  return false;
}

}  // namespace

std::vector<Shortcut> file_shortcuts(const render::UiEvents& events, const ShortcutScope& scope) {
  std::vector<Shortcut> fired;
  if (!scope.pointer_over_manager || scope.renaming || scope.text_field_focused) return fired;
  std::vector<bool> consumed(events.size(), false);
  using render::KeyName;
  if (take(events, consumed, {KeyName::Function, 5, 0, false, std::nullopt})) fired.push_back(Shortcut::Refresh);
  if (take(events, consumed, {KeyName::Backspace, 0, 0, false, std::nullopt})) fired.push_back(Shortcut::Up);
  if (scope.has_selection) {
    if (take(events, consumed, {KeyName::Function, 2, 0, false, std::nullopt})) fired.push_back(Shortcut::Rename);
    if (take(events, consumed, {KeyName::Delete, 0, 0, false, true})) {
      fired.push_back(Shortcut::ConfirmDelete);
    } else if (take(events, consumed, {KeyName::Delete, 0, 0, false, false})) {
      fired.push_back(Shortcut::Recycle);
    }
    if (take(events, consumed, {KeyName::Enter, 0, 0, false, std::nullopt})) fired.push_back(Shortcut::OpenOrCopy);
  }
  if (scope.has_folder && take(events, consumed, {KeyName::Character, 0, U'n', true, true})) {
    fired.push_back(Shortcut::NewFolder);
  }
  return fired;
}

RenameStep rename_step(bool focus_requested_this_frame, bool lost_focus, bool enter, bool escape) {
  if (lost_focus && enter) return RenameStep::Commit;
  if (escape) return RenameStep::Cancel;
  if (!focus_requested_this_frame && lost_focus) return RenameStep::Cancel;  // clicked elsewhere
  return RenameStep::Continue;
}

std::optional<ReleasePoint> double_click_release(const render::UiEvents& events) {
  for (const render::UiEvent& event : events) {
    const auto* button = std::get_if<render::PointerButtonEvent>(&event);
    if (button && !button->pressed && button->button == render::PointerButtonName::Left && button->click_count == 2) {
      return ReleasePoint{button->x, button->y};
    }
  }
  return std::nullopt;
}

bool primary_pressed(const render::UiEvents& events) {
  return std::any_of(events.begin(), events.end(), [](const render::UiEvent& event) {
    const auto* button = std::get_if<render::PointerButtonEvent>(&event);
    return button && button->pressed && button->button == render::PointerButtonName::Left;
  });
}

namespace {
bool key_pressed(const render::UiEvents& events, render::KeyName name) {
  return std::any_of(events.begin(), events.end(), [name](const render::UiEvent& event) {
    const render::KeyEvent* key = key_press(event);
    return key && key->key == name;
  });
}
}  // namespace

bool escape_pressed(const render::UiEvents& events) { return key_pressed(events, render::KeyName::Escape); }
bool enter_pressed(const render::UiEvents& events) { return key_pressed(events, render::KeyName::Enter); }

std::string one_line_name(std::string_view name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const auto next = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0;
    if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {  // U+0080 to U+009F in UTF-8
      shown += {'\\', 'u', '0', '0', kHex[next >> 4], kHex[next & 15]};
      ++i;
    } else {
      shown += static_cast<char>(byte);
    }
  }
  return shown;
}

bool take_awaited_reply(std::optional<uint32_t>& awaited, uint32_t req) {
  if (!awaited || *awaited != req) return false;
  awaited.reset();
  return true;
}

}  // namespace vantoria_app::viewer_files
