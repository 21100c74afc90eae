// How long stopping the output and the microphone takes on a private JACK server on its dummy backend
// (48 kHz, 256-frame periods, synchronous, as the audio tests run it): rounds of start, one callback,
// then stop of both streams, as a player who presses stop while the sound runs. A stop deactivates
// the JACK clients, which waits for the server to take them out of its graph at the next period.
// Counters: the stop's median, 99th percentile and longest, in milliseconds.
#include "Platform/Audio/AudioOutput.h"

#include "../../../tests/Support/JackServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace veltrane;

namespace {

struct Counting final : AudioRenderCallback {
    std::atomic<int> calls{0};
    void renderAudio(float* const* planes, int channels, int frames) noexcept override
    {
        for (int c = 0; c < channels; ++c) std::fill_n(planes[c], frames, 0.0f);
        calls.fetch_add(1, std::memory_order_relaxed);
    }
};

struct Ignoring final : AudioInputCallback {
    void receiveAudio(const float* const*, int, int) noexcept override {}
};

void BM_StopWhilePlaying(benchmark::State& state)
{
    testsupport::JackServer server;
    if (const std::string why = server.start(48000, 256, false, true); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    Counting source;
    Ignoring sink;
    AudioOutput out(source);
    AudioInput in(sink, out);
    const int rounds = static_cast<int>(state.range(0));
    std::vector<double> stops;
    for (auto _ : state) {
        stops.clear();
        for (int r = 0; r < rounds; ++r) {
            const int calls = source.calls.load();
            out.start();
            if (r % 10 == 0) in.start();
            while (source.calls.load() == calls) std::this_thread::sleep_for(std::chrono::microseconds(200));
            const auto begin = std::chrono::steady_clock::now();
            in.stop();
            out.stop();
            stops.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        }
    }
    std::sort(stops.begin(), stops.end());
    state.counters["median_ms"] = stops[stops.size() / 2];
    state.counters["p99_ms"] = stops[std::min(stops.size() - 1, stops.size() * 99 / 100)];
    state.counters["max_ms"] = stops.back();
}

} // namespace

BENCHMARK(BM_StopWhilePlaying)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
