// The window's menu bar built into a HUD frame at 1440 x 880 (VeltraneAppCommands over the interface
// layer), with no GPU: what it adds to every frame, and to a frame with a menu open.
//
//   build/bench/VeltraneApp/bench_MenuBarBench
//
// - BM_MenuBar/0: the bar alone, no menu open; /1: the Sound menu open (27 items read from the state
//   each frame); /2: the Sound menu and its melody picker open (every melody, the picker cut to the
//   window and scrolling). 1,000 frames after 50 of warm-up. Counters: the median and 99th percentile
//   of building a frame (begin to end of the interface frame, the bar's model and drawing and ImGui's
//   own windows), the vertices of ImGui's windows in the frame's draw data (what a CPU device then
//   draws anew every frame), and heap allocations of building a frame after warm-up.
#include "../Support/CountingNew.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Ui/UiContext.h"
#include "VeltraneApp/Commands/MenuBar.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/MelodyLibrary.h"

#include <imgui.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

using namespace veltrane;

namespace {

constexpr UiSize kSize{1440, 880};
constexpr int kWarmUp = 50, kFrames = 1000;

void BM_MenuBar(benchmark::State& st)
{
    const int open = int(st.range(0));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("veltrane-menubar-bench-" + std::to_string(::getpid()));
    MelodyLibrary library(folder / "Melodies");
    ManualClock clock(100);
    InstrumentState state(library, clock);
    VeltraneCommands commands(state, {});
    MenuBar bar(commands);
    UiContext ui(UiContext::Desc{1, hudFonts(), std::filesystem::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts",
                                 [](const std::string&) {}});
    HUDMemory memory;
    HUDTree trees[2];
    int last = 0;
    double now = 1;
    const auto frame = [&] {
        HUDTree& next = trees[1 - last];
        ui.beginFrame(now += 1.0 / 60, kSize);
        HUDFrame f(ui, next, trees[last], memory, {});
        bar.build(f, kSize);
        f.finish();
        ui.endFrame();
        last = 1 - last;
        bar.apply();
    };
    const auto find = [&](std::string_view label) -> const HUDElement* {
        for (const HUDElement& e : trees[last])
            if (e.label == label) return &e;
        return nullptr;
    };
    const auto click = [&](UiPoint p) {
        ui.handle({.kind = WindowEvent::Kind::mouseMoved, .x = p.x, .y = p.y});
        ui.handle({.kind = WindowEvent::Kind::mouseDown, .x = p.x, .y = p.y});
        ui.handle({.kind = WindowEvent::Kind::mouseUp, .x = p.x, .y = p.y});
    };
    for (int i = 0; i < 3; ++i) frame();
    if (open >= 1) {
        click(find("Sound")->rect.centre());
        for (int i = 0; i < 3; ++i) frame();
    }
    if (open >= 2) {
        const UiPoint p = find("Melody")->rect.centre();
        ui.handle({.kind = WindowEvent::Kind::mouseMoved, .x = p.x, .y = p.y});
        for (int i = 0; i < 4; ++i) frame();
        if (!find("Melody menu")) st.SkipWithError("the picker did not open");
    }

    std::vector<double> build;
    build.reserve(kFrames);
    long allocs = 0, vertices = 0;
    for (auto _ : st) {
        build.clear();
        for (int i = 0; i < kWarmUp; ++i) frame();
        allocs = 0;
        for (int i = 0; i < kFrames; ++i) {
            const long before = countingNew::allocations.load();
            const auto start = std::chrono::steady_clock::now();
            frame();
            build.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            allocs += countingNew::allocations.load() - before;
        }
        vertices = 0;
        const ImDrawData& data = *ui.drawData();
        for (int n = 0; n < data.CmdListsCount; ++n) {
            const char* owner = data.CmdLists[n]->_OwnerName;
            if (owner && (!std::strcmp(owner, "##Background") || !std::strcmp(owner, "##Foreground"))) continue;
            vertices += data.CmdLists[n]->VtxBuffer.Size;
        }
    }
    std::sort(build.begin(), build.end());
    st.counters["build_ms"] = build[build.size() / 2];
    st.counters["build_p99_ms"] = build[build.size() * 99 / 100];
    st.counters["window_vertices"] = double(vertices);
    st.counters["build_allocs"] = double(allocs) / kFrames;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_MenuBar)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
