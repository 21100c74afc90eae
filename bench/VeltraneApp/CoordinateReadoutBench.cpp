// The coordinate readout's cost per frame: reading the state into its model and building its panel
// on an interface frame (no GPU). "allocs" counts heap allocations per frame after warm-up.
//
//   build/bench/VeltraneApp/bench_CoordinateReadoutBench
//
// BM_ReadoutFrame/0: the starting view, still; /1: zoom 1e300 with a centre of 17 limbs, still (the
// coordinates, 304 digits each, give up their middle to fit 1416 points); /2: the same centre moving
// every frame, so the exact centre's decimal text is expanded anew each frame.
#include "../Support/CountingNew.h"
#include "VeltraneApp/HUD/CoordinateReadout.h"
#include "VeltraneApp/HUD/HUDHost.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>

using namespace veltrane;

namespace {

void BM_ReadoutFrame(benchmark::State& bench)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "veltrane-readout-bench";
    {
        MelodyLibrary library(folder / "Melodies");
        InstrumentState state(library);
        if (bench.range(0) > 0) {
            const BigFixed third = BigFixed(1.0, 17).divided(3);
            state.setView(BigComplex(-third, third), 1e300, 0, false);
        }
        const bool moving = bench.range(0) == 2;
        UiContext ui(
            UiContext::Desc{1, hudFonts(), std::filesystem::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts", {}});
        HUDMemory memory;
        HUDTree trees[2];
        CoordinateReadout readout;
        long frame = 0;
        const auto one = [&] {
            if (moving) state.zoomTo(1e300, 1e-303, 0);
            ui.beginFrame(1 + double(frame) / 120, {1440, 880});
            HUDFrame f(ui, trees[frame % 2], trees[1 - frame % 2], memory, {});
            readout.update(state);
            readout.build(f, {12, 868}, 1416);
            f.finish();
            ui.endFrame();
            ++frame;
        };
        for (int i = 0; i < 50; ++i) one();
        const long before = countingNew::allocations.load();
        for (auto _ : bench) one();
        bench.counters["allocs"] = benchmark::Counter(static_cast<double>(countingNew::allocations.load() - before),
                                                      benchmark::Counter::kAvgIterations);
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ReadoutFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
