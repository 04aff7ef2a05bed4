#include "app/render/vulkan_device.h"

#include <algorithm>

#define GLFW_INCLUDE_NONE
#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>

namespace vantoria_app::render::vk {

namespace {

const char* result_name(VkResult result) {
  switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY: return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
    case VK_ERROR_INITIALIZATION_FAILED: return "VK_ERROR_INITIALIZATION_FAILED";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST";
    case VK_ERROR_EXTENSION_NOT_PRESENT: return "VK_ERROR_EXTENSION_NOT_PRESENT";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT";
    case VK_ERROR_INCOMPATIBLE_DRIVER: return "VK_ERROR_INCOMPATIBLE_DRIVER";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR: return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR";
    default: return "VkResult";
  }
}

AdapterType adapter_type(VkPhysicalDeviceType type) {
  switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return AdapterType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return AdapterType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return AdapterType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return AdapterType::Cpu;
    default: return AdapterType::Other;
  }
}

std::string version_text(uint32_t version) {
  return std::to_string(VK_API_VERSION_MAJOR(version)) + "." +
         std::to_string(VK_API_VERSION_MINOR(version)) + "." +
         std::to_string(VK_API_VERSION_PATCH(version));
}

// The graphics queue family that can also present to the surface.
std::optional<uint32_t> present_family(VkPhysicalDevice device, VkSurfaceKHR surface) {
  uint32_t count = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, nullptr);
  std::vector<VkQueueFamilyProperties> families(count);
  vkGetPhysicalDeviceQueueFamilyProperties(device, &count, families.data());
  for (uint32_t i = 0; i < count; ++i) {
    VkBool32 present = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(device, i, surface, &present);
    if ((families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) && present) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string failure(const char* call, VkResult result) {
  return std::string(call) + " falhou (" + result_name(result) + " " +
         std::to_string(static_cast<int>(result)) + ")";
}

std::string format_name(VkFormat format) {
  switch (format) {
    case VK_FORMAT_B8G8R8A8_UNORM: return "B8G8R8A8_UNORM";
    case VK_FORMAT_R8G8B8A8_UNORM: return "R8G8B8A8_UNORM";
    case VK_FORMAT_B8G8R8A8_SRGB: return "B8G8R8A8_SRGB";
    case VK_FORMAT_R8G8B8A8_SRGB: return "R8G8B8A8_SRGB";
    default: return "VkFormat " + std::to_string(static_cast<int>(format));
  }
}

Surface::~Surface() {
  if (surface_) vkDestroySurfaceKHR(instance_, surface_, nullptr);
}

Device::~Device() {
  if (device_) vkDestroyDevice(device_, nullptr);
  if (instance_) vkDestroyInstance(instance_, nullptr);
}

std::optional<std::string> Device::add_surface(GLFWwindow* window, Surface& surface) {
  surface.instance_ = instance_;
  if (VkResult r = glfwCreateWindowSurface(instance_, window, nullptr, &surface.surface_); r != VK_SUCCESS) {
    surface.surface_ = VK_NULL_HANDLE;
    return failure("glfwCreateWindowSurface", r);
  }
  if (!physical_) return std::nullopt;
  VkBool32 present = VK_FALSE;
  vkGetPhysicalDeviceSurfaceSupportKHR(physical_, queue_family_, surface.surface_, &present);
  if (!present) return std::string("o adaptador não desenha nesta janela");
  return std::nullopt;
}

std::optional<std::string> Device::open(GLFWwindow* window, bool software, Surface& surface) {
  uint32_t extension_count = 0;
  const char** extensions = glfwGetRequiredInstanceExtensions(&extension_count);
  if (!extensions) return std::string("o Vulkan não oferece superfície para janelas X11");
  auto app = vk::make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
  app.pApplicationName = "kelvano";
  app.apiVersion = VK_API_VERSION_1_2;
  auto instance_info = vk::make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
  instance_info.pApplicationInfo = &app;
  instance_info.enabledExtensionCount = extension_count;
  instance_info.ppEnabledExtensionNames = extensions;
  if (VkResult r = vkCreateInstance(&instance_info, nullptr, &instance_); r != VK_SUCCESS) {
    instance_ = VK_NULL_HANDLE;
    return failure("vkCreateInstance", r);
  }
  if (auto error = add_surface(window, surface)) return error;
  if (auto error = pick_adapter(software, surface.get())) return error;

  const float priority = 1.0f;
  auto queue_info = vk::make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
  queue_info.queueFamilyIndex = queue_family_;
  queue_info.queueCount = 1;
  queue_info.pQueuePriorities = &priority;
  const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  auto device_info = vk::make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
  device_info.queueCreateInfoCount = 1;
  device_info.pQueueCreateInfos = &queue_info;
  device_info.enabledExtensionCount = 1;
  device_info.ppEnabledExtensionNames = device_extensions;
  if (VkResult r = vkCreateDevice(physical_, &device_info, nullptr, &device_); r != VK_SUCCESS) {
    device_ = VK_NULL_HANDLE;
    return failure("vkCreateDevice", r);
  }
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);
  return std::nullopt;
}

std::optional<std::string> Device::pick_adapter(bool software, VkSurfaceKHR surface) {
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(instance_, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(instance_, &count, devices.data());
  // Only adapters that can draw into this window are candidates.
  std::vector<AdapterInfo> adapters;
  std::vector<VkPhysicalDevice> usable;
  std::vector<uint32_t> families;
  for (VkPhysicalDevice device : devices) {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(device, &properties);
    const AdapterInfo info{properties.deviceName, adapter_type(properties.deviceType),
                           properties.limits.maxImageDimension2D};
    report_.available.push_back(info);
    const auto family = present_family(device, surface);
    if (!family) continue;
    adapters.push_back(info);
    usable.push_back(device);
    families.push_back(*family);
  }
  auto chosen = software ? choose_software_adapter(adapters) : choose_hardware_adapter(adapters);
  if (!chosen) return chosen.error();
  physical_ = usable[*chosen];
  queue_family_ = families[*chosen];
  max_texture_side_ = gpu_device_limits(adapters[*chosen]).max_texture_side;
  describe(physical_, adapters[*chosen]);
  return std::nullopt;
}

void Device::describe(VkPhysicalDevice device, const AdapterInfo& info) {
  auto driver = vk::make<VkPhysicalDeviceDriverProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
  auto properties = vk::make<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
  properties.pNext = &driver;
  vkGetPhysicalDeviceProperties2(device, &properties);
  report_.adapter = info.name;
  report_.backend = "Vulkan " + version_text(properties.properties.apiVersion);
  report_.device_type = std::string(adapter_type_name(info.type));
  // Mesa's CPU driver calls itself llvmpipe; its Vulkan face is known as lavapipe.
  report_.driver = driver.driverID == VK_DRIVER_ID_MESA_LLVMPIPE ? "lavapipe" : driver.driverName;
  report_.driver_info = driver.driverInfo;
  report_.max_texture_side = max_texture_side_;
}

std::optional<uint32_t> Device::memory_type(uint32_t allowed, VkMemoryPropertyFlags wanted) const {
  for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
    if ((allowed & (1u << i)) && (memory_.memoryTypes[i].propertyFlags & wanted) == wanted) return i;
  }
  return std::nullopt;
}

bool Device::create_host_buffer(VkDeviceSize size, VkBufferUsageFlags usage, Buffer& out) {
  auto info = vk::make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  if (vkCreateBuffer(device_, &info, nullptr, &out.buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements needs;
  vkGetBufferMemoryRequirements(device_, out.buffer, &needs);
  const auto type = memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                                          VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  auto alloc = vk::make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = needs.size;
  alloc.memoryTypeIndex = type.value_or(0);
  if (!type || vkAllocateMemory(device_, &alloc, nullptr, &out.memory) != VK_SUCCESS ||
      vkBindBufferMemory(device_, out.buffer, out.memory, 0) != VK_SUCCESS ||
      vkMapMemory(device_, out.memory, 0, size, 0, &out.mapped) != VK_SUCCESS) {
    destroy(out);
    return false;
  }
  out.size = size;
  return true;
}

void Device::destroy(Buffer& buffer) {
  if (buffer.mapped) vkUnmapMemory(device_, buffer.memory);
  if (buffer.buffer) vkDestroyBuffer(device_, buffer.buffer, nullptr);
  if (buffer.memory) vkFreeMemory(device_, buffer.memory, nullptr);
  buffer = Buffer{};
}

bool Device::create_image(uint32_t width, uint32_t height, Image& out) {
  auto info = vk::make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  if (vkCreateImage(device_, &info, nullptr, &out.image) != VK_SUCCESS) return false;
  VkMemoryRequirements needs;
  vkGetImageMemoryRequirements(device_, out.image, &needs);
  const auto type = memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  auto alloc = vk::make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  alloc.allocationSize = needs.size;
  alloc.memoryTypeIndex = type.value_or(0);
  if (!type || vkAllocateMemory(device_, &alloc, nullptr, &out.memory) != VK_SUCCESS ||
      vkBindImageMemory(device_, out.image, out.memory, 0) != VK_SUCCESS) {
    destroy(out);
    return false;
  }
  auto view = vk::make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
  view.image = out.image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = VK_FORMAT_R8G8B8A8_UNORM;
  view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  if (vkCreateImageView(device_, &view, nullptr, &out.view) != VK_SUCCESS) {
    destroy(out);
    return false;
  }
  return true;
}

void Device::destroy(Image& image) {
  if (image.view) vkDestroyImageView(device_, image.view, nullptr);
  if (image.image) vkDestroyImage(device_, image.image, nullptr);
  if (image.memory) vkFreeMemory(device_, image.memory, nullptr);
  image = Image{};
}

std::optional<std::string> Swapchain::build(GLFWwindow* window, bool vsync) {
  VkDevice device = device_.device();
  VkSurfaceCapabilitiesKHR caps;
  if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_.physical(), surface_.get(), &caps);
      r != VK_SUCCESS) {
    return failure("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r);
  }
  if (format_ == VK_FORMAT_UNDEFINED) {
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device_.physical(), surface_.get(), &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device_.physical(), surface_.get(), &count, formats.data());
    if (formats.empty()) return std::string("a superfície da janela não oferece formato de pixel");
    // UNORM: ImGui's colours are meant as they are, without an sRGB conversion.
    auto chosen = formats.front();
    for (const auto& f : formats) {
      if (f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_R8G8B8A8_UNORM) {
        chosen = f;
        break;
      }
    }
    format_ = chosen.format;
    color_space_ = chosen.colorSpace;

    VkAttachmentDescription colour{};
    colour.format = format_;
    colour.samples = VK_SAMPLE_COUNT_1_BIT;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    colour.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    colour.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    auto pass = vk::make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    pass.attachmentCount = 1;
    pass.pAttachments = &colour;
    pass.subpassCount = 1;
    pass.pSubpasses = &subpass;
    pass.dependencyCount = 1;
    pass.pDependencies = &dependency;
    if (VkResult r = vkCreateRenderPass(device, &pass, nullptr, &render_pass_); r != VK_SUCCESS) {
      render_pass_ = VK_NULL_HANDLE;
      return failure("vkCreateRenderPass", r);
    }
  }

  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  VkExtent2D extent = caps.currentExtent;
  if (extent.width == UINT32_MAX) {
    extent.width = std::clamp(uint32_t(width), caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height = std::clamp(uint32_t(height), caps.minImageExtent.height, caps.maxImageExtent.height);
  }
  if (extent.width == 0 || extent.height == 0) return std::nullopt;  // minimised: nothing to draw

  VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;  // always offered
  if (!vsync) {
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device_.physical(), surface_.get(), &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device_.physical(), surface_.get(), &count, modes.data());
    for (VkPresentModeKHR m : {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR}) {
      if (std::find(modes.begin(), modes.end(), m) != modes.end()) {
        mode = m;
        break;
      }
    }
  }

  uint32_t images = std::max(caps.minImageCount + 1, 2u);
  if (caps.maxImageCount > 0) images = std::min(images, caps.maxImageCount);
  auto info = vk::make<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
  info.surface = surface_.get();
  info.minImageCount = images;
  info.imageFormat = format_;
  info.imageColorSpace = color_space_;
  info.imageExtent = extent;
  info.imageArrayLayers = 1;
  info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.preTransform = caps.currentTransform;
  info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
  info.presentMode = mode;
  info.clipped = VK_TRUE;
  info.oldSwapchain = swapchain_;
  VkSwapchainKHR created = VK_NULL_HANDLE;
  VkResult r = vkCreateSwapchainKHR(device, &info, nullptr, &created);
  destroy_images();
  if (swapchain_) vkDestroySwapchainKHR(device, swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
  if (r != VK_SUCCESS) return failure("vkCreateSwapchainKHR", r);
  swapchain_ = created;
  extent_ = extent;

  uint32_t count = 0;
  vkGetSwapchainImagesKHR(device, swapchain_, &count, nullptr);
  std::vector<VkImage> swap_images(count);
  vkGetSwapchainImagesKHR(device, swapchain_, &count, swap_images.data());
  for (VkImage image : swap_images) {
    auto view = vk::make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format_;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView made = VK_NULL_HANDLE;
    if (VkResult rv = vkCreateImageView(device, &view, nullptr, &made); rv != VK_SUCCESS) {
      return failure("vkCreateImageView", rv);
    }
    views_.push_back(made);
    auto fb = vk::make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb.renderPass = render_pass_;
    fb.attachmentCount = 1;
    fb.pAttachments = &made;
    fb.width = extent.width;
    fb.height = extent.height;
    fb.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    if (VkResult rf = vkCreateFramebuffer(device, &fb, nullptr, &framebuffer); rf != VK_SUCCESS) {
      return failure("vkCreateFramebuffer", rf);
    }
    framebuffers_.push_back(framebuffer);
  }
  return std::nullopt;
}

void Swapchain::destroy_images() {
  for (VkFramebuffer fb : framebuffers_) vkDestroyFramebuffer(device_.device(), fb, nullptr);
  for (VkImageView view : views_) vkDestroyImageView(device_.device(), view, nullptr);
  framebuffers_.clear();
  views_.clear();
}

void Swapchain::destroy() {
  if (!device_.device()) return;
  destroy_images();
  if (swapchain_) vkDestroySwapchainKHR(device_.device(), swapchain_, nullptr);
  if (render_pass_) vkDestroyRenderPass(device_.device(), render_pass_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
  render_pass_ = VK_NULL_HANDLE;
}

}  // namespace vantoria_app::render::vk
