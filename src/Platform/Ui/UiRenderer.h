#pragma once
// The GPU side of the interface layer: draws Dear ImGui's draw data on Platform/Gpu, over the
// window's drawable or into an image of its own that is read back into memory.
//
// What it does:
// - Draws every draw list of an ImDrawData over the target's present contents with one pipeline:
//   vertex colours (straight-alpha, display-encoded bytes) premultiplied in the shader, blended
//   ONE, ONE_MINUS_SRC_ALPHA for colour and alpha; each command's clip rectangle as the scissor
//   (a pixel is drawn when its centre is inside; clamped to the target; empty rectangles skipped);
//   positions in points, offset by DisplayPos and scaled by FramebufferScale. Draws each command
//   from its vertex offset, so the context may declare ImGuiBackendFlags_RendererHasVtxOffset and
//   draw lists of more than 64K vertices (16-bit indices) render whole.
// - Caches the painter's cached lists (those named in uiCachedListNames, one per stacking level, the
//   first being ImGui's background list; a CPU device pays for every triangle, and the HUD seldom
//   changes): on screen (encode) it keeps each such list rendered into an image of the target's size
//   (premultiplied, transparent where nothing is drawn) and renders it there again only when what
//   the list draws changes: a hash of its vertices, indices and
//   commands (clip rectangles, texture ids and offsets), of the display's origin and scale and the
//   target's size, and of whether each texture it names is still held. Texture ids are never
//   reused, so an id stands for one content: a picture uploaded again comes under a new id, which
//   changes the hash, and a release changes it too. Each frame the image goes over the target, in
//   the list's place among the others, as the few quads that cover the 32 x 32 pixel tiles the list
//   touches (from its triangles' bounds within their clip rectangles; runs of tiles merged), read
//   pixel for pixel with the same blend; every other list (the live ones, ImGui's own windows) is
//   drawn directly in its place. A cached list that changed since the frame before is drawn
//   directly too, without touching its image: the image is rendered only once the list holds still
//   for a frame, so a HUD that changes in frames in a row (an animation, a drag) costs one pass a
//   frame, not two.
//   Over a transparent target the result is bit-identical to drawing the lists directly (the
//   image holds exactly what the list would leave there, and blending it over nothing keeps it);
//   over a picture it is the same blend taken in another order (the shapes over each other first,
//   then the lot over the picture), rounded to 8 bits at other steps, so where translucent shapes
//   overlap a pixel may differ by a few steps of 1/255 (3 at most on the dense HUD benchmark).
//   renderOffscreen draws every list directly, so tests and movie frames see what the lists hold.
// - Keeps the textures the draw data names: the font atlas (premultiplied on the GPU) and pictures
//   (Platform/Image's bytes as they are; alpha one unless the image has alpha of its own). A draw
//   names a texture by a small integer id stored in ImTextureID (uiTextureHandle), never by a
//   pointer. Ids are never reused: a command naming an unknown or released id draws nothing.
// - Renders off screen on a transparent background and reads the picture back as premultiplied
//   BGRA (an Image with premultipliedAlpha), keeping its target and read-back buffer for the next
//   render of the same size.
// - Reuses its GPU buffers: vertices and indices go into one of a few buffer sets, each reused only
//   once the work that read it has completed, and grown by doubling when a frame needs more. After
//   the first frames no GPU buffer or image is made per frame (the cached layer's image is made
//   again only when the target's size changes).
//
// What it does not do: docking, multiple viewports, platform accessibility, user draw callbacks
// (commands with a callback are skipped, ImDrawCallback_ResetRenderState included: the state never
// changes within a draw), mipmaps, targets of a format other than bgra8Unorm. Building the font
// atlas, input and the ImGui context belong to the CPU side of the layer (UiContext).
//
// Ordering: the pass encode opens comes after everything submitted before it on the device's queue
// (every pass of the GPU layer starts with a full barrier), so the interface's own command buffer
// may draw over the picture that another command buffer wrote just before it, and a texture is
// sampled only after its upload.
//
// Frames are committed in the order they were encoded: the cached layer rendered in one frame's
// command buffer is read by the frames after it. A frame whose command buffer is dropped uncommitted
// or fails leaves the layer to be rendered again by the next.
//
// Threads: everything here belongs to one thread (the main thread, which drives ImGui).
// Lifetimes: the draw data is read during encode and not kept. A texture stays alive while any
// command buffer that drew it (or uploads it) has not completed: release only forgets the id, and
// the GPU layer lets the image go once the last such work is done. The renderer may be destroyed
// while its work is in flight, which keeps what it uses alive.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "Platform/Gpu/Gpu.h"
#include "Platform/Image/Image.h"
#include "Platform/Ui/UiTypes.h"

struct ImDrawData;
struct ImDrawList;

namespace veltrane {

// A texture of a UiRenderer; 0 names none.
using UiTextureId = std::uint32_t;

// The value to store in ImTextureID (a void* in Dear ImGui 1.86) for a texture id, and back. A
// handle that is no id of ours (a pointer, say) reads as 0.
inline void* uiTextureHandle(UiTextureId id) { return reinterpret_cast<void*>(std::uintptr_t(id)); }
inline UiTextureId uiTextureId(const void* handle)
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return value <= UINT32_MAX ? UiTextureId(value) : 0;
}

class UiRenderer {
public:
    // Compiles the Ui shader library (disk-cached) and makes the pipeline. Throws GpuError when the
    // device is missing or the shader source cannot be found or compiled.
    explicit UiRenderer(std::shared_ptr<GpuDevice> device);
    UiRenderer(const UiRenderer&) = delete;
    UiRenderer& operator=(const UiRenderer&) = delete;

    // Dear ImGui's font atlas as ImFontAtlas::GetTexDataAsRGBA32 hands it out (RGBA bytes, rows
    // packed), with the atlas's TexUvWhitePixel: triangles whose texture coordinate is that are
    // drawn in their own colour without a texture lookup (every solid shape ImGui draws; without it
    // they sample the white pixel, to the same effect). Uploaded at once in a command buffer of its
    // own; later draws see it. Throws std::invalid_argument for an empty size or too few bytes,
    // GpuError when the device refuses.
    UiTextureId addFontAtlas(std::span<const std::uint8_t> rgba, int width, int height,
                             std::optional<std::array<float, 2>> whitePixel = std::nullopt);
    // A picture (the logo, preset thumbnails). The same errors.
    UiTextureId addImage(const Image& image);
    // Forgets the id; the texture goes once the work that drew it has completed. Unknown ids and 0
    // are ignored.
    void release(UiTextureId id);
    bool hasTexture(UiTextureId id) const { return textures_.count(id) != 0; }

    // Records the draw lists into `commands`, drawn over the target's present contents, the
    // background list through the cached layer. The target is bgra8Unorm and a render target (the
    // window's drawable, or an off-screen image); throws GpuError otherwise. Draw data that is not
    // valid (before ImGui::Render) draws nothing. The buffer set it fills stays taken until
    // `commands` has completed or is dropped uncommitted.
    void encode(const ImDrawData& data, const std::shared_ptr<GpuImage>& target, GpuCommandBuffer& commands);

    // The draw lists on a transparent background at this size in pixels, waited for and read back.
    // Throws GpuError when the image cannot be made or the work fails.
    Image renderOffscreen(const ImDrawData& data, int pixelWidth, int pixelHeight);

    // Buffer sets made so far: as many as frames were in flight at once.
    int bufferSetCount() const { return int(sets_.size()); }
    // How often encode has rendered a cached layer anew, and the quads it draws them with now (every
    // level's): for tests and measurements.
    std::int64_t cachedLayerRenders() const { return renders_; }
    // Frames in which a cached list had changed since the frame before and was drawn directly.
    std::int64_t directFrames() const { return directFrames_; }
    // How many frames in a row a cached list must stay the same before it is rendered into its
    // layer (tests of the layer itself set 0: every new list is rendered into it at once).
    int steadyFramesBeforeCaching = 1;
    int cachedLayerQuads() const;

private:
    struct BufferSet {
        std::shared_ptr<GpuBuffer> vertices, indices;
        // The work that reads the set: free once it has completed or no longer exists.
        std::weak_ptr<GpuCommandBuffer> reader;
    };
    struct Texture {
        std::shared_ptr<GpuImage> image;
        std::array<float, 2> whitePixel; // NaN for none
    };
    // A cached list as an image, and what it was rendered from.
    struct CachedLayer {
        std::shared_ptr<GpuImage> image;
        bool valid = false; // the image holds the list whose hash is `hash`
        std::uint64_t hash = 0;
        // Rectangles of pixels (left, top, right, bottom) covering the tiles the list touches.
        std::vector<std::array<int, 4>> quads;
        // The work that rendered the image, and whether it completed.
        std::weak_ptr<GpuCommandBuffer> writer;
        std::shared_ptr<std::atomic<bool>> written;
        // The list's hash in the frame before, and how many frames in a row it has been the same.
        std::uint64_t previousHash = 0;
        int steadyFrames = 0;
    };
    // How a frame draws one of its lists.
    struct Step {
        ImDrawList* list = nullptr;
        int level = -1;      // the cached layer it is drawn through; -1: drawn directly
        bool render = false; // rendered into that layer's image first
        // Where the list's vertices and indices sit in the buffer set (rendered or drawn directly),
        // and where its layer's quads do.
        int firstVertex = 0, firstIndex = 0, quadsVertex = 0, quadsIndex = 0;
    };
    // A span of the draw data's lists and where their vertices and indices sit in the buffer set.
    struct Segment {
        std::span<ImDrawList* const> lists;
        int firstVertex = 0, firstIndex = 0;
    };
    UiTextureId addTexture(const std::vector<std::uint8_t>& bgra, int width, int height, bool opaque,
                           std::array<float, 2> whitePixel, const char* label);
    BufferSet& bufferSetFor(GpuCommandBuffer& commands, size_t vertexBytes, size_t indexBytes);
    void checkTarget(const std::shared_ptr<GpuImage>& target) const;
    // Draws a segment's lists in the open rendering of a target of this size.
    void drawLists(const ImDrawData& data, const Segment& segment, const std::shared_ptr<GpuBuffer>& vertices,
                   int width, int height, GpuCommandBuffer& commands) const;
    void drawDirect(const ImDrawData& data, const std::shared_ptr<GpuImage>& target, GpuCommandBuffer& commands,
                    GpuLoadAction load);
    std::uint64_t hashOf(const ImDrawData& data, const ImDrawList& list, int width, int height) const;
    bool layerHolds(const CachedLayer& layer, std::uint64_t hash, int width, int height,
                    const GpuCommandBuffer& commands) const;
    // Marks the tiles the list touches and makes the quads of `layer` that cover them.
    void coverTiles(const ImDrawData& data, const ImDrawList& list, int width, int height, CachedLayer& layer);

    std::shared_ptr<GpuDevice> device_;
    std::shared_ptr<GpuPipeline> pipeline_;
    std::shared_ptr<GpuPipeline> layerPipeline_;
    std::array<CachedLayer, uiLevelCount> layers_;
    std::int64_t renders_ = 0;
    std::vector<Step> steps_;         // scratch of encode
    std::vector<std::uint8_t> tiles_; // scratch of coverTiles
    std::unordered_map<UiTextureId, Texture> textures_;
    UiTextureId nextId_ = 1;
    std::vector<BufferSet> sets_;
    std::int64_t directFrames_ = 0;
    std::shared_ptr<GpuImage> offscreen_;
    std::shared_ptr<GpuBuffer> readBack_;
};

} // namespace veltrane
