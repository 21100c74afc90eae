#include "Platform/Ui/UiRenderer.h"

#include <algorithm>
#include <bit>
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
                                     {{"uiVertex", GpuShaderStage::vertex},
                                      {"uiFragment", GpuShaderStage::fragment},
                                      {"uiLayerFragment", GpuShaderStage::fragment}});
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

// A command's scissor in pixels, clamped to the target; empty when it draws nothing.
struct Scissor {
    int x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};
Scissor scissorOf(const ImDrawCmd& cmd, const ImDrawData& data, int width, int height)
{
    const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
    return {std::max(pixelEdge((cmd.ClipRect.x - origin.x) * scale.x), 0),
            std::max(pixelEdge((cmd.ClipRect.y - origin.y) * scale.y), 0),
            std::min(pixelEdge((cmd.ClipRect.z - origin.x) * scale.x), width),
            std::min(pixelEdge((cmd.ClipRect.w - origin.y) * scale.y), height)};
}

// The stacking level whose cached list this is (UiPainter's names for them), or -1 for a list
// drawn directly. ImGui names its lists only through their debugging names.
int cachedLevelOf(const ImDrawList& list)
{
    if (!list._OwnerName) return -1;
    for (int level = 0; level < uiLevelCount; ++level)
        if (std::strcmp(list._OwnerName, uiCachedListNames[level]) == 0) return level;
    return -1;
}

// The side of the square tiles the cached layer is drawn by. A CPU device pays for every pixel the
// layer is drawn over (about as much as for the triangles over it), and a dense HUD covers a third
// less of the target in tiles of 32 than of 64; smaller tiles gain little more.
constexpr int kTile = 32;
// The layer's quads drawn at once: as many as 16-bit indices number.
constexpr size_t kQuadsPerDraw = 65536 / 4;

// 64 bits from the bytes a cached list draws, in four lanes the processor runs side by side (tens of
// microseconds for a dense HUD). It only tells frames apart, and nothing here is adversarial: two
// different frames share a hash about as often as two random 64-bit numbers agree.
class FrameHash {
public:
    void bytes(const void* data, size_t size)
    {
        word(size);
        const auto* p = static_cast<const std::uint8_t*>(data);
        std::uint64_t w[4];
        for (; size >= 32; p += 32, size -= 32) {
            std::memcpy(w, p, 32);
            for (int i = 0; i < 4; ++i) lanes_[i] = round(lanes_[i], w[i]);
        }
        for (; size >= 8; p += 8, size -= 8) {
            std::memcpy(w, p, 8);
            word(w[0]);
        }
        if (size > 0) {
            w[0] = 0;
            std::memcpy(w, p, size);
            word(w[0]);
        }
    }
    void word(std::uint64_t value)
    {
        lanes_[next_] = round(lanes_[next_], value);
        next_ = (next_ + 1) & 3;
    }
    void real(float value) { word(std::bit_cast<std::uint32_t>(value)); }
    std::uint64_t digest() const
    {
        std::uint64_t h =
            std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
        for (const std::uint64_t lane : lanes_) h = (h ^ round(0, lane)) * kPrime1 + kPrime4;
        h ^= h >> 33;
        h *= kPrime2;
        h ^= h >> 29;
        h *= kPrime3;
        return h ^ (h >> 32);
    }

private:
    static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull, kPrime2 = 0xC2B2AE3D27D4EB4Full,
                                   kPrime3 = 0x165667B19E3779F9ull, kPrime4 = 0x85EBCA77C2B2AE63ull;
    static std::uint64_t round(std::uint64_t lane, std::uint64_t value)
    {
        return std::rotl(lane + value * kPrime2, 31) * kPrime1;
    }
    std::uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    int next_ = 0;
};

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
    desc.fragment = &required(library, "uiLayerFragment");
    desc.label = "ui cached layer";
    layerPipeline_ = device_->makeRenderPipeline(desc);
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

void UiRenderer::checkTarget(const std::shared_ptr<GpuImage>& target) const
{
    if (!target) throw GpuError("interface drawn into no target");
    if (target->format() != GpuFormat::bgra8Unorm || !(target->usage() & gpuRenderTarget))
        throw GpuError("interface target " + target->label() + " is not a bgra8Unorm render target");
}

std::uint64_t UiRenderer::hashOf(const ImDrawData& data, const ImDrawList& list, int width, int height) const
{
    FrameHash hash;
    hash.word(std::uint64_t(width) << 32 | std::uint32_t(height));
    hash.real(data.DisplayPos.x);
    hash.real(data.DisplayPos.y);
    hash.real(data.FramebufferScale.x);
    hash.real(data.FramebufferScale.y);
    hash.bytes(list.VtxBuffer.Data, size_t(list.VtxBuffer.Size) * sizeof(ImDrawVert));
    hash.bytes(list.IdxBuffer.Data, size_t(list.IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        hash.real(cmd.ClipRect.x);
        hash.real(cmd.ClipRect.y);
        hash.real(cmd.ClipRect.z);
        hash.real(cmd.ClipRect.w);
        // Ids are never reused: the id and whether it is still held say what the command draws.
        const UiTextureId id = uiTextureId(cmd.GetTexID());
        hash.word(std::uint64_t(id) << 1 | std::uint64_t(textures_.count(id) != 0));
        hash.word(std::uint64_t(cmd.VtxOffset) << 32 | cmd.IdxOffset);
        hash.word(std::uint64_t(cmd.ElemCount) << 1 | std::uint64_t(cmd.UserCallback != nullptr));
    }
    return hash.digest();
}

bool UiRenderer::layerHolds(const CachedLayer& layer, std::uint64_t hash, int width, int height,
                            const GpuCommandBuffer& commands) const
{
    if (!layer.valid || layer.hash != hash) return false;
    if (layer.quads.empty()) return true; // nothing of the image is drawn
    if (!layer.image || layer.image->width() != width || layer.image->height() != height) return false;
    if (layer.written && layer.written->load(std::memory_order_acquire)) return true;
    // Not completed yet: good when the work that renders it is this frame's or is on the queue
    // before it; one dropped uncommitted, failed, or still open beside this one may never write it.
    const auto writer = layer.writer.lock();
    if (!writer) return false;
    if (writer.get() == &commands) return true;
    return writer->status() == GpuCommandBuffer::Status::committed;
}

int UiRenderer::cachedLayerQuads() const
{
    int quads = 0;
    for (const CachedLayer& layer : layers_) quads += int(layer.quads.size());
    return quads;
}

void UiRenderer::coverTiles(const ImDrawData& data, const ImDrawList& list, int width, int height, CachedLayer& layer)
{
    const int columns = (width + kTile - 1) / kTile, rows = (height + kTile - 1) / kTile;
    tiles_.assign(size_t(columns) * size_t(rows), 0);
    const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
    const auto mark = [&](int left, int top, int right, int bottom) {
        if (right <= left || bottom <= top) return;
        for (int ty = top / kTile; ty <= (bottom - 1) / kTile; ++ty)
            for (int tx = left / kTile; tx <= (right - 1) / kTile; ++tx) tiles_[size_t(ty * columns + tx)] = 1;
    };
    const auto within = [](float v, int low, int high) { return int(std::clamp(v, float(low), float(high))); };
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
        if (cmd.UserCallback || cmd.ElemCount == 0) continue;
        if (textures_.count(uiTextureId(cmd.GetTexID())) == 0) continue;
        const Scissor clip = scissorOf(cmd, data, width, height);
        if (clip.empty()) continue;
        // A command reaching past the list's ends, a triangle naming a vertex past them or placed
        // where no number is may cover its whole clip.
        const auto indexCount = unsigned(list.IdxBuffer.Size), vertexCount = unsigned(list.VtxBuffer.Size);
        if (cmd.IdxOffset > indexCount || cmd.ElemCount > indexCount - cmd.IdxOffset || cmd.VtxOffset > vertexCount) {
            mark(clip.x0, clip.y0, clip.x1, clip.y1);
            continue;
        }
        const ImDrawIdx* indices = list.IdxBuffer.Data + cmd.IdxOffset;
        const ImDrawVert* vertices = list.VtxBuffer.Data + cmd.VtxOffset;
        for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
            float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
            bool known = true;
            for (unsigned k = 0; k < 3; ++k) {
                known = indices[t + k] < vertexCount - cmd.VtxOffset;
                if (!known) break;
                const ImVec2 p = vertices[indices[t + k]].pos;
                const float x = (p.x - origin.x) * scale.x, y = (p.y - origin.y) * scale.y;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
            if (!(known && x0 <= x1 && y0 <= y1)) {
                mark(clip.x0, clip.y0, clip.x1, clip.y1);
                continue;
            }
            // Every pixel whose centre the triangle covers lies within its bounds widened to whole
            // pixels.
            mark(within(std::floor(x0), clip.x0, clip.x1), within(std::floor(y0), clip.y0, clip.y1),
                 within(std::ceil(x1), clip.x0, clip.x1), within(std::ceil(y1), clip.y0, clip.y1));
        }
    }
    // Runs of tiles along each row, each run merged with a quad that ends right above it with the
    // same columns.
    layer.quads.clear();
    std::vector<size_t> open, next; // the quads that reach the bottom of the row above, this row
    for (int ty = 0; ty < rows; ++ty) {
        next.clear();
        for (int tx = 0; tx < columns;) {
            if (!tiles_[size_t(ty * columns + tx)]) {
                ++tx;
                continue;
            }
            const int first = tx;
            while (tx < columns && tiles_[size_t(ty * columns + tx)]) ++tx;
            const int left = first * kTile, right = std::min(tx * kTile, width);
            const int top = ty * kTile, bottom = std::min(top + kTile, height);
            const auto above = std::find_if(open.begin(), open.end(), [&](size_t q) {
                return layer.quads[q][0] == left && layer.quads[q][2] == right;
            });
            if (above != open.end()) {
                layer.quads[*above][3] = bottom;
                next.push_back(*above);
            } else {
                next.push_back(layer.quads.size());
                layer.quads.push_back({left, top, right, bottom});
            }
        }
        open.swap(next);
    }
}

void UiRenderer::drawLists(const ImDrawData& data, const Segment& segment, const std::shared_ptr<GpuBuffer>& vertices,
                           int width, int height, GpuCommandBuffer& commands) const
{
    commands.setRenderPipeline(pipeline_);
    commands.setBuffer(0, vertices);
    const ImVec2 origin = data.DisplayPos, scale = data.FramebufferScale;
    // pixel = (point - origin) * scale; clip = pixel * 2 / size - 1 (Vulkan's y grows downwards).
    Transform transform{};
    transform.scale[0] = 2 * scale.x / float(width);
    transform.scale[1] = 2 * scale.y / float(height);
    transform.offset[0] = -1 - origin.x * transform.scale[0];
    transform.offset[1] = -1 - origin.y * transform.scale[1];

    UiTextureId bound = 0;
    int vertexBase = segment.firstVertex, indexBase = segment.firstIndex;
    for (const ImDrawList* list : segment.lists) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback || cmd.ElemCount == 0) continue;
            const UiTextureId id = uiTextureId(cmd.GetTexID());
            const auto texture = textures_.find(id);
            if (texture == textures_.end()) continue;
            const Scissor clip = scissorOf(cmd, data, width, height);
            if (clip.empty()) continue;
            if (id != bound) {
                commands.setImage(1, texture->second.image);
                transform.whitePixel[0] = texture->second.whitePixel[0];
                transform.whitePixel[1] = texture->second.whitePixel[1];
                commands.setBytes(&transform, sizeof transform);
                bound = id;
            }
            commands.setScissor(clip.x0, clip.y0, clip.x1 - clip.x0, clip.y1 - clip.y0);
            commands.drawIndexed(cmd.ElemCount, uint32_t(indexBase) + cmd.IdxOffset,
                                 vertexBase + int32_t(cmd.VtxOffset));
        }
        vertexBase += list->VtxBuffer.Size;
        indexBase += list->IdxBuffer.Size;
    }
}

namespace {

// Copies the lists' vertices and indices to the buffers at `vertices` and `indices`; returns how many
// of each it wrote.
std::pair<int, int> copyLists(std::span<ImDrawList* const> lists, ImDrawVert* vertices, ImDrawIdx* indices)
{
    int vertexCount = 0, indexCount = 0;
    for (const ImDrawList* list : lists) {
        std::memcpy(vertices + vertexCount, list->VtxBuffer.Data, size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        std::memcpy(indices + indexCount, list->IdxBuffer.Data, size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        vertexCount += list->VtxBuffer.Size;
        indexCount += list->IdxBuffer.Size;
    }
    return {vertexCount, indexCount};
}

bool drawsAnything(std::span<ImDrawList* const> lists)
{
    for (const ImDrawList* list : lists)
        if (list->IdxBuffer.Size > 0 && list->VtxBuffer.Size > 0) return true;
    return false;
}

} // namespace

void UiRenderer::encode(const ImDrawData& data, const std::shared_ptr<GpuImage>& target, GpuCommandBuffer& commands)
{
    checkTarget(target);
    if (!data.Valid || data.CmdListsCount <= 0) return;
    const int width = target->width(), height = target->height();
    const std::span<ImDrawList* const> all(data.CmdLists, size_t(data.CmdListsCount));

    // Each list in its place: a cached one through its layer's image (rendered again when it draws
    // something else than the image holds), or directly; every other list directly.
    steps_.clear();
    std::array<bool, uiLevelCount> seen{};
    bool changed = false;
    for (ImDrawList* list : all) {
        Step& step = steps_.emplace_back();
        step.list = list;
        const int level = cachedLevelOf(*list);
        // A second list under a level's name is drawn as it is: one image per level.
        if (level < 0 || seen[size_t(level)]) continue;
        seen[size_t(level)] = true;
        CachedLayer& layer = layers_[size_t(level)];
        if (!drawsAnything({&list, 1})) {
            layer.valid = false;
            layer.quads.clear();
            steps_.pop_back();
            continue;
        }
        const std::uint64_t hash = hashOf(data, *list, width, height);
        // A list that changed since the last frame is drawn straight over the target: rendering it
        // into the layer costs a second pass, which pays only once the list holds still (hover, a
        // running time that ticks, an animation: frames in a row that each change it).
        layer.steadyFrames = hash == layer.previousHash ? layer.steadyFrames + 1 : 0;
        layer.previousHash = hash;
        if (layerHolds(layer, hash, width, height, commands)) {
            step.level = level;
            continue;
        }
        if (layer.steadyFrames < steadyFramesBeforeCaching) {
            changed = true;
            continue;
        }
        // Valid again once the rendering is recorded: a throw on the way leaves it to the next frame.
        layer.valid = false;
        coverTiles(data, *list, width, height, layer);
        step.level = level;
        step.render = !layer.quads.empty(); // else nothing of it lands in the target
        if (step.render && (!layer.image || layer.image->width() != width || layer.image->height() != height))
            // The old image stays with the work that still reads it.
            layer.image = device_->makeImage(
                {width, height, GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "ui cached layer"});
        if (!step.render) {
            layer.valid = true;
            layer.hash = hash;
        }
    }
    for (int level = 0; level < uiLevelCount; ++level)
        if (!seen[size_t(level)]) {
            layers_[size_t(level)].valid = false;
            layers_[size_t(level)].quads.clear();
        }
    if (changed) ++directFrames_;

    // In the buffers, list by list: what is rendered or drawn directly, and each layer's quads.
    size_t vertexCount = 0, indexCount = 0;
    bool anything = false;
    for (Step& step : steps_) {
        step.firstVertex = int(vertexCount);
        step.firstIndex = int(indexCount);
        if (step.level < 0 || step.render) {
            vertexCount += size_t(step.list->VtxBuffer.Size);
            indexCount += size_t(step.list->IdxBuffer.Size);
        }
        step.quadsVertex = int(vertexCount);
        step.quadsIndex = int(indexCount);
        const size_t quads = step.level < 0 ? 0 : layers_[size_t(step.level)].quads.size();
        vertexCount += quads * 4;
        indexCount += quads * 6;
        anything = anything || quads > 0 || (step.level < 0 && drawsAnything({&step.list, 1}));
    }
    if (!anything) return;
    BufferSet& set = bufferSetFor(commands, vertexCount * sizeof(ImDrawVert), indexCount * sizeof(ImDrawIdx));
    auto* vertices = static_cast<ImDrawVert*>(set.vertices->contents());
    auto* indices = static_cast<ImDrawIdx*>(set.indices->contents());
    for (const Step& step : steps_) {
        if (step.level < 0 || step.render)
            copyLists({&step.list, 1}, vertices + step.firstVertex, indices + step.firstIndex);
        if (step.level < 0) continue;
        const auto& quads = layers_[size_t(step.level)].quads;
        for (size_t q = 0; q < quads.size(); ++q) {
            const auto [x0, y0, x1, y1] = quads[q];
            const float xs[4] = {float(x0), float(x1), float(x1), float(x0)};
            const float ys[4] = {float(y0), float(y0), float(y1), float(y1)};
            for (int k = 0; k < 4; ++k)
                vertices[size_t(step.quadsVertex) + q * 4 + size_t(k)] =
                    ImDrawVert{ImVec2(xs[k], ys[k]), ImVec2(0, 0), IM_COL32_WHITE};
            // Numbered within a batch of quads (see below), so that 16-bit indices reach them all.
            const ImDrawIdx corner = ImDrawIdx(q % kQuadsPerDraw * 4);
            const ImDrawIdx quad[6] = {corner, ImDrawIdx(corner + 1), ImDrawIdx(corner + 2),
                                       corner, ImDrawIdx(corner + 2), ImDrawIdx(corner + 3)};
            std::memcpy(indices + size_t(step.quadsIndex) + q * 6, quad, sizeof quad);
        }
    }

    for (const Step& step : steps_) {
        if (!step.render) continue;
        CachedLayer& layer = layers_[size_t(step.level)];
        commands.beginRendering(layer.image, GpuLoadAction::clear);
        commands.setIndexBuffer(set.indices, kIndexType);
        drawLists(data, {{&step.list, 1}, step.firstVertex, step.firstIndex}, set.vertices, width, height, commands);
        commands.endRendering();
        layer.valid = true;
        layer.hash = layer.previousHash;
        layer.writer = commands.shared_from_this();
        layer.written = std::make_shared<std::atomic<bool>>(false);
        commands.addCompletedHandler([written = layer.written](GpuCommandBuffer& done) {
            if (done.errorText().empty()) written->store(true, std::memory_order_release);
        });
        ++renders_;
    }

    commands.beginRendering(target, GpuLoadAction::load);
    commands.setIndexBuffer(set.indices, kIndexType);
    for (const Step& step : steps_) {
        if (step.level < 0) {
            drawLists(data, {{&step.list, 1}, step.firstVertex, step.firstIndex}, set.vertices, width, height,
                      commands);
            continue;
        }
        const CachedLayer& layer = layers_[size_t(step.level)];
        if (layer.quads.empty()) continue;
        commands.setRenderPipeline(layerPipeline_);
        commands.setBuffer(0, set.vertices);
        commands.setImage(1, layer.image);
        Transform pixels{};
        pixels.scale[0] = 2.0f / float(width);
        pixels.scale[1] = 2.0f / float(height);
        pixels.offset[0] = pixels.offset[1] = -1;
        pixels.whitePixel[0] = pixels.whitePixel[1] = std::numeric_limits<float>::quiet_NaN();
        commands.setBytes(&pixels, sizeof pixels);
        // The whole target: a cached layer's quads are never cut by an earlier list's scissor.
        commands.setScissor(0, 0, width, height);
        for (size_t q = 0; q < layer.quads.size(); q += kQuadsPerDraw)
            commands.drawIndexed(uint32_t(std::min(layer.quads.size() - q, kQuadsPerDraw) * 6),
                                 uint32_t(size_t(step.quadsIndex) + q * 6), step.quadsVertex + int32_t(q * 4));
    }
    commands.endRendering();
}

void UiRenderer::drawDirect(const ImDrawData& data, const std::shared_ptr<GpuImage>& target, GpuCommandBuffer& commands,
                            GpuLoadAction load)
{
    checkTarget(target);
    const bool valid = data.Valid && data.CmdListsCount > 0;
    const std::span<ImDrawList* const> all(data.CmdLists, valid ? size_t(data.CmdListsCount) : 0);
    const bool anything = drawsAnything(all);
    if (!anything && load == GpuLoadAction::load) return;
    commands.beginRendering(target, load);
    if (anything) {
        BufferSet& set = bufferSetFor(commands, size_t(data.TotalVtxCount) * sizeof(ImDrawVert),
                                      size_t(data.TotalIdxCount) * sizeof(ImDrawIdx));
        copyLists(all, static_cast<ImDrawVert*>(set.vertices->contents()),
                  static_cast<ImDrawIdx*>(set.indices->contents()));
        commands.setIndexBuffer(set.indices, kIndexType);
        drawLists(data, {all, 0, 0}, set.vertices, target->width(), target->height(), commands);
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
    drawDirect(data, offscreen_, *commands, GpuLoadAction::clear);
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
