#pragma once
// The Vulkan side of the GPU engine below ImGui: instance, adapter, device, swapchain and the
// small buffer and image helpers. Internal to vulkan_engine.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vulkan/vulkan.h>

#include "app/render/engine.h"

struct GLFWwindow;

namespace vantoria_app::render::vk {

// A Vulkan info record with its type set and everything else zero.
template <typename T>
T make(VkStructureType type) {
  T value{};
  value.sType = type;
  return value;
}

// "vkCreateDevice falhou (VK_ERROR_...)".
std::string failure(const char* call, VkResult result);
std::string format_name(VkFormat format);

struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;  // host-visible buffers stay mapped
  VkDeviceSize size = 0;
};

struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
};

// One window's surface; it goes before the device whose instance made it.
class Surface {
 public:
  Surface() = default;
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  VkSurfaceKHR get() const { return surface_; }

 private:
  friend class Device;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
};

// The instance and device, shared by every window of the process that draws with Vulkan.
class Device {
 public:
  Device() = default;
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Instance, the window's surface, adapter (the CPU one when `software`), device and queue.
  // The error text says which step failed.
  std::optional<std::string> open(GLFWwindow* window, bool software, Surface& surface);
  // The surface of another window, which this device's queue must be able to present to.
  std::optional<std::string> add_surface(GLFWwindow* window, Surface& surface);

  VkPhysicalDevice physical() const { return physical_; }
  VkDevice device() const { return device_; }
  VkQueue queue() const { return queue_; }
  uint32_t queue_family() const { return queue_family_; }
  const GpuEngineReport& report() const { return report_; }
  uint32_t max_texture_side() const { return max_texture_side_; }

  // A host-visible, mapped buffer, or a device-local image with a view; false when memory ran out.
  bool create_host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, Buffer& out);
  void destroy(Buffer& buffer);
  bool create_image(uint32_t width, uint32_t height, Image& out);
  void destroy(Image& image);

 private:
  std::optional<uint32_t> memory_type(uint32_t allowed, VkMemoryPropertyFlags wanted) const;
  std::optional<std::string> pick_adapter(bool software, VkSurfaceKHR surface);
  void describe(VkPhysicalDevice device, const AdapterInfo& info);

  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  uint32_t queue_family_ = 0;
  uint32_t max_texture_side_ = 0;
  VkPhysicalDeviceMemoryProperties memory_{};
  GpuEngineReport report_;
};

// The presentable images and what draws into them; rebuilt when the window's size changes.
class Swapchain {
 public:
  Swapchain(Device& device, const Surface& surface) : device_(device), surface_(surface) {}
  ~Swapchain() { destroy(); }
  Swapchain(const Swapchain&) = delete;
  Swapchain& operator=(const Swapchain&) = delete;

  // (Re)builds for the window's framebuffer size. The render pass is made once, for the
  // surface format chosen the first time.
  std::optional<std::string> build(GLFWwindow* window, bool vsync);
  void destroy();

  VkSwapchainKHR handle() const { return swapchain_; }
  VkRenderPass render_pass() const { return render_pass_; }
  VkFormat format() const { return format_; }
  VkExtent2D extent() const { return extent_; }
  VkFramebuffer framebuffer(uint32_t index) const { return framebuffers_[index]; }

 private:
  void destroy_images();

  Device& device_;
  const Surface& surface_;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkFormat format_ = VK_FORMAT_UNDEFINED;
  VkColorSpaceKHR color_space_ = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  VkExtent2D extent_{0, 0};
  std::vector<VkImageView> views_;
  std::vector<VkFramebuffer> framebuffers_;
};

}  // namespace vantoria_app::render::vk
