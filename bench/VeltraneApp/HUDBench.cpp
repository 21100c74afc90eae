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
//   /1/0, /2/0 and /4/0 draw the panels, the controls and the text alone. build_allocs: heap
//   allocations of building a frame after warm-up (none is the aim).
// - BM_HUDTopBar: the same counters for the real top bar with everything on it (playing, recording,
//   a take, a movie render, a locked tone with its exports, a scale) and the key dropdown open: /0
//   alone, /1 over the fixture's side panel, scopes, controls and text (its stand-in bar left out).
// - BM_HUDSidePanel: what the side panel adds to the real HUD (readout, scopes, top bar): /0 the HUD
//   without it, /1 with it on its Sound tab with all nine sections open (taller than its cap, so it
//   scrolls and shows its bar), /2 the same with a tone locked (the frozen tab under its header, the
//   keyboard's room taken from the cap, the readout hidden, as the root does). The counters above,
//   with the 99th percentiles of building and of drawing.
// - BM_HUDSidePanelMemory: 20,000 frames of /1, the Cutoff knob and the scroll position moving every
//   frame, built only (/0) or built and drawn (/1); resident memory (kB) after 1,000, 10,000 and
//   20,000 frames, the growth over the last 10,000, what the C heap holds more at the end than after
//   10,000 frames (the driver's allocations included), and the heap allocations of building a frame
//   after the first 1,000. Built only, nothing grows; drawn on lavapipe, the resident memory climbs
//   about a megabyte every 10,000 frames while the heap stays flat: memory mapped outside the heap,
//   by the driver as far as we can tell: no GPU object is made after warm-up, and empty
//   command buffers made, run and let go at the same rate gain nothing.
// - BM_HUDHelp: the help panel open at 1440 x 880 and scrolled, a wheel notch a frame up and down
//   through the middle of the manual (the panel lays the manual out once, in the first frame; a frame
//   emits what the column shows), with BM_HUDFrame's counters and frames, the median of the sum and
//   the first frame's build, and the median processor time of a frame (build and draw, lavapipe's
//   threads included). /0 the panel alone, /1 over the dense fixture.
// - BM_HUDKeyboard: the virtual keyboard of four octaves with its melody bar and the melody menu
//   open over 200 imported tunes, a melody lighting other keys every frame and moving the bar's
//   position, over the dense fixture (/1), against the dense fixture alone (/0): 10,000 frames after
//   50 of warm-up: the medians of build, draw and the draw's processor time, the allocations of a
//   build, the frames that rendered the cached layer or drew it directly (a lit key must change
//   neither), and the process's resident memory after 1,000 frames and its growth from there to the
//   end and over the second half (5,500 to 10,000). The melody's notes are set outside the build.
// - BM_HUDSideTab: the side panel's Visual and Movement tabs over the real HUD (the root with its top
//   bar, readout and scopes; no intro card) at the panel's place, each in a glass panel 320 wide with
//   the panel's 40-point tab row left empty and its 14-point insets, cut at the panel's greatest
//   height as the panel's scrolling does; the frame statistics change every frame. /0/N: the HUD
//   without the panel; /1/N: the Visual tab on a Julia view at zoom 1e40 on the rescaled path;
//   /2/N: the Movement tab on the Euclidean engine at 16 steps; /3/N: the same with a stored step
//   count of 10^12; /4/N and /5/N: the empty panel as tall as with the Visual and with the Movement
//   tab (what the tab itself adds is /1 less /4 and /2 less /5). N frames after warm-up; rss_growth_kb
//   is the resident memory gained over them, rss_growth_second_half_kb over their second half
//   (/0/10000: what the HUD and the renderer gain without the panel).
// - BM_HUDFonts: the font atlas of every face, weight and size the HUD uses, built (ms) and its size
//   (bytes) at pixel scales 1 and 2.
#include "../Support/CountingNew.h"
#include "../Support/UiFrames.h"
#include "HUDFixture.h"
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/HUD/HelpPanel.h"
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUD/ScopePanel.h"
#include "VeltraneApp/HUD/SidePanel.h"
#include "VeltraneApp/HUD/SoundTab.h"
#include "VeltraneApp/HUD/CoordinateReadout.h"
#include "VeltraneApp/HUD/TopBar.h"
#include "VeltraneApp/HUD/VirtualKeyboard.h"
#include "VeltraneApp/HUD/MovementTab.h"
#include "VeltraneApp/HUD/VisualTab.h"

#include <imgui.h>
#include <malloc.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

using namespace veltrane;

namespace {

using uiFrames::millisecondsSince;
using uiFrames::processorMs;

constexpr UiSize kSize{1440, 880};
constexpr int kWarmUp = 50, kFrames = 1000;

std::filesystem::path fontDir() { return std::filesystem::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts"; }

// Resident memory of the process, in kilobytes.
double residentKB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1024;
}

double at(std::vector<double> v, double q)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * q))];
}

// Builds and draws kWarmUp + kFrames frames with `frameOf` and reports the counters.
template <class Draw>
void measureFrames(benchmark::State& state, Draw&& frameOf, int frames = kFrames)
{
    auto device = GpuDevice::create({.preferCpu = true});
    UiContext ui(UiContext::Desc{1, hudFonts(), fontDir(), {}});
    UiRenderer renderer(device);
    const UiContext::FontAtlas atlas = ui.fontAtlas();
    ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                            atlas.width, atlas.height, atlas.whitePixel));
    auto target = device->makeImage(
        {int(kSize.width), int(kSize.height), GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "picture"});
    HUDMemory memory;
    HUDTree trees[2];
    std::vector<double> build, draw, sum, work;
    GpuDevice::ResourceCounts warm{};
    std::int64_t rendersAtWarm = 0;
    long buildAllocations = 0;
    double residentAtWarm = 0, residentHalfway = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWarmUp + frames; ++i) {
            if (i == kWarmUp) {
                warm = device->resourceCounts();
                rendersAtWarm = renderer.cachedLayerRenders();
                residentAtWarm = residentKB();
            }
            if (i == kWarmUp + frames / 2) residentHalfway = residentKB();
            const long a0 = countingNew::allocations.load(std::memory_order_relaxed);
            const auto b0 = std::chrono::steady_clock::now();
            ui.beginFrame(1 + i / 120.0, kSize);
            HUDFrame frame(ui, trees[i % 2], trees[1 - i % 2], memory, {});
            frameOf(frame);
            frame.finish();
            ui.endFrame();
            const double built = millisecondsSince(b0);
            if (i >= kWarmUp) buildAllocations += countingNew::allocations.load(std::memory_order_relaxed) - a0;
            const auto d0 = std::chrono::steady_clock::now();
            const double p0 = processorMs();
            uiFrames::drawAndWait(*device, renderer, *ui.drawData(), target);
            const double drawn = millisecondsSince(d0);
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
    state.counters["build_p99_ms"] = at(build, 0.99);
    state.counters["draw_p99_ms"] = at(draw, 0.99);
    state.counters["sum_p99_ms"] = at(sum, 0.99);
    state.counters["draw_processor_median_ms"] = at(work, 0.5);
    state.counters["layer_renders"] = double(renderer.cachedLayerRenders() - rendersAtWarm);
    state.counters["layer_quads"] = renderer.cachedLayerQuads();
    state.counters["build_allocs"] = double(buildAllocations) / frames;
    state.counters["rss_growth_kb"] = residentKB() - residentAtWarm;
    state.counters["rss_growth_second_half_kb"] = residentKB() - residentHalfway;
    state.counters["triangles"] = ui.drawData()->TotalIdxCount / 3;
    state.counters["gpu_objects_made_after_warmup"] =
        double(after.buffersMade - warm.buffersMade + after.imagesMade - warm.imagesMade);
}
enum Mode { unchanged, oneChipChanges, allLive };

void BM_HUDFrame(benchmark::State& state)
{
    const auto mode = Mode(state.range(1));
    bench::DenseHUD hud;
    hud.parts = int(state.range(0));
    hud.live = mode == allLive;
    measureFrames(state, [&](HUDFrame& frame) {
        if (mode == oneChipChanges) hud.toggleChip();
        hud.draw(frame, kSize);
    });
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

void BM_HUDTopBar(benchmark::State& state)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("veltrane-hud-bench-" + std::to_string(::getpid()));
    {
        MelodyLibrary library(folder / "Melodies");
        InstrumentState instrument(library);
        instrument.isPlaying.set(true);
        instrument.isRecording.set(true);
        instrument.recordingStarted.set(std::chrono::system_clock::now());
        instrument.takeStarted.set(std::chrono::system_clock::now());
        instrument.movieProgress.set(0.42);
        instrument.toneLocked.set(true);
        instrument.lockedTone.set(LockedTone{});
        instrument.scale.set(Scale::pentMinor);
        instrument.audioVisuals.set({.amplitude = 0.6});
        std::optional<TopBarMenu> openMenu = TopBarMenu::key;
        TopBar bar;
        HUDDispatcher dispatcher;
        bench::DenseHUD rest;
        rest.topBar = false;
        const bool withRest = state.range(0) == 1;
        const UiRect area{0, HUDHost::menuBarHeight, kSize.width, kSize.height - HUDHost::menuBarHeight};
        measureFrames(state, [&](HUDFrame& frame) {
            if (withRest) rest.draw(frame, kSize);
            bar.update(instrument, openMenu, frame.now());
            bar.build(frame, dispatcher, area);
            dispatcher.apply({instrument, openMenu});
        });
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_HUDTopBar)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The height of a tab's content with the panel's insets, built once on an interface context of its own.
float tabHeight(InstrumentState& instrument, int tab)
{
    static float heights[3] = {};
    if (heights[tab] > 0) return heights[tab];
    UiContext ui(UiContext::Desc{1, hudFonts(), fontDir(), {}});
    HUDMemory memory;
    HUDTree trees[2];
    HUDDispatcher ignored;
    ui.beginFrame(1, kSize);
    HUDFrame f(ui, trees[0], trees[1], memory, {});
    if (tab == 1) {
        VisualTabModel model;
        VisualTab view;
        model.update(instrument);
        heights[tab] = view.build(f, ignored, model, {0, 0, 320 - 28, 0}) + 28;
    } else {
        MovementTabModel model;
        MovementTab view;
        model.update(instrument);
        heights[tab] = view.build(f, ignored, model, {0, 0, 320 - 28, 0}) + 28;
    }
    f.finish();
    ui.endFrame();
    return heights[tab];
}

void BM_HUDSideTab(benchmark::State& state)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("veltrane-hud-bench-tabs-" + std::to_string(::getpid()));
    {
        MelodyLibrary library(folder / "Melodies");
        InstrumentState instrument(library);
        instrument.introVisible.set(false);
        const int which = int(state.range(0));
        const int tab = which == 4 ? 1 : which == 5 ? 2 : which;
        if (tab == 1) {
            instrument.fractalType.set(FractalType::julia);
            instrument.zoom.set(1e40);
        }
        instrument.movement.modify([&](MovementSettings& m) {
            m.mode = MovementMode::euclidean;
            m.euclidean.pulses = 5;
            m.euclidean.steps = which == 3 ? 1'000'000'000'000 : 16;
        });
        HUDView root(instrument, false, nullptr);
        VisualTabModel visualModel;
        VisualTab visual;
        MovementTabModel movementModel;
        MovementTab movement;
        HUDDispatcher dispatcher;
        std::optional<TopBarMenu> openMenu;
        const UiRect area{0, HUDHost::menuBarHeight, kSize.width, kSize.height - HUDHost::menuBarHeight};
        const float maxHeight = root.model().sidePanelMaxHeight;
        float contentHeight = 1;
        int frame = 0;
        measureFrames(
            state,
            [&](HUDFrame& f) {
                ++frame;
                instrument.renderStats.set({.fps = 55.0 + frame % 11,
                                            .gpuMs = 3 + (frame % 17) * 0.37,
                                            .renderScale = 0.5 + (frame % 5) * 0.1,
                                            .deep = tab == 1});
                root.build(f, area);
                root.apply();
                if (which == 0) return;
                // The panel as the side panel will hold the tab: its height follows the content up to
                // the greatest, under a tab row of 40.
                const float height = std::min(40 + std::max(contentHeight, 1.0f), maxHeight);
                const UiRect panel{area.right() - 8 - 320, area.y + 52, 320, height};
                UiPainter& p = f.paint();
                hudPanelBackground(f, hudId("bench.side"), "Side panel", panel, 10);
                p.pushClip(panel);
                const UiRect column{panel.x + 14, panel.y + 40 + 14, 320 - 28, 0};
                if (which == 4 || which == 5) {
                    contentHeight = tabHeight(instrument, tab);
                } else if (tab == 1) {
                    visualModel.update(instrument);
                    contentHeight = visual.build(f, dispatcher, visualModel, column) + 28;
                } else {
                    movementModel.update(instrument);
                    contentHeight = movement.build(f, dispatcher, movementModel, column) + 28;
                }
                p.popClip();
                hudPanelBorder(f, panel, 10, UiColour::white(0.07));
                dispatcher.apply({instrument, openMenu});
            },
            int(state.range(1)));
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_HUDSideTab)
    ->Args({0, kFrames})
    ->Args({4, kFrames})
    ->Args({1, kFrames})
    ->Args({5, kFrames})
    ->Args({2, kFrames})
    ->Args({3, kFrames})
    ->Args({0, 10000})
    ->Args({1, 10000})
    ->Args({2, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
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
            const double built = millisecondsSince(b0);
            if (i == 0) firstBuild = built;
            const auto d0 = std::chrono::steady_clock::now();
            uiFrames::drawAndWait(*device, renderer, *ui.drawData(), target);
            const double drawn = millisecondsSince(d0);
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

void BM_HUDKeyboard(benchmark::State& state)
{
    constexpr int frames = 10000, tunes = 200;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("veltrane-hud-keys-bench-" + std::to_string(::getpid()));
    // One note in a format-0 file, under 200 names.
    std::filesystem::create_directories(folder / "Melodies");
    const unsigned char smf[] = {'M', 'T',  'h',  'd',  0,    0,   0, 6, 0,    0,    0, 1,
                                 1,   0xE0, 'M',  'T',  'r',  'k', 0, 0, 0,    13,   0, 0x90,
                                 60,  64,   0x83, 0x60, 0x80, 60,  0, 0, 0xFF, 0x2F, 0};
    for (int i = 0; i < tunes; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Imported tune %03d.mid", i);
        std::ofstream(folder / "Melodies" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(smf), sizeof smf);
    }
    {
        MelodyLibrary library(folder / "Melodies");
        library.settle(); // the 200 tunes listed
        InstrumentState instrument(library);
        instrument.toneLocked.set(true);
        LockedTone tone;
        tone.baseMidiNote = 72;
        tone.baseFrequency = 523.25;
        instrument.lockedTone.set(tone);
        instrument.midiDevices.set({"Keystation 49"});
        instrument.melodyPlaying.set(true);
        instrument.melodyFly.set(true);
        instrument.melodyMenuOpen.set(true);
        std::optional<TopBarMenu> openMenu;
        const bool withKeyboard = state.range(0) == 1;

        auto device = GpuDevice::create({.preferCpu = true});
        UiContext ui(UiContext::Desc{1, hudFonts(), fontDir(), {}});
        UiRenderer renderer(device);
        const UiContext::FontAtlas atlas = ui.fontAtlas();
        ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                                atlas.width, atlas.height, atlas.whitePixel));
        auto target = device->makeImage(
            {int(kSize.width), int(kSize.height), GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "picture"});
        bench::DenseHUD rest;
        VirtualKeyboard keyboard;
        HUDDispatcher dispatcher;
        const UiRect area{0, HUDHost::menuBarHeight, kSize.width, kSize.height - HUDHost::menuBarHeight};
        HUDMemory memory;
        HUDTree trees[2];
        std::vector<double> build, draw, work;
        build.reserve(frames);
        draw.reserve(frames);
        work.reserve(frames);
        long buildAllocations = 0;
        double rssAt1000 = 0, rssAt5500 = 0, rssAtEnd = 0;
        std::int64_t rendersAtWarm = 0, directAtWarm = 0;
        GpuDevice::ResourceCounts warm{};
        for (auto _ : state) {
            for (int i = 0; i < kWarmUp + frames; ++i) {
                if (i == kWarmUp) {
                    rendersAtWarm = renderer.cachedLayerRenders();
                    directAtWarm = renderer.directFrames();
                    warm = device->resourceCounts();
                }
                // The melody moves on every frame: a note and a bass note, and the position.
                const std::int64_t note = 48 + i % 49, bass = 48 + (i + 17) % 49;
                instrument.melodyNotes.modify([note](std::set<std::int64_t>& n) {
                    n.clear();
                    n.insert(note);
                });
                instrument.melodyBassNotes.modify([bass](std::set<std::int64_t>& n) {
                    n.clear();
                    n.insert(bass);
                });
                instrument.melodyProgress.set(double(i % 1000) / 1000);

                const long a0 = countingNew::allocations.load(std::memory_order_relaxed);
                const auto b0 = std::chrono::steady_clock::now();
                ui.beginFrame(1 + i / 120.0, kSize);
                HUDFrame frame(ui, trees[i % 2], trees[1 - i % 2], memory, {});
                rest.draw(frame, kSize);
                if (withKeyboard) {
                    keyboard.update(instrument, area.width);
                    keyboard.build(frame, dispatcher, area);
                }
                frame.finish();
                ui.endFrame();
                const double built = millisecondsSince(b0);
                if (i >= kWarmUp) buildAllocations += countingNew::allocations.load(std::memory_order_relaxed) - a0;
                dispatcher.apply({instrument, openMenu});
                const auto d0 = std::chrono::steady_clock::now();
                const double p0 = processorMs();
                uiFrames::drawAndWait(*device, renderer, *ui.drawData(), target);
                const double drawn = millisecondsSince(d0);
                if (i >= kWarmUp) {
                    build.push_back(built);
                    draw.push_back(drawn);
                    work.push_back(processorMs() - p0);
                }
                if (i == kWarmUp + 1000) rssAt1000 = residentKB();
                if (i == kWarmUp + 5500) rssAt5500 = residentKB();
            }
            rssAtEnd = residentKB();
        }
        state.counters["build_median_ms"] = at(build, 0.5);
        state.counters["draw_median_ms"] = at(draw, 0.5);
        state.counters["draw_processor_median_ms"] = at(work, 0.5);
        state.counters["build_allocs"] = double(buildAllocations) / frames;
        state.counters["triangles"] = ui.drawData()->TotalIdxCount / 3;
        state.counters["layer_renders"] = double(renderer.cachedLayerRenders() - rendersAtWarm);
        state.counters["direct_frames"] = double(renderer.directFrames() - directAtWarm);
        const GpuDevice::ResourceCounts after = device->resourceCounts();
        state.counters["gpu_objects_made_after_warmup"] =
            double(after.buffersMade - warm.buffersMade + after.imagesMade - warm.imagesMade);
        state.counters["rss_1000_kb"] = rssAt1000;
        state.counters["rss_growth_kb"] = rssAtEnd - rssAt1000;
        state.counters["rss_growth_second_half_kb"] = rssAtEnd - rssAt5500;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_HUDKeyboard)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The HUD's panels as the root lays them out (no fade), with or without the side panel.
class RealHUD {
public:
    RealHUD(InstrumentState& state, bool sidePanel) : state_(state), sidePanel_(sidePanel)
    {
        // The Sound tab with every section open.
        side_.setTabView(InstrumentState::Tab::sound, []() -> std::unique_ptr<SidePanelTab> {
            auto tab = std::make_unique<SoundTab>();
            for (const auto& [key, label] : soundSections) tab->setOpen(key, true);
            return tab;
        });
    }

    void draw(HUDFrame& frame)
    {
        const UiRect area{0, HUDHost::menuBarHeight, kSize.width, kSize.height - HUDHost::menuBarHeight};
        const bool locked = state_.toneLocked.get();
        const float k = locked ? HUDRootModel::lockedKeyboardRoom : 0;
        if (!locked) {
            readout_.update(state_);
            readout_.build(frame, {area.x + 12, area.bottom() - 12}, area.width - 24);
        }
        scopes_.update(state_, frame.now());
        const UiSize scopes = scopes_.size(frame);
        scopes_.build(frame, {area.right() - 8 - scopes.width, area.bottom() - 12 - k - scopes.height});
        if (sidePanel_) {
            side_.update(state_);
            side_.build(frame, dispatcher_, {area.right() - 8 - SidePanel::width, area.y + 52},
                        std::max(area.height - 196 - k, 200.0f));
        }
        bar_.update(state_, menu_, frame.now());
        bar_.build(frame, dispatcher_, area);
        dispatcher_.apply({state_, menu_});
    }
    const SidePanel& side() const { return side_; }

private:
    InstrumentState& state_;
    bool sidePanel_;
    CoordinateReadout readout_;
    ScopePanel scopes_;
    SidePanel side_;
    TopBar bar_;
    HUDDispatcher dispatcher_;
    std::optional<TopBarMenu> menu_;
};

// An instrument state in a private melody folder, removed afterwards.
template <class Run>
void withState(Run&& run)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("veltrane-hud-bench-" + std::to_string(::getpid()));
    {
        MelodyLibrary library(folder / "Melodies");
        InstrumentState instrument(library);
        run(instrument);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void BM_HUDSidePanel(benchmark::State& state)
{
    withState([&](InstrumentState& instrument) {
        if (state.range(0) == 2) {
            instrument.toneLocked.set(true);
            instrument.lockedTone.set(LockedTone{});
            instrument.presetSoundName.set("Glass Harp");
        }
        RealHUD hud(instrument, state.range(0) > 0);
        measureFrames(state, [&](HUDFrame& frame) { hud.draw(frame); });
        state.counters["scrolls"] = hud.side().scroll().barShown() ? 1 : 0;
    });
}
BENCHMARK(BM_HUDSidePanel)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes the C heap has handed out and not had back (kB), the driver's included.
double heapInUseKB()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1024;
}

void BM_HUDSidePanelMemory(benchmark::State& state)
{
    withState([&](InstrumentState& instrument) {
        auto device = GpuDevice::create({.preferCpu = true});
        UiContext ui(UiContext::Desc{1, hudFonts(), fontDir(), {}});
        UiRenderer renderer(device);
        const UiContext::FontAtlas atlas = ui.fontAtlas();
        ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                                atlas.width, atlas.height, atlas.whitePixel));
        auto target = device->makeImage(
            {int(kSize.width), int(kSize.height), GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "picture"});
        RealHUD hud(instrument, true);
        HUDMemory memory;
        HUDTree trees[2];
        double atThousand = 0, atHalf = 0, atEnd = 0, heapAtHalf = 0, heapAtEnd = 0;
        constexpr int frames = 20000;
        long buildAllocations = 0;
        for (auto _ : state) {
            for (int i = 0; i < frames; ++i) {
                instrument.audioParams.modify([i](AudioParams& p) { p.filterCutoff = 20 + (i % 997) * 20; });
                // The wheel over the panel, down and back up.
                ui.handle({.kind = WindowEvent::Kind::mouseMoved, .x = 1280, .y = 400});
                ui.handle({.kind = WindowEvent::Kind::wheel, .x = 1280, .y = 400, .dy = (i / 50) % 2 ? 1.0 : -1.0});
                const long a0 = countingNew::allocations.load(std::memory_order_relaxed);
                ui.beginFrame(1 + i / 120.0, kSize);
                HUDFrame frame(ui, trees[i % 2], trees[1 - i % 2], memory, {});
                hud.draw(frame);
                frame.finish();
                ui.endFrame();
                if (i >= 1000) buildAllocations += countingNew::allocations.load(std::memory_order_relaxed) - a0;
                if (state.range(0)) {
                    uiFrames::drawAndWait(*device, renderer, *ui.drawData(), target);
                }
                if (i == 999) atThousand = residentKB();
                if (i == frames / 2 - 1) {
                    atHalf = residentKB();
                    heapAtHalf = heapInUseKB();
                }
            }
            atEnd = residentKB();
            heapAtEnd = heapInUseKB();
        }
        state.counters["rss_kb_at_1000"] = atThousand;
        state.counters["rss_kb_at_10000"] = atHalf;
        state.counters["rss_kb_at_20000"] = atEnd;
        state.counters["rss_growth_kb_last_10000"] = atEnd - atHalf;
        state.counters["heap_growth_kb_last_10000"] = heapAtEnd - heapAtHalf;
        state.counters["build_allocs"] = double(buildAllocations) / (frames - 1000);
    });
}
BENCHMARK(BM_HUDSidePanelMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
