#include "app/render/engine.h"

namespace vantoria_app::render {

vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> open_vulkan_engine(
    GLFWwindow*, bool, bool) {
  return std::string("o motor Vulkan não está nesta compilação");
}

}  // namespace vantoria_app::render
