#pragma once
// Formats, image usages, binding kinds and shader stages of the GPU layer.

#include <string>

namespace veltrane {

enum class GpuFormat { rgba16Float, bgra8Unorm };

enum GpuImageUsage : unsigned {
    gpuShaderRead = 1,   // sampled in fragment shaders
    gpuShaderWrite = 2,  // storage image in compute shaders
    gpuRenderTarget = 4, // colour attachment
};

struct GpuImageDesc {
    int width = 0;
    int height = 0;
    GpuFormat format = GpuFormat::rgba16Float;
    unsigned usage = 0; // GpuImageUsage bits; copies in and out are always allowed
    std::string label;
    // Sampled with alpha read as one, whatever the fourth byte holds (pictures stored as BGRX). Only
    // the sampled view is swizzled: as a target, storage image or copy the image is its plain bytes.
    bool opaque = false;
};

// How a render pipeline writes its colour: replacing the target's, or blended over it as
// premultiplied colour (ONE, ONE_MINUS_SRC_ALPHA for colour and alpha alike).
enum class GpuBlend { replace, premultipliedAlpha };

// What rendering starts from: contents left undefined (every pixel is written), the target's present
// contents, or transparent black.
enum class GpuLoadAction { discard, load, clear };

enum class GpuIndexType { uint16, uint32 };

// texelBuffer: a buffer read in shaders as a readonly uimageBuffer (rg32ui) of texels of two 32-bit
// words; wideTexelBuffer: the same with four words per texel (rgba32ui). CPU devices load storage
// texels inline, where a sampled texel fetch is a call that spills every live register and an
// indexed storage-buffer read is a loop over invocations.
// packedStorageImage: an rgba16Float image written by compute shaders as a uimage2D (rg32ui) of
// texels packed with packHalf2x16 (red and green, then blue and alpha). CPU devices store rg32ui
// texels inline, where a half-float store converts every lane through the format's generic path.
enum class GpuBinding { storageImage, sampledImage, storageBuffer, texelBuffer, wideTexelBuffer, packedStorageImage };

enum class GpuShaderStage { compute, vertex, fragment };

} // namespace veltrane
