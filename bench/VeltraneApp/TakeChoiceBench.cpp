// A take file of a gigabyte in the instrument, timed on the main thread:
//   - BM_ChooseTake/0: Export Take as Movie as it was before the read left the main thread: the open
//     panel's answer reads and decodes the file (Take::read) and opens the movie panel, on the main
//     queue; BM_ChooseTake/1: as it is now (MovieExport::chooseTake, the read on a thread of its own).
//     Both run on a stand-in for the window's loop (pump the main queue, then a 2 ms frame) from the
//     choice until the movie panel is asked for: `hold_ms` is the longest time between two frames,
//     `panel_s` the time to the panel.
//   - BM_QuitDuringRead/<ms>: the export goes (as at quit) that many milliseconds after the choice:
//     `quit_ms` is the time its end takes (it waits for the file's read, and stops a decode).
//   - BM_QuitDuringOneString/<ms>: the same for a file of a gigabyte that is one string.
//   - BM_ReadFile: the file's bounded read alone (Files::readAll), the most a quit waits for.
//   - BM_StopAndSave: a take recorder takes the same performance in item by item (`intake_ns` an
//     item, `measure_ns` of it the item's measure against the file's limit) and stops (`stop_ms`, on
//     the main thread); the take is saved as the take's save panel's answer does (handed to the saves'
//     thread, TakeSaves) on the stand-in for the window's loop: `save_hold_ms` is the longest time
//     between two frames until the file is there, `save_s` the time to the file. `drop_ms` is what
//     letting a take of that size go on the main thread takes (a cancelled save panel's answer did),
//     `discard_ms` handing it to the saves' thread instead. `counted_MB` is what the recorder
//     counted, `file_MB` the file.
// The file is made when the benchmark starts (in TMPDIR, else /tmp) and removed at its end.
#include "../Support/WallTime.h"

#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Files/Files.h"
#include "Platform/Queues/MainQueue.h"
#include "Takes/TakeRecorder.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/MelodyLibrary.h"
#include "VeltraneApp/MovieExport.h"
#include "VeltraneApp/RecordingFiles.h"
#include "VeltraneApp/TakeSaves.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kFileBytes = std::uint64_t(1) << 30;
constexpr std::int64_t kFrame = 800; // audio frames a display frame, at 60 a second and 48 kHz

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What one display frame of a busy performance adds to its take: eight parameter changes, a note
// every eighth frame, an orbit of 256 points every thirtieth, a view that moved (a centre of 40
// digits) and a HUD state that changed (about 1.6 kB of JSON).
struct Frame {
    std::vector<vk_event> events;
    std::optional<Take::OrbitSnapshot> orbit;
    Take::View view;
    std::string hud;
};

Frame frameOf(int f)
{
    Frame out;
    const std::int64_t at = f * kFrame;
    const double t = f / 60.0;
    for (int p : {0, 1, 2, 3, 9, 12, 15, 16})
        out.events.push_back(
            {.frame = at, .type = VK_EVENT_PARAM, .param = p, .value = float(100 + p + std::sin(t + p))});
    if (f % 8 == 0) {
        out.events.push_back({.frame = at + 5000, .type = VK_EVENT_KEY_ON, .id = f, .value = 440, .value3 = 0.8f});
        out.events.push_back({.frame = at + 19400, .type = VK_EVENT_KEY_OFF, .id = f});
    }
    if (f % 30 == 0) {
        Take::OrbitSnapshot orbit{at, {}, 256};
        for (int k = 0; k < 256; ++k) {
            orbit.points.push_back(-0.75 + 0.3 * std::cos(k * 0.37 + t));
            orbit.points.push_back(0.1 + 0.3 * std::sin(k * 0.53 + t));
        }
        out.orbit = std::move(orbit);
    }
    const std::string digits = std::to_string(1000000007LL * (f + 1));
    out.view.frame = at;
    out.view.x = "-0.743643887037151" + digits + digits;
    out.view.y = "0.131825904205330" + digits + digits;
    out.view.zoom = std::pow(10.0, 40.0 * (f % 36000) / 36000);
    out.view.rotation = 0.01 * t;
    out.view.maxIterations = 2000;
    out.view.bloom = 0.7;
    out.view.grain = 0.5;
    out.view.colour = std::fmod(0.01 * t, 1.0);
    out.hud = R"({"fractalType":"mandelbrot","melodyProgress":)" + std::to_string(f) + "," + std::string(1500, 'x') +
              R"(,"zoom":)" + std::to_string(out.view.zoom) + "}";
    return out;
}

// As many frames as make a file of a gigabyte.
int frameCount()
{
    static const int count = [] {
        std::uint64_t bytes = 0;
        constexpr int sample = 3000;
        for (int f = 0; f < sample; ++f) {
            const Frame frame = frameOf(f);
            for (const vk_event& e : frame.events) bytes += Take::fileBytes(Take::Event(e, 0));
            if (frame.orbit) bytes += Take::fileBytes(*frame.orbit);
            bytes += Take::fileBytes(frame.view) + Take::fileBytes(Take::HUDFrame{0, frame.hud});
        }
        return int(kFileBytes / (bytes / sample));
    }();
    return count;
}

struct Scratch {
    fs::path root = fs::temp_directory_path() / ("veltrane-take-choice-bench-" + std::to_string(::getpid()));
    fs::path file = root / "big.veltranetake";
    Scratch()
    {
        fs::create_directories(root);
        const int frames = frameCount();
        std::vector<Take::Event> events;
        std::vector<Take::OrbitSnapshot> orbits;
        std::vector<Take::View> views;
        std::vector<Take::HUDFrame> hud;
        for (int f = 0; f < frames; ++f) {
            Frame frame = frameOf(f);
            for (const vk_event& e : frame.events) events.emplace_back(e, 0);
            if (frame.orbit) orbits.push_back(std::move(*frame.orbit));
            views.push_back(std::move(frame.view));
            hud.push_back({f * kFrame, std::move(frame.hud)});
        }
        std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
        const Take take(48000, "2026-12-15T10:00:00Z", frames * kFrame, std::move(events), std::move(orbits),
                        std::move(views), std::move(hud));
        Files::replaceAtomically(file, take.encoded());
        std::fprintf(stderr, "take file: %s, %.0f MB, %d display frames\n", file.c_str(),
                     double(fs::file_size(file)) / 1e6, frames);
    }
    ~Scratch() { fs::remove_all(root); }
};

const Scratch& scratch()
{
    static const Scratch made;
    return made;
}

// The window's loop until `done`: the main queue pumped, then a frame of 2 ms. The longest time
// between two frames, in seconds.
template <class Done>
double windowFrames(MainQueue& main, Done done, double seconds = 120)
{
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    double longest = 0;
    while (!done() && since(start) < seconds) {
        main.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto now = std::chrono::steady_clock::now();
        longest = std::max(longest, std::chrono::duration<double>(now - last).count());
        last = now;
    }
    return longest;
}

// The instrument's side of an export: a state, its main queue, scripted panels (every panel is
// cancelled) and no measure of the movie (the take's read is what is timed).
struct Instrument {
    ManualClock clock;
    MelodyLibrary library{scratch().root / "Melodies"};
    InstrumentState state{library, clock};
    MainQueue main{clock};
    Dialogs::ScriptedPresenter dialogs{main};
    std::unique_ptr<MovieExport> exporter;

    Instrument()
    {
        MovieExport::Services services;
        services.dialogs = &dialogs;
        services.main = &main;
        services.defaultsFile = scratch().root / "defaults.json";
        services.log = [](const std::string&) {};
        services.estimate = [](const Take&, const TakeRenderer::Options&, const std::function<bool()>&) {
            return std::optional<TakeRenderer::Estimate>();
        };
        exporter = std::make_unique<MovieExport>(services);
    }
};

// The time the export's end (as at quit) takes, `after` seconds of the window's loop after `file` was
// chosen; and whether the movie panel was asked for before it.
struct Quit {
    double seconds;
    bool panelAsked;
};

Quit quitAfterChoosing(const fs::path& file, double after)
{
    Instrument instrument;
    instrument.dialogs.willOpen({file});
    instrument.exporter->chooseTake(instrument.state);
    const auto chosen = std::chrono::steady_clock::now();
    windowFrames(instrument.main, [&] { return since(chosen) >= after; });
    const auto quitting = std::chrono::steady_clock::now();
    instrument.exporter.reset();
    return {since(quitting), !instrument.dialogs.saveRequests.empty()};
}

void BM_ReadFile(benchmark::State& state)
{
    const fs::path file = scratch().file; // made before the timing
    for (auto _ : state) benchmark::DoNotOptimize(Files::readAll(file, Take::maxFileBytes).size());
}
BENCHMARK(BM_ReadFile)->Apply(bench::wallTimeWithMin);

void BM_ChooseTake(benchmark::State& state)
{
    const bool beside = state.range(0) != 0;
    const fs::path file = scratch().file;
    double hold = 0, panel = 0;
    for (auto _ : state) {
        Instrument instrument;
        const auto start = std::chrono::steady_clock::now();
        if (beside) {
            instrument.dialogs.willOpen({file});
            instrument.exporter->chooseTake(instrument.state);
        } else {
            // The open panel's answer as it was: read, decoded and handed on where it arrived.
            instrument.main.post([&instrument, file] {
                instrument.exporter->exportTake(instrument.state, Take::read(file), file.stem().string());
            });
        }
        hold = windowFrames(instrument.main, [&] { return !instrument.dialogs.saveRequests.empty(); });
        panel = since(start);
        if (instrument.dialogs.saveRequests.empty()) state.SkipWithError("no movie panel");
    }
    state.counters["hold_ms"] = 1000 * hold;
    state.counters["panel_s"] = panel;
}
BENCHMARK(BM_ChooseTake)->Arg(0)->Arg(1)->Apply(bench::wallTimeWithMin);

void BM_QuitDuringRead(benchmark::State& state)
{
    const double after = double(state.range(0)) / 1000;
    double quit = 0;
    for (auto _ : state) {
        const Quit ended = quitAfterChoosing(scratch().file, after);
        quit = ended.seconds;
        if (ended.panelAsked) state.SkipWithError("the read ended before the quit");
        std::this_thread::sleep_for(std::chrono::seconds(3)); // a read left behind ends before what follows
    }
    state.counters["quit_ms"] = 1000 * quit;
}
BENCHMARK(BM_QuitDuringRead)->Arg(20)->Arg(1500)->Apply(bench::wallTimeWithMin);

// A hostile file of the same size whose bytes are one string: its decode cannot be given up inside
// the string, so the quit waits for the string's parse too.
void BM_QuitDuringOneString(benchmark::State& state)
{
    const fs::path file = scratch().root / "string.veltranetake";
    {
        std::ofstream out(file, std::ios::binary);
        out << R"({"createdAt":")";
        const std::string block(1 << 20, 'a');
        for (std::uint64_t i = 0; i < kFileBytes >> 20; ++i) out << block;
        out << R"("})";
    }
    const double after = double(state.range(0)) / 1000;
    double quit = 0;
    for (auto _ : state) {
        quit = quitAfterChoosing(file, after).seconds;
        std::this_thread::sleep_for(std::chrono::seconds(5)); // the string's parse left behind ends
    }
    fs::remove(file);
    state.counters["quit_ms"] = 1000 * quit;
}
BENCHMARK(BM_QuitDuringOneString)->Arg(800)->Apply(bench::wallTimeWithMin);

void BM_StopAndSave(benchmark::State& state)
{
    double intake = 0, measure = 0, stop = 0, hold = 0, save = 0, drop = 0, discard = 0;
    std::uint64_t counted = 0, written = 0;
    for (auto _ : state) {
        MainQueue queue;
        SoundEngine engine{AudioOutputDesc{.backend = AudioBackend::null}, queue};
        TakeRecorder recorder;
        recorder.start(engine);
        const int frames = frameCount();
        std::uint64_t items = 0;
        double seconds = 0;
        for (int f = 0; f < frames; ++f) {
            Frame frame = frameOf(f);
            const auto start = std::chrono::steady_clock::now();
            for (const vk_event& e : frame.events) engine.eventTap(e);
            if (frame.orbit) engine.orbitTap(frame.orbit->points, int(frame.orbit->length), frame.orbit->frame);
            recorder.addView(std::move(frame.view));
            recorder.addHUD(std::move(frame.hud));
            seconds += since(start);
            items += frame.events.size() + (frame.orbit ? 1 : 0) + 2;
        }
        intake = seconds / double(items);
        // The share of the intake that is the items' measure.
        double measuring = 0;
        for (int f = 0; f < frames; ++f) {
            const Frame frame = frameOf(f);
            const Take::HUDFrame hud{0, frame.hud};
            const auto start = std::chrono::steady_clock::now();
            std::uint64_t bytes = 0;
            for (const vk_event& e : frame.events) bytes += Take::fileBytes(Take::Event(e, 0));
            if (frame.orbit) bytes += Take::fileBytes(*frame.orbit);
            bytes += Take::fileBytes(frame.view) + Take::fileBytes(hud);
            measuring += since(start);
            benchmark::DoNotOptimize(bytes);
        }
        measure = measuring / double(items);
        counted = recorder.fileBytes();

        // The window's loop (the main queue pumped, then a frame of 2 ms) once the take has stopped:
        // the save panel's answer comes in a later frame and hands the take to the saves' thread, as
        // the recordings controller does; then frames until the file is there.
        const fs::path to = scratch().root / "saved.veltranetake";
        TakeSaves saves(queue);
        std::optional<std::string> failure;
        const auto stopping = std::chrono::steady_clock::now();
        std::optional<Take> take = recorder.stop();
        stop = since(stopping);
        // A take of the same size to let go (and a copy of it), made outside the timing.
        auto dropped = std::make_unique<Take>(*take);
        const auto saving = std::chrono::steady_clock::now();
        queue.post([&] { saves.save(std::move(*take), to, [&](const std::string& why) { failure = why; }); });
        hold = windowFrames(
            queue, [&] { return fs::exists(to) || failure; }, 300);
        save = since(saving);
        if (failure) state.SkipWithError(failure->c_str());
        written = fs::exists(to) ? fs::file_size(to) : 0;
        fs::remove(to);
        // A take the user did not save, let go on the main thread as a cancelled save panel's answer
        // did, and handed to the saves' thread as it does now.
        Take discarded = *dropped;
        auto start = std::chrono::steady_clock::now();
        dropped.reset();
        drop = since(start);
        start = std::chrono::steady_clock::now();
        saves.discard(std::move(discarded));
        discard = since(start);
    }
    state.counters["intake_ns"] = 1e9 * intake;
    state.counters["measure_ns"] = 1e9 * measure;
    state.counters["stop_ms"] = 1000 * stop;
    state.counters["save_hold_ms"] = 1000 * hold;
    state.counters["save_s"] = save;
    state.counters["drop_ms"] = 1000 * drop;
    state.counters["discard_ms"] = 1000 * discard;
    state.counters["counted_MB"] = double(counted) / 1e6;
    state.counters["file_MB"] = double(written) / 1e6;
}
BENCHMARK(BM_StopAndSave)->Apply(bench::wallTimeWithMin);

} // namespace

BENCHMARK_MAIN();
