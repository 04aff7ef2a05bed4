// The GPU engine: Vulkan on a hardware adapter or on the CPU adapter (lavapipe). It draws
// ImGui's draw data itself, because ImGui's own Vulkan renderer knows only the font texture:
// every texture here has its descriptor set, and uploads (whole or a rectangle) go through the
// frame's staging buffer and are copied in that frame's command buffer before it draws.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <unordered_map>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/render/engine.h"
#include "app/render/vulkan_device.h"
#include "vantoria/ui_frag_spv.h"
#include "vantoria/ui_vert_spv.h"

namespace vantoria_app::render {

namespace {

using vk::Buffer;
using vk::failure;

constexpr uint32_t kFramesInFlight = 2;
constexpr VkDeviceSize kStagingChunk = 16 << 20;
constexpr uint32_t kSetsPerPool = 256;

struct VulkanTexture {
  vk::Image image;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  uint32_t width = 0;
  uint32_t height = 0;
  bool initialised = false;  // has been copied into at least once (layout known)
};

// One copy from a staging buffer into a texture, recorded before the frame draws.
struct PendingCopy {
  VulkanTexture* texture;
  VkBuffer source;
  VkDeviceSize offset;
  VkOffset2D at;
  VkExtent2D size;
};

struct FrameSlot {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence done = VK_NULL_HANDLE;
  VkSemaphore image_ready = VK_NULL_HANDLE;
  VkSemaphore drawn = VK_NULL_HANDLE;
  Buffer vertices;
  Buffer indices;
  std::vector<Buffer> staging;  // chunks, filled from the front
  size_t staging_chunk = 0;
  VkDeviceSize staging_used = 0;
  std::vector<std::unique_ptr<VulkanTexture>> retired;  // freed when this slot comes round again
};

class VulkanEngine final : public RenderEngine {
 public:
  VulkanEngine(GLFWwindow* window, bool vsync, std::shared_ptr<vk::Device> device)
      : window_(window), vsync_(vsync), device_(std::move(device)), swapchain_(*device_, surface_) {}
  ~VulkanEngine() override;

  // The first window opens the device; every other one adds its surface to it.
  std::optional<std::string> start(bool software);
  std::optional<std::string> start_sibling();

  uint32_t max_texture_side() const override { return device_->max_texture_side(); }
  EngineReport report() const override {
    EngineReport report;
    report.backend = RenderBackend::GpuEngine;
    report.gpu = device_->report();
    report.gpu->target_format = vk::format_name(swapchain_.format());
    return report;
  }

  ImTextureID create_texture(uint32_t width, uint32_t height, const uint8_t* rgba, size_t stride,
                             TextureFilter filter) override;
  void update_texture(ImTextureID texture, uint32_t x, uint32_t y, uint32_t width,
                      uint32_t height, const uint8_t* rgba, size_t stride) override;
  void destroy_texture(ImTextureID texture) override;
  bool upload_fonts() override;
  bool upload_shared_fonts(ImTextureID shared) override;
  vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> open_sibling(GLFWwindow* window) override;
  void new_frame() override { prepare_slot(); }
  bool render(ImDrawData* draw_data, const float clear[4]) override;
  void wait_idle() override {
    if (device_->device()) vkDeviceWaitIdle(device_->device());
  }

 private:
  std::optional<std::string> finish_start();
  std::optional<std::string> make_pipeline();
  std::optional<std::string> make_frames();
  VkDescriptorSet allocate_set(VkImageView view, TextureFilter filter, VkDescriptorPool* from);
  bool stage(VulkanTexture& texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
             const uint8_t* rgba, size_t stride);
  void prepare_slot();
  bool upload_geometry(FrameSlot& slot, ImDrawData* draw_data);
  void record_copies(VkCommandBuffer commands);
  void record_draws(VkCommandBuffer commands, ImDrawData* draw_data);
  void free_texture(VulkanTexture& texture);
  bool rebuild_swapchain();

  GLFWwindow* window_;
  bool vsync_;
  std::shared_ptr<vk::Device> device_;
  vk::Surface surface_;
  vk::Swapchain swapchain_;
  // A shared atlas's texture, drawn with this engine's own upload of it.
  ImTextureID shared_font_ = nullptr;
  ImTextureID own_font_ = nullptr;
  VkSampler linear_ = VK_NULL_HANDLE;
  VkSampler nearest_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  std::vector<VkDescriptorPool> pools_;
  FrameSlot frames_[kFramesInFlight];
  uint32_t current_ = 0;
  bool slot_prepared_ = false;
  std::array<int, 2> built_for_{0, 0};  // the framebuffer size the swapchain was built for
  std::unordered_map<VulkanTexture*, std::unique_ptr<VulkanTexture>> textures_;
  std::vector<PendingCopy> pending_;
};

VulkanEngine::~VulkanEngine() {
  VkDevice device = device_ ? device_->device() : VK_NULL_HANDLE;
  if (!device) return;
  vkDeviceWaitIdle(device);
  for (auto& [raw, texture] : textures_) free_texture(*texture);
  for (FrameSlot& slot : frames_) {
    for (auto& texture : slot.retired) free_texture(*texture);
    for (Buffer& chunk : slot.staging) device_->destroy(chunk);
    device_->destroy(slot.vertices);
    device_->destroy(slot.indices);
    if (slot.done) vkDestroyFence(device, slot.done, nullptr);
    if (slot.image_ready) vkDestroySemaphore(device, slot.image_ready, nullptr);
    if (slot.drawn) vkDestroySemaphore(device, slot.drawn, nullptr);
    if (slot.pool) vkDestroyCommandPool(device, slot.pool, nullptr);
  }
  for (VkDescriptorPool pool : pools_) vkDestroyDescriptorPool(device, pool, nullptr);
  if (pipeline_) vkDestroyPipeline(device, pipeline_, nullptr);
  if (pipeline_layout_) vkDestroyPipelineLayout(device, pipeline_layout_, nullptr);
  if (set_layout_) vkDestroyDescriptorSetLayout(device, set_layout_, nullptr);
  if (linear_) vkDestroySampler(device, linear_, nullptr);
  if (nearest_) vkDestroySampler(device, nearest_, nullptr);
  swapchain_.destroy();
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = nullptr;
  io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
}

std::optional<std::string> VulkanEngine::start(bool software) {
  if (auto error = device_->open(window_, software, surface_)) return error;
  return finish_start();
}

std::optional<std::string> VulkanEngine::start_sibling() {
  if (auto error = device_->add_surface(window_, surface_)) return error;
  return finish_start();
}

std::optional<std::string> VulkanEngine::finish_start() {
  glfwGetFramebufferSize(window_, &built_for_[0], &built_for_[1]);
  if (auto error = swapchain_.build(window_, vsync_)) return error;
  if (!swapchain_.render_pass()) return std::string("a janela não tem tamanho para desenhar");
  if (auto error = make_pipeline()) return error;
  if (auto error = make_frames()) return error;
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "kelvano_vulkan";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // 16-bit indices, large meshes
  return std::nullopt;
}

std::optional<std::string> VulkanEngine::make_pipeline() {
  VkDevice device = device_->device();
  for (auto [sampler, filter] : {std::pair{&linear_, VK_FILTER_LINEAR}, {&nearest_, VK_FILTER_NEAREST}}) {
    auto info = vk::make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
    info.magFilter = filter;
    info.minFilter = filter;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.maxLod = 0.0f;
    if (VkResult r = vkCreateSampler(device, &info, nullptr, sampler); r != VK_SUCCESS) {
      return failure("vkCreateSampler", r);
    }
  }
  VkDescriptorSetLayoutBinding binding{};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  auto set_info = vk::make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  if (VkResult r = vkCreateDescriptorSetLayout(device, &set_info, nullptr, &set_layout_); r != VK_SUCCESS) {
    return failure("vkCreateDescriptorSetLayout", r);
  }
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 4};
  auto layout_info = vk::make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout_;
  layout_info.pushConstantRangeCount = 1;
  layout_info.pPushConstantRanges = &push;
  if (VkResult r = vkCreatePipelineLayout(device, &layout_info, nullptr, &pipeline_layout_); r != VK_SUCCESS) {
    return failure("vkCreatePipelineLayout", r);
  }

  VkShaderModule modules[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
  const std::pair<const uint32_t*, size_t> code[2] = {{ui_vert_spv, sizeof(ui_vert_spv)},
                                                      {ui_frag_spv, sizeof(ui_frag_spv)}};
  for (int i = 0; i < 2; ++i) {
    auto info = vk::make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    info.codeSize = code[i].second;
    info.pCode = code[i].first;
    if (VkResult r = vkCreateShaderModule(device, &info, nullptr, &modules[i]); r != VK_SUCCESS) {
      if (modules[0]) vkDestroyShaderModule(device, modules[0], nullptr);
      return failure("vkCreateShaderModule", r);
    }
  }
  VkPipelineShaderStageCreateInfo stages[2] = {
      vk::make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
      vk::make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = modules[0];
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = modules[1];
  stages[1].pName = "main";

  VkVertexInputBindingDescription vertex_binding{0, sizeof(ImDrawVert), VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attributes[3] = {
      {0, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, pos))},
      {1, 0, VK_FORMAT_R32G32_SFLOAT, static_cast<uint32_t>(offsetof(ImDrawVert, uv))},
      {2, 0, VK_FORMAT_R8G8B8A8_UNORM, static_cast<uint32_t>(offsetof(ImDrawVert, col))},
  };
  auto vertex_input = vk::make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
  vertex_input.vertexBindingDescriptionCount = 1;
  vertex_input.pVertexBindingDescriptions = &vertex_binding;
  vertex_input.vertexAttributeDescriptionCount = 3;
  vertex_input.pVertexAttributeDescriptions = attributes;
  auto assembly = vk::make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  auto viewport = vk::make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  auto raster = vk::make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  raster.lineWidth = 1.0f;
  auto multisample = vk::make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
  multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineColorBlendAttachmentState blend{};
  blend.blendEnable = VK_TRUE;
  blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.colorBlendOp = VK_BLEND_OP_ADD;
  blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
  blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend.alphaBlendOp = VK_BLEND_OP_ADD;
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
  auto blending = vk::make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
  blending.attachmentCount = 1;
  blending.pAttachments = &blend;
  auto depth = vk::make<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
  const VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  auto dynamic = vk::make<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;

  auto info = vk::make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blending;
  info.pDynamicState = &dynamic;
  info.layout = pipeline_layout_;
  info.renderPass = swapchain_.render_pass();
  const VkResult r = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline_);
  vkDestroyShaderModule(device, modules[0], nullptr);
  vkDestroyShaderModule(device, modules[1], nullptr);
  if (r != VK_SUCCESS) return failure("vkCreateGraphicsPipelines", r);
  return std::nullopt;
}

std::optional<std::string> VulkanEngine::make_frames() {
  VkDevice device = device_->device();
  for (FrameSlot& slot : frames_) {
    auto pool = vk::make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = device_->queue_family();
    if (VkResult r = vkCreateCommandPool(device, &pool, nullptr, &slot.pool); r != VK_SUCCESS) {
      return failure("vkCreateCommandPool", r);
    }
    auto alloc = vk::make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = slot.pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    if (VkResult r = vkAllocateCommandBuffers(device, &alloc, &slot.commands); r != VK_SUCCESS) {
      return failure("vkAllocateCommandBuffers", r);
    }
    auto fence = vk::make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    auto semaphore = vk::make<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
    if (vkCreateFence(device, &fence, nullptr, &slot.done) != VK_SUCCESS ||
        vkCreateSemaphore(device, &semaphore, nullptr, &slot.image_ready) != VK_SUCCESS ||
        vkCreateSemaphore(device, &semaphore, nullptr, &slot.drawn) != VK_SUCCESS) {
      return std::string("vkCreateFence/vkCreateSemaphore falhou");
    }
  }
  return std::nullopt;
}

VkDescriptorSet VulkanEngine::allocate_set(VkImageView view, TextureFilter filter,
                                           VkDescriptorPool* from) {
  VkDevice device = device_->device();
  VkDescriptorSet set = VK_NULL_HANDLE;
  auto try_pool = [&](VkDescriptorPool pool) {
    auto alloc = vk::make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    alloc.descriptorPool = pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &set_layout_;
    return vkAllocateDescriptorSets(device, &alloc, &set) == VK_SUCCESS;
  };
  bool found = false;
  for (VkDescriptorPool pool : pools_) {
    if (try_pool(pool)) {
      *from = pool;
      found = true;
      break;
    }
  }
  if (!found) {
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, kSetsPerPool};
    auto info = vk::make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = kSetsPerPool;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    if (vkCreateDescriptorPool(device, &info, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
    pools_.push_back(pool);
    if (!try_pool(pool)) return VK_NULL_HANDLE;
    *from = pool;
  }
  VkDescriptorImageInfo image{filter == TextureFilter::Linear ? linear_ : nearest_, view,
                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  auto write = vk::make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  return set;
}

void VulkanEngine::prepare_slot() {
  if (slot_prepared_) return;
  FrameSlot& slot = frames_[current_];
  // The slot's last submission must be done before its staging and geometry are written again.
  vkWaitForFences(device_->device(), 1, &slot.done, VK_TRUE, UINT64_MAX);
  for (auto& texture : slot.retired) free_texture(*texture);
  slot.retired.clear();
  slot.staging_chunk = 0;
  slot.staging_used = 0;
  slot_prepared_ = true;
}

bool VulkanEngine::stage(VulkanTexture& texture, uint32_t x, uint32_t y, uint32_t width,
                         uint32_t height, const uint8_t* rgba, size_t stride) {
  prepare_slot();
  FrameSlot& slot = frames_[current_];
  const VkDeviceSize bytes = VkDeviceSize(width) * height * 4;
  // Offsets stay 16-byte aligned: a multiple of the texel size, as copies require.
  VkDeviceSize offset = (slot.staging_used + 15) & ~VkDeviceSize(15);
  while (slot.staging_chunk < slot.staging.size() &&
         offset + bytes > slot.staging[slot.staging_chunk].size) {
    ++slot.staging_chunk;
    offset = 0;
  }
  if (slot.staging_chunk == slot.staging.size()) {
    Buffer chunk;
    if (!device_->create_host_buffer(std::max(bytes, kStagingChunk), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, chunk)) {
      return false;
    }
    slot.staging.push_back(chunk);
    offset = 0;
  }
  Buffer& chunk = slot.staging[slot.staging_chunk];
  uint8_t* out = static_cast<uint8_t*>(chunk.mapped) + offset;
  const size_t row = size_t(width) * 4;
  for (uint32_t r = 0; r < height; ++r) std::memcpy(out + r * row, rgba + r * stride, row);
  slot.staging_used = offset + bytes;
  pending_.push_back(PendingCopy{&texture, chunk.buffer, offset,
                                 {static_cast<int32_t>(x), static_cast<int32_t>(y)}, {width, height}});
  return true;
}

ImTextureID VulkanEngine::create_texture(uint32_t width, uint32_t height, const uint8_t* rgba,
                                         size_t stride, TextureFilter filter) {
  if (width == 0 || height == 0 || width > max_texture_side() || height > max_texture_side()) {
    return nullptr;
  }
  auto texture = std::make_unique<VulkanTexture>();
  texture->width = width;
  texture->height = height;
  if (!device_->create_image(width, height, texture->image)) return nullptr;
  texture->set = allocate_set(texture->image.view, filter, &texture->pool);
  if (!texture->set || !stage(*texture, 0, 0, width, height, rgba, stride)) {
    free_texture(*texture);
    return nullptr;
  }
  VulkanTexture* raw = texture.get();
  textures_.emplace(raw, std::move(texture));
  return static_cast<ImTextureID>(raw);
}

void VulkanEngine::update_texture(ImTextureID id, uint32_t x, uint32_t y, uint32_t width,
                                  uint32_t height, const uint8_t* rgba, size_t stride) {
  auto found = textures_.find(static_cast<VulkanTexture*>(id));
  if (found == textures_.end() || width == 0 || height == 0) return;
  VulkanTexture& texture = *found->second;
  if (x >= texture.width || y >= texture.height) return;
  width = std::min(width, texture.width - x);
  height = std::min(height, texture.height - y);
  stage(texture, x, y, width, height, rgba, stride);
}

void VulkanEngine::destroy_texture(ImTextureID id) {
  auto found = textures_.find(static_cast<VulkanTexture*>(id));
  if (found == textures_.end()) return;
  // Frames in flight may still sample it, and a pending copy may still name it: it goes with
  // the current slot and is freed when that slot's fence has been waited for.
  frames_[current_].retired.push_back(std::move(found->second));
  textures_.erase(found);
}

void VulkanEngine::free_texture(VulkanTexture& texture) {
  if (texture.set) vkFreeDescriptorSets(device_->device(), texture.pool, 1, &texture.set);
  texture.set = VK_NULL_HANDLE;
  device_->destroy(texture.image);
}

bool VulkanEngine::upload_fonts() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  ImTextureID id = create_texture(uint32_t(width), uint32_t(height), pixels, size_t(width) * 4,
                                  TextureFilter::Linear);
  if (!id) return false;
  io.Fonts->SetTexID(id);
  return true;
}

bool VulkanEngine::upload_shared_fonts(ImTextureID shared) {
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  own_font_ = create_texture(uint32_t(width), uint32_t(height), pixels, size_t(width) * 4,
                             TextureFilter::Linear);
  shared_font_ = shared;
  return own_font_ != nullptr;
}

vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> VulkanEngine::open_sibling(GLFWwindow* window) {
  auto engine = std::make_unique<VulkanEngine>(window, vsync_, device_);
  if (auto failure = engine->start_sibling()) return *failure;
  return std::unique_ptr<RenderEngine>(std::move(engine));
}

bool VulkanEngine::upload_geometry(FrameSlot& slot, ImDrawData* draw_data) {
  const VkDeviceSize vertex_bytes = VkDeviceSize(draw_data->TotalVtxCount) * sizeof(ImDrawVert);
  const VkDeviceSize index_bytes = VkDeviceSize(draw_data->TotalIdxCount) * sizeof(ImDrawIdx);
  auto ensure = [&](Buffer& buffer, VkDeviceSize bytes, VkBufferUsageFlags usage) {
    if (buffer.size >= bytes) return true;
    device_->destroy(buffer);
    return device_->create_host_buffer(std::max<VkDeviceSize>(bytes * 2, 65536), usage, buffer);
  };
  if (!ensure(slot.vertices, vertex_bytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) ||
      !ensure(slot.indices, index_bytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT)) {
    return false;
  }
  auto* vertices = static_cast<ImDrawVert*>(slot.vertices.mapped);
  auto* indices = static_cast<ImDrawIdx*>(slot.indices.mapped);
  for (int n = 0; n < draw_data->CmdListsCount; ++n) {
    const ImDrawList* list = draw_data->CmdLists[n];
    std::memcpy(vertices, list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    std::memcpy(indices, list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    vertices += list->VtxBuffer.Size;
    indices += list->IdxBuffer.Size;
  }
  return true;
}

void VulkanEngine::record_copies(VkCommandBuffer commands) {
  if (pending_.empty()) return;
  auto barrier = [&](VulkanTexture& texture, VkImageLayout from, VkImageLayout to,
                     VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src,
                     VkPipelineStageFlags dst) {
    auto b = vk::make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    b.oldLayout = from;
    b.newLayout = to;
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = texture.image.image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(commands, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
  };
  // One barrier pair per texture, not per rectangle (a barrier stalls a CPU device); within a
  // texture the copies keep their order, so a later rectangle over an earlier one wins.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const PendingCopy& a, const PendingCopy& b) { return a.texture < b.texture; });
  std::vector<VkBufferImageCopy> regions;
  for (size_t first = 0; first < pending_.size();) {
    VulkanTexture& texture = *pending_[first].texture;
    size_t end = first;
    regions.clear();
    for (; end < pending_.size() && pending_[end].texture == &texture; ++end) {
      const PendingCopy& copy = pending_[end];
      VkBufferImageCopy region{};
      region.bufferOffset = copy.offset;
      region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      region.imageOffset = {copy.at.x, copy.at.y, 0};
      region.imageExtent = {copy.size.width, copy.size.height, 1};
      regions.push_back(region);
    }
    barrier(texture, texture.initialised ? VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_UNDEFINED,
            VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture.initialised ? VK_ACCESS_SHADER_READ_BIT : 0,
            VK_ACCESS_TRANSFER_WRITE_BIT,
            texture.initialised ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Copies from one staging chunk go in one command; a new chunk starts another.
    size_t run = first;
    for (size_t i = first; i <= end; ++i) {
      if (i == end || pending_[i].source != pending_[run].source) {
        vkCmdCopyBufferToImage(commands, pending_[run].source, texture.image.image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(i - run),
                               regions.data() + (run - first));
        run = i;
      }
    }
    barrier(texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    texture.initialised = true;
    first = end;
  }
  pending_.clear();
}

void VulkanEngine::record_draws(VkCommandBuffer commands, ImDrawData* draw_data) {
  FrameSlot& slot = frames_[current_];
  const VkExtent2D extent = swapchain_.extent();
  vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
  VkViewport viewport{0, 0, float(extent.width), float(extent.height), 0, 1};
  vkCmdSetViewport(commands, 0, 1, &viewport);
  if (draw_data->TotalVtxCount == 0) return;
  VkDeviceSize zero = 0;
  vkCmdBindVertexBuffers(commands, 0, 1, &slot.vertices.buffer, &zero);
  vkCmdBindIndexBuffer(commands, slot.indices.buffer, 0,
                       sizeof(ImDrawIdx) == 2 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
  // Points to clip space: x' = x * 2 / width - 1 - origin.
  const float scale[2] = {2.0f / draw_data->DisplaySize.x, 2.0f / draw_data->DisplaySize.y};
  const float transform[4] = {scale[0], scale[1], -1.0f - draw_data->DisplayPos.x * scale[0],
                              -1.0f - draw_data->DisplayPos.y * scale[1]};
  vkCmdPushConstants(commands, pipeline_layout_, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof transform, transform);
  const ImVec2 clip_off = draw_data->DisplayPos;
  const ImVec2 clip_scale = draw_data->FramebufferScale;
  VkDescriptorSet bound = VK_NULL_HANDLE;
  int vertex_base = 0;
  uint32_t index_base = 0;
  for (int n = 0; n < draw_data->CmdListsCount; ++n) {
    const ImDrawList* list = draw_data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      const float x0 = std::max(0.0f, (cmd.ClipRect.x - clip_off.x) * clip_scale.x);
      const float y0 = std::max(0.0f, (cmd.ClipRect.y - clip_off.y) * clip_scale.y);
      const float x1 = std::min(float(extent.width), (cmd.ClipRect.z - clip_off.x) * clip_scale.x);
      const float y1 = std::min(float(extent.height), (cmd.ClipRect.w - clip_off.y) * clip_scale.y);
      if (x1 <= x0 || y1 <= y0) continue;
      ImTextureID id = cmd.GetTexID();
      if (id == shared_font_) id = own_font_;
      auto found = textures_.find(static_cast<VulkanTexture*>(id));
      if (found == textures_.end()) continue;  // a texture already destroyed draws nothing
      if (found->second->set != bound) {
        bound = found->second->set;
        vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_layout_, 0, 1,
                                &bound, 0, nullptr);
      }
      VkRect2D scissor{{int32_t(x0), int32_t(y0)}, {uint32_t(x1 - x0), uint32_t(y1 - y0)}};
      vkCmdSetScissor(commands, 0, 1, &scissor);
      vkCmdDrawIndexed(commands, cmd.ElemCount, 1, index_base + cmd.IdxOffset,
                       vertex_base + int(cmd.VtxOffset), 0);
    }
    vertex_base += list->VtxBuffer.Size;
    index_base += uint32_t(list->IdxBuffer.Size);
  }
}

bool VulkanEngine::rebuild_swapchain() {
  vkDeviceWaitIdle(device_->device());
  glfwGetFramebufferSize(window_, &built_for_[0], &built_for_[1]);
  return !swapchain_.build(window_, vsync_).has_value();
}

bool VulkanEngine::render(ImDrawData* draw_data, const float clear[4]) {
  VkDevice device = device_->device();
  prepare_slot();
  FrameSlot& slot = frames_[current_];
  // Presentation does not always report a resize (X11 keeps the old images and shows them
  // scaled into the corner), so the swapchain follows the framebuffer's size itself.
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  if (width <= 0 || height <= 0) return true;  // minimised: the copies wait for the next frame
  const std::array<int, 2> size{width, height};
  if (!swapchain_.handle() || size != built_for_) {
    if (!rebuild_swapchain()) return false;
    if (!swapchain_.handle()) return true;
  }
  uint32_t image = 0;
  VkResult acquired = vkAcquireNextImageKHR(device, swapchain_.handle(), UINT64_MAX,
                                            slot.image_ready, VK_NULL_HANDLE, &image);
  if (acquired == VK_ERROR_OUT_OF_DATE_KHR) {
    if (!rebuild_swapchain()) return false;
    return true;  // drawn again on the next request; nothing lost
  }
  if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) return false;
  if (!upload_geometry(slot, draw_data)) return false;

  vkResetFences(device, 1, &slot.done);
  vkResetCommandBuffer(slot.commands, 0);
  auto begin = vk::make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(slot.commands, &begin);
  record_copies(slot.commands);
  VkClearValue clear_value{};
  std::memcpy(clear_value.color.float32, clear, sizeof(float) * 4);
  auto pass = vk::make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
  pass.renderPass = swapchain_.render_pass();
  pass.framebuffer = swapchain_.framebuffer(image);
  pass.renderArea.extent = swapchain_.extent();
  pass.clearValueCount = 1;
  pass.pClearValues = &clear_value;
  vkCmdBeginRenderPass(slot.commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
  record_draws(slot.commands, draw_data);
  vkCmdEndRenderPass(slot.commands);
  vkEndCommandBuffer(slot.commands);

  const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  auto submit = vk::make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
  submit.waitSemaphoreCount = 1;
  submit.pWaitSemaphores = &slot.image_ready;
  submit.pWaitDstStageMask = &wait_stage;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &slot.commands;
  submit.signalSemaphoreCount = 1;
  submit.pSignalSemaphores = &slot.drawn;
  if (vkQueueSubmit(device_->queue(), 1, &submit, slot.done) != VK_SUCCESS) return false;

  VkSwapchainKHR swapchain = swapchain_.handle();
  auto present = vk::make<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
  present.waitSemaphoreCount = 1;
  present.pWaitSemaphores = &slot.drawn;
  present.swapchainCount = 1;
  present.pSwapchains = &swapchain;
  present.pImageIndices = &image;
  const VkResult presented = vkQueuePresentKHR(device_->queue(), &present);
  current_ = (current_ + 1) % kFramesInFlight;
  slot_prepared_ = false;
  if (presented == VK_ERROR_OUT_OF_DATE_KHR || presented == VK_SUBOPTIMAL_KHR) return rebuild_swapchain();
  return presented == VK_SUCCESS;
}

}  // namespace

vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> open_vulkan_engine(
    GLFWwindow* window, bool software, bool vsync) {
  auto engine = std::make_unique<VulkanEngine>(window, vsync, std::make_shared<vk::Device>());
  if (auto failure = engine->start(software)) return *failure;
  return std::unique_ptr<RenderEngine>(std::move(engine));
}

}  // namespace vantoria_app::render
