#pragma once
// Turns the window system's callbacks into the frame's ordered event list and forwards them to
// ImGui. Internal to the runner.

#include <array>
#include <chrono>
#include <map>
#include <vector>

#include "app/render/events.h"

struct GLFWwindow;

namespace vantoria_app::render {

class GuiContext;

// Counts clicks: presses of one button close in time and place make a double (triple...) click.
class ClickCounter {
 public:
  using Clock = std::chrono::steady_clock;
  // On press: the count this press starts or continues. 
  uint32_t press(PointerButtonName button, float x, float y, Clock::time_point now);

 private:
  struct Last {
    Clock::time_point at{};
    float x = 0;
    float y = 0;
    uint32_t count = 0;
  };
  std::array<Last, 4> last_{};
};

class EventCollector {
 public:
  explicit EventCollector(GuiContext& gui) : gui_(gui) {}

  // Installs the callbacks on the window; the window's user pointer becomes this collector.
  void install(GLFWwindow* window);

  // Whether anything happened since the last call (input, a resize, an expose). Called once
  // before each frame: key releases held back for a frame are handed to ImGui here.
  bool take_activity();

  void on_key(int key, int scancode, int action, int mods);
  void on_char(unsigned int codepoint);
  void on_cursor(double x, double y);
  void on_cursor_enter(bool entered);
  void on_button(int button, int action, int mods);
  void on_scroll(double dx, double dy);
  void on_focus(bool focused);
  void on_drop(int count, const char** paths);
  void on_refresh() { activity_ = true; }

 private:
  void use_own_imgui();
  bool release_held_keys();

  // ImGui reads a key's state once per frame: a press and its release taken in one poll (a
  // loaded machine, a quick tap) would never be seen, so such a release waits for a frame.
  struct HeldRelease {
    int key = 0;
    int scancode = 0;
    int mods = 0;
    int press_frame = 0;  // ImGui's frame count when the key went down
  };
  std::vector<HeldRelease> held_releases_;
  std::map<int, int> press_frames_;  // key -> ImGui's frame count at its press

  GuiContext& gui_;
  GLFWwindow* window_ = nullptr;
  ClickCounter clicks_;
  std::array<uint32_t, 4> press_count_{};
  bool activity_ = false;
};

}  // namespace vantoria_app::render
