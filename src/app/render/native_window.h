#pragma once
// The parts of one native window: the GLFW window, its ImGui context, its engine, GUI context and
// event collector. Internal to the runner.

#include <memory>
#include <string>

#include "app/render/engine_choice.h"
#include "app/render/event_collector.h"
#include "app/render/gui_context.h"
#include "app/render/window_app.h"
#include "core/error/result.h"

struct GLFWwindow;
struct ImFontAtlas;

namespace vantoria_app::render {

// How a native window is made.
struct NativeWindowSpec {
  std::string title;
  int inner_width = 800;
  int inner_height = 600;
  bool visible = true;
  int min_width = 0;
  int min_height = 0;
  std::optional<std::array<int, 2>> position;
  bool always_on_top = false;
};

// A GLFW window registered with the capture exclusion list while it lives, visible or not.
class NativeWindow {
 public:
  // `share`: the window whose OpenGL objects this one's context shares (none for the first).
  NativeWindow(const Attempt& attempt, const NativeWindowSpec& spec, GLFWwindow* share);
  ~NativeWindow();
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  GLFWwindow* get() const { return window_; }

 private:
  GLFWwindow* window_ = nullptr;
  unsigned long x_window_ = 0;
};

// One ImGui context with its GLFW platform part. `atlas`: another window's fonts, shared.
class ImGuiSession {
 public:
  explicit ImGuiSession(ImFontAtlas* atlas = nullptr);
  ~ImGuiSession();
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;

  bool init_platform(GLFWwindow* window, RenderBackend backend);
  ImGuiContext* get() const { return context_; }

 private:
  ImGuiContext* context_;
  bool platform_ = false;
};

// Everything of one open window but its application. Torn down in reverse: GUI context (and
// the textures it still owns), engine, ImGui context, window.
struct WindowParts {
  std::unique_ptr<NativeWindow> window;
  std::unique_ptr<ImGuiSession> imgui;
  std::shared_ptr<RenderEngine> engine;
  std::shared_ptr<RepaintSignal> signal;
  std::unique_ptr<GuiContext> gui;
  std::unique_ptr<EventCollector> events;

  WindowParts() = default;
  ~WindowParts();
  WindowParts(const WindowParts&) = delete;
  WindowParts& operator=(const WindowParts&) = delete;
};

// Opens the main window of an attempt, its engine and fonts. The error text says what failed.
vantoria_core::Result<std::unique_ptr<WindowParts>, std::string> open_main_window(
    const Attempt& attempt, const NativeWindowSpec& spec, bool vsync);

// Opens a further window of the same loop beside `main`: same engine kind on the same device,
// the same font atlas and style, created invisible.
vantoria_core::Result<std::unique_ptr<WindowParts>, std::string> open_child_window(
    const Attempt& attempt, WindowParts& main, const NativeWindowSpec& spec);

// GLFW, initialised once per process and never terminated (repaint requests may post to it from
// any thread at any time). The error text when it could not start.
std::optional<std::string> glfw_start();
// Whether GLFW has been started (by the main thread); any thread may ask.
bool glfw_started();
// The last error GLFW reported, taken.
std::string take_glfw_error();

}  // namespace vantoria_app::render
