/*
 * Records GPU work into one Vulkan primary command buffer that has its own pool and fence, keeps
 * every object the work uses alive, and hands itself to the device on commit. Each dispatch, copy,
 * rendering block and raw pass opens with a full memory barrier, so passes run in recording order.
 * Pipeline bindings are gathered in bound_ and pushed as one descriptor set just before a dispatch
 * or draw. The status goes from recording to committed, then to completed or error. finish runs
 * the handlers, sets the final status, drops the retained objects and wakes any waiters. With
 * stage timing, mark splits the recording into pieces, and each piece is submitted and waited for
 * at once.
 */
#include <algorithm>
#include <cstring>
#include <mutex>

#include "Platform/Clock/Clock.h"
#include "Platform/Gpu/GpuDevice.h"

namespace veltrane {

// The fence starts unsignaled. It signals only when a submission that names it has finished, and
// mark resets it after each wait so it can serve the next piece or the final submission.
GpuCommandBuffer::GpuCommandBuffer(std::shared_ptr<GpuDevice> device, const std::string& label)
    : device_(std::move(device)), label_(label)
{
    VkDevice vk = device_->vk();
    // One pool per command buffer: command pools are not thread-safe, and renderers on different
    // threads record at the same time.
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // TRANSIENT tells the driver that buffers from this pool are short-lived; each one is recorded
    // once, since begin sets ONE_TIME_SUBMIT.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    // The pool must belong to the device's queue family, the only one this buffer's commands are
    // submitted to.
    poolInfo.queueFamilyIndex = device_->queueFamily_;
    VkCommandPool pool;
    checkVk(vkCreateCommandPool(vk, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
    pool_ = VulkanHandle<VkCommandPool>(vk, pool, vkDestroyCommandPool);
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkFence fence;
    checkVk(vkCreateFence(vk, &fenceInfo, nullptr, &fence), "vkCreateFence");
    fence_ = VulkanHandle<VkFence>(vk, fence, vkDestroyFence);
    // Recording starts in the constructor, so the buffer is usable at once and the timestamp
    // commands below land in it.
    begin();
    // Without timestamps (a CPU device, or a queue family without valid timestamp bits) queries_
    // stays empty and GpuDevice::complete falls back to wall-clock times.
    if (device_->timestamps_) {
        VkQueryPoolCreateInfo queryInfo{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
        queryInfo.queryType = VK_QUERY_TYPE_TIMESTAMP;
        queryInfo.queryCount = 2;
        VkQueryPool queries;
        checkVk(vkCreateQueryPool(vk, &queryInfo, nullptr, &queries), "vkCreateQueryPool");
        queries_ = VulkanHandle<VkQueryPool>(vk, queries, vkDestroyQueryPool);
        // Both queries must be reset inside the command buffer before they are written, so the
        // reset comes first. Query 0 marks the top of the first piece; commit writes query 1 at
        // the end.
        vkCmdResetQueryPool(cmd_, queries, 0, 2);
        vkCmdWriteTimestamp2(cmd_, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, queries, 0);
    }
}

// Allocates a fresh primary command buffer from the pool and begins it. The constructor calls it
// once, and mark calls it again after each piece, because a submitted one-time buffer cannot take
// more recording.
void GpuCommandBuffer::begin()
{
    VkCommandBufferAllocateInfo alloc{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    alloc.commandPool = pool_.get();
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    checkVk(vkAllocateCommandBuffers(device_->vk(), &alloc, &cmd_), "vkAllocateCommandBuffers");
    // Gives the Vulkan object label_ as its name for validation messages and debuggers; setName
    // does nothing without the debug-utils function or with an empty label.
    device_->setName(VK_OBJECT_TYPE_COMMAND_BUFFER, uint64_t(cmd_), label_);
    VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    checkVk(vkBeginCommandBuffer(cmd_, &info), "vkBeginCommandBuffer");
}

// lastMark_ is where the first piece's recording time starts, so recording done before this call
// is not counted in any stage.
void GpuCommandBuffer::timeStages(std::shared_ptr<std::vector<StageTime>> record)
{
    stageTimes_ = std::move(record);
    lastMark_ = std::chrono::steady_clock::now();
}

void GpuCommandBuffer::mark(const char* stage)
{
    // Without a record a mark costs nothing, so timing calls can stay in untimed code.
    if (!stageTimes_) return;
    // Rendering state cannot span the end of a command buffer, so marks are allowed only between
    // passes.
    if (rendering_) throw GpuError("stage mark inside rendering");
    // recordMs below is this steady-clock time minus lastMark_: the wall time spent recording the
    // piece, taken before it is ended and submitted.
    auto recorded = std::chrono::steady_clock::now();
    checkVk(vkEndCommandBuffer(cmd_), "vkEndCommandBuffer");
    VkFence fence = fence_.get();
    std::chrono::steady_clock::time_point submitted;
    const std::int64_t processorBefore = processProcessorNanos();
    // The piece is submitted like any other buffer but with no semaphores. queuePosition_ takes
    // its place in the queue, and commit's own submission later overwrites it.
    checkVk(device_->queueSubmit(cmd_, fence, {}, {}, submitted, queuePosition_), "vkQueueSubmit2");
    // Blocks the recording thread until the piece has run. This blocking is what makes a timed
    // frame cost more than an untimed one.
    checkVk(vkWaitForFences(device_->vk(), 1, &fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
    auto ran = std::chrono::steady_clock::now();
    const double processorMs = double(processProcessorNanos() - processorBefore) * 1e-6;
    // The fence must be unsignaled again before the next submission names it.
    checkVk(vkResetFences(device_->vk(), 1, &fence), "vkResetFences");
    // Run time in seconds, from submission to the end of the fence wait. For example, submitted at
    // 3.000 s and waited out at 3.012 s gives run 0.012 and runMs 12.
    double run = std::chrono::duration<double>(ran - submitted).count();
    stageTimes_->push_back(
        {stage, std::chrono::duration<double, std::milli>(recorded - lastMark_).count(), run * 1e3, processorMs});
    // timedSeconds_ adds up the run time of the finished pieces. GpuDevice::complete subtracts it
    // from the start time, so the buffer's GPU span covers every piece.
    timedSeconds_ += run;
    // The next piece starts without state: every pass binds its own pipeline.
    begin();
    // The new command buffer has nothing bound, so the pipeline and bindings are forgotten. A
    // pipeline must be set again, and dispatch and draw throw until it is.
    pipeline_.reset();
    bound_.clear();
    bindingsChanged_ = true;
    // Taken after begin, so the next piece's recording time does not include the allocation and
    // begin above.
    lastMark_ = std::chrono::steady_clock::now();
}

GpuCommandBuffer::~GpuCommandBuffer()
{
    // A buffer dropped while recording was never submitted; a submitted one is kept alive by the
    // device until it completes, so the pool is idle here.
}

// Called at the start of each dispatch, rendering block, copy and raw pass. It is one global
// memory barrier with no layout change, so it relies on every image already being in the GENERAL
// layout.
void GpuCommandBuffer::beginPass()
{
    // Orders this pass after every earlier pass and every earlier submission on the queue.
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_MEMORY_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT;
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd_, &dependency);
}

// Binding a pipeline empties every binding slot and sizes bound_ to the pipeline's binding count,
// so images and buffers must be set after the pipeline. The pipeline is retained so it outlives
// the GPU's use of it.
void GpuCommandBuffer::setComputePipeline(std::shared_ptr<GpuPipeline> pipeline)
{
    // The check comes before binding, so a pipeline of the wrong kind leaves the current pipeline
    // and its bindings untouched.
    if (!pipeline->isCompute()) throw GpuError("not a compute pipeline");
    vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline->vk());
    pipeline_ = std::move(pipeline);
    bound_.assign(pipeline_->bindings().size(), Bound{});
    bindingsChanged_ = true;
    retained_.push_back(pipeline_);
}

void GpuCommandBuffer::setRenderPipeline(std::shared_ptr<GpuPipeline> pipeline)
{
    // Needs an open rendering block, because beginRendering and endRendering both clear pipeline_.
    if (pipeline->isCompute()) throw GpuError("not a render pipeline");
    if (!rendering_) throw GpuError("render pipeline set outside rendering");
    vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->vk());
    pipeline_ = std::move(pipeline);
    bound_.assign(pipeline_->bindings().size(), Bound{});
    bindingsChanged_ = true;
    retained_.push_back(pipeline_);
}

// Writes push constants at offset 0. A compute pipeline gets them in the compute stage; a render
// pipeline gets them in both the vertex and fragment stages.
void GpuCommandBuffer::setBytes(const void* data, uint32_t bytes)
{
    if (!pipeline_) throw GpuError("bytes set without a pipeline");
    // The size must not exceed what the pipeline's layout declares for push constants.
    if (bytes > pipeline_->pushConstantBytes()) throw GpuError("inline bytes larger than the pipeline takes");
    VkShaderStageFlags stages = pipeline_->isCompute() ? VK_SHADER_STAGE_COMPUTE_BIT
                                                       : VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    vkCmdPushConstants(cmd_, pipeline_->layout(), stages, 0, bytes, data);
}

// A slot holds an image or a buffer, never both, and setting one clears the other. The object is
// also retained, so an image later replaced in its slot still lives until the buffer completes.
void GpuCommandBuffer::setImage(uint32_t binding, std::shared_ptr<GpuImage> image)
{
    if (!pipeline_ || binding >= bound_.size()) throw GpuError("image bound to a binding the pipeline lacks");
    retained_.push_back(image);
    bound_[binding] = Bound{std::move(image), nullptr};
    bindingsChanged_ = true;
}

void GpuCommandBuffer::setBuffer(uint32_t binding, std::shared_ptr<GpuBuffer> buffer)
{
    // Follows the same rules as setImage, for storage and texel buffer bindings.
    if (!pipeline_ || binding >= bound_.size()) throw GpuError("buffer bound to a binding the pipeline lacks");
    retained_.push_back(buffer);
    bound_[binding] = Bound{nullptr, std::move(buffer)};
    bindingsChanged_ = true;
}

// Builds one descriptor write per pipeline binding, slot i going to binding i, and pushes them all
// into set 0; an empty slot throws and names the binding. The image, buffer and view arrays are
// sized before the loop, so the pointers stored in the writes stay valid until the push.
void GpuCommandBuffer::flushBindings()
{
    // Pushed descriptors stay bound until the pipeline or a binding changes.
    if (!bindingsChanged_) return;
    const auto& kinds = pipeline_->bindings();
    std::vector<VkWriteDescriptorSet> writes(kinds.size());
    std::vector<VkDescriptorImageInfo> images(kinds.size());
    std::vector<VkDescriptorBufferInfo> buffers(kinds.size());
    std::vector<VkBufferView> views(kinds.size());
    for (uint32_t i = 0; i < kinds.size(); ++i) {
        VkWriteDescriptorSet& w = writes[i];
        w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstBinding = i;
        w.descriptorCount = 1;
        switch (kinds[i]) {
        case GpuBinding::storageImage:
        case GpuBinding::packedStorageImage:
        case GpuBinding::sampledImage:
            if (!bound_[i].image) throw GpuError("pass with image binding " + std::to_string(i) + " unset");
            // Picks the image's view by binding kind: the packed view, the sampled view, or the
            // plain view for storage images.
            images[i].imageView = kinds[i] == GpuBinding::packedStorageImage ? bound_[i].image->packedView()
                                  : kinds[i] == GpuBinding::sampledImage     ? bound_[i].image->sampledView()
                                                                             : bound_[i].image->view();
            // A null view, such as a packed binding given an image without a packed view, stops
            // the pass here instead of reaching the driver.
            if (!images[i].imageView) throw GpuError("pass with a packed image that has no packed view");
            // Every image is kept in GENERAL (see GpuDevice::makeImage), so descriptors always
            // name that layout. Vulkan reads the sampler only for the combined image sampler type.
            images[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
            images[i].sampler = device_->linearSampler();
            w.descriptorType = kinds[i] != GpuBinding::sampledImage ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE
                                                                    : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            w.pImageInfo = &images[i];
            break;
        case GpuBinding::storageBuffer:
            if (!bound_[i].buffer) throw GpuError("pass with buffer binding " + std::to_string(i) + " unset");
            // The whole buffer is bound, from offset 0.
            buffers[i] = {bound_[i].buffer->vk(), 0, VK_WHOLE_SIZE};
            w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            w.pBufferInfo = &buffers[i];
            break;
        case GpuBinding::texelBuffer:
        case GpuBinding::wideTexelBuffer:
            if (!bound_[i].buffer) throw GpuError("pass with buffer binding " + std::to_string(i) + " unset");
            // texelBuffer and wideTexelBuffer differ only in which of the buffer's texel views is
            // used; both are storage texel buffers.
            views[i] =
                kinds[i] == GpuBinding::texelBuffer ? bound_[i].buffer->texelView() : bound_[i].buffer->wideTexelView();
            w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
            w.pTexelBufferView = &views[i];
            break;
        }
    }
    // A pipeline with no bindings has nothing to push, but the flag is still cleared below.
    if (!writes.empty())
        device_->pushDescriptorSet(
            cmd_, pipeline_->isCompute() ? VK_PIPELINE_BIND_POINT_COMPUTE : VK_PIPELINE_BIND_POINT_GRAPHICS,
            pipeline_->layout(), 0, uint32_t(writes.size()), writes.data());
    bindingsChanged_ = false;
}

// Dispatches a 2D grid of workgroups with Z fixed at 1. Each dispatch opens its own pass, so
// consecutive dispatches do not overlap on the GPU.
void GpuCommandBuffer::dispatch(uint32_t groupsX, uint32_t groupsY)
{
    if (!pipeline_ || !pipeline_->isCompute() || rendering_) throw GpuError("dispatch without a compute pipeline");
    // The barrier must come before the pipeline's state is used; binding state survives barriers.
    beginPass();
    flushBindings();
    vkCmdDispatch(cmd_, groupsX, groupsY, 1);
}

// Opens dynamic rendering with one colour attachment covering the whole target, sets a matching
// viewport and scissor, and retains the target. pipeline_ is reset, so a compute pipeline bound
// earlier does not carry into the block.
void GpuCommandBuffer::beginRendering(std::shared_ptr<GpuImage> target, GpuLoadAction load)
{
    if (rendering_) throw GpuError("rendering already begun");
    beginPass();
    VkRenderingAttachmentInfo attachment{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    attachment.imageView = target->view();
    attachment.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    // Clear uses all-zero colour; discard maps to DONT_CARE, which leaves the old contents
    // undefined.
    attachment.loadOp = load == GpuLoadAction::load    ? VK_ATTACHMENT_LOAD_OP_LOAD
                        : load == GpuLoadAction::clear ? VK_ATTACHMENT_LOAD_OP_CLEAR
                                                       : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.clearValue.color = {{0, 0, 0, 0}};
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    info.renderArea = {{0, 0}, {uint32_t(target->width()), uint32_t(target->height())}};
    info.layerCount = 1;
    info.colorAttachmentCount = 1;
    info.pColorAttachments = &attachment;
    vkCmdBeginRendering(cmd_, &info);
    VkViewport viewport{0, 0, float(target->width()), float(target->height()), 0, 1};
    vkCmdSetViewport(cmd_, 0, 1, &viewport);
    VkRect2D scissor = info.renderArea;
    vkCmdSetScissor(cmd_, 0, 1, &scissor);
    retained_.push_back(target);
    rendering_ = true;
    // Kept so setScissor can clamp to it.
    renderArea_ = info.renderArea.extent;
    pipeline_.reset();
}

// Clamps both corners to the render area and never gives a negative size; a negative width or
// height counts as zero. For example, with a 100×50 area, setScissor(-10, 10, 30, 100) gives right
// = clamp(20, 0, 100) = 20 and bottom = clamp(110, 0, 50) = 50. With x = 0 and y = 10, the result
// is offset (0, 10) and extent 20×40.
void GpuCommandBuffer::setScissor(int x, int y, int width, int height)
{
    if (!rendering_) throw GpuError("scissor set outside rendering");
    const int right = std::clamp(x + std::max(width, 0), 0, int(renderArea_.width));
    const int bottom = std::clamp(y + std::max(height, 0), 0, int(renderArea_.height));
    x = std::clamp(x, 0, int(renderArea_.width));
    y = std::clamp(y, 0, int(renderArea_.height));
    VkRect2D scissor{{x, y}, {uint32_t(std::max(right - x, 0)), uint32_t(std::max(bottom - y, 0))}};
    vkCmdSetScissor(cmd_, 0, 1, &scissor);
}

// Draws one instance. Bindings are pushed only if they changed since the last draw or dispatch.
void GpuCommandBuffer::draw(uint32_t vertexCount, uint32_t firstVertex)
{
    if (!rendering_ || !pipeline_) throw GpuError("draw without a render pipeline");
    flushBindings();
    vkCmdDraw(cmd_, vertexCount, 1, firstVertex, 0);
}

// Binds the buffer from offset 0. It stays usable until endRendering clears hasIndices_.
void GpuCommandBuffer::setIndexBuffer(std::shared_ptr<GpuBuffer> indices, GpuIndexType type)
{
    if (!rendering_) throw GpuError("index buffer set outside rendering");
    vkCmdBindIndexBuffer(cmd_, indices->vk(), 0,
                         type == GpuIndexType::uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    retained_.push_back(std::move(indices));
    hasIndices_ = true;
}

void GpuCommandBuffer::drawIndexed(uint32_t indexCount, uint32_t firstIndex, int32_t vertexOffset)
{
    if (!rendering_ || !pipeline_) throw GpuError("draw without a render pipeline");
    if (!hasIndices_) throw GpuError("indexed draw without an index buffer");
    flushBindings();
    vkCmdDrawIndexed(cmd_, indexCount, 1, firstIndex, vertexOffset, 0);
}

// Also forgets the render pipeline and index buffer, so the next block or dispatch must set its
// own.
void GpuCommandBuffer::endRendering()
{
    if (!rendering_) throw GpuError("rendering not begun");
    vkCmdEndRendering(cmd_);
    rendering_ = false;
    hasIndices_ = false;
    pipeline_.reset();
}

// Copies the first mip level and layer in full, and size and format must match exactly. Both
// images are named in GENERAL, the layout every image is kept in.
void GpuCommandBuffer::copyImage(std::shared_ptr<GpuImage> source, std::shared_ptr<GpuImage> destination)
{
    if (rendering_) throw GpuError("copy inside rendering");
    if (source->width() != destination->width() || source->height() != destination->height() ||
        source->format() != destination->format())
        throw GpuError("copy between images of different size or format");
    beginPass();
    VkImageCopy region{};
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    region.extent = {uint32_t(source->width()), uint32_t(source->height()), 1};
    vkCmdCopyImage(cmd_, source->vk(), VK_IMAGE_LAYOUT_GENERAL, destination->vk(), VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    retained_.push_back(source);
    retained_.push_back(destination);
}

// The size check assumes tightly packed rows, since a zero row length in the region means packed.
// For example, 64×32 pixels at 4 bytes each needs 8192 bytes.
void GpuCommandBuffer::copyImageToBuffer(std::shared_ptr<GpuImage> source, std::shared_ptr<GpuBuffer> destination)
{
    if (rendering_) throw GpuError("copy inside rendering");
    if (destination->size() < size_t(source->width()) * source->height() * source->bytesPerPixel())
        throw GpuError("read-back buffer too small");
    beginPass();
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {uint32_t(source->width()), uint32_t(source->height()), 1};
    vkCmdCopyImageToBuffer(cmd_, source->vk(), VK_IMAGE_LAYOUT_GENERAL, destination->vk(), 1, &region);
    // Makes the copy visible to the host once the fence signals.
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(cmd_, &dependency);
    retained_.push_back(source);
    retained_.push_back(destination);
}

// Uses the same packed-rows size rule as copyImageToBuffer, with the destination's label in the
// error.
void GpuCommandBuffer::copyBufferToImage(std::shared_ptr<GpuBuffer> source, std::shared_ptr<GpuImage> destination)
{
    if (rendering_) throw GpuError("copy inside rendering");
    if (source->size() < size_t(destination->width()) * destination->height() * destination->bytesPerPixel())
        throw GpuError("upload buffer too small for " + destination->label());
    beginPass();
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {uint32_t(destination->width()), uint32_t(destination->height()), 1};
    vkCmdCopyBufferToImage(cmd_, source->vk(), destination->vk(), VK_IMAGE_LAYOUT_GENERAL, 1, &region);
    retained_.push_back(source);
    retained_.push_back(destination);
}

// Locked because finish takes handlers_ on the completion thread.
void GpuCommandBuffer::addCompletedHandler(std::function<void(GpuCommandBuffer&)> handler)
{
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
}

// Closes an open rendering block first, because the raw commands are recorded as a pass of their
// own. The callback receives the Vulkan command buffer itself.
void GpuCommandBuffer::encodeRaw(const std::function<void(VkCommandBuffer)>& record)
{
    if (rendering_) endRendering();
    beginPass();
    record(cmd_);
}

// Only collects the semaphore here. GpuDevice::submit passes waits_ and signals_ with the final
// submission; the pieces submitted by mark do not use them.
void GpuCommandBuffer::waitForSemaphore(VkSemaphore semaphore, VkPipelineStageFlags2 stage)
{
    VkSemaphoreSubmitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    info.semaphore = semaphore;
    info.stageMask = stage;
    waits_.push_back(info);
}

// The semaphore signals after every command in the submission.
void GpuCommandBuffer::signalSemaphore(VkSemaphore semaphore)
{
    VkSemaphoreSubmitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_SUBMIT_INFO};
    info.semaphore = semaphore;
    info.stageMask = VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT;
    signals_.push_back(info);
}

// Type-erased, so any shared object can be kept alive until finish clears retained_.
void GpuCommandBuffer::retain(std::shared_ptr<void> object) { retained_.push_back(std::move(object)); }

// The status check and change happen as one locked step, so if two threads commit at once only one
// goes on. Open rendering is ended, the end timestamp written and the buffer ended. If ending
// fails, the buffer is finished with an error on this thread and never submitted.
void GpuCommandBuffer::commit()
{
    {
        std::lock_guard lock(mutex_);
        if (status_ != Status::recording) throw GpuError("command buffer committed twice");
        status_ = Status::committed;
    }
    if (rendering_) endRendering();
    if (queries_) vkCmdWriteTimestamp2(cmd_, VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT, queries_.get(), 1);
    VkResult result = vkEndCommandBuffer(cmd_);
    if (result != VK_SUCCESS) {
        finish(false, "command buffer recording failed (VkResult " + std::to_string(result) + ")");
        return;
    }
    // The device keeps the buffer (and so everything it retains) alive until the GPU is done with it.
    device_->submit(shared_from_this());
}

// Handlers are swapped out under the lock and run outside it, so a handler may call status or
// errorText without deadlock; during handlers, status() still reports committed. status_ becomes
// final only after the handlers, which is why waitUntilCompleted returns after them. Dropping
// retained objects and bindings then releases everything the GPU used.
void GpuCommandBuffer::finish(bool ok, const std::string& error)
{
    std::vector<std::function<void(GpuCommandBuffer&)>> handlers;
    {
        std::lock_guard lock(mutex_);
        error_ = error;
        handlers.swap(handlers_);
    }
    for (auto& handler : handlers) handler(*this);
    {
        std::lock_guard lock(mutex_);
        status_ = ok ? Status::completed : Status::error;
        retained_.clear();
        pipeline_.reset();
        bound_.clear();
    }
    done_.notify_all();
}

void GpuCommandBuffer::waitUntilCompleted()
{
    std::unique_lock lock(mutex_);
    if (status_ == Status::recording) throw GpuError("waiting on a command buffer that was not committed");
    // Waits until finish sets completed or error. If commit never happened, it throws instead,
    // since nothing would ever wake it.
    done_.wait(lock, [&] { return status_ == Status::completed || status_ == Status::error; });
}

GpuCommandBuffer::Status GpuCommandBuffer::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

} // namespace veltrane
