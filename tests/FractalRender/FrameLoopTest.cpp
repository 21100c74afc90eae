/*
 * Drives the renderer through the RendererTest fixture, one frame() call per displayed frame at a
 * chosen clock time, often with a GPU time injected so the load is fixed, and checks what
 * progress() and stats() report afterwards. The cases follow a view from moving at reduced scale
 * through tile refinement to full and supersampled, the one-step-at-a-time scale changes under
 * heavy, light and moderate load, what reset() forgets, which view changes restart refinement, and
 * that the whole-picture pass gives the same bytes as the refinement tiles on every fractal path.
 * Shallow views come from viewAt, deep ones from a bench location.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../../bench/FractalRender/DeepLocations.h"
#include "RendererFixture.h"

using namespace veltrane;
using veltrane::testing::RendererTest;
using Tier = RenderStats::Tier;

namespace {

// Only the first coordinate and the palette vary, so two calls with the same arguments give the
// same picture (a still view) and a changing x gives a moving one.
RenderView viewAt(double x, Palette palette = Palette::ocean)
{
    return RenderView(FractalType::mandelbrot, x, 0.0, 1.0, 0, 96, Complex{}, palette);
}

// The centre is computed once in full precision; its double approximation fills the ordinary
// coordinates and the full-precision centre is also passed as the last argument.
RenderView deepView(const bench::Location& location, double zoom, int64_t iterations)
{
    BigComplex centre = bench::centreAt(location, zoom);
    Complex c = centre.doubles();
    return RenderView(FractalType::mandelbrot, c.x, c.y, zoom, 0, iterations, Complex{}, Palette::obsidian, 0, centre);
}

} // namespace

TEST_F(RendererTest, ProgressiveSequenceRefinesNearestTheCentreFirstAndEndsAtSixteenSamples)
{
    makeTarget(300, 200);
    double now = 1.0;
    auto step = [&](const RenderView& v) {
        now += 0.016;
        frame(v, now);
    };
    // A slow GPU: the budget falls to one tile per frame and moving frames lose resolution.
    renderer->injectGpuTime(60.0);
    // Forty still frames at 60 ms let the tile budget fall, then thirty frames each 0.001 further
    // along x keep the view moving so the scale steps down.
    for (int i = 0; i < 40; ++i) step(viewAt(-0.5));
    for (int i = 0; i < 30; ++i) step(viewAt(-0.5 + 0.001 * i));
    ASSERT_LT(renderer->progress().tilesPerFrame, 2.0);
    ASSERT_GT(renderer->progress().scaleIndex, 0);
    EXPECT_EQ(renderer->stats().tier, Tier::motion);
    EXPECT_EQ(renderer->stats().refineProgress, 0.0);
    EXPECT_LT(renderer->stats().renderScale, 1.0);

    // A position none of the moving frames used, held for the rest of the test.
    RenderView still = viewAt(-0.6);
    std::vector<Tier> tiers;
    bool sawFirstTile = false;
    // The tier is sampled after every frame but recorded only when it differs from the last one
    // recorded, so the vector holds the order of the stages, not their lengths.
    for (int i = 0; i < 200; ++i) {
        step(still);
        auto progress = renderer->progress();
        if (!sawFirstTile && renderer->stats().tier == Tier::refining) {
            sawFirstTile = true;
            ASSERT_EQ(progress.tiles.size(), 6u); // 3 x 2: the right column 44 wide, the bottom row 72 high
            // Tile (128, 0) spans 128..256 by 0..128 with its middle at (192, 64), about 42 and 36
            // pixels from the picture's middle (150, 100); tile (0, 0) is 86 and 36 away and tile
            // (128, 128) is 42 and 64 away, so it is the nearest and comes first.
            EXPECT_EQ(progress.tiles[0], std::make_pair(128, 0));
            EXPECT_EQ(progress.nextTile, 1);
            // One of the six tiles is done, so progress is 1/6.
            EXPECT_NEAR(renderer->stats().refineProgress, 1.0 / 6, 1e-12);
        }
        if (tiers.empty() || tiers.back() != renderer->stats().tier) tiers.push_back(renderer->stats().tier);
    }
    EXPECT_TRUE(sawFirstTile);
    EXPECT_EQ(tiers, (std::vector<Tier>{Tier::motion, Tier::refining, Tier::full, Tier::supersampled}));
    EXPECT_EQ(renderer->stats().samples, 16);
    EXPECT_EQ(renderer->stats().renderScale, 1.0);
    // One more still frame leaves the count at 16: it does not grow past that.
    step(still);
    EXPECT_EQ(renderer->stats().samples, 16);

    // A palette change is a new picture: refinement starts over.
    step(viewAt(-0.6, Palette::ember));
    EXPECT_EQ(renderer->stats().samples, 0);
    EXPECT_EQ(renderer->stats().tier, Tier::motion);
    EXPECT_FALSE(renderer->progress().highValid);
}

TEST_F(RendererTest, WithoutSupersamplingTheViewStopsAtFull)
{
    makeTarget(64, 48);
    PostSettings post;
    post.supersample = false;
    post.autoQuality = false;
    // With both off, twelve frames are enough to reach the full tier, and no samples are ever
    // taken.
    for (int i = 0; i < 12; ++i) frame(viewAt(-0.5), 1.0 + i * 0.016, post);
    EXPECT_EQ(renderer->stats().tier, Tier::full);
    EXPECT_EQ(renderer->stats().samples, 0);
}

TEST_F(RendererTest, AdaptiveScaleFollowsTheLoad)
{
    makeTarget(64, 48);
    double now = 1.0;
    std::vector<std::pair<double, int>> changes; // (time, new index)
    int frames = 0;
    // Each frame's scale index is compared with the one before it, and every change is recorded
    // with its time, checked to be a single step and checked to happen only while the view moves.
    auto run = [&](double gpuMs, int count, bool moving) {
        renderer->injectGpuTime(gpuMs);
        for (int i = 0; i < count; ++i) {
            now += 0.016;
            ++frames;
            int before = renderer->progress().scaleIndex;
            // A moving view shifts x by 1e-4 per frame, so no two frames show the same picture.
            frame(viewAt(moving ? -0.5 + 1e-4 * frames : -0.5), now);
            int after = renderer->progress().scaleIndex;
            if (after != before) {
                EXPECT_EQ(std::abs(after - before), 1) << "one step at a time";
                EXPECT_TRUE(moving) << "a still view keeps its scale";
                changes.emplace_back(now, after);
            }
        }
    };

    // From index 0, seven single steps down reach index 7, the smallest scale.
    run(30.0, 130, true); // heavy: down to the smallest scale
    ASSERT_EQ(changes.size(), 7u);
    EXPECT_EQ(renderer->progress().scaleIndex, 7);
    auto low = renderer->progress();
    EXPECT_EQ(low.lowWidth, 17);  // 0.27 * 64 = 17.28
    EXPECT_EQ(low.lowHeight, 13); // 0.27 * 48 = 12.96
    // Steps down are more than 0.2 s apart, even though every frame is overloaded.
    for (size_t i = 1; i < changes.size(); ++i) EXPECT_GT(changes[i].first - changes[i - 1].first, 0.2);

    run(30.0, 20, false); // standing still changes nothing
    changes.clear();
    // Light load brings the index from 7 back to 0 in seven steps, each more than 0.3 s after the
    // previous one.
    run(1.0, 180, true); // light: back up to full scale, slowly
    ASSERT_EQ(changes.size(), 7u);
    EXPECT_EQ(renderer->progress().scaleIndex, 0);
    for (size_t i = 1; i < changes.size(); ++i) EXPECT_GT(changes[i].first - changes[i - 1].first, 0.3);

    changes.clear();
    run(10.0, 80, true); // moderate load (7.5 and above): neither good nor bad frames
    EXPECT_TRUE(changes.empty());
}

TEST_F(RendererTest, ResetForgetsAStaleScaleAndFrameClock)
{
    makeTarget(64, 48);
    renderer->injectGpuTime(30.0);
    for (int i = 0; i < 60; ++i) frame(viewAt(-0.5 + 1e-4 * i), 1.0 + 0.016 * i);
    ASSERT_GT(renderer->progress().scaleIndex, 0);
    // reset() brings back the starting averages (16.7 ms per frame, 8 ms GPU) and a budget of 6
    // tiles per frame, whatever the load before.
    renderer->reset();
    auto progress = renderer->progress();
    EXPECT_EQ(progress.scaleIndex, 0);
    EXPECT_EQ(progress.lowWidth, 64);
    EXPECT_DOUBLE_EQ(progress.frameEma, 16.7);
    EXPECT_DOUBLE_EQ(progress.gpuEma, 8.0);
    EXPECT_DOUBLE_EQ(progress.tilesPerFrame, 6.0);

    // A clock that jumps back counts as no time passing, one that jumps ahead as at most 200 ms.
    renderer->injectGpuTime(std::nullopt);
    frame(viewAt(0.1), 50.0);
    // Going from 50 back to 10 counts as a 0 ms interval: 16.7 + (0 - 16.7) * 0.15 = 16.7 * 0.85.
    frame(viewAt(0.2), 10.0);
    EXPECT_DOUBLE_EQ(renderer->progress().frameEma, 16.7 * 0.85);
    // A 490 ms jump is capped at 200 ms, and the average moves 15% of the way towards it.
    frame(viewAt(0.3), 500.0);
    EXPECT_DOUBLE_EQ(renderer->progress().frameEma, 16.7 * 0.85 + (200 - 16.7 * 0.85) * 0.15);
}

TEST_F(RendererTest, AutoQualityOffDrawsAtFullScaleAndIsFinalAtOnce)
{
    makeTarget(64, 48);
    renderer->injectGpuTime(30.0);
    for (int i = 0; i < 60; ++i) frame(viewAt(-0.5 + 1e-4 * i), 1.0 + 0.016 * i);
    ASSERT_GT(renderer->progress().scaleIndex, 0);
    PostSettings post;
    post.autoQuality = false;
    // With auto quality off, a single frame is back at scale index 0 and already final at the full
    // tier with all refinement done.
    frame(viewAt(0.25), 2.0, post);
    EXPECT_EQ(renderer->progress().scaleIndex, 0);
    EXPECT_EQ(renderer->stats().tier, Tier::full);
    EXPECT_EQ(renderer->stats().refineProgress, 1.0);
}

TEST_F(RendererTest, OnlyAGeometryChangeOrANewSizeRestartsTheView)
{
    makeTarget(64, 48);
    PostSettings post;
    post.supersample = false;
    RenderView view = viewAt(-0.5);
    for (int i = 0; i < 6; ++i) frame(view, 1.0 + 0.016 * i, post);
    ASSERT_EQ(renderer->stats().tier, Tier::full);

    view.referenceHint = ReferenceHint{BigComplex(0.25, 0.0, 1), 500}; // not part of the picture
    frame(view, 2.0, post);
    EXPECT_EQ(renderer->stats().tier, Tier::full);
    // The hint changed but the still-frame count kept growing, so refinement did not restart.
    EXPECT_GT(renderer->progress().staticFrames, 0);

    view.colourShift = 0.5;
    frame(view, 2.1, post);
    // A colour shift changes the picture, so the still-frame count starts over.
    EXPECT_EQ(renderer->progress().staticFrames, 0);

    for (int i = 0; i < 6; ++i) frame(view, 3.0 + 0.016 * i, post);
    makeTarget(64, 48); // a new target of the same size keeps the progress
    frame(view, 4.0, post);
    EXPECT_GT(renderer->progress().staticFrames, 0);
    makeTarget(80, 48);
    frame(view, 4.1, post);
    // A target of a different size restarts the view and the renderer takes on the new width.
    EXPECT_EQ(renderer->progress().staticFrames, 0);
    EXPECT_EQ(renderer->width(), 80);
}

// The moving view's whole-picture pass draws the direct path with a render pipeline, the refinement
// tiles with the compute kernel: both must give the same pixels, on the direct, perturbation and
// rescaled paths (the published location at 1e100 has chaotic pixels whose counts follow every
// rounding).
TEST_F(RendererTest, TheWholePicturePassDrawsThePixelsTheTilesDraw)
{
    struct Case {
        const char* name;
        RenderView view;
    };
    const Case cases[] = {
        {"mandelbrot", homeView(FractalType::mandelbrot, 300)},
        {"julia", homeView(FractalType::julia, 300)},
        {"burningship", homeView(FractalType::burningship, 300)},
        {"celtic", homeView(FractalType::celtic, 300)},
        {"multibrot3", homeView(FractalType::multibrot3, 300)},
        {"perturbation", RenderView(FractalType::mandelbrot, -0.743643887037151, 0.131825904205330, 1e8, 0.3, 3000,
                                    Complex{}, Palette::ember)},
        {"rescaled", RenderView(FractalType::mandelbrot, 0.0, 1.0, 1e40, 0, 4000, Complex{}, Palette::ocean)},
        {"published1e100", deepView(bench::kVeryDeep612, 1e100, 50000)},
    };
    makeTarget(200, 120);
    // Set once for every case below, so both the tiled and the whole-picture render of a case run
    // with the same setting.
    renderer->synchronousReferences = true;
    PostSettings post;
    post.supersample = false;
    double now = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tiles: the view arrives moving at a reduced scale, then is refined where it stands.
        renderer->reset();
        renderer->injectGpuTime(60.0);
        RenderView moved = c.view;
        for (int i = 0; i < 30; ++i) {
            // The rotation closes in on the case's own rotation by 1e-3 per frame, so each of the
            // thirty frames is a different view and the injected 60 ms steps the scale down.
            moved.rotation = c.view.rotation + 1e-3 * (30 - i);
            frame(moved, now += 0.016, post);
        }
        ASSERT_GT(renderer->progress().scaleIndex, 0);
        // At most 100 still frames to finish the tiles; the assertion after catches a view that
        // never gets there.
        for (int i = 0; i < 100 && renderer->stats().tier != Tier::full; ++i) frame(c.view, now += 0.016, post);
        ASSERT_EQ(renderer->stats().tier, Tier::full);
        std::vector<uint8_t> tiled = device->readImage(target);

        // The whole picture at full scale, final in its first frame.
        renderer->reset();
        renderer->injectGpuTime(std::nullopt);
        PostSettings full = post;
        full.autoQuality = false;
        // With auto quality off the first frame is already full, so the whole picture is drawn in
        // one pass at full scale.
        frame(c.view, now, full);
        ASSERT_EQ(renderer->stats().tier, Tier::full);
        std::vector<uint8_t> whole = device->readImage(target);
        ASSERT_EQ(whole.size(), tiled.size());
        size_t differing = 0;
        // Counts differing bytes rather than stopping at the first, so the failure shows how much
        // of the image disagrees.
        for (size_t i = 0; i < whole.size(); ++i) differing += whole[i] != tiled[i];
        EXPECT_EQ(differing, 0u);
    }
}
