#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "Platform/Gpu/Gpu.h"

using namespace veltrane;

namespace {

// Each function's code sits under #ifdef FUNCTION_<name>; a name with no such block compiles to no
// function, as absentKernel shows.
const char* kSource = R"(#version 450
#ifdef FUNCTION_fillKernel
layout(local_size_x = 8, local_size_y = 8) in;
layout(constant_id = 0) const int kScale = 1;
layout(push_constant) uniform Block { vec2 size; float offset; } block;
layout(binding = 0) uniform writeonly image2D target;
layout(binding = 1) readonly buffer Values { float values[]; };
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (p.x >= int(block.size.x) || p.y >= int(block.size.y)) return;
  imageStore(target, p, vec4(float(p.x * kScale) + block.offset, float(p.y), values[0], 1.0));
}
#endif
#ifdef FUNCTION_texelKernel
layout(local_size_x = 8) in;
layout(binding = 0, rg32ui) uniform readonly uimageBuffer words;
layout(binding = 1) buffer Out { uint copied[]; };
void main() {
  int i = int(gl_GlobalInvocationID.x);
  uvec2 t = imageLoad(words, i).xy;
  copied[2 * i] = t.x;
  copied[2 * i + 1] = t.y;
}
#endif
#ifdef FUNCTION_wideTexelKernel
layout(local_size_x = 4) in;
layout(binding = 0, rgba32ui) uniform readonly uimageBuffer words;
layout(binding = 1) buffer Out { uint copied[]; };
void main() {
  int i = int(gl_GlobalInvocationID.x);
  uvec4 t = imageLoad(words, i);
  copied[4 * i] = t.x;
  copied[4 * i + 1] = t.y;
  copied[4 * i + 2] = t.z;
  copied[4 * i + 3] = t.w;
}
#endif
#ifdef FUNCTION_packKernel
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rg32ui) uniform writeonly uimage2D packed;
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(packed)))) return;
  imageStore(packed, p, uvec4(packHalf2x16(vec2(p.x, p.y)), packHalf2x16(vec2(-0.25, 1.0)), 0u, 0u));
}
#endif
#ifdef FUNCTION_unpackKernel
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rg32ui) uniform readonly uimage2D packed;
layout(binding = 1) buffer Out { vec4 texels[]; };
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy), size = imageSize(packed);
  if (any(greaterThanEqual(p, size))) return;
  uvec2 t = imageLoad(packed, p).xy;
  texels[p.y * size.x + p.x] = vec4(unpackHalf2x16(t.x), unpackHalf2x16(t.y));
}
#endif
#ifdef FUNCTION_fullscreenVertex
void main() {
  vec2 uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
#endif
#ifdef FUNCTION_halfFragment
layout(binding = 0) uniform sampler2D source;
layout(push_constant) uniform Block { vec2 size; } block;
layout(location = 0) out vec4 colour;
void main() { colour = texture(source, gl_FragCoord.xy / block.size) * 0.5; }
#endif
)";

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override { device = GpuDevice::create({.validation = true, .preferCpu = true}); }
    void TearDown() override
    {
        ASSERT_TRUE(device);
        // Any validation message the test caused becomes a failure, even from calls the test
        // itself did not check.
        for (const auto& message : device->validationErrors()) ADD_FAILURE() << message;
    }
    std::shared_ptr<GpuDevice> device;
};

// Decodes an IEEE half: a zero exponent gives mantissa × 2^-24, otherwise (1024 + mantissa) ×
// 2^(exponent - 25); for example 0x3800 has exponent 14 and mantissa 0, giving 1024 × 2^-11 = 0.5.
float halfToFloat(uint16_t h)
{
    int exponent = (h >> 10) & 31, mantissa = h & 1023;
    float value = exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(mantissa | 1024), exponent - 25);
    return (h & 0x8000) ? -value : value;
}

} // namespace

TEST_F(GpuTest, LibraryCompilesPresentFunctionsAndReportsMissingOnes)
{
    auto library = GpuShaderLibrary::compile("Test", kSource,
                                             {{"fillKernel", GpuShaderStage::compute},
                                              {"absentKernel", GpuShaderStage::compute},
                                              {"fullscreenVertex", GpuShaderStage::vertex}});
    EXPECT_NE(library.function("fillKernel"), nullptr);
    EXPECT_NE(library.function("fullscreenVertex"), nullptr);
    EXPECT_EQ(library.function("absentKernel"), nullptr);
    // The compile error's text must include the compiler's message naming the undefined call.
    try {
        GpuShaderLibrary::compile("Broken",
                                  "#version 450\n#ifdef FUNCTION_k\nvoid main() { undefinedCall(); }\n#endif\n",
                                  {{"k", GpuShaderStage::compute}});
        FAIL() << "no error";
    } catch (const GpuShaderCompileError& error) {
        EXPECT_NE(std::string(error.what()).find("undefinedCall"), std::string::npos) << error.what();
    }
}

TEST(GpuShaderMacros, LibraryMacrosReachEveryFunctionWithTheirValues)
{
    // Each function checks the value it was given; a missing or other value stops its compilation.
    const char* source = "#version 450\n"
                         "#if LEVEL != 3 || !defined(SHADE)\n#error LEVEL or SHADE wrong\n#endif\n"
                         "#ifdef FUNCTION_a\nlayout(local_size_x = 1) in;\nvoid main() {}\n#endif\n"
                         "#ifdef FUNCTION_b\nlayout(local_size_x = 1) in;\nvoid main() {}\n#endif\n";
    const std::vector<GpuShaderLibrary::Entry> entries = {{"a", GpuShaderStage::compute},
                                                          {"b", GpuShaderStage::compute}};
    auto library = GpuShaderLibrary::compile("Macros", source, entries, {{"LEVEL", "3"}, {"SHADE", "dark"}});
    EXPECT_TRUE(library.function("a"));
    EXPECT_TRUE(library.function("b"));
    // The first set fails on LEVEL 4 even though SHADE is defined, as an empty value still counts
    // as defined; the second lacks SHADE and the third defines nothing.
    for (const std::vector<GpuShaderLibrary::Macro>& wrong :
         {std::vector<GpuShaderLibrary::Macro>{{"LEVEL", "4"}, {"SHADE", ""}},
          std::vector<GpuShaderLibrary::Macro>{{"LEVEL", "3"}}, std::vector<GpuShaderLibrary::Macro>{}}) {
        try {
            GpuShaderLibrary::compile("Macros", source, entries, wrong);
            ADD_FAILURE() << "compiled with " << wrong.size() << " macros";
        } catch (const GpuShaderCompileError& error) {
            EXPECT_NE(std::string(error.what()).find("LEVEL or SHADE wrong"), std::string::npos) << error.what();
        }
    }
}

TEST(GpuLimits, ImagesAndBuffersPastTheDeviceLimitsAreRefusedWithTheirSizes)
{
    // The allocation limit lowered to 24 KiB: a 64 x 64 image of 4 bytes a pixel fits, of 8 does not.
    auto device = GpuDevice::create({.validation = true, .preferCpu = true, .maxAllocationBytes = 24576});
    EXPECT_EQ(device->maxAllocationBytes(), 24576u);
    // 64 × 64 × 4 = 16384 bytes fits under 24576; the rgba16Float case below needs 64 × 64 × 8 =
    // 32768 and must be refused.
    EXPECT_NE(device->makeImage({64, 64, GpuFormat::bgra8Unorm, gpuShaderRead, "fits"}), nullptr);
    // One pixel past the device's largest image side.
    const int tooWide = int(device->maxImageSide()) + 1;
    struct Case {
        GpuImageDesc desc;
        const char* reason;
    };
    for (const Case& c :
         {Case{{64, 64, GpuFormat::rgba16Float, gpuShaderRead, "deep"}, "image deep of 64 x 64: "},
          Case{{tooWide, 1, GpuFormat::bgra8Unorm, gpuShaderRead, "long"}, "pixels a side"},
          Case{{0, 4, GpuFormat::bgra8Unorm, gpuShaderRead, "empty"}, "image empty of 0 x 4: zero size"}}) {
        try {
            device->makeImage(c.desc);
            ADD_FAILURE() << c.desc.label << " was made";
        } catch (const GpuError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
    // 24577 is one byte past the limit and 24576 is exactly on it, so the limit is inclusive.
    EXPECT_THROW(device->makeBuffer(24577, "large"), GpuError);
    EXPECT_NE(device->makeBuffer(24576, "largest"), nullptr);
    // There is no fixture here, so the validation messages are checked by hand.
    for (const auto& message : device->validationErrors()) ADD_FAILURE() << message;
}

TEST_F(GpuTest, ComputeAndRenderPassesRunInOrderAndReadBack)
{
    auto library = GpuShaderLibrary::compile("Test", kSource,
                                             {{"fillKernel", GpuShaderStage::compute},
                                              {"fullscreenVertex", GpuShaderStage::vertex},
                                              {"halfFragment", GpuShaderStage::fragment}});
    auto fill = device->makeComputePipeline(
        {library.function("fillKernel"), {GpuBinding::storageImage, GpuBinding::storageBuffer}, 12, 3, "fill"});
    auto half = device->makeRenderPipeline({library.function("fullscreenVertex"),
                                            library.function("halfFragment"),
                                            {GpuBinding::sampledImage},
                                            8,
                                            GpuFormat::rgba16Float,
                                            "half"});
    const int w = 13, h = 9; // not multiples of the 8 x 8 group
    auto a = device->makeImage({w, h, GpuFormat::rgba16Float, gpuShaderRead | gpuShaderWrite | gpuRenderTarget, "a"});
    auto b = device->makeImage({w, h, GpuFormat::rgba16Float, gpuShaderRead | gpuShaderWrite | gpuRenderTarget, "b"});
    auto c = device->makeImage({w, h, GpuFormat::rgba16Float, gpuShaderRead | gpuShaderWrite | gpuRenderTarget, "c"});
    auto values = device->makeBuffer(64, "values");
    float seven = 7.0f;
    std::memcpy(values->contents(), &seven, 4);

    auto cb = device->makeCommandBuffer("test");
    cb->setComputePipeline(fill);
    // Laid out like the shader's push-constant block: two floats of size, then the offset, 12
    // bytes in all.
    struct {
        float size[2];
        float offset;
    } block{{float(w), float(h)}, 0.5f};
    cb->setBytes(&block, sizeof block);
    cb->setImage(0, a);
    cb->setBuffer(1, values);
    // (13 + 7) / 8 = 2 and (9 + 7) / 8 = 2 groups cover 16 × 16 invocations; the kernel's size
    // check skips those past 13 × 9.
    cb->dispatch((w + 7) / 8, (h + 7) / 8);
    // The render pass samples a, which the dispatch just wrote, and the copy reads b after the
    // pass, so the expected values hold only if the commands run in recorded order.
    cb->beginRendering(b);
    cb->setRenderPipeline(half);
    cb->setBytes(block.size, 8);
    cb->setImage(0, a);
    // Three vertices make the one full-screen triangle that fullscreenVertex builds from
    // gl_VertexIndex.
    cb->draw(3);
    cb->endRendering();
    cb->copyImage(b, c);
    std::atomic<int> handled{0};
    // The handler must run exactly once and see an end time not before the start time.
    cb->addCompletedHandler([&](GpuCommandBuffer& done) {
        EXPECT_GE(done.gpuEndTime(), done.gpuStartTime());
        handled++;
    });
    cb->commit();
    // Dropping our references while the work is in flight must be safe: the buffer retains them.
    a.reset();
    b.reset();
    values.reset();
    cb->waitUntilCompleted();
    EXPECT_EQ(cb->status(), GpuCommandBuffer::Status::completed);
    EXPECT_EQ(handled.load(), 1);

    auto bytes = device->readImage(c);
    // rgba16Float is 8 bytes a pixel, so 13 × 9 × 8 = 936 bytes.
    ASSERT_EQ(bytes.size(), size_t(w * h * 8));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto* px = reinterpret_cast<const uint16_t*>(bytes.data() + (y * w + x) * 8);
            // fill writes (3x + 0.5, y, 7) and halfFragment halves it: x = 2 gives (6 + 0.5) × 0.5
            // = 3.25, and the 7 from values becomes 3.5.
            EXPECT_FLOAT_EQ(halfToFloat(px[0]), (x * 3 + 0.5f) * 0.5f) << x << "," << y;
            EXPECT_FLOAT_EQ(halfToFloat(px[1]), y * 0.5f);
            EXPECT_FLOAT_EQ(halfToFloat(px[2]), 3.5f);
        }
}

// Texel buffers show a buffer as texels of two (or four) 32-bit words; a trailing partial texel and
// anything past the end read zero.
// An upload sampled through the opaque view, blended as premultiplied colour over a cleared target,
// within a scissor that reaches past the target; the device's counts of what it holds.
TEST_F(GpuTest, UploadsSampledOpaqueAndBlendedWithinAClampedScissor)
{
    auto library = GpuShaderLibrary::compile(
        "Test", kSource, {{"fullscreenVertex", GpuShaderStage::vertex}, {"halfFragment", GpuShaderStage::fragment}});
    GpuRenderPipelineDesc desc{library.function("fullscreenVertex"),
                               library.function("halfFragment"),
                               {GpuBinding::sampledImage},
                               8,
                               GpuFormat::bgra8Unorm,
                               "half over"};
    // With premultiplied blending over a cleared target, the result equals the source colour,
    // since the target adds nothing.
    desc.blend = GpuBlend::premultipliedAlpha;
    auto half = device->makeRenderPipeline(desc);
    // Taken before the images exist, so later checks count only what this test makes.
    const auto before = device->resourceCounts();
    const int w = 8, h = 6;
    auto source = device->makeImage({w, h, GpuFormat::bgra8Unorm, gpuShaderRead, "source", true});
    auto target = device->makeImage({w, h, GpuFormat::bgra8Unorm, gpuRenderTarget, "target"});
    // Blue, green, red and a fourth byte that means nothing: the opaque view reads it as one.
    std::vector<uint8_t> pixels;
    // Each pixel is the same four bytes in blue, green, red order.
    for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), {200, 100, 50, 0});
    device->uploadImage(source, pixels.data(), pixels.size());

    auto cb = device->makeCommandBuffer("blend");
    cb->beginRendering(target, GpuLoadAction::clear);
    cb->setRenderPipeline(half);
    const float size[2] = {float(w), float(h)};
    cb->setBytes(size, sizeof size);
    cb->setImage(0, source);
    cb->setScissor(-3, -2, 8, 6); // clamped to 5 x 4 at the corner
    cb->draw(3);
    cb->endRendering();
    cb->commit();
    cb->waitUntilCompleted();
    const auto bytes = device->readImage(target);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = &bytes[(size_t(y) * w + x) * 4];
            // Scissor from (-3, -2) with size 8 × 6 ends at x = 5 and y = 4, so only that corner
            // is drawn.
            const bool inside = x < 5 && y < 4;
            // Half of the source over transparent black: (100, 50, 25) at alpha one half.
            const int want[4] = {inside ? 100 : 0, inside ? 50 : 0, inside ? 25 : 0, inside ? 128 : 0};
            // Alpha read as one and halved is 127.5, hence 128 within the tolerance of one.
            for (int c = 0; c < 4; ++c) ASSERT_NEAR(p[c], want[c], 1) << x << ", " << y << ", channel " << c;
        }
    const auto held = device->resourceCounts();
    // Exactly the source and the target were made, and both are still alive here.
    EXPECT_EQ(held.imagesMade - before.imagesMade, 2);
    EXPECT_EQ(held.imagesLive - before.imagesLive, 2);
    EXPECT_GE(held.buffersMade - before.buffersMade, 2); // the upload's staging and the read-back
    source.reset();
    target.reset();
    cb.reset();
    // The queue being idle does not mean the completion path has already let its resources go, so
    // the live counts are polled for up to 10 s.
    device->waitQueueIdle();
    // The upload's command buffer lets its staging buffer and the source go as it completes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (device->resourceCounts().buffersLive != before.buffersLive && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(device->resourceCounts().imagesLive, before.imagesLive);
    EXPECT_EQ(device->resourceCounts().buffersLive, before.buffersLive);
}

TEST_F(GpuTest, TexelBuffersReadWordPairsAndQuads)
{
    auto library = GpuShaderLibrary::compile(
        "Test", kSource, {{"texelKernel", GpuShaderStage::compute}, {"wideTexelKernel", GpuShaderStage::compute}});
    // 13 words make six whole pairs and a partial seventh, or three whole quads and a partial
    // fourth.
    auto words = device->makeBuffer(13 * 4, "words");
    for (uint32_t i = 0; i < 13; ++i) static_cast<uint32_t*>(words->contents())[i] = 0x9E3779B9u * (i + 1);
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        auto copy = device->makeComputePipeline(
            {library.function(wide ? "wideTexelKernel" : "texelKernel"),
             {wide ? GpuBinding::wideTexelBuffer : GpuBinding::texelBuffer, GpuBinding::storageBuffer},
             0,
             std::nullopt,
             "copy"});
        auto copied = device->makeBuffer(16 * 4, "copied");
        // 0xFF in every byte, so the zeros expected below can only come from the kernel.
        std::memset(copied->contents(), 0xFF, 16 * 4);
        auto cb = device->makeCommandBuffer("texels");
        cb->setComputePipeline(copy);
        cb->setBuffer(0, words);
        cb->setBuffer(1, copied);
        // One group is 8 pair texels or 4 quad texels, 16 output words either way.
        cb->dispatch(1, 1);
        cb->commit();
        cb->waitUntilCompleted();
        ASSERT_EQ(cb->status(), GpuCommandBuffer::Status::completed);
        const auto* out = static_cast<const uint32_t*>(copied->contents());
        // Words 0 to 11 come from whole texels; word 12 sits in a partial texel and 13 to 15 lie
        // past the end, so all four must read zero.
        for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], i < 12 ? 0x9E3779B9u * (i + 1) : 0u) << i;
    }
}

// A half-float image that shaders write has a second view of its texels as word pairs: compute passes
// store and load packed halves there, and samplers and copies see the same texels as rgba16f.
TEST_F(GpuTest, PackedViewsStoreAndLoadTheTexelsOfAHalfFloatImage)
{
    auto library = GpuShaderLibrary::compile("Test", kSource,
                                             {{"packKernel", GpuShaderStage::compute},
                                              {"unpackKernel", GpuShaderStage::compute},
                                              {"fullscreenVertex", GpuShaderStage::vertex},
                                              {"halfFragment", GpuShaderStage::fragment}});
    // The packed binding gives the kernel the rg32ui view of the rgba16f image.
    auto pack = device->makeComputePipeline(
        {library.function("packKernel"), {GpuBinding::packedStorageImage}, 0, std::nullopt, "pack"});
    auto unpack = device->makeComputePipeline({library.function("unpackKernel"),
                                               {GpuBinding::packedStorageImage, GpuBinding::storageBuffer},
                                               0,
                                               std::nullopt,
                                               "unpack"});
    auto half = device->makeRenderPipeline({library.function("fullscreenVertex"),
                                            library.function("halfFragment"),
                                            {GpuBinding::sampledImage},
                                            8,
                                            GpuFormat::rgba16Float,
                                            "half"});
    const int w = 11, h = 6;
    auto a = device->makeImage({w, h, GpuFormat::rgba16Float, gpuShaderRead | gpuShaderWrite, "a"});
    auto b = device->makeImage({w, h, GpuFormat::rgba16Float, gpuRenderTarget, "b"});
    auto texels = device->makeBuffer(w * h * 16, "texels");
    auto cb = device->makeCommandBuffer("packed");
    cb->setComputePipeline(pack);
    cb->setImage(0, a);
    // (11 + 7) / 8 = 2 groups of 8 × 8 cover 16 × 8, more than 11 × 6; the kernels' size checks
    // skip the rest.
    cb->dispatch((w + 7) / 8, 1);
    // unpack loads what pack stored in the same command buffer, so the values below rely on the
    // two dispatches running in order.
    cb->setComputePipeline(unpack);
    cb->setImage(0, a);
    cb->setBuffer(1, texels);
    cb->dispatch((w + 7) / 8, 1);
    cb->beginRendering(b);
    cb->setRenderPipeline(half);
    const float size[2] = {float(w), float(h)};
    cb->setBytes(size, 8);
    cb->setImage(0, a);
    cb->draw(3);
    cb->endRendering();
    cb->commit();
    cb->waitUntilCompleted();
    ASSERT_EQ(cb->status(), GpuCommandBuffer::Status::completed);

    const auto* loaded = static_cast<const float*>(texels->contents());
    const auto sampled = device->readImage(b);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            // Exact equality holds because x and y up to 10, -0.25 and 1.0 are all exactly
            // representable as halves.
            EXPECT_EQ(loaded[4 * i], float(x));
            EXPECT_EQ(loaded[4 * i + 1], float(y));
            EXPECT_EQ(loaded[4 * i + 2], -0.25f);
            EXPECT_EQ(loaded[4 * i + 3], 1.0f);
            const auto* px = reinterpret_cast<const uint16_t*>(sampled.data() + size_t(i) * 8);
            // Linear filtering at texel centres rounds its weights a little.
            EXPECT_NEAR(halfToFloat(px[0]), x * 0.5f, 0.01) << x << "," << y;
            EXPECT_NEAR(halfToFloat(px[1]), y * 0.5f, 0.01);
            // The packed -0.25 halved by halfFragment is -0.125.
            EXPECT_NEAR(halfToFloat(px[2]), -0.125f, 0.001);
        }

    // Only a half-float image that shaders write has that view; binding another fails by name.
    auto drawnOnly = device->makeImage({w, h, GpuFormat::rgba16Float, gpuShaderRead | gpuRenderTarget, "drawnOnly"});
    auto cb2 = device->makeCommandBuffer("unpacked");
    cb2->setComputePipeline(pack);
    cb2->setImage(0, drawnOnly);
    // The error is raised when dispatch is recorded, not when the image is bound.
    EXPECT_THROW(cb2->dispatch(1, 1), GpuError);
}

TEST_F(GpuTest, ThreadsShareTheQueue)
{
    auto library = GpuShaderLibrary::compile("Test", kSource, {{"fillKernel", GpuShaderStage::compute}});
    auto fill = device->makeComputePipeline(
        {library.function("fillKernel"), {GpuBinding::storageImage, GpuBinding::storageBuffer}, 12, 1, "fill"});
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            auto image = device->makeImage({16, 16, GpuFormat::rgba16Float, gpuShaderWrite, "img"});
            auto values = device->makeBuffer(4, "v");
            for (int i = 0; i < 10; ++i) {
                auto cb = device->makeCommandBuffer("thread");
                cb->setComputePipeline(fill);
                // Each thread's offset is its own index, so thread t expects t at pixel (0, 0).
                float block[3] = {16, 16, float(t)};
                cb->setBytes(block, sizeof block);
                cb->setImage(0, image);
                cb->setBuffer(1, values);
                cb->dispatch(2, 2);
                cb->commit();
                cb->waitUntilCompleted();
                if (cb->status() != GpuCommandBuffer::Status::completed) failures++;
            }
            auto bytes = device->readImage(image);
            // Only the first texel's red channel is checked; a different value there means another
            // thread's push constants reached this image.
            if (halfToFloat(reinterpret_cast<const uint16_t*>(bytes.data())[0]) != float(t)) failures++;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(GpuValidation, ErrorsAreCounted)
{
    // The harness that fails every GPU test on a validation error must itself see errors.
    auto device = GpuDevice::create({.validation = true, .preferCpu = true});
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Only the validation count matters here, not the result of the call.
    info.size = 0; // invalid: a buffer must have a size
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    // The call goes straight to Vulkan through the device's handle, outside the layer.
    vkCreateBuffer(device->vk(), &info, nullptr, &buffer);
    // Destroys the buffer if one was made anyway, so the test leaves nothing behind.
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device->vk(), buffer, nullptr);
    EXPECT_GE(device->validationErrorCount(), 1);
}

// The owner lets go of the device while its work is in flight, at moments spread around the
// completions: whichever thread drops the last reference destroys the device (the completion thread
// included, which must never wait for itself), and every command buffer still completes. Odd rounds
// keep the last command buffer and let it go the moment it completes, racing the completion thread
// for the last reference.
TEST(GpuDeviceLifetime, LastReferenceDroppedWhileCompletionsAreInFlight)
{
    // Many rounds with different delays make it likely that the last reference drops at many
    // different points in the completions.
    for (int round = 0; round < 40; ++round) {
        std::atomic<int> completed{0};
        std::shared_ptr<GpuCommandBuffer> last;
        {
            // Validation is off here.
            auto device = GpuDevice::create({.preferCpu = true});
            auto image = device->makeImage({64, 64, GpuFormat::rgba16Float, gpuShaderWrite, "target"});
            for (int i = 0; i < 6; ++i) {
                auto cb = device->makeCommandBuffer("in flight");
                // The copy's destination is a temporary that only the command buffer keeps alive.
                cb->copyImage(image, device->makeImage({64, 64, GpuFormat::rgba16Float, gpuShaderWrite, "copy"}));
                cb->addCompletedHandler([&completed](GpuCommandBuffer&) { completed++; });
                cb->commit();
                // Odd rounds keep the last command buffer outside the device's scope.
                if (round % 2 == 1) last = cb;
            }
            // The last reference goes at a different moment of the completions in each round.
            std::this_thread::sleep_for(std::chrono::microseconds(round % 6 * 200));
        } // the device's last reference outside the flight list goes here
        if (last) {
            // Waiting and then resetting at once lets this thread race the completion thread for
            // the last reference.
            last->waitUntilCompleted();
            last.reset();
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (completed.load() < 6 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // All six handlers must have run, whichever thread destroyed the device.
        EXPECT_EQ(completed.load(), 6) << round;
    }
}
