#include "app/render/runner.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>

#include "app/log/log_events.h"
#include "app/render/child_window.h"
#include "app/render/native_window.h"
#include "app/render/settle.h"

namespace vantoria_app::render {

using vantoria_core::Result;

namespace {

// The monitor that holds the window's centre; the primary one when none does.
GLFWmonitor* monitor_of(GLFWwindow* window) {
  int x = 0, y = 0, width = 0, height = 0;
  glfwGetWindowPos(window, &x, &y);
  glfwGetWindowSize(window, &width, &height);
  const int cx = x + width / 2;
  const int cy = y + height / 2;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
    int mx = 0, my = 0;
    glfwGetMonitorPos(monitors[i], &mx, &my);
    if (mode && cx >= mx && cy >= my && cx < mx + mode->width && cy < my + mode->height) return monitors[i];
  }
  return glfwGetPrimaryMonitor();
}

std::atomic<bool> close_all_requested{false};

// For whole-program tests: with VANTORIA_UI_RECORD set to a file, every frame's recorded texts
// replace that file's content (written beside it, then renamed, so a reader never sees half).
// The first line, "window WxH frame N", says at which inner size the frame was drawn.
// A child window's frames go to the same path with ".<id>" added.
void dump_recorded_frame(const TextRecorder& recorder, std::array<int, 2> size, const std::string& suffix) {
  static const char* path = std::getenv("VANTORIA_UI_RECORD");
  if (!path || !*path) return;
  const std::string target = std::string(path) + suffix;
  const std::string partial = target + ".part";
  if (FILE* out = std::fopen(partial.c_str(), "w")) {
    std::fprintf(out, "window %dx%d frame %llu\n", size[0], size[1],
                 static_cast<unsigned long long>(recorder.frames()));
    const std::string text = recorder.frame_text();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::rename(partial.c_str(), target.c_str());
  }
}

std::array<int, 2> inner_size_of(GLFWwindow* window) {
  int width = 0;
  int height = 0;
  glfwGetWindowSize(window, &width, &height);
  return {width, height};
}

// One ImGui frame of a window: the content between the engine's new frame and its drawing,
// added to the tree's `print`. False when the device failed.
bool draw_window(WindowParts& parts, const std::function<void(GuiContext&)>& content,
                 const std::array<float, 4>& clear, const std::string& record_suffix, FramePrint& print) {
  GuiContext& gui = *parts.gui;
  GuiContext* outer = current_gui();
  ImGui::SetCurrentContext(gui.imgui());
  set_current_gui(&gui);
  gui.engine().new_frame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  gui.recorder().begin_frame();
  content(gui);
  ImGui::SetCurrentContext(gui.imgui());
  ImGui::Render();
  print.add_current_window(*ImGui::GetDrawData());
  const bool drawn = gui.engine().render(ImGui::GetDrawData(), clear.data());
  gui.recorder().end_frame();
  if (gui.recorder().enabled()) dump_recorded_frame(gui.recorder(), inner_size_of(gui.window()), record_suffix);
  gui.mutable_events().clear();
  set_current_gui(outer);
  if (outer) {
    ImGui::SetCurrentContext(outer->imgui());
    outer->engine().make_current();
  }
  return drawn;
}

}  // namespace

void request_close_all() {
  close_all_requested = true;
  // GLFW starts on the main thread only; before it has, the loop sees the flag when it begins.
  if (glfw_started()) glfwPostEmptyEvent();
}


// The main window and the child windows its frames show, drawn in one loop.
class WindowTree : public ChildHost {
 public:
  WindowTree(const Attempt& attempt, WindowParts& main, WindowApp& app, const RunnerOptions& options)
      : attempt_(attempt), main_(main), app_(app), options_(options) {}

  // Runs until the main window closes; an error text when the device fails.
  Result<void, std::string> run() {
    SettleTracker settle;
    settle.wake(WakeKind::Input);
    for (;;) {
      wait_for_work(settle.drawing());
      if (take_activity()) settle.wake(WakeKind::Input);
      switch (take_due(RepaintSignal::Clock::now())) {
        case RepaintKind::Settle: settle.wake(WakeKind::Request); break;
        case RepaintKind::Tick: settle.wake(WakeKind::Tick); break;
        case RepaintKind::None: break;
      }
      const bool forced = close_all_requested.load();
      const bool close_requested = forced || glfwWindowShouldClose(main_.window->get());
      if (close_requested) settle.wake(WakeKind::Request);
      if (!settle.drawing() && !options_.continuous) continue;
      Frame frame;
      frame.close_requested_ = close_requested;
      frame.children_ = this;
      print_ = FramePrint{};
      if (!draw_main(frame)) return std::string("o dispositivo de vídeo parou de desenhar a janela");
      settle.frame_drawn(print_);
      close_children_not_shown();
      if (forced || frame.close_ || frame.close_requested_) return {};
      if (close_requested) glfwSetWindowShouldClose(main_.window->get(), GLFW_FALSE);
      apply(main_.window->get(), frame);
    }
  }

  ~WindowTree() override {
    children_.clear();
    ImGui::SetCurrentContext(main_.imgui->get());
    main_.engine->make_current();
  }

  ChildOutcome show_child(const ChildWindowSpec& spec, const ChildContent& content) override {
    GuiContext& parent = *main_.gui;
    if (child_windows_forced_embedded() || embedded_.count(spec.id)) {
      return show_embedded_child(parent, spec, content);
    }
    auto found = children_.find(spec.id);
    if (found == children_.end()) {
      auto opened = open_child_window(attempt_, main_, native_spec(spec));
      if (!opened) {
        log::log_warn(kRenderTarget, "segunda janela indisponível; desenhando dentro da principal",
                      {{"window", spec.title}, {"error", opened.error()}});
        embedded_.insert(spec.id);
        return show_embedded_child(parent, spec, content);
      }
      found = children_.emplace(spec.id, Child{std::move(*opened)}).first;
    }
    Child& child = found->second;
    child.shown = true;
    GLFWwindow* window = child.parts->window->get();
    if (spec.always_on_top != child.always_on_top) {
      glfwSetWindowAttrib(window, GLFW_FLOATING, spec.always_on_top ? GLFW_TRUE : GLFW_FALSE);
      child.always_on_top = spec.always_on_top;
    }
    if (spec.visible != child.mapped) {
      if (spec.visible) glfwShowWindow(window); else glfwHideWindow(window);
      child.mapped = spec.visible;
    }
    ChildOutcome outcome;
    if (!child.mapped) return outcome;  // unmapped: nothing to draw, nothing to close

    Frame frame;
    frame.close_requested_ = glfwWindowShouldClose(window);
    frame.current_size_ = inner_size_of(window);
    const std::array<float, 4> clear = app_.background_color();
    if (!draw_window(*child.parts, [&](GuiContext& gui) { content(gui, frame); }, clear, "." + spec.id, print_)) {
      child.closed = true;  // its device failed: the parent learns it as a close
    }
    outcome.closed = child.closed || frame.close_ || frame.close_requested_;
    if (!outcome.closed && frame.close_requested_) glfwSetWindowShouldClose(window, GLFW_FALSE);
    child.closed = outcome.closed;
    return outcome;
  }

  // In pixels, as window sizes and positions are on X11, whatever the display scale.
  std::optional<std::array<int, 2>> monitor_size() const override {
    GLFWmonitor* monitor = monitor_of(main_.window->get());
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) return std::nullopt;
    return std::array<int, 2>{mode->width, mode->height};
  }

 private:
  struct Child {
    std::unique_ptr<WindowParts> parts;
    bool shown = false;   // shown by the parent's current frame
    bool mapped = false;
    bool closed = false;  // closed in this frame; goes after it
    bool always_on_top = false;
  };

  static NativeWindowSpec native_spec(const ChildWindowSpec& spec) {
    NativeWindowSpec native;
    native.title = spec.title;
    native.inner_width = spec.inner_width;
    native.inner_height = spec.inner_height;
    native.min_width = spec.min_width;
    native.min_height = spec.min_height;
    native.position = spec.position;
    native.always_on_top = spec.always_on_top;
    native.visible = false;
    return native;
  }

  void for_each_window(const std::function<void(WindowParts&)>& visit) {
    visit(main_);
    for (auto& [id, child] : children_) visit(*child.parts);
  }

  bool take_activity() {
    bool any = false;
    for_each_window([&](WindowParts& parts) { any = parts.events->take_activity() || any; });
    return any;
  }

  RepaintKind take_due(RepaintSignal::Clock::time_point now) {
    RepaintKind most = RepaintKind::None;
    for_each_window([&](WindowParts& parts) { most = std::max(most, parts.signal->take_due(now)); });
    return most;
  }

  std::optional<RepaintSignal::Clock::time_point> earliest_deadline() {
    std::optional<RepaintSignal::Clock::time_point> earliest;
    for_each_window([&](WindowParts& parts) {
      const auto deadline = parts.signal->deadline();
      if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
    });
    return earliest;
  }

  void wait_for_work(bool drawing) {
    ImGui::SetCurrentContext(main_.imgui->get());
    if (drawing || options_.continuous) {
      glfwPollEvents();
      return;
    }
    const auto deadline = earliest_deadline();
    if (!deadline) {
      glfwWaitEvents();
      return;
    }
    const double seconds = std::chrono::duration<double>(*deadline - RepaintSignal::Clock::now()).count();
    if (seconds > 0) {
      glfwWaitEventsTimeout(seconds);
    } else {
      glfwPollEvents();
    }
  }

  bool draw_main(Frame& frame) {
    GuiContext& gui = *main_.gui;
    RawInput raw;
    float scale_x = 1;
    float scale_y = 1;
    glfwGetWindowContentScale(gui.window(), &scale_x, &scale_y);
    raw.native_pixels_per_point = scale_x;
    raw.max_texture_side = gui.engine().max_texture_side();
    ImGui::SetCurrentContext(gui.imgui());
    app_.inspect_raw_input(gui, raw);
    if (raw.max_texture_side) gui.set_texture_side(*raw.max_texture_side);
    frame.current_size_ = inner_size_of(gui.window());
    return draw_window(main_, [&](GuiContext& g) { app_.draw_frame(g, frame); }, app_.background_color(), "", print_);
  }

  void close_children_not_shown() {
    for (auto it = children_.begin(); it != children_.end();) {
      Child& child = it->second;
      if (child.shown && !child.closed) {
        child.shown = false;
        ++it;
        continue;
      }
      it = children_.erase(it);
      ImGui::SetCurrentContext(main_.imgui->get());
      main_.engine->make_current();
    }
  }

  static void apply(GLFWwindow* window, const Frame& frame) {
    if (frame.inner_size_) glfwSetWindowSize(window, (*frame.inner_size_)[0], (*frame.inner_size_)[1]);
    if (frame.always_on_top_) {
      glfwSetWindowAttrib(window, GLFW_FLOATING, *frame.always_on_top_ ? GLFW_TRUE : GLFW_FALSE);
    }
  }

  const Attempt& attempt_;
  WindowParts& main_;
  WindowApp& app_;
  const RunnerOptions& options_;
  std::map<std::string, Child> children_;
  std::set<std::string> embedded_;  // children no native window could be made for
  FramePrint print_;  // of the frame being drawn, over the main window and its children
};

Result<void, std::string> run_native(const Attempt& attempt, const WindowSettings& settings,
                                     const AppCreator& creator, const RunnerOptions& options) {
  NativeWindowSpec spec;
  spec.title = settings.title;
  spec.inner_width = settings.inner_width;
  spec.inner_height = settings.inner_height;
  spec.visible = settings.visible;
  auto opened = open_main_window(attempt, spec, options.vsync);
  if (!opened) return std::move(opened).error();
  std::unique_ptr<WindowParts> main = std::move(*opened);

  set_current_gui(main->gui.get());
  auto created = creator(*main->gui);
  set_current_gui(nullptr);
  if (!created) return std::move(created).error();
  std::unique_ptr<WindowApp> app = std::move(*created);

  Result<void, std::string> outcome;
  {
    WindowTree tree(attempt, *main, *app, options);
    outcome = tree.run();
  }
  ImGui::SetCurrentContext(main->imgui->get());
  app->on_window_exit();
  app.reset();
  main->gui->brand_texture().reset();
  return outcome;
}

}  // namespace vantoria_app::render
