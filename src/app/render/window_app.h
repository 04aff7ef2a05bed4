#pragma once
// The window interface: what the runner calls for one window, once per frame, on the main thread.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/render/engine_choice.h"
#include "app/render/gui_context.h"

namespace vantoria_app::render {

class Frame;

// A second window of the same loop: a native window of its own beside the parent, or, where
// none can be made, a window embedded in the parent. It lives while the parent shows it in
// every frame.
struct ChildWindowSpec {
  std::string id;  // the same id in every frame is the same window
  std::string title;
  int inner_width = 400;
  int inner_height = 300;
  int min_width = 0;
  int min_height = 0;
  std::optional<std::array<int, 2>> position;  // screen points of its top-left corner, on creation
  bool always_on_top = false;
  // False keeps a native child unmapped (it exists, and is in the capture exclusion list);
  // turning true maps it without taking the focus.
  bool visible = true;
};

// What the parent learns of its child in the frame that showed it.
struct ChildOutcome {
  bool closed = false;    // the user closed it, or its content called close()
  bool embedded = false;  // drawn inside the parent: no second native window could be made
};

// Draws the child's content with the child's GUI context (the parent's when embedded) and the
// child's own frame.
using ChildContent = std::function<void(GuiContext& gui, Frame& frame)>;

// The runner's side of child windows; internal to the runner.
class ChildHost {
 public:
  virtual ~ChildHost() = default;
  virtual ChildOutcome show_child(const ChildWindowSpec& spec, const ChildContent& content) = 0;
  virtual std::optional<std::array<int, 2>> monitor_size() const = 0;
};

// The frame being drawn: commands to the window, and its close request.
class Frame {
 public:
  // The user asked to close the window (its close button). Unless cancel_close() is called
  // during this frame, the window closes after it.
  bool close_requested() const { return close_requested_; }
  void cancel_close() { close_requested_ = false; }
  // Closes the window after this frame.
  void close() { close_ = true; }
  bool closing() const { return close_; }
  void set_close_requested(bool requested) { close_requested_ = requested; }
  // Viewport commands, applied after this frame.
  void set_inner_size(int width, int height) { inner_size_ = std::array<int, 2>{width, height}; }
  void set_always_on_top(bool on_top) { always_on_top_ = on_top; }
  // The window's inner size in points.
  std::array<int, 2> inner_size() const { return current_size_; }

  // Shows the child window `spec.id` for this frame and draws it now: a native window made on
  // first use, or embedded in this one where none can be made. A child that a frame does not
  // show is closed after that frame.
  ChildOutcome show_child(const ChildWindowSpec& spec, const ChildContent& content);
  // The size in points of the monitor this window is on, when the window system tells it.
  std::optional<std::array<int, 2>> monitor_size() const;

 private:
  friend class WindowTree;  // the runner fills and applies it
  ChildHost* children_ = nullptr;  // none: children are embedded
  bool close_requested_ = false;
  bool close_ = false;
  std::optional<std::array<int, 2>> inner_size_;
  std::optional<bool> always_on_top_;
  std::array<int, 2> current_size_{0, 0};
};

// What the window system reported for this frame, before the frame runs; a window may lower
// the texture side.
struct RawInput {
  std::optional<float> native_pixels_per_point;
  std::optional<uint32_t> max_texture_side;
};

// Logs "tela e limites" once per process and lowers the texture side to the GUI's cap.
void log_screen_and_limits(RawInput& raw);

class WindowApp {
 public:
  virtual ~WindowApp() = default;
  // 1: draws the window's content.
  virtual void draw_frame(GuiContext& gui, Frame& frame) = 0;
  // 2: nothing is saved.
  virtual void save_state() {}
  // 3: the window is about to close.
  virtual void on_window_exit() {}
  // 4
  virtual std::chrono::seconds autosave_interval() const { return std::chrono::seconds(30); }
  // 5: the clear colour behind the GUI, RGBA 0..1.
  virtual std::array<float, 4> background_color() const { return {0.1f, 0.1f, 0.1f, 1.0f}; }
  // 6
  virtual bool keep_ui_memory() const { return true; }
  // 7: called with each frame's raw input before the frame runs.
  virtual void inspect_raw_input(GuiContext&, RawInput& raw) { log_screen_and_limits(raw); }
};

// The window's settings as a launcher gives them.
struct WindowSettings {
  std::string title;  // also the application name
  int inner_width = 800;
  int inner_height = 600;
  bool visible = true;
};

// Called once the window and its GUI context exist: builds the window's application, or says
// why it cannot (the text becomes the attempt's error).
using AppCreator =
    std::function<vantoria_core::Result<std::unique_ptr<WindowApp>, std::string>(GuiContext&)>;

// The launcher's one-shot state, taken by the creator that runs first.
template <typename State>
using CreatorSlot = std::shared_ptr<std::optional<State>>;

inline constexpr const char* kCreatorConsumed = "criador da janela já foi consumido";

}  // namespace vantoria_app::render
