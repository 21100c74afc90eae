#pragma once
// The post chain: the scene's bright light as glows at half and quarter size, then the composite of
// scene and glows (the audio's light, bloom, hue drift, vignette, grain and the display encoding)
// into the caller's target.
//
// Per frame it reads the scene (linear light, rgba16f, sampled, of any size: the glows keep the
// size last given to resize, the scene's full size) and the frame's values (Frame). It writes its
// own glow textures, which nothing else reads, and then every pixel of the target in one render
// pass that loads nothing (bgra8 or rgba16f, any size). The owner makes it, resizes it with the
// scene and records it after the passes that write the scene; one thread at a time.

#include <array>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "FractalRender/RenderTypes.h"
#include "Platform/Gpu/Gpu.h"

namespace veltrane {

class PostChain {
public:
    // What the chain takes from a frame besides the scene.
    struct Frame {
        AudioVisuals audio;
        PostSettings post;
        double time = 0; // the animation clock, seconds
    };

    // Makes the glow kernels' pipelines from the Post library: a kernel the library lacks throws
    // RendererError::pipeline, one the driver refuses GpuError. The composite's pipeline is made for
    // each target format when the chain first draws into one.
    PostChain(std::shared_ptr<GpuDevice> device, const GpuShaderLibrary& post);

    // Glows for a scene of width x height. A texture the device refuses stays absent until a later
    // resize makes it, and the chain records nothing meanwhile.
    void resize(int width, int height);
    // The device's reason for the first texture it refused at the last resize, or nothing.
    const std::optional<std::string>& refusal() const { return refusal_; }

    // Records the glows of `scene` and the composite of scene and glows into `target`. A target
    // format the composite cannot draw into throws before any pass is recorded.
    void encode(GpuCommandBuffer& cb, const std::shared_ptr<GpuImage>& scene, const std::shared_ptr<GpuImage>& target,
                const Frame& frame);

private:
    std::shared_ptr<GpuImage> makeTexture(int width, int height, const std::string& label);
    std::shared_ptr<GpuPipeline> compositePipeline(GpuFormat format);
    // The bright light of `source` into `glow`, blurred `passes` times each way, through `scratch` (of
    // the glow's size, not transposed).
    void glowPass(GpuCommandBuffer& cb, const std::shared_ptr<GpuImage>& source, int passes,
                  const std::shared_ptr<GpuImage>& glow, const std::shared_ptr<GpuImage>& scratch);

    std::shared_ptr<GpuDevice> device_;
    // Kept for the composite's pipelines, made later; one the library lacks fails them (GpuError).
    std::optional<GpuShaderFunction> compositeVertex_, compositeFragment_;
    std::map<GpuFormat, std::shared_ptr<GpuPipeline>> compositePipelines_;
    std::array<std::shared_ptr<GpuPipeline>, 2> glowRowsPipelines_, glowColumnsPipelines_; // one blur, two
    // Half size, then quarter: each glow (transposed) and the scratch texture of its row pass.
    std::shared_ptr<GpuImage> halfGlow_, halfRows_, quarterGlow_, quarterRows_;
    std::optional<std::string> refusal_;
};

// One triangle over the whole of `target` drawn by a render pipeline, with `inputs` bound from binding
// 0 on and `size` bytes of push constants: the composite, and the renderer's upscale.
void drawFullscreen(GpuCommandBuffer& cb, const std::shared_ptr<GpuPipeline>& pipeline,
                    const std::shared_ptr<GpuImage>& target, std::initializer_list<std::shared_ptr<GpuImage>> inputs,
                    const void* bytes, uint32_t size);

} // namespace veltrane
