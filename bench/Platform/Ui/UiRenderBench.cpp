// The interface renderer on the GPU device (lavapipe here), on a dense HUD at 1440 x 880 points:
// three panels with translucent fills and layered shadows, 30 small rounded rectangles, 8 thin bars,
// 6 arcs and 300 short text runs in Inter, drawn over a picture already in the target.
//
//   build/bench/Platform/Ui/bench_UiRenderBench
//
// - BM_EncodeAndRun/7: UiRenderer::encode of the fixture's draw data into a command buffer of its
//   own, committed and waited for, 1,000 frames after 50 of warm-up. Counters in milliseconds:
//   median and 99th percentile of the renderer alone, and the median of building the same frame
//   with ImGui (NewFrame to Render, the CPU side the HUD adds to it), for the whole draw; and the
//   median processor time the process spent on the renderer's part (the driver's threads
//   included), which a loaded machine stretches less than the wall time. /1, /2 and /4 draw the
//   panels, the small shapes and the text alone. /15 is the whole HUD of frame 0 in every frame on
//   ImGui's background list, which the renderer caches: drawn from its cached layer.
// - BM_FontAtlasUpload: addFontAtlas of an atlas of Inter in three weights at three sizes and DejaVu
//   Sans Mono, uploaded and waited for; release afterwards.
#include "../../Support/UiFrames.h"
#include "Platform/Ui/UiRenderer.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <time.h>

using namespace veltrane;

namespace {

constexpr int kWidth = 1440, kHeight = 880;
constexpr int kWarmUp = 50, kFrames = 1000;

struct Percentiles {
    double median, p99;
};

Percentiles percentiles(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

using uiFrames::millisecondsSince;
using uiFrames::processorMs;

// Inter as the HUD uses it (regular, medium, semibold at three sizes) and DejaVu Sans Mono; ImGui's
// own font where a file is missing.
void addFonts(ImFontAtlas& atlas)
{
    const std::filesystem::path inter = "/usr/share/fonts/opentype/inter";
    const std::filesystem::path mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    bool any = false;
    for (const char* weight : {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf"})
        for (float size : {13.0f, 15.0f, 20.0f})
            if (std::filesystem::exists(inter / weight))
                any = atlas.AddFontFromFileTTF((inter / weight).c_str(), size) != nullptr || any;
    if (std::filesystem::exists(mono)) any = atlas.AddFontFromFileTTF(mono.c_str(), 13.0f) != nullptr || any;
    if (!any) atlas.AddFontDefault();
}

// The fixture's parts, drawn alone to see where the time goes; and the whole of one frame, unchanged,
// on the list the renderer caches.
enum Parts : unsigned { panels = 1, shapes = 2, text = 4, everything = 7, unchangedCached = 8 };

const char* partsName(unsigned parts)
{
    switch (parts) {
    case panels: return "panels and shadows";
    case shapes: return "chips, bars and arcs";
    case text: return "300 text runs";
    case everything | unchangedCached: return "whole HUD, unchanged, from the cached layer";
    default: return "whole HUD";
    }
}

// One frame of the fixture on a list.
void drawHud(ImDrawList& list, int frame, unsigned parts)
{
    const auto panel = [&](ImVec2 a, ImVec2 b) {
        // Layered shadow: wider and fainter rounded rectangles under the panel.
        for (int layer = 4; layer >= 1; --layer) {
            const float grow = 3.0f * float(layer);
            list.AddRectFilled(ImVec2(a.x - grow, a.y - grow + 4), ImVec2(b.x + grow, b.y + grow + 4),
                               IM_COL32(0, 0, 0, 18 * (5 - layer)), 14 + grow);
        }
        list.AddRectFilled(a, b, IM_COL32(22, 24, 30, 190), 14);
        list.AddRect(a, b, IM_COL32(255, 255, 255, 40), 14, 0, 1.0f);
    };
    if (parts & panels) {
        panel({16, 12}, {1424, 60});    // top bar
        panel({16, 76}, {380, 864});    // side panel
        panel({396, 700}, {1424, 864}); // scopes
    }
    if (parts & shapes) {
        // 30 chips and buttons.
        for (int i = 0; i < 30; ++i) {
            const float x = 24.0f + float(i % 10) * 36.0f, y = 90.0f + float(i / 10) * 28.0f;
            list.AddRectFilled({x, y}, {x + 30, y + 20}, IM_COL32(80, 140, 255, i % 3 == 0 ? 220 : 90), 6);
        }
        // 8 thin bars (meters), moving.
        for (int i = 0; i < 8; ++i) {
            const float y = 200.0f + float(i) * 12.0f;
            const float level = 0.5f + 0.45f * std::sin(float(frame) * 0.1f + float(i));
            list.AddRectFilled({24, y}, {372, y + 4}, IM_COL32(255, 255, 255, 30), 2);
            list.AddRectFilled({24, y}, {24 + 348 * level, y + 4}, IM_COL32(120, 230, 160, 230), 2);
        }
        // 6 arcs (knobs).
        for (int i = 0; i < 6; ++i) {
            const ImVec2 centre(60.0f + float(i) * 56.0f, 330.0f);
            list.PathArcTo(centre, 20, 2.4f, 2.4f + 4.6f * (0.2f + 0.13f * float(i)), 32);
            list.PathStroke(IM_COL32(255, 190, 90, 255), 0, 3.0f);
        }
    }
    if (parts & text) {
        // 300 short text runs: the side panel's labels and values, the top bar, the scopes' ticks.
        char run[32];
        for (int i = 0; i < 300; ++i) {
            if (i % 2)
                std::snprintf(run, sizeof run, "%.2f kHz", 0.25 * (i + frame % 7));
            else
                std::snprintf(run, sizeof run, "Cutoff %d", i);
            ImVec2 at;
            if (i < 120)
                at = ImVec2(24.0f + float(i % 2) * 180.0f, 380.0f + float(i / 2) * 8.0f);
            else if (i < 160)
                at = ImVec2(400.0f + float(i - 120) * 25.0f, 28.0f);
            else
                at = ImVec2(404.0f + float((i - 160) % 14) * 72.0f, 712.0f + float((i - 160) / 14) * 14.0f);
            list.AddText(at, IM_COL32(235, 238, 245, 255), run);
        }
    }
}

struct Fixture {
    std::shared_ptr<GpuDevice> device = GpuDevice::create({.preferCpu = true});
    UiRenderer renderer{device};
    ImGuiContext* context = ImGui::CreateContext();
    std::shared_ptr<GpuImage> target;

    Fixture()
    {
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        addFonts(*io.Fonts);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(uiTextureHandle(renderer.addFontAtlas(
            {pixels, size_t(w) * h * 4}, w, h, std::array{io.Fonts->TexUvWhitePixel.x, io.Fonts->TexUvWhitePixel.y})));
        target = device->makeImage({kWidth, kHeight, GpuFormat::bgra8Unorm, gpuRenderTarget, "picture"});
        // A picture to draw over.
        std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 4);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 / 5);
        device->uploadImage(target, picture.data(), picture.size())->waitUntilCompleted();
    }
    ~Fixture() { ImGui::DestroyContext(context); }

    const ImDrawData& build(int frame, unsigned parts)
    {
        ImGui::NewFrame();
        if (parts & unchangedCached)
            drawHud(*ImGui::GetBackgroundDrawList(), 0, parts);
        else
            drawHud(*ImGui::GetForegroundDrawList(), frame, parts);
        ImGui::Render();
        return *ImGui::GetDrawData();
    }
};

void BM_EncodeAndRun(benchmark::State& state)
{
    const auto parts = unsigned(state.range(0));
    Fixture fixture;
    std::vector<double> renderMs, buildMs, workMs;
    int frame = 0;
    const auto one = [&] {
        auto started = std::chrono::steady_clock::now();
        const ImDrawData& data = fixture.build(frame++, parts);
        const double built = millisecondsSince(started);
        started = std::chrono::steady_clock::now();
        const double processorBefore = processorMs();
        uiFrames::drawAndWait(*fixture.device, fixture.renderer, data, fixture.target);
        const double ran = millisecondsSince(started);
        return std::tuple{built, ran, processorMs() - processorBefore};
    };
    for (int i = 0; i < kWarmUp; ++i) one();
    const ImDrawData& sample = fixture.build(0, parts);
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            const auto [built, ran, work] = one();
            buildMs.push_back(built);
            renderMs.push_back(ran);
            workMs.push_back(work);
        }
    }
    const Percentiles render = percentiles(renderMs);
    state.counters["median_ms"] = render.median;
    state.counters["p99_ms"] = render.p99;
    state.counters["imgui_build_median_ms"] = percentiles(buildMs).median;
    state.counters["processor_median_ms"] = percentiles(workMs).median;
    state.counters["vertices"] = sample.TotalVtxCount;
    state.counters["indices"] = sample.TotalIdxCount;
    state.SetLabel(std::string(partsName(parts)) + ": encode, submit and wait at 1440 x 880 on " +
                   fixture.device->name());
}
BENCHMARK(BM_EncodeAndRun)
    ->Arg(everything)
    ->Arg(everything | unchangedCached)
    ->Arg(panels)
    ->Arg(shapes)
    ->Arg(text)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_FontAtlasUpload(benchmark::State& state)
{
    auto device = GpuDevice::create({.preferCpu = true});
    UiRenderer renderer(device);
    ImFontAtlas atlas;
    addFonts(atlas);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    for (auto _ : state) {
        const UiTextureId id = renderer.addFontAtlas({pixels, size_t(w) * h * 4}, w, h);
        device->waitQueueIdle();
        state.PauseTiming();
        renderer.release(id);
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(w) + " x " + std::to_string(h) + " atlas on " + device->name());
}
BENCHMARK(BM_FontAtlasUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
