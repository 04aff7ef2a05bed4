#pragma once
// The textures of every window drawing on one Vulkan device, so that a picture made or updated
// through one window's engine draws in any of them. Uploads wait in a list that the next frame
// of whichever window draws first records before its draws; staging memory and destroyed
// textures are freed once every submission that may still use them has finished. Internal to
// vulkan_engine.cpp.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <imgui.h>
#include <vulkan/vulkan.h>

#include "app/render/engine.h"
#include "app/render/vulkan_device.h"

namespace vantoria_app::render::vk {

struct StoredTexture {
  Image image;
  VkDescriptorSet set = VK_NULL_HANDLE;
  VkDescriptorPool pool = VK_NULL_HANDLE;
  uint32_t width = 0;
  uint32_t height = 0;
  const void* owner = nullptr;  // the engine that made it; its textures go with it
  bool initialised = false;     // has been copied into at least once (layout known)
};

class TextureStore {
 public:
  explicit TextureStore(std::shared_ptr<Device> device) : device_(std::move(device)) {}
  ~TextureStore();
  TextureStore(const TextureStore&) = delete;
  TextureStore& operator=(const TextureStore&) = delete;

  // Samplers and the descriptor set layout every window's pipeline uses.
  std::optional<std::string> start();
  VkDescriptorSetLayout set_layout() const { return set_layout_; }

  ImTextureID create(uint32_t width, uint32_t height, const uint8_t* rgba, size_t stride,
                     TextureFilter filter, const void* owner);
  void update(ImTextureID id, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
              const uint8_t* rgba, size_t stride);
  void destroy(ImTextureID id);
  void destroy_owned_by(const void* owner);
  // The texture's descriptor set; null once it was destroyed.
  VkDescriptorSet set_of(ImTextureID id) const;

  // A submission about to be made, signalling `fence` (already reset) when done: its number.
  uint64_t begin_submission(VkFence fence);
  // The fence was waited for (or is going away): its submission no longer counts as running.
  void forget(VkFence fence);
  // Records every waiting upload into `commands`, which go in submission `serial`.
  void record_uploads(VkCommandBuffer commands, uint64_t serial);

 private:
  struct Upload {
    StoredTexture* texture;
    VkBuffer source;
    VkDeviceSize offset;
    VkOffset2D at;
    VkExtent2D size;
  };
  // Kept until every submission numbered below `free_from` has finished.
  struct BusyChunk {
    uint64_t free_from;
    Buffer buffer;
  };
  struct Retired {
    uint64_t free_from;
    std::unique_ptr<StoredTexture> texture;
  };

  bool stage(StoredTexture& texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
             const uint8_t* rgba, size_t stride);
  VkDescriptorSet allocate_set(VkImageView view, TextureFilter filter, VkDescriptorPool* from);
  void free_texture(StoredTexture& texture);
  // The oldest submission still running (or the next number when none is), after asking the
  // fences; frees what only finished submissions used.
  void collect();

  std::shared_ptr<Device> device_;
  VkSampler linear_ = VK_NULL_HANDLE;
  VkSampler nearest_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  std::vector<VkDescriptorPool> pools_;
  std::unordered_map<StoredTexture*, std::unique_ptr<StoredTexture>> textures_;
  std::vector<Upload> uploads_;
  std::vector<Buffer> filling_;  // staging written since the last recording, filled from the back
  VkDeviceSize filling_used_ = 0;
  std::vector<BusyChunk> busy_;
  std::vector<Buffer> spare_;
  std::vector<Retired> retired_;
  std::vector<std::pair<uint64_t, VkFence>> running_;
  uint64_t next_serial_ = 1;
};

}  // namespace vantoria_app::render::vk
