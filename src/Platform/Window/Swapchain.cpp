/*
 * Wraps a Vulkan surface and its swapchain, handing out one offscreen texture per frame slot and
 * copying it into a swapchain image at present time. The constructor checks that the device can
 * present and makes one acquire semaphore per slot. `build` recreates the swapchain and one
 * "rendered" semaphore per image, and `next` calls it lazily when the size changes or the chain is
 * marked stale. `next` waits on the slot's previous command buffer, acquires an image and returns
 * the slot's texture. `present` records the copy or blit into the caller's command buffer, chains
 * the acquire and rendered semaphores, commits and queues the present, and stores the buffer as
 * the slot's in-flight work.
 */
#include "Platform/Window/Swapchain.h"

#include <algorithm>
#include <string>

namespace veltrane {

namespace {

// Creates a binary semaphore with default settings and passes the result code to checkVk together
// with the call's name.
VkSemaphore makeSemaphore(VkDevice device)
{
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkSemaphore semaphore = VK_NULL_HANDLE;
    checkVk(vkCreateSemaphore(device, &info, nullptr, &semaphore), "vkCreateSemaphore");
    return semaphore;
}

// Covers the single mip level and array layer of a colour image, with no queue family transfer;
// callers fill in the stage and access masks, which start at zero.
VkImageMemoryBarrier2 layoutChange(VkImage image, VkImageLayout from, VkImageLayout to)
{
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    return barrier;
}

// Records one image barrier through the synchronization2 pipeline barrier.
void record(VkCommandBuffer cmd, const VkImageMemoryBarrier2& barrier)
{
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd, &dependency);
}

} // namespace

Swapchain::Swapchain(std::shared_ptr<GpuDevice> device, VkSurfaceKHR surface, const SwapchainDesc& desc)
    : device_(std::move(device)), surface_(surface)
{
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(device_->physical(), device_->queueFamily(), surface_, &supported);
    // The surface is destroyed here before throwing because the destructor does not run for an
    // object whose constructor threw, and ownership was already taken.
    if (!device_->canPresent() || !supported) {
        vkDestroySurfaceKHR(device_->instance(), surface_, nullptr);
        surface_ = VK_NULL_HANDLE;
        throw WindowError("the GPU device cannot present to this window");
    }
    // A non-positive count becomes 2, then the count is clamped to 1..4: 0 gives 2, -1 gives 2 and
    // 6 gives 4.
    slots_.resize(size_t(std::clamp(desc.framesInFlight > 0 ? desc.framesInFlight : 2, 1, 4)));
    // No swapchain exists yet; `stale_` starts true, so the first `next` builds it.
    for (Slot& slot : slots_) slot.acquired = makeSemaphore(device_->vk());
}

Swapchain::~Swapchain()
{
    // The GPU must finish before the semaphores and images it may still use are destroyed; the
    // swapchain goes before its surface.
    waitIdle();
    destroyImages();
    if (swapchain_) vkDestroySwapchainKHR(device_->vk(), swapchain_, nullptr);
    for (Slot& slot : slots_)
        if (slot.acquired) vkDestroySemaphore(device_->vk(), slot.acquired, nullptr);
    if (surface_) vkDestroySurfaceKHR(device_->instance(), surface_, nullptr);
}

void Swapchain::waitForSlots()
{
    // Blocks on each slot's last committed buffer and drops the reference; slots that have none
    // are skipped.
    for (Slot& slot : slots_) {
        if (slot.inFlight) slot.inFlight->waitUntilCompleted();
        slot.inFlight.reset();
    }
}

void Swapchain::waitIdle()
{
    waitForSlots();
    // The presents queued after the frames.
    device_->waitQueueIdle();
}

void Swapchain::destroyImages()
{
    // Swapchain images belong to the swapchain, so only their handles are cleared here; callers
    // wait idle first because the semaphores may still be in use.
    for (VkSemaphore semaphore : rendered_) vkDestroySemaphore(device_->vk(), semaphore, nullptr);
    rendered_.clear();
    images_.clear();
}

void Swapchain::build(int pixelWidth, int pixelHeight)
{
    // Waits first because the old images and semaphores may still be in use by queued frames or
    // presents.
    waitIdle();
    VkSurfaceCapabilitiesKHR caps;
    checkVk(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_->physical(), surface_, &caps),
            "vkGetPhysicalDeviceSurfaceCapabilitiesKHR");
    VkExtent2D extent = caps.currentExtent;
    // UINT32_MAX means the surface lets the application choose the size. The window size is
    // clamped in int64 so a negative value cannot wrap: 5000 with a maximum of 4096 gives 4096.
    if (extent.width == UINT32_MAX) {
        extent.width = uint32_t(std::clamp<int64_t>(pixelWidth, caps.minImageExtent.width, caps.maxImageExtent.width));
        extent.height =
            uint32_t(std::clamp<int64_t>(pixelHeight, caps.minImageExtent.height, caps.maxImageExtent.height));
    }
    // Images go before the zero-size check, so a minimised window keeps no images; `swapchain_` is
    // kept so it can later be passed as oldSwapchain.
    destroyImages();
    if (extent.width == 0 || extent.height == 0) {
        // Minimised: nothing to draw until the window has a size again.
        extent_ = extent;
        return;
    }

    uint32_t count = 0;
    // Uses the usual two-call pattern: first the count, then the data.
    vkGetPhysicalDeviceSurfaceFormatsKHR(device_->physical(), surface_, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device_->physical(), surface_, &count, formats.data());
    if (formats.empty()) throw WindowError("the window's surface offers no pixel format");
    // 8-bit UNORM, the drawable's own format, so the copy needs no conversion; else whatever there is
    // (the copy becomes a blit).
    VkSurfaceFormatKHR chosen = formats[0];
    // The last matching entry wins; with no match, the first entry offered is kept.
    for (const auto& f : formats)
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) chosen = f;
    format_ = chosen.format;

    // >= 2: one image on screen and one being drawn; one more when the surface allows, so acquiring
    // does not wait for the display.
    uint32_t imageCount = std::max(caps.minImageCount + 1, 2u);
    // A maxImageCount of 0 means there is no upper bound. A minimum of 2 gives 3, and a maximum of
    // 2 caps that at 2.
    if (caps.maxImageCount > 0) imageCount = std::min(imageCount, caps.maxImageCount);

    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface_;
    info.minImageCount = imageCount;
    info.imageFormat = chosen.format;
    info.imageColorSpace = chosen.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    // The images are only written by the copy or blit in `present`, so transfer-destination use is
    // all they need.
    info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = caps.currentTransform;
    // Uses opaque when it is offered; otherwise x & -x keeps the lowest set bit, so flags 0b1100
    // give 0b0100.
    info.compositeAlpha =
        (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
            : VkCompositeAlphaFlagBitsKHR(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR; // always there; the caller paces
    info.clipped = VK_TRUE;
    // The old swapchain is handed over and destroyed only after the new one exists.
    info.oldSwapchain = swapchain_;
    VkSwapchainKHR made = VK_NULL_HANDLE;
    checkVk(vkCreateSwapchainKHR(device_->vk(), &info, nullptr, &made), "vkCreateSwapchainKHR");
    if (swapchain_) vkDestroySwapchainKHR(device_->vk(), swapchain_, nullptr);
    swapchain_ = made;
    extent_ = extent;

    vkGetSwapchainImagesKHR(device_->vk(), swapchain_, &count, nullptr);
    images_.resize(count);
    vkGetSwapchainImagesKHR(device_->vk(), swapchain_, &count, images_.data());
    // One semaphore per image, because the present waits on the one matching its image index.
    for (size_t i = 0; i < images_.size(); ++i) rendered_.push_back(makeSemaphore(device_->vk()));
    // Drops the slots' textures, so each is recreated at the new extent on its next use.
    for (Slot& slot : slots_) slot.texture.reset();
    stale_ = false;
}

std::optional<Drawable> Swapchain::next(int pixelWidth, int pixelHeight)
{
    // A zero or negative size returns nothing without touching the swapchain.
    if (pixelWidth <= 0 || pixelHeight <= 0) return std::nullopt;
    // The cheap size test comes first; the surface is queried only when the size differs or the
    // chain is stale.
    if (stale_ || (extent_.width != uint32_t(pixelWidth) || extent_.height != uint32_t(pixelHeight))) {
        VkSurfaceCapabilitiesKHR caps;
        vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device_->physical(), surface_, &caps);
        // Surfaces that fix the extent follow the window themselves; rebuild only when it moved.
        bool fixed = caps.currentExtent.width != UINT32_MAX;
        // With a fixed extent, the window's reported size is ignored. If the window says 800x600
        // but the surface is fixed at 1600x1200, which equals `extent_`, nothing is rebuilt.
        VkExtent2D wanted = fixed ? caps.currentExtent : VkExtent2D{uint32_t(pixelWidth), uint32_t(pixelHeight)};
        if (stale_ || wanted.width != extent_.width || wanted.height != extent_.height) build(pixelWidth, pixelHeight);
    }
    // Catches a build that left the extent at zero because the window is minimised.
    if (!swapchain_ || extent_.width == 0 || extent_.height == 0) return std::nullopt;

    Slot& slot = slots_[size_t(nextSlot_)];
    // Once the previous buffer of this slot is done, its acquire semaphore and texture can be
    // reused.
    if (slot.inFlight) slot.inFlight->waitUntilCompleted();
    slot.inFlight.reset();

    uint32_t index = 0;
    VkResult result = VK_ERROR_OUT_OF_DATE_KHR;
    // Rebuilds once after an out-of-date result. A second out-of-date result leaves the loop and
    // is thrown below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The infinite timeout blocks until an image is free; only the slot's semaphore is
        // signalled, with no fence.
        result = vkAcquireNextImageKHR(device_->vk(), swapchain_, UINT64_MAX, slot.acquired, VK_NULL_HANDLE, &index);
        if (result != VK_ERROR_OUT_OF_DATE_KHR) break;
        build(pixelWidth, pixelHeight);
        if (!swapchain_ || extent_.width == 0) return std::nullopt;
    }
    if (result == VK_SUBOPTIMAL_KHR)
        stale_ = true; // drawn all the same; made anew for the next frame
    else if (result != VK_SUCCESS)
        throw GpuError("acquiring a swapchain image failed (VkResult " + std::to_string(result) + ")");

    // The texture is always bgra8Unorm at the swapchain extent and is recreated when that extent
    // changes.
    if (!slot.texture || slot.texture->width() != int(extent_.width) || slot.texture->height() != int(extent_.height))
        slot.texture = device_->makeImage({int(extent_.width), int(extent_.height), GpuFormat::bgra8Unorm,
                                           gpuRenderTarget | gpuShaderRead, "drawable"});
    // The drawable carries its slot, so `present` uses the matching semaphore after `nextSlot_`
    // has moved on.
    Drawable drawable{slot.texture, index, nextSlot_};
    nextSlot_ = (nextSlot_ + 1) % int(slots_.size());
    return drawable;
}

bool Swapchain::frameSlotFree() const
{
    if (slots_.empty()) return true;
    const Slot& slot = slots_[size_t(nextSlot_)];
    // With no slots, the answer is true. A slot counts as busy only while its buffer's status is
    // committed.
    return !slot.inFlight || slot.inFlight->status() != GpuCommandBuffer::Status::committed;
}

void Swapchain::present(const Drawable& drawable, const std::shared_ptr<GpuCommandBuffer>& cb)
{
    // `at` throws if the index is out of range for the current image list.
    VkImage image = images_.at(drawable.imageIndex);
    VkImage source = drawable.texture->vk();
    const VkExtent2D extent = extent_;
    // A straight copy is used only when both the format and the size match; otherwise a linear
    // blit scales the texture to the image size.
    const bool copy = format_ == VK_FORMAT_B8G8R8A8_UNORM && drawable.texture->width() == int(extent.width) &&
                      drawable.texture->height() == int(extent.height);
    const int sw = drawable.texture->width(), sh = drawable.texture->height();
    cb->encodeRaw([&](VkCommandBuffer cmd) {
        // The UNDEFINED old layout discards the previous contents, which does no harm because the
        // whole image is overwritten.
        VkImageMemoryBarrier2 toCopy =
            layoutChange(image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        // Chained to the acquire semaphore's wait, which is at the transfer stage.
        toCopy.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
        toCopy.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
        toCopy.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        record(cmd, toCopy);
        if (copy) {
            VkImageCopy region{};
            region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.extent = {extent.width, extent.height, 1};
            vkCmdCopyImage(cmd, source, VK_IMAGE_LAYOUT_GENERAL, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region);
        } else {
            VkImageBlit region{};
            region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.srcOffsets[1] = {sw, sh, 1};
            region.dstOffsets[1] = {int32_t(extent.width), int32_t(extent.height), 1};
            vkCmdBlitImage(cmd, source, VK_IMAGE_LAYOUT_GENERAL, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &region, VK_FILTER_LINEAR);
        }
        VkImageMemoryBarrier2 toPresent =
            layoutChange(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        toPresent.srcStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
        toPresent.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        // Nothing later in this buffer uses the image; the present waits through the rendered
        // semaphore instead.
        toPresent.dstStageMask = VK_PIPELINE_STAGE_2_NONE;
        record(cmd, toPresent);
    });
    Slot& slot = slots_.at(size_t(drawable.slot));
    // The transfer stage here matches the first barrier's source stage, so the layout change comes
    // after the acquire.
    cb->waitForSemaphore(slot.acquired, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT);
    cb->signalSemaphore(rendered_.at(drawable.imageIndex));
    cb->retain(drawable.texture);
    cb->commit();
    // Recorded so that `next` and `waitForSlots` wait on this buffer before reusing the slot.
    slot.inFlight = cb;
    lastPresented_ = drawable.texture;

    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    VkSemaphore rendered = rendered_.at(drawable.imageIndex);
    info.pWaitSemaphores = &rendered;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain_;
    info.pImageIndices = &drawable.imageIndex;
    VkResult result = device_->present(info);
    // Out-of-date and suboptimal results are not errors; they mark the chain stale so the next
    // `next` rebuilds it.
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR)
        stale_ = true;
    else if (result != VK_SUCCESS)
        throw GpuError("presenting failed (VkResult " + std::to_string(result) + ")");
}

} // namespace veltrane
