// The post chain on its own, as its owners use it: made from the Post library, resized with the
// scene, recorded after the passes that write a scene of full or reduced size.
#include <gtest/gtest.h>

#include <cstring>

#include "FractalRender/FractalRenderer.h"
#include "FractalRender/PostChain.h"
#include "Platform/Resources/Resources.h"

using namespace veltrane;

namespace {

// Scenes of one colour, written by a kernel of the test's own.
const char* kFillSource = R"(#version 450
#ifdef FUNCTION_fill
layout(local_size_x = 8, local_size_y = 8) in;
layout(push_constant) uniform Block { vec4 colour; } block;
layout(binding = 0, rgba16f) uniform writeonly image2D scene;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(scene)))) return;
  imageStore(scene, p, block.colour);
}
#endif
)";

class PostChainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Resources::setRoot(std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources"); }

    void start(GpuDeviceOptions options = {})
    {
        options.validation = true;
        options.preferCpu = true;
        device = GpuDevice::create(options);
        chain = std::make_unique<PostChain>(device, FractalRenderer::makeLibrary("Post"));
        fillLibrary = GpuShaderLibrary::compile("PostChainTestFill", kFillSource, {{"fill", GpuShaderStage::compute}});
        fill = device->makeComputePipeline(
            {fillLibrary.function("fill"), {GpuBinding::storageImage}, 16, std::nullopt, "fill"});
    }

    void TearDown() override
    {
        chain.reset();
        if (device)
            for (const auto& message : device->validationErrors()) ADD_FAILURE() << "validation: " << message;
    }

    std::shared_ptr<GpuImage> scene(int width, int height, float light)
    {
        auto image =
            device->makeImage({width, height, GpuFormat::rgba16Float, gpuShaderRead | gpuShaderWrite, "scene"});
        const float colour[4] = {light, light * 0.5f, light * 0.25f, 1.0f};
        auto cb = device->makeCommandBuffer("fill");
        cb->setComputePipeline(fill);
        cb->setBytes(colour, sizeof colour);
        cb->setImage(0, image);
        cb->dispatch(uint32_t((width + 7) / 8), uint32_t((height + 7) / 8));
        cb->commit();
        cb->waitUntilCompleted();
        return image;
    }

    std::shared_ptr<GpuImage> target(int width, int height)
    {
        return device->makeImage({width, height, GpuFormat::bgra8Unorm, gpuShaderRead | gpuRenderTarget, "target"});
    }

    // The chain recorded alone into a command buffer of its own; the target's pixels afterwards.
    std::vector<uint32_t> post(const std::shared_ptr<GpuImage>& from, const std::shared_ptr<GpuImage>& into)
    {
        auto cb = device->makeCommandBuffer("post");
        chain->encode(*cb, from, into, {{}, PostSettings{.bloom = 0.7, .grain = 0, .vignette = 0}, 0});
        cb->commit();
        cb->waitUntilCompleted();
        EXPECT_EQ(cb->status(), GpuCommandBuffer::Status::completed);
        const std::vector<uint8_t> bytes = device->readImage(into);
        std::vector<uint32_t> pixels(bytes.size() / 4);
        std::memcpy(pixels.data(), bytes.data(), bytes.size());
        return pixels;
    }

    static bool uniform(const std::vector<uint32_t>& pixels)
    {
        for (uint32_t p : pixels)
            if (p != pixels[0]) return false;
        return true;
    }

    std::shared_ptr<GpuDevice> device;
    std::unique_ptr<PostChain> chain;
    GpuShaderLibrary fillLibrary;
    std::shared_ptr<GpuPipeline> fill;
};

} // namespace

// Every pixel of the target is written, from a scene of the target's size and from a low scene a
// third of it (odd sizes: the glows' halves and quarters round down): a scene of one colour gives a
// picture of one colour, the same from both.
TEST_F(PostChainTest, EveryPixelOfTheTargetComesFromTheSceneOfAnySize)
{
    start();
    const int w = 45, h = 33;
    chain->resize(w, h);
    ASSERT_FALSE(chain->refusal());
    auto picture = target(w, h);
    const std::vector<uint32_t> bright = post(scene(w, h, 4.0f), picture);
    const std::vector<uint32_t> dim = post(scene(w, h, 0.2f), picture);
    EXPECT_TRUE(uniform(bright));
    EXPECT_TRUE(uniform(dim));
    EXPECT_NE(bright[0], dim[0]);
    EXPECT_EQ(post(scene(w / 3, h / 3, 4.0f), picture), bright);
}

// A glow texture the device refuses is named, and the chain records nothing (the target keeps its
// last picture) until a resize makes its textures again.
TEST_F(PostChainTest, RefusedTexturesAreNamedAndNothingIsRecordedUntilTheyAreMade)
{
    // 24 KiB in one allocation: the half-size glows of a 128 x 128 scene (8 bytes a texel) are
    // refused, those of 32 x 32 are made.
    start({.maxAllocationBytes = 24576});
    auto picture = target(16, 16);
    chain->resize(32, 32);
    ASSERT_FALSE(chain->refusal());
    const std::vector<uint32_t> bright = post(scene(32, 32, 4.0f), picture);

    chain->resize(128, 128);
    ASSERT_TRUE(chain->refusal());
    EXPECT_NE(chain->refusal()->find("64 x 64"), std::string::npos) << *chain->refusal();
    EXPECT_EQ(post(scene(32, 32, 0.2f), picture), bright);

    chain->resize(32, 32);
    EXPECT_FALSE(chain->refusal());
    EXPECT_NE(post(scene(32, 32, 0.2f), picture), bright);
}
