// The HUD drawn into movie frames, on the GPU the process finds (lavapipe here): the main thread's
// part of a frame that draws (state brought to the frame, draw lists built), rasterising and reading
// the image back, and a frame like the one before (the cached image), at 1920 x 1080 and 3840 x 2160;
// and a 10 s take rendered to a 1080p movie with and without the HUD.
//
//   build/bench/VeltraneApp/bench_HUDOverlayBench --benchmark_repetitions=5 \
//       --benchmark_report_aggregates_only=true
#include "Music/MelodyPlayer.h"
#include "Synth/KernelParams.h"
#include "VeltraneApp/HUDRecording/HUDOverlay.h"
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"
#include "VeltraneApp/MelodyLibrary.h"

#include "../Support/ResourcesMain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace veltrane {
namespace {

namespace fs = std::filesystem;

const fs::path fontDir = fs::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts";

std::shared_ptr<GpuDevice> device()
{
    static std::shared_ptr<GpuDevice> d = GpuDevice::systemDefault();
    return d;
}

MelodyLibrary& library()
{
    static MelodyLibrary l(fs::temp_directory_path() / ("hud-overlay-bench-" + std::to_string(::getpid())));
    return l;
}

// A take of `seconds` with the drone, a melody's notes every quarter second and a HUD state every
// tenth of a second (the melody's progress moving on), over a slow zoom.
Take takeOf(double seconds)
{
    const std::int64_t rate = 48000, length = std::int64_t(seconds * double(rate));
    std::vector<Take::Event> events;
    const auto values = KernelParams::values(AudioParams{}, Waveform::sine, Waveform::triangle);
    for (int i = 0; i < int(values.size()); ++i)
        events.push_back({0, VK_EVENT_PARAM_NO_RAMP, i, 0, values[size_t(i)], 0, 0});
    events.push_back({0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0});
    for (std::int64_t f = 0, n = 0; f < length; f += rate / 4, ++n) {
        events.push_back(
            {f, VK_EVENT_KEY_ON, 0, MelodyPlayer::firstID, float(261.63 * std::pow(2.0, double(n % 8) / 12)), 0, 0.8f});
        events.push_back({f + rate / 5, VK_EVENT_KEY_OFF, 0, MelodyPlayer::firstID, 0, 0, 0});
    }
    std::vector<Take::HUDFrame> hud;
    InstrumentState state(library());
    state.introVisible.set(false);
    state.melodyPlaying.set(true);
    for (std::int64_t f = 0; f < length; f += rate / 10) {
        state.melodyProgress.set(double(f) / double(length));
        hud.push_back({f, HUDSnapshot::capture(state).encoded()});
    }
    auto view = [](std::int64_t frame, double zoom) {
        Take::View v;
        v.frame = frame;
        v.x = "-0.7436";
        v.y = "0.1318";
        v.zoom = zoom;
        v.maxIterations = 400;
        return v;
    };
    return Take(double(rate), "2026-01-01T00:00:00Z", length, std::move(events), {}, {view(0, 1), view(length, 50)},
                std::move(hud));
}

TakeRenderer::OverlayFrame frameAt(std::int64_t frame, float level)
{
    TakeRenderer::OverlayFrame f;
    f.frame = frame;
    f.time = double(frame) / 48000;
    f.view = RenderView(FractalType::mandelbrot, -0.7436, 0.1318, 3, 0, 400, InstrumentState::defaultJuliaC,
                        Palette::obsidian);
    f.waveform.resize(1024);
    for (std::size_t i = 0; i < f.waveform.size(); ++i) f.waveform[i] = level * std::sin(float(i) * 0.05f);
    f.spectrumDB.assign(512, -60 + 20 * level);
    return f;
}

std::unique_ptr<HUDOverlay> overlayFor(const Take& take, int width, int height)
{
    return HUDOverlay::make(take, width, height,
                            HUDOverlay::Canvas::make(HUDOverlay::scaleFor(width), device(), fontDir, {}), library());
}

int heightOf(int width) { return width * 9 / 16; }

// The main thread's part of a frame that draws: new scope samples every frame.
void BM_OverlayBuild(benchmark::State& st)
{
    const int width = int(st.range(0));
    const Take take = takeOf(2);
    auto overlay = overlayFor(take, width, heightOf(width));
    std::int64_t n = 0;
    for (auto _ : st) {
        const auto prepared = overlay->prepare(frameAt(48000, float(n++ % 100) / 100));
        benchmark::DoNotOptimize(prepared.lists);
        st.PauseTiming();
        overlay->rasterise(prepared); // kept off the clock: another thread's work
        st.ResumeTiming();
    }
}
BENCHMARK(BM_OverlayBuild)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

// Rasterising the lists and reading the image back (the render thread's part).
void BM_OverlayRasterise(benchmark::State& st)
{
    const int width = int(st.range(0));
    const Take take = takeOf(2);
    auto overlay = overlayFor(take, width, heightOf(width));
    std::int64_t n = 0;
    for (auto _ : st) {
        st.PauseTiming();
        const auto prepared = overlay->prepare(frameAt(48000, float(n++ % 100) / 100));
        st.ResumeTiming();
        benchmark::DoNotOptimize(overlay->rasterise(prepared));
    }
}
BENCHMARK(BM_OverlayRasterise)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame like the one before: the same HUD state, view, scopes and keys give the last image.
void BM_OverlayCached(benchmark::State& st)
{
    const int width = int(st.range(0));
    const Take take = takeOf(2);
    auto overlay = overlayFor(take, width, heightOf(width));
    const TakeRenderer::OverlayFrame frame = frameAt(48000, 0.5f);
    overlay->image(frame);
    for (auto _ : st) benchmark::DoNotOptimize(overlay->image(frame));
    if (overlay->draws() != 1) st.SkipWithError("a cached frame drew");
}
BENCHMARK(BM_OverlayCached)->Arg(1920)->Arg(3840)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A 10 s take to a 1080p HEVC movie at 60 fps, one sample per pixel, without (0) and with (1) the
// HUD, whose frames are built and rasterised on the rendering thread.
void BM_TakeMovie(benchmark::State& st)
{
    const bool hud = st.range(0) != 0;
    const Take take = takeOf(10);
    const fs::path movie = fs::temp_directory_path() / ("hud-overlay-bench-" + std::to_string(::getpid()) + ".mov");
    TakeRenderer::Options options;
    options.width = 1920;
    options.height = 1080;
    options.fps = 60;
    options.samples = 1;
    for (auto _ : st) {
        std::unique_ptr<HUDOverlay> overlay = hud ? overlayFor(take, 1920, 1080) : nullptr;
        TakeRenderer::Overlay draw;
        double overlaySeconds = 0;
        if (overlay)
            draw = [&](const TakeRenderer::OverlayFrame& f) {
                const auto start = std::chrono::steady_clock::now();
                auto image = overlay->image(f);
                overlaySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                return image;
            };
        TakeRenderer::render(
            take, movie, options, [](double) { return true; }, draw);
        if (overlay) {
            st.counters["drawn"] = double(overlay->draws());
            st.counters["overlay_s"] = overlaySeconds; // of the wall time, in the overlay's calls
        }
    }
    fs::remove(movie);
}
BENCHMARK(BM_TakeMovie)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace veltrane

int main(int argc, char** argv)
{
    return bench::runWithResources(
        argc, argv, std::filesystem::temp_directory_path() / ("hud-overlay-bench-" + std::to_string(::getpid())));
}
