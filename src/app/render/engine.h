#pragma once
// The video engines behind one interface: the window's drawing and its textures. Two
// implementations, Vulkan (hardware or CPU adapter) and OpenGL.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/render/engine_choice.h"

struct GLFWwindow;

namespace vantoria_app::render {

// What the engine report logs about a started GPU engine.
struct GpuEngineReport {
  std::string adapter;
  std::string backend;  // the graphics API
  std::string device_type;
  std::string driver;
  std::string driver_info;
  uint32_t max_texture_side = 0;
  std::string target_format;
  std::vector<AdapterInfo> available;  // every adapter the engine saw
};

struct EngineReport {
  RenderBackend backend = RenderBackend::OpenGl;
  std::optional<GpuEngineReport> gpu;  // set when the GPU engine started
  std::string opengl_renderer;         // OpenGL: the driver's renderer string
};

enum class TextureFilter : uint8_t { Linear, Nearest };

class RenderEngine {
 public:
  virtual ~RenderEngine() = default;

  // The largest texture side the device takes.
  virtual uint32_t max_texture_side() const = 0;
  virtual EngineReport report() const = 0;

  // One texture of at most max_texture_side() on a side from RGBA rows of `stride` bytes; with
  // `rgba` null its pixels are undefined until written. Null when the device refuses it.
  virtual ImTextureID create_texture(uint32_t width, uint32_t height, const uint8_t* rgba,
                                     size_t stride, TextureFilter filter) = 0;
  // Replaces a rectangle of the texture; `rgba` points at the rectangle's first pixel.
  virtual void update_texture(ImTextureID texture, uint32_t x, uint32_t y, uint32_t width,
                              uint32_t height, const uint8_t* rgba, size_t stride) = 0;
  // Freed once no frame in flight uses it any more.
  virtual void destroy_texture(ImTextureID texture) = 0;

  // The font atlas of the window's ImGui context, built, uploaded as a texture.
  virtual bool upload_fonts() = 0;
  // For a window whose ImGui context shares another window's atlas: makes `shared` (the atlas's
  // texture) draw in this engine too; the atlas keeps `shared`.
  virtual bool upload_shared_fonts(ImTextureID shared) = 0;

  // An engine for another window of this process that shares what it can with this one (Vulkan:
  // the instance and device; OpenGL: objects, for a window made sharing this one's context).
  virtual vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> open_sibling(
      GLFWwindow* window) = 0;
  // Makes this window's drawing context current before its frame and texture calls (OpenGL).
  virtual void make_current() {}

  // Before ImGui's new frame.
  virtual void new_frame() {}
  // Waits until the device has finished every frame (before the window's things are freed).
  virtual void wait_idle() {}

  // Draws one frame of ImGui draw data and shows it. False when the device is lost or the
  // window cannot be drawn any more.
  virtual bool render(ImDrawData* draw_data, const float clear_color[4]) = 0;
};

// Opens an engine on a window made for it (OpenGL: with a current context; Vulkan: without a
// client API). The error text says why it could not start.
vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> open_opengl_engine(
    GLFWwindow* window, bool vsync);
vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> open_vulkan_engine(
    GLFWwindow* window, bool software, bool vsync);

}  // namespace vantoria_app::render
