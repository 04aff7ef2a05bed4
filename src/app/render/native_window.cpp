#include "app/render/native_window.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_glfw.h>

#include "app/render/brand.h"
#include "platform/window/capture_exclusion.h"

namespace vantoria_app::render {

namespace {

std::atomic<bool> glfw_running{false};
std::mutex glfw_error_lock;
std::string glfw_last_error;

void remember_glfw_error(int, const char* description) {
  std::lock_guard guard(glfw_error_lock);
  glfw_last_error = description ? description : "erro desconhecido";
}

bool recorder_requested() {
  const char* record = std::getenv("VANTORIA_UI_RECORD");
  return record && *record;
}

// Puts the main window's ImGui context and drawing context back, however the child's opening
// went.
struct RestoreMain {
  WindowParts& main;
  ~RestoreMain() {
    ImGui::SetCurrentContext(main.imgui->get());
    main.engine->make_current();
  }
};

}  // namespace

std::string take_glfw_error() {
  std::lock_guard guard(glfw_error_lock);
  std::string text = glfw_last_error.empty() ? "sem detalhes" : glfw_last_error;
  glfw_last_error.clear();
  return text;
}

std::optional<std::string> glfw_start() {
  // Started once; a failure keeps its reason for every later attempt to report.
  static const std::optional<std::string> failure = []() -> std::optional<std::string> {
    glfwSetErrorCallback(remember_glfw_error);
    glfw_running = glfwInit() == GLFW_TRUE;
    if (glfw_running) return std::nullopt;
    return "GLFW não iniciou: " + take_glfw_error();
  }();
  return failure;
}

bool glfw_started() { return glfw_running; }

NativeWindow::NativeWindow(const Attempt& attempt, const NativeWindowSpec& spec, GLFWwindow* share) {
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
  glfwWindowHint(GLFW_VISIBLE, spec.visible ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, spec.always_on_top ? GLFW_TRUE : GLFW_FALSE);
  window_ = glfwCreateWindow(spec.inner_width, spec.inner_height, spec.title.c_str(), nullptr, share);
  if (!window_) return;
  x_window_ = glfwGetX11Window(window_);
  vantoria_platform::window::register_own_window(x_window_);
  if (spec.min_width > 0 || spec.min_height > 0) {
    glfwSetWindowSizeLimits(window_, spec.min_width > 0 ? spec.min_width : GLFW_DONT_CARE,
                            spec.min_height > 0 ? spec.min_height : GLFW_DONT_CARE, GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
  }
  if (spec.position) glfwSetWindowPos(window_, (*spec.position)[0], (*spec.position)[1]);
  const auto icon = window_icon();
  GLFWimage image{static_cast<int>(icon->width), static_cast<int>(icon->height),
                  const_cast<unsigned char*>(icon->rgba.data())};
  glfwSetWindowIcon(window_, 1, &image);
}

NativeWindow::~NativeWindow() {
  if (!window_) return;
  glfwDestroyWindow(window_);
  vantoria_platform::window::forget_window(x_window_);
}

ImGuiSession::ImGuiSession(ImFontAtlas* atlas) : context_(ImGui::CreateContext(atlas)) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().IniFilename = nullptr;  // nothing is saved
}

ImGuiSession::~ImGuiSession() {
  ImGui::SetCurrentContext(context_);
  if (platform_) ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(context_);
}

bool ImGuiSession::init_platform(GLFWwindow* window, RenderBackend backend) {
  platform_ = backend == RenderBackend::OpenGl ? ImGui_ImplGlfw_InitForOpenGL(window, false)
                                               : ImGui_ImplGlfw_InitForVulkan(window, false);
  return platform_;
}

WindowParts::~WindowParts() {
  if (signal) signal->close();
  // The engine's teardown works on its own ImGui context.
  if (imgui) ImGui::SetCurrentContext(imgui->get());
  if (engine) engine->wait_idle();
  events.reset();
  gui.reset();
  engine.reset();
  imgui.reset();
  window.reset();
}

vantoria_core::Result<std::unique_ptr<WindowParts>, std::string> open_main_window(
    const Attempt& attempt, const NativeWindowSpec& spec, bool vsync) {
  if (auto failure = glfw_start()) return *failure;
  take_glfw_error();
  if (attempt.renderer == RenderBackend::GpuEngine && !glfwVulkanSupported()) {
    return "Vulkan indisponível: " + take_glfw_error();
  }
  auto parts = std::make_unique<WindowParts>();
  parts->window = std::make_unique<NativeWindow>(attempt, spec, nullptr);
  GLFWwindow* window = parts->window->get();
  if (!window) return "a janela não pôde ser criada: " + take_glfw_error();
  parts->imgui = std::make_unique<ImGuiSession>();
  if (!parts->imgui->init_platform(window, attempt.renderer)) return std::string("ImGui/GLFW não iniciou");
  auto opened = attempt.renderer == RenderBackend::OpenGl
                    ? open_opengl_engine(window, vsync)
                    : open_vulkan_engine(window, attempt.software, vsync);
  if (!opened) return std::move(opened).error();
  parts->engine = std::move(*opened);
  RenderEngine& engine = *parts->engine;

  parts->signal = std::make_shared<RepaintSignal>();
  parts->gui = std::make_unique<GuiContext>(parts->engine, parts->imgui->get(), window, parts->signal);
  GuiContext& gui = *parts->gui;
  const uint32_t side =
      capped_texture_side(engine.max_texture_side(), atlas_max_side()).value_or(engine.max_texture_side());
  gui.set_texture_side(std::min(side, engine.max_texture_side()));
  gui.fonts().load(*ImGui::GetIO().Fonts, gui.texture_side());
  if (!engine.upload_fonts()) return std::string("o atlas de fontes não pôde ser enviado ao vídeo");
  if (recorder_requested()) gui.recorder().set_enabled(true);
  parts->events = std::make_unique<EventCollector>(gui);
  parts->events->install(window);
  parts->signal->attach();
  return parts;
}

vantoria_core::Result<std::unique_ptr<WindowParts>, std::string> open_child_window(
    const Attempt& attempt, WindowParts& main, const NativeWindowSpec& spec) {
  RestoreMain restore{main};
  ImGui::SetCurrentContext(main.imgui->get());
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const ImTextureID font_texture = atlas->TexID;
  const ImGuiStyle style = ImGui::GetStyle();

  auto parts = std::make_unique<WindowParts>();
  NativeWindowSpec hidden = spec;
  hidden.visible = false;  // shown by the caller, once it may be seen
  GLFWwindow* share = attempt.renderer == RenderBackend::OpenGl ? main.window->get() : nullptr;
  parts->window = std::make_unique<NativeWindow>(attempt, hidden, share);
  GLFWwindow* window = parts->window->get();
  if (!window) return "a janela não pôde ser criada: " + take_glfw_error();
  glfwSetWindowAttrib(window, GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  parts->imgui = std::make_unique<ImGuiSession>(atlas);
  ImGui::GetStyle() = style;
  if (!parts->imgui->init_platform(window, attempt.renderer)) return std::string("ImGui/GLFW não iniciou");
  auto opened = main.engine->open_sibling(window);
  if (!opened) return std::move(opened).error();
  parts->engine = std::move(*opened);

  parts->signal = std::make_shared<RepaintSignal>();
  parts->gui = std::make_unique<GuiContext>(parts->engine, parts->imgui->get(), window, parts->signal);
  parts->gui->fonts() = main.gui->fonts();
  parts->gui->set_texture_side(main.gui->texture_side());
  parts->gui->set_focused(false);  // made unmapped, and shown without taking the focus
  if (!parts->engine->upload_shared_fonts(font_texture)) {
    return std::string("o atlas de fontes não pôde ser enviado ao vídeo");
  }
  if (recorder_requested()) parts->gui->recorder().set_enabled(true);
  parts->events = std::make_unique<EventCollector>(*parts->gui);
  parts->events->install(window);
  parts->signal->attach();
  return parts;
}

}  // namespace vantoria_app::render
