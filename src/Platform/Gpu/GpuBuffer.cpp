/*
 * Makes one Vulkan buffer in host-visible, coherent memory that stays mapped for the object's
 * life, so the CPU writes it directly, and puts two texel views over it: pairs of 32-bit words and
 * quads of them. The usage flags let the same buffer serve as storage, storage texel, index, or
 * copy source and destination. The device counts it while it lives.
 */
#include "Platform/Gpu/GpuBuffer.h"

#include <algorithm>

#include "Platform/Gpu/GpuDevice.h"

namespace veltrane {

namespace {
// Bytes per texel of view_; wideView_ uses twice this.
constexpr size_t kTexelBytes = 8;
}

GpuBuffer::GpuBuffer(std::shared_ptr<GpuDevice> device, size_t bytes, const std::string& label)
    : device_(std::move(device)), size_(bytes)
{
    VkDevice vk = device_->vk();
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // At least one wide texel, so that every buffer can be bound as either kind of texel buffer.
    info.size = std::max<size_t>(bytes, 2 * kTexelBytes);
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
                 VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer;
    checkVk(vkCreateBuffer(vk, &info, nullptr, &buffer), "vkCreateBuffer");
    buffer_ = VulkanHandle<VkBuffer>(vk, buffer, vkDestroyBuffer);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(vk, buffer, &req);
    // Coherent memory needs no flush after CPU writes through mapped_.
    memory_ = device_->allocateMemory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory memory = memory_.get();
    checkVk(vkBindBufferMemory(vk, buffer, memory, 0), "vkBindBufferMemory");
    checkVk(vkMapMemory(vk, memory, 0, VK_WHOLE_SIZE, 0, &mapped_), "vkMapMemory");
    device_->setName(VK_OBJECT_TYPE_BUFFER, uint64_t(buffer), label);

    auto makeView = [&](VkFormat format, size_t texelBytes) {
        VkBufferViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
        viewInfo.buffer = buffer;
        viewInfo.format = format;
        viewInfo.offset = 0;
        // A 40-byte buffer gives 5 narrow texels and 2 wide ones (32 bytes). The device limit caps
        // the count, so a huge buffer's views cover only its start.
        size_t texels = std::min<size_t>(info.size / texelBytes, device_->maxTexelBufferElements());
        viewInfo.range = texels * texelBytes;
        VkBufferView view;
        checkVk(vkCreateBufferView(vk, &viewInfo, nullptr, &view), "vkCreateBufferView");
        return VulkanHandle<VkBufferView>(vk, view, vkDestroyBufferView);
    };
    view_ = makeView(VK_FORMAT_R32G32_UINT, kTexelBytes);
    wideView_ = makeView(VK_FORMAT_R32G32B32A32_UINT, 2 * kTexelBytes);
    device_->noteBuffer(+1);
}

GpuBuffer::~GpuBuffer()
{
    if (memory_ && mapped_) vkUnmapMemory(device_->vk(), memory_.get());
    // Undoes the +1, which is counted only once construction has fully succeeded.
    device_->noteBuffer(-1);
}

} // namespace veltrane
