// The GPU engine: Vulkan on a hardware adapter or on the CPU adapter (lavapipe). It draws
// ImGui's draw data itself, because ImGui's own Vulkan renderer knows only the font texture.
// The textures belong to the device's store, shared by every window's engine: a picture made
// through one window draws in all, and the uploads waiting are copied by the next frame of any
// window before it draws.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "app/render/engine.h"
#include "app/render/vulkan_device.h"
#include "app/render/vulkan_textures.h"
#include "vantoria/ui_frag_spv.h"
#include "vantoria/ui_vert_spv.h"

namespace vantoria_app::render {

namespace {

using vk::Buffer;
using vk::failure;

constexpr uint32_t kFramesInFlight = 2;

struct FrameSlot {
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence done = VK_NULL_HANDLE;
  VkSemaphore image_ready = VK_NULL_HANDLE;
  VkSemaphore drawn = VK_NULL_HANDLE;
  Buffer vertices;
  Buffer indices;
};

class VulkanEngine final : public RenderEngine {
 public:
  VulkanEngine(GLFWwindow* window, bool vsync, std::shared_ptr<vk::Device> device,
               std::shared_ptr<vk::TextureStore> store)
      : window_(window),
        vsync_(vsync),
        device_(std::move(device)),
        store_(std::move(store)),
        swapchain_(*device_, surface_) {}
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
  void prepare_slot();
  bool upload_geometry(FrameSlot& slot, ImDrawData* draw_data);
  void record_draws(VkCommandBuffer commands, ImDrawData* draw_data);
  bool rebuild_swapchain();

  GLFWwindow* window_;
  bool vsync_;
  std::shared_ptr<vk::Device> device_;
  std::shared_ptr<vk::TextureStore> store_;  // made by the first window's engine
  vk::Surface surface_;
  vk::Swapchain swapchain_;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  FrameSlot frames_[kFramesInFlight];
  uint32_t current_ = 0;
  bool slot_prepared_ = false;
  std::array<int, 2> built_for_{0, 0};  // the framebuffer size the swapchain was built for
};

VulkanEngine::~VulkanEngine() {
  VkDevice device = device_ ? device_->device() : VK_NULL_HANDLE;
  if (!device) return;
  vkDeviceWaitIdle(device);
  if (store_) {
    for (FrameSlot& slot : frames_) store_->forget(slot.done);
    store_->destroy_owned_by(this);
  }
  for (FrameSlot& slot : frames_) {
    device_->destroy(slot.vertices);
    device_->destroy(slot.indices);
    if (slot.done) vkDestroyFence(device, slot.done, nullptr);
    if (slot.image_ready) vkDestroySemaphore(device, slot.image_ready, nullptr);
    if (slot.drawn) vkDestroySemaphore(device, slot.drawn, nullptr);
    if (slot.pool) vkDestroyCommandPool(device, slot.pool, nullptr);
  }
  if (pipeline_) vkDestroyPipeline(device, pipeline_, nullptr);
  if (pipeline_layout_) vkDestroyPipelineLayout(device, pipeline_layout_, nullptr);
  swapchain_.destroy();
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = nullptr;
  io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
}

std::optional<std::string> VulkanEngine::start(bool software) {
  if (auto error = device_->open(window_, software, surface_)) return error;
  store_ = std::make_shared<vk::TextureStore>(device_);
  if (auto error = store_->start()) return error;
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
  const VkDescriptorSetLayout set_layout = store_->set_layout();
  VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(float) * 4};
  auto layout_info = vk::make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
  layout_info.setLayoutCount = 1;
  layout_info.pSetLayouts = &set_layout;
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

void VulkanEngine::prepare_slot() {
  if (slot_prepared_) return;
  FrameSlot& slot = frames_[current_];
  // The slot's last submission must be done before its staging and geometry are written again.
  vkWaitForFences(device_->device(), 1, &slot.done, VK_TRUE, UINT64_MAX);
  store_->forget(slot.done);
  slot_prepared_ = true;
}

ImTextureID VulkanEngine::create_texture(uint32_t width, uint32_t height, const uint8_t* rgba,
                                         size_t stride, TextureFilter filter) {
  if (width == 0 || height == 0 || width > max_texture_side() || height > max_texture_side()) {
    return nullptr;
  }
  return store_->create(width, height, rgba, stride, filter, this);
}

void VulkanEngine::update_texture(ImTextureID id, uint32_t x, uint32_t y, uint32_t width,
                                  uint32_t height, const uint8_t* rgba, size_t stride) {
  store_->update(id, x, y, width, height, rgba, stride);
}

void VulkanEngine::destroy_texture(ImTextureID id) { store_->destroy(id); }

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

// The atlas's texture is in the shared store already: it draws here as it is.
bool VulkanEngine::upload_shared_fonts(ImTextureID shared) { return store_->set_of(shared) != VK_NULL_HANDLE; }

vantoria_core::Result<std::unique_ptr<RenderEngine>, std::string> VulkanEngine::open_sibling(GLFWwindow* window) {
  auto engine = std::make_unique<VulkanEngine>(window, vsync_, device_, store_);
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
      const VkDescriptorSet set = store_->set_of(cmd.GetTexID());
      if (!set) continue;  // a texture already destroyed draws nothing
      if (set != bound) {
        bound = set;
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
  if (width <= 0 || height <= 0) return true;  // minimised: the uploads wait for the next frame drawn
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
  store_->record_uploads(slot.commands, store_->begin_submission(slot.done));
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
  auto engine = std::make_unique<VulkanEngine>(window, vsync, std::make_shared<vk::Device>(), nullptr);
  if (auto failure = engine->start(software)) return *failure;
  return std::unique_ptr<RenderEngine>(std::move(engine));
}

}  // namespace vantoria_app::render
