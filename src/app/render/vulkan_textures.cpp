#include "app/render/vulkan_textures.h"

#include <algorithm>
#include <cstring>

namespace vantoria_app::render::vk {

namespace {

constexpr VkDeviceSize kStagingChunk = 16 << 20;
constexpr uint32_t kSetsPerPool = 256;
constexpr size_t kSpareChunks = 4;

}  // namespace

TextureStore::~TextureStore() {
  VkDevice device = device_ ? device_->device() : VK_NULL_HANDLE;
  if (!device) return;
  vkDeviceWaitIdle(device);
  for (auto& [raw, texture] : textures_) free_texture(*texture);
  for (Retired& retired : retired_) free_texture(*retired.texture);
  for (Buffer& chunk : filling_) device_->destroy(chunk);
  for (BusyChunk& chunk : busy_) device_->destroy(chunk.buffer);
  for (Buffer& chunk : spare_) device_->destroy(chunk);
  for (VkDescriptorPool pool : pools_) vkDestroyDescriptorPool(device, pool, nullptr);
  if (set_layout_) vkDestroyDescriptorSetLayout(device, set_layout_, nullptr);
  if (linear_) vkDestroySampler(device, linear_, nullptr);
  if (nearest_) vkDestroySampler(device, nearest_, nullptr);
}

std::optional<std::string> TextureStore::start() {
  VkDevice device = device_->device();
  for (auto [sampler, filter] : {std::pair{&linear_, VK_FILTER_LINEAR}, {&nearest_, VK_FILTER_NEAREST}}) {
    auto info = make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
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
  auto set_info = make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  if (VkResult r = vkCreateDescriptorSetLayout(device, &set_info, nullptr, &set_layout_); r != VK_SUCCESS) {
    return failure("vkCreateDescriptorSetLayout", r);
  }
  return std::nullopt;
}

VkDescriptorSet TextureStore::allocate_set(VkImageView view, TextureFilter filter, VkDescriptorPool* from) {
  VkDevice device = device_->device();
  VkDescriptorSet set = VK_NULL_HANDLE;
  auto try_pool = [&](VkDescriptorPool pool) {
    auto alloc = make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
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
    auto info = make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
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
  auto write = make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
  write.dstSet = set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &image;
  vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
  return set;
}

void TextureStore::collect() {
  std::erase_if(running_, [&](const auto& run) {
    return vkGetFenceStatus(device_->device(), run.second) == VK_SUCCESS;
  });
  uint64_t oldest = next_serial_;
  for (const auto& run : running_) oldest = std::min(oldest, run.first);
  for (auto it = busy_.begin(); it != busy_.end();) {
    if (it->free_from > oldest) {
      ++it;
      continue;
    }
    if (spare_.size() < kSpareChunks) {
      spare_.push_back(it->buffer);
    } else {
      device_->destroy(it->buffer);
    }
    it = busy_.erase(it);
  }
  for (auto it = retired_.begin(); it != retired_.end();) {
    if (it->free_from > oldest) {
      ++it;
      continue;
    }
    free_texture(*it->texture);
    it = retired_.erase(it);
  }
}

bool TextureStore::stage(StoredTexture& texture, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                         const uint8_t* rgba, size_t stride) {
  const VkDeviceSize bytes = VkDeviceSize(width) * height * 4;
  // Offsets stay 16-byte aligned: a multiple of the texel size, as copies require.
  VkDeviceSize offset = (filling_used_ + 15) & ~VkDeviceSize(15);
  if (filling_.empty() || offset + bytes > filling_.back().size) {
    collect();
    auto fits = std::find_if(spare_.begin(), spare_.end(), [&](const Buffer& b) { return b.size >= bytes; });
    Buffer chunk;
    if (fits != spare_.end()) {
      chunk = *fits;
      spare_.erase(fits);
    } else if (!device_->create_host_buffer(std::max(bytes, kStagingChunk), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, chunk)) {
      return false;
    }
    filling_.push_back(chunk);
    offset = 0;
  }
  Buffer& chunk = filling_.back();
  uint8_t* out = static_cast<uint8_t*>(chunk.mapped) + offset;
  const size_t row = size_t(width) * 4;
  for (uint32_t r = 0; r < height; ++r) std::memcpy(out + r * row, rgba + r * stride, row);
  filling_used_ = offset + bytes;
  uploads_.push_back(Upload{&texture, chunk.buffer, offset,
                            {static_cast<int32_t>(x), static_cast<int32_t>(y)}, {width, height}});
  return true;
}

ImTextureID TextureStore::create(uint32_t width, uint32_t height, const uint8_t* rgba, size_t stride,
                                 TextureFilter filter, const void* owner) {
  auto texture = std::make_unique<StoredTexture>();
  texture->width = width;
  texture->height = height;
  texture->owner = owner;
  if (!device_->create_image(width, height, texture->image)) return nullptr;
  texture->set = allocate_set(texture->image.view, filter, &texture->pool);
  if (!texture->set || (rgba && !stage(*texture, 0, 0, width, height, rgba, stride))) {
    std::erase_if(uploads_, [&](const Upload& u) { return u.texture == texture.get(); });
    free_texture(*texture);
    return nullptr;
  }
  StoredTexture* raw = texture.get();
  textures_.emplace(raw, std::move(texture));
  return static_cast<ImTextureID>(raw);
}

void TextureStore::update(ImTextureID id, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                          const uint8_t* rgba, size_t stride) {
  auto found = textures_.find(static_cast<StoredTexture*>(id));
  if (found == textures_.end() || width == 0 || height == 0) return;
  StoredTexture& texture = *found->second;
  if (x >= texture.width || y >= texture.height) return;
  width = std::min(width, texture.width - x);
  height = std::min(height, texture.height - y);
  stage(texture, x, y, width, height, rgba, stride);
}

void TextureStore::destroy(ImTextureID id) {
  auto found = textures_.find(static_cast<StoredTexture*>(id));
  if (found == textures_.end()) return;
  // Submissions already made may still sample it; none made from now on will, not even for an
  // upload still waiting.
  std::erase_if(uploads_, [&](const Upload& u) { return u.texture == found->first; });
  retired_.push_back(Retired{next_serial_, std::move(found->second)});
  textures_.erase(found);
  collect();
}

void TextureStore::destroy_owned_by(const void* owner) {
  std::vector<ImTextureID> owned;
  for (const auto& [raw, texture] : textures_) {
    if (texture->owner == owner) owned.push_back(static_cast<ImTextureID>(raw));
  }
  for (ImTextureID id : owned) destroy(id);
}

VkDescriptorSet TextureStore::set_of(ImTextureID id) const {
  auto found = textures_.find(static_cast<StoredTexture*>(id));
  return found == textures_.end() ? VK_NULL_HANDLE : found->second->set;
}

void TextureStore::free_texture(StoredTexture& texture) {
  if (texture.set) vkFreeDescriptorSets(device_->device(), texture.pool, 1, &texture.set);
  texture.set = VK_NULL_HANDLE;
  device_->destroy(texture.image);
}

uint64_t TextureStore::begin_submission(VkFence fence) {
  const uint64_t serial = next_serial_++;
  running_.emplace_back(serial, fence);
  return serial;
}

void TextureStore::forget(VkFence fence) {
  std::erase_if(running_, [&](const auto& run) { return run.second == fence; });
}

void TextureStore::record_uploads(VkCommandBuffer commands, uint64_t serial) {
  for (Buffer& chunk : filling_) busy_.push_back(BusyChunk{serial + 1, chunk});
  filling_.clear();
  filling_used_ = 0;
  if (uploads_.empty()) return;
  auto barrier = [&](StoredTexture& texture, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                     VkAccessFlags dst_access, VkPipelineStageFlags src, VkPipelineStageFlags dst) {
    auto b = make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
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
  std::stable_sort(uploads_.begin(), uploads_.end(),
                   [](const Upload& a, const Upload& b) { return a.texture < b.texture; });
  std::vector<VkBufferImageCopy> regions;
  for (size_t first = 0; first < uploads_.size();) {
    StoredTexture& texture = *uploads_[first].texture;
    size_t end = first;
    regions.clear();
    for (; end < uploads_.size() && uploads_[end].texture == &texture; ++end) {
      const Upload& copy = uploads_[end];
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
      if (i == end || uploads_[i].source != uploads_[run].source) {
        vkCmdCopyBufferToImage(commands, uploads_[run].source, texture.image.image,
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
  uploads_.clear();
}

}  // namespace vantoria_app::render::vk
