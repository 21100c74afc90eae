/*
 * Creates a device-local 2D image with one mip level and one layer, binds its memory and makes one
 * to three views, after checking the size against the device's limit. The constructor reports the
 * image to the device with noteImage(+1) only once creation has succeeded, and the destructor
 * reports -1, so the device's count follows live images. Every image gets transfer source and
 * destination use; the usage bits add sampled, storage and colour-attachment use on top.
 */
#include "Platform/Gpu/GpuImage.h"

#include "Platform/Gpu/GpuDevice.h"

namespace veltrane {

namespace {

VkFormat vkFormat(GpuFormat format)
{
    return format == GpuFormat::rgba16Float ? VK_FORMAT_R16G16B16A16_SFLOAT : VK_FORMAT_B8G8R8A8_UNORM;
}

} // namespace

GpuImage::GpuImage(std::shared_ptr<GpuDevice> device, const GpuImageDesc& desc)
    : device_(std::move(device)), desc_(desc)
{
    // Every refusal names the image and its size.
    const std::string what =
        "image " + desc_.label + " of " + std::to_string(desc_.width) + " x " + std::to_string(desc_.height) + ": ";
    // Rejects zero and negative sizes, so the unsigned casts below see only positive values.
    if (desc_.width < 1 || desc_.height < 1) throw GpuError(what + "zero size");
    const uint32_t side = device_->maxImageSide();
    if (uint32_t(desc_.width) > side || uint32_t(desc_.height) > side)
        throw GpuError(what + "the device's images are at most " + std::to_string(side) + " pixels a side");
    try {
        create();
    } catch (const GpuError& error) {
        // Only GpuError is rewrapped with the image's name. Because the constructor throws, the
        // destructor does not run, and neither noteImage call is made.
        throw GpuError(what + error.what());
    }
    device_->noteImage(+1);
}

GpuImage::~GpuImage() { device_->noteImage(-1); }

void GpuImage::create()
{
    VkDevice vk = device_->vk();
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = vkFormat(desc_.format);
    info.extent = {uint32_t(desc_.width), uint32_t(desc_.height), 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (desc_.usage & gpuShaderRead) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc_.usage & gpuShaderWrite) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (desc_.usage & gpuRenderTarget) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    const bool packed = desc_.format == GpuFormat::rgba16Float && (desc_.usage & gpuShaderWrite);
    // rg32ui shares the 64-bit size class of rgba16f, so one image can be viewed as either.
    if (packed) info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage image;
    checkVk(vkCreateImage(vk, &info, nullptr, &image), "vkCreateImage");
    image_ = VulkanHandle<VkImage>(vk, image, vkDestroyImage);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(vk, image, &req);
    // Memory is bound at offset 0 of its own allocation, sized by the driver's requirements.
    memory_ = device_->allocateMemory(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    checkVk(vkBindImageMemory(vk, image, memory_.get(), 0), "vkBindImageMemory");
    VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    viewInfo.image = image;
    viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
    viewInfo.format = info.format;
    viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageView view;
    checkVk(vkCreateImageView(vk, &viewInfo, nullptr, &view), "vkCreateImageView");
    view_ = VulkanHandle<VkImageView>(vk, view, vkDestroyImageView);
    // Colour attachments need an identity swizzle, so the opaque reading is a view of its own.
    if (desc_.opaque && (desc_.usage & gpuShaderRead)) {
        viewInfo.components.a = VK_COMPONENT_SWIZZLE_ONE;
        checkVk(vkCreateImageView(vk, &viewInfo, nullptr, &view), "vkCreateImageView");
        opaqueView_ = VulkanHandle<VkImageView>(vk, view, vkDestroyImageView);
        // Restored so the packed view made next from the same viewInfo keeps an identity alpha.
        viewInfo.components.a = VK_COMPONENT_SWIZZLE_IDENTITY;
    }
    if (packed) {
        // Same image, second format: allowed only by the mutable-format flag set for packed
        // images.
        viewInfo.format = VK_FORMAT_R32G32_UINT;
        checkVk(vkCreateImageView(vk, &viewInfo, nullptr, &view), "vkCreateImageView");
        packedView_ = VulkanHandle<VkImageView>(vk, view, vkDestroyImageView);
    }
    device_->setName(VK_OBJECT_TYPE_IMAGE, uint64_t(image), desc_.label);
}

} // namespace veltrane
