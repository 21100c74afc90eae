// The HUD's cost per frame at 1440 x 880 on the GPU device (lavapipe here), with a fixture as dense as
// the whole HUD (HUDFixture.h: three glass panels with their shadows, 30 chips, 8 sliders, 6 knobs,
// 4 sections, 300 text runs), drawn by the toolkit through the interface layer.
//
//   build/bench/VeltraneApp/bench_HUDBench
//
// - BM_HUDFrame/7/0: 1,000 frames after 50 of warm-up, the fixture the same in every frame and drawn
//   into the painter's cached layer. Counters in milliseconds: the median of building the frame (the
//   views and their drawing, begin to end of the interface frame), the median of drawing it
//   (UiRenderer::encode into a command buffer of its own over a picture already in a 1440 x 880
//   target, submitted and waited for), the 99th percentile of their sum, and the median processor
//   time the process spends drawing (lavapipe's threads included: the work itself, which a loaded
//   machine stretches less than the wall time); the triangles of a frame;
//   the GPU buffers and images made after warm-up (none is the rule); the frames that rendered the
//   cached layer anew and the quads it is drawn with; and the largest difference in a channel
//   between the frame drawn through the cached layer over a picture and drawn directly (in steps
//   of 1/255). /7/1: one chip of the side panel turned on or off every frame (the cached layer is
//   rendered every frame); /7/2: everything drawn in the live layer, directly, as before the cache.
//   /1/0, /2/0 and /4/0 draw the panels, the controls and the text alone.
// - BM_HUDFonts: the font atlas of every face, weight and size the HUD uses, built (ms) and its size
//   (bytes) at pixel scales 1 and 2.
#include "HUDFixture.h"
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUD/HUDHost.h"

#include <imgui.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <time.h>

using namespace veltrane;

namespace {

constexpr UiSize kSize{1440, 880};
constexpr int kWarmUp = 50, kFrames = 1000;

std::filesystem::path fontDir() { return std::filesystem::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts"; }

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the whole process (the driver's threads included), in milliseconds: on a CPU
// device the work itself, which a loaded machine stretches less than the wall time.
double processorMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

double at(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * q))];
}

enum Mode { unchanged, oneChipChanges, allLive };

void BM_HUDFrame(benchmark::State& state)
{
    const auto mode = Mode(state.range(1));
    auto device = GpuDevice::create({.preferCpu = true});
    UiContext ui(UiContext::Desc{1, hudFonts(), fontDir(), {}});
    UiRenderer renderer(device);
    const UiContext::FontAtlas atlas = ui.fontAtlas();
    ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                            atlas.width, atlas.height, atlas.whitePixel));
    auto target = device->makeImage(
        {int(kSize.width), int(kSize.height), GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "picture"});
    bench::DenseHUD hud;
    hud.parts = int(state.range(0));
    hud.live = mode == allLive;
    HUDMemory memory;
    HUDTree trees[2];
    int frameNumber = 0;
    const auto buildFrame = [&] {
        ui.beginFrame(1 + frameNumber / 120.0, kSize);
        HUDFrame frame(ui, trees[frameNumber % 2], trees[1 - frameNumber % 2], memory, {});
        if (mode == oneChipChanges) hud.toggleChip();
        hud.draw(frame, kSize);
        frame.finish();
        ui.endFrame();
        ++frameNumber;
    };
    const auto drawFrame = [&] {
        auto commands = device->makeCommandBuffer("hud");
        renderer.encode(*ui.drawData(), target, *commands);
        commands->commit();
        commands->waitUntilCompleted();
    };
    std::vector<double> build, draw, sum, work;
    GpuDevice::ResourceCounts warm{};
    std::int64_t rendersAtWarm = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + kFrames; ++i) {
            if (i == kWarmUp) {
                warm = device->resourceCounts();
                rendersAtWarm = renderer.cachedLayerRenders();
            }
            const auto b0 = std::chrono::steady_clock::now();
            buildFrame();
            const double built = since(b0);
            const auto d0 = std::chrono::steady_clock::now();
            const double p0 = processorMs();
            drawFrame();
            const double drawn = since(d0);
            if (i >= kWarmUp) {
                build.push_back(built);
                draw.push_back(drawn);
                sum.push_back(built + drawn);
                work.push_back(processorMs() - p0);
            }
        }
    }
    const GpuDevice::ResourceCounts after = device->resourceCounts();
    state.counters["build_median_ms"] = at(build, 0.5);
    state.counters["draw_median_ms"] = at(draw, 0.5);
    state.counters["sum_p99_ms"] = at(sum, 0.99);
    state.counters["draw_processor_median_ms"] = at(work, 0.5);
    state.counters["triangles"] = ui.drawData()->TotalIdxCount / 3;
    state.counters["gpu_objects_made_after_warmup"] =
        double(after.buffersMade - warm.buffersMade + after.imagesMade - warm.imagesMade);
    state.counters["layer_renders"] = double(renderer.cachedLayerRenders() - rendersAtWarm);
    state.counters["layer_quads"] = renderer.cachedLayerQuads();

    if (mode != unchanged) return;
    // The same frame over a picture through the cached layer, and drawn directly (all live).
    std::vector<std::uint8_t> picture(std::size_t(kSize.width) * std::size_t(kSize.height) * 4);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = i % 4 == 3 ? 255 : std::uint8_t(i * 7 / 5);
    std::vector<std::uint8_t> drawn[2];
    for (const bool live : {false, true}) {
        hud.live = live;
        buildFrame();
        device->uploadImage(target, picture.data(), picture.size());
        drawFrame();
        drawn[live] = device->readImage(target);
    }
    int worst = 0;
    for (std::size_t i = 0; i < picture.size(); ++i) worst = std::max(worst, std::abs(drawn[0][i] - drawn[1][i]));
    state.counters["max_difference_over_picture"] = worst;
}
BENCHMARK(BM_HUDFrame)
    ->Args({7, unchanged})
    ->Args({7, oneChipChanges})
    ->Args({7, allLive})
    ->Args({1, unchanged})
    ->Args({2, unchanged})
    ->Args({4, unchanged})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_HUDFonts(benchmark::State& state)
{
    const float scale = float(state.range(0));
    double ms = 0, bytes = 0;
    for (auto _ : state) {
        UiContext ui(UiContext::Desc{scale, hudFonts(), fontDir(), {}});
        ms = ui.fontBuildSeconds() * 1000;
        bytes = double(ui.fontAtlasBytes());
    }
    state.counters["build_ms"] = ms;
    state.counters["atlas_bytes"] = bytes;
}
BENCHMARK(BM_HUDFonts)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
