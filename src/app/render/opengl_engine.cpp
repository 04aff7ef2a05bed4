// The OpenGL engine: an OpenGL 3.3 core context, ImGui's OpenGL 3 renderer for the draw data,
// and plain GL textures for the windows' pictures.
#include <GL/gl.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>

#include "app/render/engine.h"

namespace vantoria_app::render {

namespace {

GLuint gl_name(ImTextureID texture) {
  return static_cast<GLuint>(reinterpret_cast<intptr_t>(texture));
}

class OpenGlEngine final : public RenderEngine {
 public:
  OpenGlEngine(GLFWwindow* window, bool vsync) : window_(window), vsync_(vsync) {}
  ~OpenGlEngine() override {
    glfwMakeContextCurrent(window_);
    if (renderer_ready_) ImGui_ImplOpenGL3_Shutdown();
    // The renderer forgets the atlas's texture as it goes; a shared atlas keeps its owner's.
    if (shared_font_) ImGui::GetIO().Fonts->SetTexID(shared_font_);
    glfwMakeContextCurrent(nullptr);
  }

  std::optional<std::string> start() {
    glfwMakeContextCurrent(window_);
    glfwSwapInterval(vsync_ ? 1 : 0);
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
      return std::string("o renderizador OpenGL 3.3 não iniciou");
    }
    renderer_ready_ = true;
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    max_side_ = side > 0 ? static_cast<uint32_t>(side) : 2048;
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    renderer_name_ = std::string(renderer ? renderer : "?") + ", " + (version ? version : "?");
    return std::nullopt;
  }

  uint32_t max_texture_side() const override { return max_side_; }

  EngineReport report() const override {
    EngineReport report;
    report.backend = RenderBackend::OpenGl;
    report.opengl_renderer = renderer_name_;
    return report;
  }

  ImTextureID create_texture(uint32_t width, uint32_t height, const uint8_t* rgba, size_t stride,
                             TextureFilter filter) override {
    if (width > max_side_ || height > max_side_) return nullptr;
    make_current();
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    const GLint sampling = filter == TextureFilter::Linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, sampling);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sampling);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    if (glGetError() != GL_NO_ERROR) {
      glDeleteTextures(1, &name);
      return nullptr;
    }
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(name));
  }

  void update_texture(ImTextureID texture, uint32_t x, uint32_t y, uint32_t width,
                      uint32_t height, const uint8_t* rgba, size_t stride) override {
    make_current();
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, gl_name(texture));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y),
                    static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                    GL_UNSIGNED_BYTE, rgba);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  }

  void destroy_texture(ImTextureID texture) override {
    make_current();
    const GLuint name = gl_name(texture);
    glDeleteTextures(1, &name);
  }

  // Shaders and the font texture together: NewFrame would otherwise make them again.
  bool upload_fonts() override {
    make_current();
    return ImGui_ImplOpenGL3_CreateDeviceObjects();
  }
  // The contexts share their objects, so the atlas's texture draws here as it is; the renderer
  // still makes its own, which must not replace the atlas's.
  bool upload_shared_fonts(ImTextureID shared) override {
    const bool made = upload_fonts();
    ImGui::GetIO().Fonts->SetTexID(shared);
    shared_font_ = shared;
    return made;
  }

  vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> open_sibling(GLFWwindow* window) override {
    auto sibling = open_opengl_engine(window, vsync_);
    make_current();
    return sibling;
  }

  void make_current() override {
    if (glfwGetCurrentContext() != window_) glfwMakeContextCurrent(window_);
  }

  void new_frame() override {
    make_current();
    ImGui_ImplOpenGL3_NewFrame();
  }

  bool render(ImDrawData* draw_data, const float clear[4]) override {
    make_current();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(draw_data);
    glfwSwapBuffers(window_);
    return glGetError() != GL_OUT_OF_MEMORY;
  }

  void wait_idle() override {
    make_current();
    glFinish();
  }

 private:
  GLFWwindow* window_;
  bool vsync_;
  bool renderer_ready_ = false;
  ImTextureID shared_font_ = nullptr;
  uint32_t max_side_ = 0;
  std::string renderer_name_;
};

}  // namespace

vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> open_opengl_engine(
    GLFWwindow* window, bool vsync) {
  auto engine = std::make_unique<OpenGlEngine>(window, vsync);
  if (auto failure = engine->start()) return *failure;
  return std::unique_ptr<RenderEngine>(std::move(engine));
}

}  // namespace vantoria_app::render
