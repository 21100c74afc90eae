// The HUD's cost per frame at 1440 x 880 on the GPU device (lavapipe here), with a fixture as dense as
// the whole HUD (HUDFixture.h: three glass panels with their shadows, 30 chips, 8 sliders, 6 knobs,
// 4 sections, 300 text runs), drawn by the toolkit through the interface layer.
//
//   build/bench/VeltraneApp/bench_HUDBench
//
// - BM_HUDFrame/7: 1,000 frames after 50 of warm-up. Counters in milliseconds: the median of building
//   the frame (the views and their drawing, begin to end of the interface frame), the median of
//   drawing it (UiRenderer::encode into a command buffer of its own over a picture already in a
//   1440 x 880 target, submitted and waited for), the 99th percentile of their sum; the triangles of
//   a frame; and the GPU buffers and images made after warm-up (none is the rule). /1, /2 and /4
//   draw the panels, the controls and the text alone.
// - BM_HUDHelp: the help panel open at 1440 x 880 and scrolled, a wheel notch a frame up and down
//   through the middle of the manual (the panel lays the manual out once, in the first frame; a frame
//   emits what the column shows), with BM_HUDFrame's counters and frames, the median of the sum and
//   the first frame's build, and the median processor time of a frame (build and draw, lavapipe's
//   threads included). /0 the panel alone, /1 over the dense fixture.
// - BM_HUDFonts: the font atlas of every face, weight and size the HUD uses, built (ms) and its size
//   (bytes) at pixel scales 1 and 2.
#include "HUDFixture.h"
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/HUD/HelpPanel.h"

#include <imgui.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <vector>

using namespace veltrane;

namespace {

constexpr UiSize kSize{1440, 880};
constexpr int kWarmUp = 50, kFrames = 1000;

std::filesystem::path fontDir() { return std::filesystem::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts"; }

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The processor time of the whole process (lavapipe's threads included), which a loaded machine
// stretches less than the wall time.
double processorMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double at(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * q))];
}

void BM_HUDFrame(benchmark::State& state)
{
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
    HUDMemory memory;
    HUDTree trees[2];
    std::vector<double> build, draw, sum;
    GpuDevice::ResourceCounts warm{};
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + kFrames; ++i) {
            if (i == kWarmUp) warm = device->resourceCounts();
            const auto b0 = std::chrono::steady_clock::now();
            ui.beginFrame(1 + i / 120.0, kSize);
            HUDFrame frame(ui, trees[i % 2], trees[1 - i % 2], memory, {});
            hud.draw(frame, kSize);
            frame.finish();
            ui.endFrame();
            const double built = since(b0);
            const auto d0 = std::chrono::steady_clock::now();
            auto commands = device->makeCommandBuffer("hud");
            renderer.encode(*ui.drawData(), target, *commands);
            commands->commit();
            commands->waitUntilCompleted();
            const double drawn = since(d0);
            if (i >= kWarmUp) {
                build.push_back(built);
                draw.push_back(drawn);
                sum.push_back(built + drawn);
            }
        }
    }
    const GpuDevice::ResourceCounts after = device->resourceCounts();
    state.counters["build_median_ms"] = at(build, 0.5);
    state.counters["draw_median_ms"] = at(draw, 0.5);
    state.counters["sum_p99_ms"] = at(sum, 0.99);
    state.counters["triangles"] = ui.drawData()->TotalIdxCount / 3;
    state.counters["gpu_objects_made_after_warmup"] =
        double(after.buffersMade - warm.buffersMade + after.imagesMade - warm.imagesMade);
}
BENCHMARK(BM_HUDFrame)->Arg(7)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HUDHelp(benchmark::State& state)
{
    auto device = GpuDevice::create({.preferCpu = true});
    UiContext ui(UiContext::Desc{1, hudFonts(), fontDir(), {}});
    UiRenderer renderer(device);
    const UiContext::FontAtlas atlas = ui.fontAtlas();
    ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                            atlas.width, atlas.height, atlas.whitePixel));
    auto target = device->makeImage(
        {int(kSize.width), int(kSize.height), GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "picture"});
    const bool dense = state.range(0) != 0;
    bench::DenseHUD hud;
    HelpPanel panel;
    HUDDispatcher dispatcher;
    const HelpPanelModel model{true, {HelpPanel::close}};
    const UiRect place = HelpPanel::place({0, 22, kSize.width, kSize.height - 22});
    const UiPoint over = place.centre();
    HUDMemory memory;
    HUDTree trees[2];
    std::vector<double> build, draw, sum, processor;
    double firstBuild = 0;
    GpuDevice::ResourceCounts warm{};
    ui.handle({.kind = WindowEvent::Kind::mouseMoved, .x = over.x, .y = over.y});
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + kFrames; ++i) {
            if (i == kWarmUp) warm = device->resourceCounts();
            // Down the page for 40 frames, back up for 40, about the middle of the manual.
            ui.handle({.kind = WindowEvent::Kind::wheel, .x = over.x, .y = over.y, .dy = (i / 40) % 2 ? 1.0 : -1.0});
            const double p0 = processorMs();
            const auto b0 = std::chrono::steady_clock::now();
            ui.beginFrame(1 + i / 120.0, kSize);
            HUDFrame frame(ui, trees[i % 2], trees[1 - i % 2], memory, {});
            if (i == 1) frame.scratch(HelpPanel::contentsId) = 3000.0;
            if (dense) hud.draw(frame, kSize);
            panel.build(frame, dispatcher, model, place);
            frame.finish();
            ui.endFrame();
            const double built = since(b0);
            if (i == 0) firstBuild = built;
            const auto d0 = std::chrono::steady_clock::now();
            auto commands = device->makeCommandBuffer("hud");
            renderer.encode(*ui.drawData(), target, *commands);
            commands->commit();
            commands->waitUntilCompleted();
            const double drawn = since(d0);
            if (i >= kWarmUp) {
                build.push_back(built);
                draw.push_back(drawn);
                sum.push_back(built + drawn);
                processor.push_back(processorMs() - p0);
            }
        }
    }
    const GpuDevice::ResourceCounts after = device->resourceCounts();
    state.counters["first_build_ms"] = firstBuild;
    state.counters["processor_median_ms"] = at(processor, 0.5);
    state.counters["build_median_ms"] = at(build, 0.5);
    state.counters["draw_median_ms"] = at(draw, 0.5);
    state.counters["sum_median_ms"] = at(sum, 0.5);
    state.counters["sum_p99_ms"] = at(sum, 0.99);
    state.counters["triangles"] = ui.drawData()->TotalIdxCount / 3;
    state.counters["layouts"] = double(panel.layouts());
    state.counters["gpu_objects_made_after_warmup"] =
        double(after.buffersMade - warm.buffersMade + after.imagesMade - warm.imagesMade);
}
BENCHMARK(BM_HUDHelp)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
