#include "Platform/Ui/UiRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include <imgui.h>

#include "Platform/Resources/Resources.h"

namespace veltrane {

namespace {

// The vertex shader reads ImGui's vertices as five words each.
static_assert(sizeof(ImDrawVert) == 20);
static_assert(offsetof(ImDrawVert, pos) == 0 && offsetof(ImDrawVert, uv) == 8 && offsetof(ImDrawVert, col) == 16);
static_assert(sizeof(ImDrawIdx) == 2 || sizeof(ImDrawIdx) == 4);
constexpr GpuIndexType kIndexType = sizeof(ImDrawIdx) == 2 ? GpuIndexType::uint16 : GpuIndexType::uint32;

// The push constants of uiVertex.
struct Transform {
    float scale[2];
    float offset[2];
    float whitePixel[2];
};
static_assert(sizeof(Transform) == 24);

constexpr std::array<float, 2> kNoWhitePixel = {std::numeric_limits<float>::quiet_NaN(),
                                                std::numeric_limits<float>::quiet_NaN()};

// First sizes of a buffer set: room for a sparse HUD, so that most sessions never grow them.
constexpr size_t kFirstVertexBytes = 256 * 1024;
constexpr size_t kFirstIndexBytes = 64 * 1024;

GpuShaderLibrary uiLibrary()
{
    const auto path = Resources::find("Ui.glsl", "Shaders");
    const auto text = path ? Resources::readText(*path) : std::nullopt;
    if (!text) throw GpuError("shader source Ui.glsl not found among the resources");
    return GpuShaderLibrary::compile("Ui", *text,
                                     {{"uiVertex", GpuShaderStage::vertex}, {"uiFragment", GpuShaderStage::fragment}});
}

const GpuShaderFunction& required(const GpuShaderLibrary& library, const char* name)
{
    const GpuShaderFunction* f = library.function(name);
    if (!f) throw GpuError(std::string("shader function ") + name + " not found in Ui.glsl");
    return *f;
}

void checkSize(int width, int height, size_t bytes, size_t bytesPerPixel, const char* what)
{
    if (width < 1 || height < 1)
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels");
    if (bytes < size_t(width) * size_t(height) * bytesPerPixel)
        throw std::invalid_argument(std::string(what) + " of " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels with only " + std::to_string(bytes) + " bytes");
}

size_t grown(size_t capacity, size_t needed)
{
    while (capacity < needed) capacity *= 2;
    return capacity;
}

// The scissor's edge for a clip coordinate in pixels: the first pixel whose centre lies past it.
int pixelEdge(float x) { return int(std::floor(x + 0.5f)); }

} // namespace

UiRenderer::UiRenderer(std::shared_ptr<GpuDevice> device) : device_(std::move(device))
{
    if (!device_) throw GpuNoDeviceError();
    const GpuShaderLibrary library = uiLibrary();
    GpuRenderPipelineDesc desc;
    desc.vertex = &required(library, "uiVertex");
    desc.fragment = &required(library, "uiFragment");
    desc.bindings = {GpuBinding::storageBuffer, GpuBinding::sampledImage};
    desc.pushConstantBytes = sizeof(Transform);
    desc.colourFormat = GpuFormat::bgra8Unorm;
    desc.blend = GpuBlend::premultipliedAlpha;
    desc.label = "ui";
    pipeline_ = device_->makeRenderPipeline(desc);
}

UiTextureId UiRenderer::addFontAtlas(std::span<const std::uint8_t> rgba, int width, int height,
                                     std::optional<std::array<float, 2>> whitePixel)
{
    checkSize(width, height, rgba.size(), 4, "font atlas");
    std::vector<std::uint8_t> bgra(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < bgra.size(); i += 4) {
        const unsigned a = rgba[i + 3];
        // Premultiplied, rounded to nearest (the atlas is white, so this is coverage in every channel).
        for (int c = 0; c < 3; ++c) bgra[i + size_t(c)] = std::uint8_t((rgba[i + 2 - size_t(c)] * a + 127) / 255);
        bgra[i + 3] = std::uint8_t(a);
    }
    return addTexture(bgra, width, height, false, whitePixel.value_or(kNoWhitePixel), "ui font atlas");
}

UiTextureId UiRenderer::addImage(const Image& image)
{
    checkSize(image.width, image.height, image.bgrx.size(), 4, "picture");
    // A picture without alpha shows its own bytes: its fourth byte is read as one.
    return addTexture(image.bgrx, image.width, image.height, !image.premultipliedAlpha, kNoWhitePixel, "ui picture");
}

UiTextureId UiRenderer::addTexture(const std::vector<std::uint8_t>& bgra, int width, int height, bool opaque,
                                   std::array<float, 2> whitePixel, const char* label)
{
    GpuImageDesc desc{width, height, GpuFormat::bgra8Unorm, gpuShaderRead, label};
    desc.opaque = opaque;
    auto image = device_->makeImage(desc);
    device_->uploadImage(image, bgra.data(), size_t(width) * size_t(height) * 4);
    const UiTextureId id = nextId_++;
    textures_.emplace(id, Texture{std::move(image), whitePixel});
    return id;
}

void UiRenderer::release(UiTextureId id) { textures_.erase(id); }

UiRenderer::BufferSet& UiRenderer::bufferSetFor(GpuCommandBuffer& commands, size_t vertexBytes, size_t indexBytes)
{
    BufferSet* chosen = nullptr;
    for (BufferSet& set : sets_) {
        const auto reader = set.reader.lock();
        const bool done = !reader || reader->status() == GpuCommandBuffer::Status::completed ||
                          reader->status() == GpuCommandBuffer::Status::error;
        if (done) {
            chosen = &set;
            break;
        }
    }
    if (!chosen) chosen = &sets_.emplace_back();
    BufferSet& set = *chosen;
    // The buffer being replaced is kept by the work that last read it, if any is still in flight.
    if (!set.vertices || set.vertices->size() < vertexBytes)
        set.vertices = device_->makeBuffer(grown(set.vertices ? set.vertices->size() : kFirstVertexBytes, vertexBytes),
                                           "ui vertices");
    if (!set.indices || set.indices->size() < indexBytes)
        set.indices =
            device_->makeBuffer(grown(set.indices ? set.indices->size() : kFirstIndexBytes, indexBytes), "ui indices");
    set.reader = commands.shared_from_this();
    return set;
}

void UiRenderer::encode(const ImDrawData& data, const std::shared_ptr<GpuImage>& target, GpuCommandBuffer& commands)
{
    record(data, target, commands, GpuLoadAction::load);
}

void UiRenderer::record(const ImDrawData& data, const std::shared_ptr<GpuImage>& target, GpuCommandBuffer& commands,
                        GpuLoadAction load)
{
    if (!target) throw GpuError("interface drawn into no target");
    if (target->format() != GpuFormat::bgra8Unorm || !(target->usage() & gpuRenderTarget))
        throw GpuError("interface target " + target->label() + " is not a bgra8Unorm render target");
    const bool anything = data.Valid && data.CmdListsCount > 0 && data.TotalIdxCount > 0 && data.TotalVtxCount > 0;
    if (!anything && load == GpuLoadAction::load) return;

    commands.beginRendering(target, load);
    if (anything) {
        BufferSet& set = bufferSetFor(commands, size_t(data.TotalVtxCount) * sizeof(ImDrawVert),
                                      size_t(data.TotalIdxCount) * sizeof(ImDrawIdx));
        auto* vertices = static_cast<ImDrawVert*>(set.vertices->contents());
        auto* indices = static_cast<ImDrawIdx*>(set.indices->contents());
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList& list = *data.CmdLists[n];
            std::memcpy(vertices, list.VtxBuffer.Data, size_t(list.VtxBuffer.Size) * sizeof(ImDrawVert));
            std::memcpy(indices, list.IdxBuffer.Data, size_t(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
            vertices += list.VtxBuffer.Size;
            indices += list.IdxBuffer.Size;
        }

        commands.setRenderPipeline(pipeline_);
        commands.setBuffer(0, set.vertices);
        commands.setIndexBuffer(set.indices, kIndexType);
        const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
        const float width = float(target->width()), height = float(target->height());
        // pixel = (point - origin) * scale; clip = pixel * 2 / size - 1 (Vulkan's y grows downwards).
        Transform transform{};
        transform.scale[0] = 2 * scale.x / width;
        transform.scale[1] = 2 * scale.y / height;
        transform.offset[0] = -1 - origin.x * transform.scale[0];
        transform.offset[1] = -1 - origin.y * transform.scale[1];

        UiTextureId bound = 0;
        int vertexBase = 0, indexBase = 0;
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const ImDrawList& list = *data.CmdLists[n];
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                if (cmd.UserCallback || cmd.ElemCount == 0) continue;
                const UiTextureId id = uiTextureId(cmd.GetTexID());
                const auto texture = textures_.find(id);
                if (texture == textures_.end()) continue;
                const int x0 = std::max(pixelEdge((cmd.ClipRect.x - origin.x) * scale.x), 0);
                const int y0 = std::max(pixelEdge((cmd.ClipRect.y - origin.y) * scale.y), 0);
                const int x1 = std::min(pixelEdge((cmd.ClipRect.z - origin.x) * scale.x), target->width());
                const int y1 = std::min(pixelEdge((cmd.ClipRect.w - origin.y) * scale.y), target->height());
                if (x1 <= x0 || y1 <= y0) continue;
                if (id != bound) {
                    commands.setImage(1, texture->second.image);
                    transform.whitePixel[0] = texture->second.whitePixel[0];
                    transform.whitePixel[1] = texture->second.whitePixel[1];
                    commands.setBytes(&transform, sizeof transform);
                    bound = id;
                }
                commands.setScissor(x0, y0, x1 - x0, y1 - y0);
                commands.drawIndexed(cmd.ElemCount, uint32_t(indexBase) + cmd.IdxOffset,
                                     vertexBase + int32_t(cmd.VtxOffset));
            }
            vertexBase += list.VtxBuffer.Size;
            indexBase += list.IdxBuffer.Size;
        }
    }
    commands.endRendering();
}

Image UiRenderer::renderOffscreen(const ImDrawData& data, int pixelWidth, int pixelHeight)
{
    if (!offscreen_ || offscreen_->width() != pixelWidth || offscreen_->height() != pixelHeight) {
        offscreen_ =
            device_->makeImage({pixelWidth, pixelHeight, GpuFormat::bgra8Unorm, gpuRenderTarget, "ui off-screen"});
        readBack_ = device_->makeBuffer(size_t(pixelWidth) * size_t(pixelHeight) * 4, "ui read-back");
    }
    auto commands = device_->makeCommandBuffer("ui off-screen");
    record(data, offscreen_, *commands, GpuLoadAction::clear);
    commands->copyImageToBuffer(offscreen_, readBack_);
    commands->commit();
    commands->waitUntilCompleted();
    if (commands->status() != GpuCommandBuffer::Status::completed) throw GpuError(commands->errorText());
    Image image;
    image.width = pixelWidth;
    image.height = pixelHeight;
    image.premultipliedAlpha = true;
    const auto* bytes = static_cast<const std::uint8_t*>(readBack_->contents());
    image.bgrx.assign(bytes, bytes + size_t(pixelWidth) * size_t(pixelHeight) * 4);
    return image;
}

} // namespace veltrane
