// Deep frames on a validating device: orbits and approximation tables are replaced while earlier
// frames that read them are still in flight (run under AddressSanitizer to check their lifetime).
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "FractalCore/BigFixed.h"
#include "FractalRender/FractalRenderer.h"

using namespace veltrane;

namespace {

// A point of seahorse valley at the precision the tests' zooms need.
const BigComplex& seahorse()
{
    static const BigComplex centre(*BigFixed::fromDecimal("-0.743643887037158704752191506114774", 3),
                                   *BigFixed::fromDecimal("0.131825904205311970493132056385139", 3));
    return centre;
}

} // namespace

TEST(DeepFrames, OrbitsAndTablesReplacedWithFramesInFlight)
{
    auto device = GpuDevice::create({.validation = true});
    FractalRenderer renderer(device);
    renderer.synchronousReferences = true; // every frame gets its exact orbit: one new orbit per view
    auto target = device->makeImage({160, 90, GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "target"});
    const BigComplex& centre = seahorse();
    std::vector<std::shared_ptr<GpuCommandBuffer>> inFlight;
    for (int frame = 0; frame < 12; ++frame) {
        const double zoom = frame % 2 ? 1e12 * (1 + frame) : 1e31 * (1 + frame); // both deep paths
        BigComplex c = centre.offset(1e-40 * frame, 0);
        Complex d = c.doubles();
        RenderView view(FractalType::mandelbrot, d.x, d.y, zoom, 0, 400 + 50 * frame, Complex{}, Palette::ember, 0, c);
        auto cb = device->makeCommandBuffer("deep frame");
        renderer.encodeFrame(view, AudioVisuals{}, PostSettings{}, frame / 60.0, target, *cb, frame / 60.0);
        cb->commit(); // not waited for: the next frame replaces the orbit and table this one reads
        inFlight.push_back(cb);
        EXPECT_TRUE(renderer.stats().deep);
        EXPECT_FALSE(renderer.stats().referenceStale);
    }
    for (auto& cb : inFlight) {
        cb->waitUntilCompleted();
        EXPECT_EQ(cb->status(), GpuCommandBuffer::Status::completed) << cb->errorText();
    }
    EXPECT_EQ(device->validationErrorCount(), 0)
        << (device->validationErrors().empty() ? "" : device->validationErrors()[0]);
}

// A zoom that deepens raises its iteration limit a little every frame: the live view keeps one orbit,
// made for its limit rounded up, instead of making an orbit and its table on the frame's thread every
// frame, and keeps it at rest (its refinement made against one orbit); a still takes its exact limit.
TEST(DeepFrames, AZoomThatRaisesItsLimitEveryFrameKeepsItsOrbit)
{
    auto device = GpuDevice::create({});
    FractalRenderer renderer(device);
    auto target = device->makeImage({160, 90, GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "target"});
    const BigComplex& centre = seahorse();
    const Complex d = centre.doubles();
    const auto view = [&](double zoom, std::int64_t limit) {
        return RenderView(FractalType::mandelbrot, d.x, d.y, zoom, 0, limit, Complex{}, Palette::ember, 0, centre);
    };
    const auto frame = [&](double zoom, std::int64_t limit, int n) {
        auto cb = device->makeCommandBuffer("deep frame");
        renderer.encodeFrame(view(zoom, limit), AudioVisuals{}, PostSettings{}, n / 60.0, target, *cb, n / 60.0);
        cb->commit();
        cb->waitUntilCompleted();
        EXPECT_TRUE(renderer.stats().deep);
        EXPECT_FALSE(renderer.stats().referenceStale) << n;
    };
    std::set<std::int64_t> lengths;
    for (int n = 0; n < 24; ++n) {
        frame(1e12 * std::pow(1.05, n), 1130 + n, n);
        lengths.insert(renderer.refLength());
    }
    const double rest = 1e12 * std::pow(1.05, 23);
    for (int n = 24; n < 24 + 2 * FrameScheduler::waitForReferenceAfterStaticFrames; ++n) {
        frame(rest, 1153, n);
        lengths.insert(renderer.refLength());
    }
    ASSERT_EQ(lengths.size(), 1u) << "a new orbit every frame, or at rest";
    EXPECT_GE(*lengths.begin(), 1153 + 2);
    EXPECT_LT(*lengths.begin(), 1153 * 1.1);

    renderer.renderStill(view(rest, 1153), 64, 36);
    EXPECT_EQ(renderer.refLength(), 1153 + 2) << "a still takes the orbit of its own limit";
}
