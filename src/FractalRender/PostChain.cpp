// A glow is two compute passes, one along the rows (bright light and the horizontal blurs) and one
// along the columns (the vertical blurs): the sums of a bright pass and separate blur passes with
// clamped edges, without their round trips through textures and with every texel read once per
// line (Post.glsl). The column pass stores the glow transposed, which a CPU device writes faster.
#include "FractalRender/PostChain.h"

#include <algorithm>
#include <utility>

#include "FractalRender/FractalUniforms.h"

namespace veltrane {

namespace {

std::optional<GpuShaderFunction> copyOf(const GpuShaderFunction* function)
{
    if (!function) return std::nullopt;
    return *function;
}

} // namespace

PostChain::PostChain(std::shared_ptr<GpuDevice> device, const GpuShaderLibrary& post)
    : device_(std::move(device)), compositeVertex_(copyOf(post.function("compositeVertex"))),
      compositeFragment_(copyOf(post.function("compositeFragment")))
{
    // The glow kernels, each for one blur and for two.
    auto glowPipeline = [&](const char* kernel, GpuBinding input, uint32_t bytes, int32_t passes) {
        const GpuShaderFunction* function = post.function(kernel);
        if (!function) throw RendererError::pipeline(kernel);
        return device_->makeComputePipeline({function, {input, GpuBinding::packedStorageImage}, bytes, passes, kernel});
    };
    for (int32_t passes : {1, 2}) {
        glowRowsPipelines_[size_t(passes - 1)] =
            glowPipeline("glowRowsKernel", GpuBinding::sampledImage, sizeof(BrightBlock), passes);
        glowColumnsPipelines_[size_t(passes - 1)] =
            glowPipeline("glowColumnsKernel", GpuBinding::packedStorageImage, 0, passes);
    }
}

std::shared_ptr<GpuImage> PostChain::makeTexture(int width, int height, const std::string& label)
{
    try {
        return device_->makeImage({std::max(width, 1), std::max(height, 1), GpuFormat::rgba16Float,
                                   gpuShaderRead | gpuShaderWrite | gpuRenderTarget, label});
    } catch (const GpuError& error) {
        if (!refusal_) refusal_ = error.what();
        return nullptr;
    }
}

void PostChain::resize(int width, int height)
{
    refusal_.reset();
    // The glows are stored transposed; the scratch textures of their row passes are not.
    halfGlow_ = makeTexture(height < 2 ? 1 : height / 2, width < 2 ? 1 : width / 2, "bloomA");
    halfRows_ = makeTexture(width < 2 ? 1 : width / 2, height < 2 ? 1 : height / 2, "bloomA2");
    quarterGlow_ = makeTexture(height < 4 ? 1 : height / 4, width < 4 ? 1 : width / 4, "bloomB");
    quarterRows_ = makeTexture(width < 4 ? 1 : width / 4, height < 4 ? 1 : height / 4, "bloomB2");
}

std::shared_ptr<GpuPipeline> PostChain::compositePipeline(GpuFormat format)
{
    auto found = compositePipelines_.find(format);
    if (found != compositePipelines_.end()) return found->second;
    auto pipeline =
        device_->makeRenderPipeline({compositeVertex_ ? &*compositeVertex_ : nullptr,
                                     compositeFragment_ ? &*compositeFragment_ : nullptr,
                                     {GpuBinding::sampledImage, GpuBinding::sampledImage, GpuBinding::sampledImage},
                                     sizeof(CompositeBlock),
                                     format,
                                     "compositeFragment"});
    compositePipelines_[format] = pipeline;
    return pipeline;
}

void PostChain::glowPass(GpuCommandBuffer& cb, const std::shared_ptr<GpuImage>& source, int passes,
                         const std::shared_ptr<GpuImage>& glow, const std::shared_ptr<GpuImage>& scratch)
{
    // The first glow takes the scene's bright light, the second all the light of the first.
    const BrightBlock bright = makeBrightBlock(source->width(), source->height(), passes == 1);
    // Eight lines to a work group.
    cb.setComputePipeline(glowRowsPipelines_[size_t(passes - 1)]);
    cb.setBytes(&bright, sizeof bright);
    cb.setImage(0, source);
    cb.setImage(1, scratch);
    cb.dispatch(uint32_t((scratch->height() + 7) / 8), 1);
    cb.mark(passes == 1 ? "glow half rows" : "glow quarter rows");
    cb.setComputePipeline(glowColumnsPipelines_[size_t(passes - 1)]);
    cb.setImage(0, scratch);
    cb.setImage(1, glow);
    cb.dispatch(uint32_t((scratch->width() + 7) / 8), 1);
    cb.mark(passes == 1 ? "glow half columns" : "glow quarter columns");
}

void PostChain::encode(GpuCommandBuffer& cb, const std::shared_ptr<GpuImage>& scene,
                       const std::shared_ptr<GpuImage>& target, const Frame& frame)
{
    if (!halfGlow_ || !halfRows_ || !quarterGlow_ || !quarterRows_) return;
    // Built first: a format that cannot be drawn into fails before any pass is recorded.
    auto composite = compositePipeline(target->format());

    glowPass(cb, scene, 1, halfGlow_, halfRows_);
    // From the half-size glow; blurred twice as often.
    glowPass(cb, halfGlow_, 2, quarterGlow_, quarterRows_);

    const CompositeBlock block =
        makeCompositeBlock(target->width(), target->height(), target->format(), frame.audio, frame.post, frame.time);
    drawFullscreen(cb, composite, target, {scene, halfGlow_, quarterGlow_}, &block, sizeof block);
    cb.mark("composite");
}

void drawFullscreen(GpuCommandBuffer& cb, const std::shared_ptr<GpuPipeline>& pipeline,
                    const std::shared_ptr<GpuImage>& target, std::initializer_list<std::shared_ptr<GpuImage>> inputs,
                    const void* bytes, uint32_t size)
{
    cb.beginRendering(target);
    cb.setRenderPipeline(pipeline);
    uint32_t binding = 0;
    for (const auto& input : inputs) cb.setImage(binding++, input);
    if (size > 0) cb.setBytes(bytes, size);
    cb.draw(3);
    cb.endRendering();
}

} // namespace veltrane
