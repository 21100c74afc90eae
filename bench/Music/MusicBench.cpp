// The music model's per-frame costs: mapping a view to a sound, and scheduling a tune each display
// frame; and what the largest tune an import allows costs the player from its start to its stop.
// "allocs" counts heap allocations per call (the mapping should make none).
#include "../Support/CountingNew.h"
#include "Music/MIDIFile.h"
#include "Music/Mapping.h"
#include "Music/MelodyPlayer.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

using namespace veltrane;

namespace {

void BM_FractalToAudio(benchmark::State& state)
{
    const AudioParams current = AudioParams::defaults();
    double x = -0.7436;
    const long before = countingNew::allocations.load();
    for (auto _ : state) {
        AudioParams p =
            Mapping::fractalToAudio(x, 0.1318, 300, 500, 0.3, current, FractalType::mandelbrot, Scale::major, 0);
        benchmark::DoNotOptimize(p);
        x += 1e-9; // a view that pans, as when the user drags
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(countingNew::allocations.load() - before),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FractalToAudio);

void BM_FractalToAudioDepth(benchmark::State& state)
{
    const AudioParams current = AudioParams::defaults();
    double x = -0.7436;
    const long before = countingNew::allocations.load();
    for (auto _ : state) {
        AudioParams p = Mapping::fractalToAudioDepth(x, 0.1318, 3e5, 2000, 0.3, current, FractalType::mandelbrot,
                                                     Scale::major, 0, 1e30, {0.3, 0.7});
        benchmark::DoNotOptimize(p);
        x += 1e-12;
    }
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(countingNew::allocations.load() - before),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FractalToAudioDepth);

// 40 bars of 4/4: running eighth notes over a quarter-note bass (480 notes).
Melody fortyBars()
{
    std::string melody;
    std::string bass;
    const char* line[] = {"C5:.5", "E5", "G5", "E5", "D5", "F5", "A5", "F5"};
    const char* low[] = {"C3:1", "G2", "A2", "F2"};
    for (int bar = 0; bar < 40; ++bar) {
        for (const char* n : line) melody += std::string(n) + " ";
        melody += "| ";
        for (const char* n : low) bass += std::string(n) + " ";
        bass += "| ";
    }
    return Melody("bench", "Bench", "", 132, 4, "C4", melody, bass);
}

// One call per display frame at 120 frames per second, looking 0.15 s ahead, looping for ever.
void BM_ScheduleDisplayFrame(benchmark::State& state)
{
    constexpr double rate = 48000;
    constexpr std::int64_t frameStep = 400;
    constexpr std::int64_t lookAhead = 7200;
    MelodyPlayer player(fortyBars(), 60, std::nullopt, true, true, 0, rate);
    std::int64_t clock = 0;
    long events = 0;
    const long before = countingNew::allocations.load();
    for (auto _ : state) {
        clock += frameStep;
        auto due = player.schedule(clock + lookAhead);
        events += static_cast<long>(due.size());
        benchmark::DoNotOptimize(due);
    }
    state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
    state.counters["allocs"] = benchmark::Counter(static_cast<double>(countingNew::allocations.load() - before),
                                                  benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ScheduleDisplayFrame);

// The worst tune an import lets through: MIDIFile::maxNotes notes in one chord. The player is made
// (the tune copied and sorted), hands out every note in one display frame, and is stopped after a
// stalled frame, when every note's off still waits: the release the display frame then sends.
void BM_ChordAtTheLimitPlaysAndStops(benchmark::State& state)
{
    const Melody chord("limit", "Limit", "", 120, 4, 60,
                       std::vector<Melody::Note>(std::size_t(MIDIFile::maxNotes), Melody::Note{0, 4, 0, 0.8}), {}, 4);
    std::size_t released = 0;
    for (auto _ : state) {
        MelodyPlayer player(chord, 60, std::nullopt, false, false, 0, 48000);
        benchmark::DoNotOptimize(player.schedule(7200));
        released = player.stop(48000 * 60).size();
    }
    state.counters["released"] = static_cast<double>(released);
}
BENCHMARK(BM_ChordAtTheLimitPlaysAndStops)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
