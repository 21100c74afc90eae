// The window beside a movie render, as the instrument runs them: the program's window on the head-less
// backend, its frame loop paced as the program paces it, and a take rendered to a 1080p HEVC movie
// at 60 fps with the writer's own 16 samples per pixel and the HUD drawn over it, on the one device
// the window draws on (lavapipe here). The take holds a deep view of Burning Ship near zoom 5e4.
//
// BM_MovieAlone: the movie with the window drawing nothing (its main queue still builds the HUD's
// frames for the movie): movie_s, and expected_s, the time the movie panel expects (measured before).
// BM_MovieBesideWindow: the same movie while the window's loop runs with its HUD up; a mouse move is
// injected at a random moment every 0.2 to 0.6 s. window_fps: window frames completed a second while
// the movie renders; input_ms_*: from a move's arrival to the completion of the first frame that
// handled it (median, 90th percentile, worst); progress_gap_s: the longest time the movie's progress
// did not move (from the render's start on), progress_gap_to: the fraction it then moved to;
// movie_s: the movie's time.
// BM_WindowAlone: the window's loop alone, for its own rate and cost (window_gpu_ms: the canvas's own
// GPU time of a frame with the HUD's drawing).
// BM_CancelBesideWindow/S: movies beside the window cancelled at random moments over their first S
// seconds (the renderer's and the writer's set-up, the sound, the stills, the HUD's frames); cancel_ms_*:
// from the cancel to the render's return (the end of its call: the writer's and the renderer's
// resources let go).
// BM_StillsPacedAgainstWhole: the movie's stills with no window, drawn as the movie draws them (in
// pieces, StillPacing) and whole (every sample one submission, as stills were drawn before the
// pieces), in interleaved rounds on one renderer: paced_s, whole_s and paced_to_whole.
// BM_EstimateAgainstMovie/F/T: two estimates of a take, as two movie panels one after the other would
// measure it, then its movie with no window and no HUD, in format F of the movie panel (0: 4K HEVC,
// 1: 4K ProRes 4444, 2: 1080p HEVC, each with the writer's own samples) of take T (0: the deep take
// above, 1: a shallow Julia take of twelve frames, 2: two frames deep in the seahorse valley, in 1080p
// only): expected_s and expected_again_s (the two measures), movie_s, estimate_to_movie (the first
// against the movie), measure_again_to_first and again_to_first (what the second panel shows, the
// mean of the two measures, against the first).
//
// The window runs the program's own loop; a timer of the main queue injects the moves and watches the
// frames. Up to BM_CancelBesideWindow the file uses nothing newer than the movie writer's own
// interface, so that those build against earlier commits for before-and-after runs (the two after it
// need the stills in pieces and the estimate).
#include "FractalCore/BigComplex.h"
#include "FractalRender/FractalRenderer.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Window/FramePacer.h"
#include "Takes/TakeMovie.h"
#include "Takes/TakeRenderer.h"
#include "VeltraneApp/MovieExport.h"
#include "VeltraneApp/Shell/ContentView.h"
#include "VeltraneApp/Shell/VeltraneMain.h"

#include "../Support/ResourcesMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include <unistd.h>

namespace veltrane {
namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 2; // movie frames at 60 fps

fs::path scratch() { return fs::temp_directory_path() / ("movie-beside-window-" + std::to_string(::getpid())); }

// The take: a deep view near the edge of Burning Ship's folds at its automatic iteration limit,
// zooming from 5e4 to 6e4, with the HUD's state as the window shows it.
Take deepTake(const std::string& hud)
{
    const BigComplex centre(*BigFixed::fromDecimal("0.398594642054042958647013166814620368", 3),
                            *BigFixed::fromDecimal("0.365378421882872743219808483164300934", 3));
    const std::int64_t length = kFrames * 800 + 100;
    auto view = [&](std::int64_t frame, double zoom) {
        return Take::View(frame, FractalType::burningship, centre, zoom, 0.2, {}, Palette::thermal, 1159, 0.5, 0.3, 0);
    };
    return Take(48000, "", length, {}, {}, {view(0, 5e4), view(length, 6e4)}, {{0, hud}});
}

TakeRenderer::Options movieOptions()
{
    TakeRenderer::Options o;
    o.width = 1920;
    o.height = 1080;
    o.fps = 60;
    return o;
}

double now() { return Clock::steady().now(); }

// The program's window with a silent sound side that keeps what the window hands it for movies.
class Instrument {
public:
    struct Silent final : SoundSide {
        Instrument* owner;
        explicit Silent(Instrument* owner) : owner(owner) {}
        void frame(InstrumentState&, double) override {}
        void windowWillClose(InstrumentState&) override {}
        void installHUD(HUDStateEncoder encoder, MovieExport::OverlayMaker overlay) override
        {
            owner->encoder = std::move(encoder);
            owner->overlay = std::move(overlay);
        }
    };

    Instrument()
    {
        VeltraneMain::Options o;
        o.backend = WindowSystem::Backend::null;
        o.places = {scratch() / "presets", scratch() / "thumbs"};
        o.device = GpuDevice::systemDefault(); // the movie's: one queue for both
        o.fontDir = fs::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts";
        o.makeSound = [this](InstrumentState&) { return std::make_unique<Silent>(this); };
        app = std::make_unique<VeltraneMain>(std::vector<std::string>{"veltrane"}, std::move(o));
        if (app->launch() != 0) throw std::runtime_error("the window did not open");
        app->state().introVisible.set(false);
        for (int i = 0; i < 30; ++i) app->step(); // fonts, pipelines, the view refined
    }
    ~Instrument()
    {
        if (app->window()) app->shutdown();
    }

    Take take() { return deepTake(encoder ? encoder(app->state()).value_or("{}") : "{}"); }

    // The program's own loop (VeltraneMain::loop) until `done` says so, asked every 2 ms from a timer
    // of the main queue, which also injects a mouse move whenever `nextInput` (seconds on the steady
    // clock) has come and tells `inputAnswered` how long after its arrival the first frame that
    // handled it completed. The loop ends with the program's shut-down: one run per instrument.
    void run(const std::function<bool()>& done, double& nextInput, const std::function<void(double)>& inputAnswered)
    {
        MainQueue& queue = MainQueue::main();
        WindowSystem& system = *app->windowSystem();
        Window& window = *app->window();
        std::optional<double> injected;                      // a move's arrival
        std::uint64_t before = 0, seen = app->framesDrawn(); // frames drawn when it came; when last looked
        const MainQueue::TimerId timer = queue.addTimer(0.002, [&] {
            const std::uint64_t drawn = app->framesDrawn();
            gpuMs += double(drawn - seen) * app->state().renderStats.get().gpuMs;
            seen = drawn;
            // The frame after the move's arrival handled it; it is complete once the loop has moved past
            // it or the window's slot is free again.
            if (injected && (drawn > before + 1 || (drawn == before + 1 && window.frameSlotFree()))) {
                inputAnswered(now() - *injected);
                injected.reset();
            }
            if (!injected && now() >= nextInput) {
                injected = nextInput; // it arrived then, whenever the timer saw it
                before = drawn;
                system.inject({.kind = WindowEvent::Kind::mouseMoved,
                               .window = window.id(),
                               .x = 300 + 100 * std::sin(nextInput),
                               .y = 300});
            }
            if (done()) app->terminate();
        });
        const std::uint64_t first = app->framesDrawn();
        app->loop();
        queue.cancelTimer(timer);
        frames += app->framesDrawn() - first;
    }

    // The main queue alone until `done` says so: no window frames.
    void idle(const std::function<bool()>& done)
    {
        MainQueue& queue = MainQueue::main();
        WindowSystem& system = *app->windowSystem();
        queue.setWaker([&system] { system.wake(); });
        while (!done()) {
            system.waitForEvents(0.01);
            queue.pump();
        }
        queue.setWaker(nullptr);
    }

    std::unique_ptr<VeltraneMain> app;
    std::shared_ptr<int> alive = std::make_shared<int>(); // for the work the movie posts
    SoundSide::HUDStateEncoder encoder;
    MovieExport::OverlayMaker overlay;
    std::uint64_t frames = 0;
    double gpuMs = 0; // the canvas's own GPU time of each frame (its running average), summed
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// Renders the movie on a thread of its own; `cancelled` is read by its progress reports, which note
// the longest time progress stood still.
struct Movie {
    std::atomic<bool> cancelled = false;
    double lastMove = now(), lastFraction = -1, longestStill = 0, stillUntil = 0;
    std::atomic<double> returned = 0; // when the render returned
    std::mutex lock;

    // The movie of `take` with the HUD the window's overlay maker draws, written to `name`, its
    // progress in the instrument's state as the movie export keeps it.
    std::future<bool> start(Instrument& instrument, const Take& take, const std::string& name)
    {
        const auto overlay = instrument.overlay(take, 1920, 1080, [this] { return cancelled.load(); });
        InstrumentState* state = &instrument.app->state();
        state->movieProgress.set(0.0);
        return std::async(std::launch::async, [this, &take, overlay, to = scratch() / name, state,
                                               alive = std::weak_ptr<int>(instrument.alive)] {
            const bool complete = TakeRenderer::render(
                take, to, movieOptions(),
                [this, state, alive](double fraction) {
                    MainQueue::main().post([state, alive, fraction] {
                        if (alive.lock()) state->movieProgress.set(fraction);
                    });
                    std::lock_guard hold(lock);
                    const double t = now();
                    if (fraction > lastFraction) {
                        if (t - lastMove > longestStill) stillUntil = fraction;
                        longestStill = std::max(longestStill, t - lastMove);
                        lastMove = t;
                        lastFraction = fraction;
                    }
                    return !cancelled.load();
                },
                overlay);
            returned = now();
            return complete;
        });
    }
};

void BM_MovieAlone(benchmark::State& st)
{
    fs::create_directories(scratch());
    Instrument instrument;
    const Take take = instrument.take();
    for (auto _ : st) {
        const auto expected = TakeRenderer::estimate(take, movieOptions()); // what the movie panel says
        Movie movie;
        const double start = now();
        auto rendering = movie.start(instrument, take, "alone.mov");
        instrument.idle([&] { return rendering.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        rendering.get();
        st.counters["movie_s"] = now() - start;
        st.counters["progress_gap_s"] = movie.longestStill;
        if (expected) st.counters["expected_s"] = expected->seconds(take, movieOptions()); // estimate
    }
}
BENCHMARK(BM_MovieAlone)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_MovieBesideWindow(benchmark::State& st)
{
    fs::create_directories(scratch());
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> gap(0.2, 0.6);
    for (auto _ : st) {
        Instrument instrument;
        const Take take = instrument.take();
        Movie movie;
        std::vector<double> delays;
        const double start = now();
        double nextInput = start + gap(random);
        auto rendering = movie.start(instrument, take, "beside.mov");
        instrument.run([&] { return rendering.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                       nextInput,
                       [&](double delay) {
                           delays.push_back(delay * 1000);
                           nextInput = now() + gap(random);
                       });
        const double seconds = now() - start;
        rendering.get();
        st.counters["movie_s"] = seconds;
        st.counters["window_fps"] = double(instrument.frames) / seconds;
        st.counters["window_gpu_ms"] = instrument.gpuMs / double(instrument.frames);
        st.counters["input_ms_median"] = percentile(delays, 0.5);
        st.counters["input_ms_p90"] = percentile(delays, 0.9);
        st.counters["input_ms_max"] = percentile(delays, 1);
        st.counters["inputs"] = double(delays.size());
        st.counters["progress_gap_s"] = movie.longestStill;
        st.counters["progress_gap_to"] = movie.stillUntil;
    }
}
BENCHMARK(BM_MovieBesideWindow)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The window's loop alone for 20 s, with the same moves: window_fps, window_gpu_ms (the canvas's
// own GPU time of a frame, the HUD's included).
void BM_WindowAlone(benchmark::State& st)
{
    fs::create_directories(scratch());
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> gap(0.2, 0.6);
    for (auto _ : st) {
        Instrument instrument;
        const double start = now();
        double nextInput = start + gap(random);
        std::vector<double> delays;
        instrument.run([&] { return now() - start >= 20; }, nextInput,
                       [&](double delay) {
                           delays.push_back(delay * 1000);
                           nextInput = now() + gap(random);
                       });
        st.counters["window_fps"] = double(instrument.frames) / (now() - start);
        st.counters["window_gpu_ms"] = instrument.gpuMs / double(instrument.frames);
        st.counters["input_ms_median"] = percentile(delays, 0.5);
    }
}
BENCHMARK(BM_WindowAlone)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CancelBesideWindow(benchmark::State& st)
{
    fs::create_directories(scratch());
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> when(0.0, double(st.range(0)));
    for (auto _ : st) {
        std::vector<double> latencies;
        for (int n = 0; n < 6; ++n) {
            Instrument instrument;
            const Take take = instrument.take();
            Movie movie;
            const double cancelAt = now() + when(random);
            double cancelledAt = 0;
            double never = 1e300;
            auto rendering = movie.start(instrument, take, "cancelled.mov");
            instrument.run(
                [&] {
                    if (!movie.cancelled && now() >= cancelAt) {
                        cancelledAt = now();
                        movie.cancelled = true;
                    }
                    return rendering.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                },
                never, [](double) {});
            if (!rendering.get()) latencies.push_back((movie.returned - cancelledAt) * 1000);
        }
        st.counters["cancel_ms_median"] = percentile(latencies, 0.5);
        st.counters["cancel_ms_max"] = percentile(latencies, 1);
        st.counters["cancels"] = double(latencies.size());
    }
}
// The argument: the seconds over which the cancels are spread: the set-up (the renderer, the writer,
// the first orbit and table), or the stills as well.
BENCHMARK(BM_CancelBesideWindow)->Arg(2)->Arg(20)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Twelve frames of a Julia set zooming from 1 to 3 and turning, at a limit of 400.
Take shallowTake()
{
    const std::int64_t length = 12 * 800 + 100;
    auto view = [](std::int64_t frame, double x, double zoom, double rotation) {
        return Take::View(frame, FractalType::julia, BigComplex(x, 0.05, 2), zoom, rotation, {-0.7, 0.27015},
                          Palette::aurora, 400, 0.7, 0.5, 0);
    };
    return Take(48000, "", length, {}, {}, {view(0, 0, 1, 0), view(length, 0.2, 3, 0.4)}, {});
}

// Two frames of the seahorse valley from 1e12 to 2e12 at a limit of 5,000: a view deep enough that
// every frame builds its reference orbit and table.
Take seahorseTake()
{
    const BigComplex centre(*BigFixed::fromDecimal("-0.743643887037158704752191506114774", 3),
                            *BigFixed::fromDecimal("0.131825904205311970493132056385139", 3));
    const std::int64_t length = kFrames * 800 + 100;
    auto view = [&](std::int64_t frame, double zoom, double rotation) {
        return Take::View(frame, FractalType::mandelbrot, centre, zoom, rotation, {}, Palette::ember, 5000, 0.5, 0.3,
                          0);
    };
    return Take(48000, "", length, {}, {}, {view(0, 1e12, 0), view(length, 2e12, 0.1)}, {});
}

void BM_StillsPacedAgainstWhole(benchmark::State& st)
{
    const Take take = deepTake("{}");
    const TakeRenderer::Options options = movieOptions();
    const int samples = int(options.samplesPerPixel());
    const std::int64_t count = TakeRenderer::frameCount(take, options.fps);
    FractalRenderer renderer(GpuDevice::systemDefault(), false);
    auto stills = [&](bool paced) {
        const double start = now();
        for (std::int64_t i = 0; i < count; ++i) {
            const double t = double(i) / options.fps;
            auto [view, post] = TakeRenderer::view(std::int64_t(take.sampleRate * t), take);
            post.autoQuality = false;
            if (paced)
                renderer.renderStill(view, options.width, options.height, post, AudioVisuals{}, t, samples,
                                     StillPacing{});
            else
                renderer.renderStill(view, options.width, options.height, post, AudioVisuals{}, t, samples);
        }
        return now() - start;
    };
    stills(true); // the kernels made and run once
    for (auto _ : st) {
        double paced = 0, whole = 0;
        for (int round = 0; round < 3; ++round) {
            whole += stills(false);
            paced += stills(true);
        }
        st.counters["paced_s"] = paced / 3;
        st.counters["whole_s"] = whole / 3;
        st.counters["paced_to_whole"] = paced / whole;
    }
}
BENCHMARK(BM_StillsPacedAgainstWhole)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_EstimateAgainstMovie(benchmark::State& st)
{
    fs::create_directories(scratch());
    const TakeRenderer::Options options = MovieExport::options(MovieExport::formats[std::size_t(st.range(0))]);
    const Take take = st.range(1) == 0 ? deepTake("{}") : st.range(1) == 1 ? shallowTake() : seahorseTake();
    for (auto _ : st) {
        const auto first = TakeRenderer::estimate(take, options);
        const auto second = TakeRenderer::estimate(take, options);
        const double start = now();
        TakeRenderer::render(take, scratch() / "estimated.mov", options, [](double) { return true; });
        const double movie = now() - start;
        if (!first || !second) continue;
        // The second panel of a take shows the mean of its measure and the first's.
        const double once = first->seconds(take, options), again = second->seconds(take, options);
        st.counters["expected_s"] = once;
        st.counters["expected_again_s"] = again;
        st.counters["movie_s"] = movie;
        st.counters["estimate_to_movie"] = once / movie;
        st.counters["measure_again_to_first"] = again / once;
        st.counters["again_to_first"] = (once + again) / 2 / once;
    }
}
BENCHMARK(BM_EstimateAgainstMovie)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Args({2, 2})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
} // namespace veltrane

int main(int argc, char** argv) { return bench::runWithResources(argc, argv, veltrane::scratch()); }
