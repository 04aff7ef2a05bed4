#include "app/render/event_collector.h"

#include <cmath>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>

#include "app/render/gui_context.h"

namespace vantoria_app::render {

namespace {

constexpr auto kDoubleClickTime = std::chrono::milliseconds(500);
constexpr float kDoubleClickDistance = 4.0f;

KeyModifiers modifiers_from(int mods) {
  return KeyModifiers{(mods & GLFW_MOD_CONTROL) != 0, (mods & GLFW_MOD_ALT) != 0,
                      (mods & GLFW_MOD_SHIFT) != 0, (mods & GLFW_MOD_SUPER) != 0};
}

PointerButtonName button_name(int button) {
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT: return PointerButtonName::Left;
    case GLFW_MOUSE_BUTTON_RIGHT: return PointerButtonName::Right;
    case GLFW_MOUSE_BUTTON_MIDDLE: return PointerButtonName::Middle;
    default: return PointerButtonName::Other;
  }
}

void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

EventCollector& collector_of(GLFWwindow* window) {
  return *static_cast<EventCollector*>(glfwGetWindowUserPointer(window));
}

}  // namespace

KeyName key_name_for(int key, uint8_t* function_number, char32_t* character) {
  *function_number = 0;
  *character = 0;
  switch (key) {
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return KeyName::Enter;
    case GLFW_KEY_TAB: return KeyName::Tab;
    case GLFW_KEY_BACKSPACE: return KeyName::Backspace;
    case GLFW_KEY_DELETE: return KeyName::Delete;
    case GLFW_KEY_ESCAPE: return KeyName::Escape;
    case GLFW_KEY_INSERT: return KeyName::Insert;
    case GLFW_KEY_HOME: return KeyName::Home;
    case GLFW_KEY_END: return KeyName::End;
    case GLFW_KEY_PAGE_UP: return KeyName::PageUp;
    case GLFW_KEY_PAGE_DOWN: return KeyName::PageDown;
    case GLFW_KEY_LEFT: return KeyName::ArrowLeft;
    case GLFW_KEY_RIGHT: return KeyName::ArrowRight;
    case GLFW_KEY_UP: return KeyName::ArrowUp;
    case GLFW_KEY_DOWN: return KeyName::ArrowDown;
    case GLFW_KEY_SPACE: return KeyName::Space;
    default: break;
  }
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25) {
    *function_number = static_cast<uint8_t>(key - GLFW_KEY_F1 + 1);
    return KeyName::Function;
  }
  if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) {
    *character = static_cast<char32_t>('a' + (key - GLFW_KEY_A));
    return KeyName::Character;
  }
  // The other printable keys have their US-layout character as code (digits, punctuation).
  if (key >= GLFW_KEY_APOSTROPHE && key <= GLFW_KEY_GRAVE_ACCENT) {
    *character = static_cast<char32_t>(key);
    return KeyName::Character;
  }
  return KeyName::Other;
}

uint32_t ClickCounter::press(PointerButtonName button, float x, float y, Clock::time_point now) {
  Last& last = last_[static_cast<size_t>(button)];
  const bool close = last.count > 0 && now - last.at <= kDoubleClickTime &&
                     std::fabs(x - last.x) <= kDoubleClickDistance &&
                     std::fabs(y - last.y) <= kDoubleClickDistance;
  last.count = close ? last.count + 1 : 1;
  last.at = now;
  last.x = x;
  last.y = y;
  return last.count;
}

void EventCollector::install(GLFWwindow* window) {
  window_ = window;
  glfwSetWindowUserPointer(window, this);
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    collector_of(w).on_key(key, scancode, action, mods);
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) { collector_of(w).on_char(c); });
  glfwSetCursorPosCallback(window,
                           [](GLFWwindow* w, double x, double y) { collector_of(w).on_cursor(x, y); });
  glfwSetCursorEnterCallback(window,
                             [](GLFWwindow* w, int entered) { collector_of(w).on_cursor_enter(entered); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    collector_of(w).on_button(button, action, mods);
  });
  glfwSetScrollCallback(window,
                        [](GLFWwindow* w, double dx, double dy) { collector_of(w).on_scroll(dx, dy); });
  glfwSetWindowFocusCallback(window,
                             [](GLFWwindow* w, int focused) { collector_of(w).on_focus(focused); });
  glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
    collector_of(w).on_drop(count, paths);
  });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { collector_of(w).on_refresh(); });
  glfwSetFramebufferSizeCallback(window,
                                 [](GLFWwindow* w, int, int) { collector_of(w).on_refresh(); });
}

// Callbacks come while any window's events are polled: ImGui's state of the window that received
// them must be the current one.
void EventCollector::use_own_imgui() { ImGui::SetCurrentContext(gui_.imgui()); }

bool EventCollector::take_activity() {
  const bool released = release_held_keys();
  const bool any = activity_ || released || !held_releases_.empty();
  activity_ = false;
  return any;
}

bool EventCollector::release_held_keys() {
  if (held_releases_.empty()) return false;
  ImGuiContext* outer = ImGui::GetCurrentContext();
  use_own_imgui();
  const int frame = ImGui::GetFrameCount();
  bool any = false;
  std::erase_if(held_releases_, [&](const HeldRelease& held) {
    if (held.press_frame >= frame) return false;  // no frame has seen the press yet
    ImGui_ImplGlfw_KeyCallback(window_, held.key, held.scancode, GLFW_RELEASE, held.mods);
    any = true;
    return true;
  });
  ImGui::SetCurrentContext(outer);
  return any;
}

void EventCollector::on_key(int key, int scancode, int action, int mods) {
  activity_ = true;
  use_own_imgui();
  const int frame = ImGui::GetFrameCount();
  if (action == GLFW_PRESS) {
    std::erase_if(held_releases_, [&](const HeldRelease& held) { return held.key == key; });
    press_frames_[key] = frame;
    ImGui_ImplGlfw_KeyCallback(window_, key, scancode, action, mods);
  } else if (action == GLFW_RELEASE && press_frames_.count(key) && press_frames_[key] >= frame) {
    held_releases_.push_back(HeldRelease{key, scancode, mods, press_frames_[key]});
  } else {
    ImGui_ImplGlfw_KeyCallback(window_, key, scancode, action, mods);
  }
  const KeyModifiers modifiers = modifiers_from(mods);
  const bool command = modifiers.ctrl && !modifiers.alt && !modifiers.super;
  if (command && (key == GLFW_KEY_C || key == GLFW_KEY_X || key == GLFW_KEY_V)) {
    // Clipboard commands, once per press; their key events are not reported.
    if (action != GLFW_PRESS) return;
    if (key == GLFW_KEY_C) {
      gui_.mutable_events().push_back(CopyEvent{});
    } else if (key == GLFW_KEY_X) {
      gui_.mutable_events().push_back(CutEvent{});
    } else {
      const char* text = glfwGetClipboardString(window_);
      gui_.mutable_events().push_back(PasteEvent{text ? text : ""});
    }
    return;
  }
  KeyEvent event;
  event.key = key_name_for(key, &event.function_number, &event.character);
  event.modifiers = modifiers;
  event.pressed = action != GLFW_RELEASE;
  event.repeat = action == GLFW_REPEAT;
  event.glfw_key = key;
  gui_.mutable_events().push_back(event);
}

void EventCollector::on_char(unsigned int codepoint) {
  activity_ = true;
  use_own_imgui();
  ImGui_ImplGlfw_CharCallback(window_, codepoint);
  if (codepoint < 0x20 || codepoint == 0x7F) return;
  TextEvent event;
  append_utf8(event.text, codepoint);
  gui_.mutable_events().push_back(std::move(event));
}

void EventCollector::on_cursor(double x, double y) {
  activity_ = true;
  const ImVec2 point(static_cast<float>(x), static_cast<float>(y));
  gui_.set_pointer(point);
  gui_.mutable_events().push_back(PointerMoveEvent{point.x, point.y});
}

void EventCollector::on_cursor_enter(bool entered) {
  activity_ = true;
  use_own_imgui();
  ImGui_ImplGlfw_CursorEnterCallback(window_, entered ? GLFW_TRUE : GLFW_FALSE);
  if (entered) return;
  // Outside the window there is no pointer: keys and clipboard commands stop going to what was
  // under it.
  gui_.set_pointer(ImVec2(-1, -1));
  gui_.mutable_events().push_back(PointerLeftEvent{});
}

void EventCollector::on_button(int button, int action, int mods) {
  activity_ = true;
  use_own_imgui();
  ImGui_ImplGlfw_MouseButtonCallback(window_, button, action, mods);
  double x = 0;
  double y = 0;
  glfwGetCursorPos(window_, &x, &y);
  PointerButtonEvent event;
  event.button = button_name(button);
  event.pressed = action == GLFW_PRESS;
  event.x = static_cast<float>(x);
  event.y = static_cast<float>(y);
  event.modifiers = modifiers_from(mods);
  const size_t slot = static_cast<size_t>(event.button);
  if (event.pressed) {
    press_count_[slot] = clicks_.press(event.button, event.x, event.y, ClickCounter::Clock::now());
  } else {
    event.click_count = press_count_[slot];
  }
  gui_.mutable_events().push_back(event);
}

void EventCollector::on_scroll(double dx, double dy) {
  activity_ = true;
  use_own_imgui();
  ImGui_ImplGlfw_ScrollCallback(window_, dx, dy);
  ScrollEvent event;
  event.dx = static_cast<float>(dx);
  event.dy = static_cast<float>(dy);
  event.unit = ScrollUnit::Lines;
  // GLFW gives no modifiers with the wheel; they are read from the keyboard state.
  event.modifiers.ctrl = glfwGetKey(window_, GLFW_KEY_LEFT_CONTROL) == GLFW_PRESS ||
                         glfwGetKey(window_, GLFW_KEY_RIGHT_CONTROL) == GLFW_PRESS;
  event.modifiers.shift = glfwGetKey(window_, GLFW_KEY_LEFT_SHIFT) == GLFW_PRESS ||
                          glfwGetKey(window_, GLFW_KEY_RIGHT_SHIFT) == GLFW_PRESS;
  event.modifiers.alt = glfwGetKey(window_, GLFW_KEY_LEFT_ALT) == GLFW_PRESS ||
                        glfwGetKey(window_, GLFW_KEY_RIGHT_ALT) == GLFW_PRESS;
  gui_.mutable_events().push_back(event);
}

void EventCollector::on_focus(bool focused) {
  activity_ = true;
  use_own_imgui();
  ImGui_ImplGlfw_WindowFocusCallback(window_, focused ? GLFW_TRUE : GLFW_FALSE);
  gui_.set_focused(focused);
  gui_.mutable_events().push_back(FocusEvent{focused});
}

void EventCollector::on_drop(int count, const char** paths) {
  activity_ = true;
  FileDropEvent event;
  for (int i = 0; i < count; ++i) event.paths.emplace_back(paths[i]);
  double x = 0;
  double y = 0;
  glfwGetCursorPos(window_, &x, &y);
  event.x = static_cast<float>(x);
  event.y = static_cast<float>(y);
  gui_.mutable_events().push_back(std::move(event));
}

}  // namespace vantoria_app::render
