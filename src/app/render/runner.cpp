#include "app/render/runner.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_glfw.h>

#include "app/log/log_events.h"
#include "app/render/brand.h"
#include "app/render/event_collector.h"
#include "platform/window/capture_exclusion.h"

namespace vantoria_app::render {

using vantoria_core::Result;

namespace {

std::mutex glfw_error_lock;
std::string glfw_last_error;

void remember_glfw_error(int, const char* description) {
  std::lock_guard guard(glfw_error_lock);
  glfw_last_error = description ? description : "erro desconhecido";
}

std::string take_glfw_error() {
  std::lock_guard guard(glfw_error_lock);
  std::string text = glfw_last_error.empty() ? "sem detalhes" : glfw_last_error;
  glfw_last_error.clear();
  return text;
}

// GLFW is initialised once per process and never terminated: repaint requests may post to it
// from any thread at any time.
bool glfw_ready() {
  static const bool ready = [] {
    glfwSetErrorCallback(remember_glfw_error);
    return glfwInit() == GLFW_TRUE;
  }();
  return ready;
}

// The native window of one attempt, registered with the capture exclusion list while it lives.
class NativeWindow {
 public:
  NativeWindow(const Attempt& attempt, const WindowSettings& settings) {
    glfwDefaultWindowHints();
    if (attempt.renderer == RenderBackend::OpenGl) {
      glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
      glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
      glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
      glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
      glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    } else {
      glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    }
    glfwWindowHint(GLFW_VISIBLE, settings.visible ? GLFW_TRUE : GLFW_FALSE);
    window_ = glfwCreateWindow(settings.inner_width, settings.inner_height, settings.title.c_str(),
                               nullptr, nullptr);
    if (!window_) return;
    x_window_ = glfwGetX11Window(window_);
    vantoria_platform::window::register_own_window(x_window_);
    const auto icon = window_icon();
    GLFWimage image{static_cast<int>(icon->width), static_cast<int>(icon->height),
                    const_cast<unsigned char*>(icon->rgba.data())};
    glfwSetWindowIcon(window_, 1, &image);
  }
  ~NativeWindow() {
    if (!window_) return;
    glfwDestroyWindow(window_);
    vantoria_platform::window::forget_window(x_window_);
  }
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;

  GLFWwindow* get() const { return window_; }

 private:
  GLFWwindow* window_ = nullptr;
  unsigned long x_window_ = 0;
};

// One ImGui context with its GLFW platform part, current while it lives.
class ImGuiSession {
 public:
  ImGuiSession() : context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().IniFilename = nullptr;  // nothing is saved
  }
  ~ImGuiSession() {
    ImGui::SetCurrentContext(context_);
    if (platform_) ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context_);
  }
  ImGuiSession(const ImGuiSession&) = delete;
  ImGuiSession& operator=(const ImGuiSession&) = delete;

  bool init_platform(GLFWwindow* window, RenderBackend backend) {
    platform_ = backend == RenderBackend::OpenGl ? ImGui_ImplGlfw_InitForOpenGL(window, false)
                                                 : ImGui_ImplGlfw_InitForVulkan(window, false);
    return platform_;
  }
  ImGuiContext* get() const { return context_; }

 private:
  ImGuiContext* context_;
  bool platform_ = false;
};

// For whole-program tests: with VANTORIA_UI_RECORD set to a file, every frame's recorded texts
// replace that file's content (written beside it, then renamed, so a reader never sees half).
void dump_recorded_frame(const TextRecorder& recorder) {
  static const char* path = std::getenv("VANTORIA_UI_RECORD");
  if (!path || !*path) return;
  const std::string partial = std::string(path) + ".part";
  if (FILE* out = std::fopen(partial.c_str(), "w")) {
    const std::string text = recorder.frame_text();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    std::rename(partial.c_str(), path);
  }
}

// Keeps drawing for one more frame after input: ImGui settles hover and layout a frame later.
constexpr int kFramesAfterActivity = 2;

}  // namespace

class WindowLoop {
 public:
  WindowLoop(GuiContext& gui, WindowApp& app, EventCollector& events, RepaintSignal& signal,
             const RunnerOptions& options)
      : gui_(gui), app_(app), events_(events), signal_(signal), options_(options) {}

  // Runs until the window closes; an error text when the device fails.
  Result<void, std::string> run() {
    int pending = kFramesAfterActivity;
    for (;;) {
      wait_for_work(pending);
      if (events_.take_activity()) pending = kFramesAfterActivity;
      if (signal_.take_due(RepaintSignal::Clock::now())) pending = std::max(pending, 1);
      const bool close_requested = glfwWindowShouldClose(gui_.window());
      if (close_requested) pending = std::max(pending, 1);
      if (pending == 0 && !options_.continuous) continue;
      if (pending > 0) --pending;
      Frame frame;
      frame.close_requested_ = close_requested;
      if (!draw(frame)) return std::string("o dispositivo de vídeo parou de desenhar a janela");
      if (frame.close_ || frame.close_requested_) return {};
      if (close_requested) glfwSetWindowShouldClose(gui_.window(), GLFW_FALSE);
      apply(frame);
    }
  }

 private:
  void wait_for_work(int pending) {
    ImGui::SetCurrentContext(gui_.imgui());
    if (pending > 0 || options_.continuous) {
      glfwPollEvents();
      return;
    }
    const auto deadline = signal_.deadline();
    if (!deadline) {
      glfwWaitEvents();
      return;
    }
    const auto left = *deadline - RepaintSignal::Clock::now();
    const double seconds = std::chrono::duration<double>(left).count();
    if (seconds > 0) {
      glfwWaitEventsTimeout(seconds);
    } else {
      glfwPollEvents();
    }
  }

  bool draw(Frame& frame) {
    set_current_gui(&gui_);
    RawInput raw;
    float scale_x = 1;
    float scale_y = 1;
    glfwGetWindowContentScale(gui_.window(), &scale_x, &scale_y);
    raw.native_pixels_per_point = scale_x;
    raw.max_texture_side = gui_.engine().max_texture_side();
    app_.inspect_raw_input(gui_, raw);
    if (raw.max_texture_side) gui_.set_texture_side(*raw.max_texture_side);

    int width = 0;
    int height = 0;
    glfwGetWindowSize(gui_.window(), &width, &height);
    frame.current_size_ = {width, height};

    gui_.engine().new_frame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    gui_.recorder().begin_frame();
    app_.draw_frame(gui_, frame);
    ImGui::Render();
    const std::array<float, 4> clear = app_.background_color();
    const bool drawn = gui_.engine().render(ImGui::GetDrawData(), clear.data());
    gui_.recorder().end_frame();
    if (gui_.recorder().enabled()) dump_recorded_frame(gui_.recorder());
    gui_.mutable_events().clear();
    set_current_gui(nullptr);
    return drawn;
  }

  void apply(const Frame& frame) {
    if (frame.inner_size_) {
      glfwSetWindowSize(gui_.window(), (*frame.inner_size_)[0], (*frame.inner_size_)[1]);
    }
    if (frame.always_on_top_) {
      glfwSetWindowAttrib(gui_.window(), GLFW_FLOATING, *frame.always_on_top_ ? GLFW_TRUE : GLFW_FALSE);
    }
  }

  GuiContext& gui_;
  WindowApp& app_;
  EventCollector& events_;
  RepaintSignal& signal_;
  const RunnerOptions& options_;
};

Result<void, std::string> run_native(const Attempt& attempt, const WindowSettings& settings,
                                     const AppCreator& creator, const RunnerOptions& options) {
  if (!glfw_ready()) return "GLFW não iniciou: " + take_glfw_error();
  take_glfw_error();
  if (attempt.renderer == RenderBackend::GpuEngine && !glfwVulkanSupported()) {
    return "Vulkan indisponível: " + take_glfw_error();
  }
  NativeWindow window(attempt, settings);
  if (!window.get()) return "a janela não pôde ser criada: " + take_glfw_error();

  // Teardown runs in reverse: the application (and its textures), the GUI context, the engine,
  // the ImGui context, the window.
  ImGuiSession imgui;
  if (!imgui.init_platform(window.get(), attempt.renderer)) return std::string("ImGui/GLFW não iniciou");
  auto opened = attempt.renderer == RenderBackend::OpenGl
                    ? open_opengl_engine(window.get(), options.vsync)
                    : open_vulkan_engine(window.get(), attempt.software, options.vsync);
  if (!opened) return std::move(opened).error();
  std::shared_ptr<RenderEngine> engine = std::move(*opened);

  auto signal = std::make_shared<RepaintSignal>();
  GuiContext gui(engine, imgui.get(), window.get(), signal);
  const uint32_t side =
      capped_texture_side(engine->max_texture_side(), atlas_max_side()).value_or(engine->max_texture_side());
  gui.set_texture_side(std::min(side, engine->max_texture_side()));
  gui.fonts().load(*ImGui::GetIO().Fonts, gui.texture_side());
  if (!engine->upload_fonts()) return std::string("o atlas de fontes não pôde ser enviado ao vídeo");

  if (const char* record = std::getenv("VANTORIA_UI_RECORD"); record && *record) {
    gui.recorder().set_enabled(true);
  }
  EventCollector events(gui);
  events.install(window.get());
  signal->attach();
  struct Detach {
    RepaintSignal& signal;
    ~Detach() { signal.close(); }
  } detach{*signal};

  set_current_gui(&gui);
  auto created = creator(gui);
  set_current_gui(nullptr);
  if (!created) return std::move(created).error();
  std::unique_ptr<WindowApp> app = std::move(*created);

  WindowLoop loop(gui, *app, events, *signal, options);
  auto outcome = loop.run();
  app->on_window_exit();
  app.reset();
  gui.brand_texture().reset();
  engine->wait_idle();
  return outcome;
}

}  // namespace vantoria_app::render
