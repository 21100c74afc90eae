// MIDI files beside the window, as the instrument meets them: the program's window on the head-less
// backend with its own frame loop (VeltraneMain::loop) and the HUD up, its sound bridge on the null
// audio backend (a timer of the main queue renders its periods as the time passes) and a melody
// library of its own in a scratch folder. The files are made when the bench starts:
//   - dump.mid: 100 MB, four notes and then one SysEx message to the end of the file (sparse);
//   - large.mid: the most notes the reader takes, 100,000, each with 50 controller changes: 15.9 MB,
//     a file as large as a melody is read from, or nearly.
//
// Each run first lets the window draw alone for 2 s (idle_gap_ms: the longest time from one frame to
// the next then), then injects its work through the main queue, and a 2 ms timer of the main queue
// watches the frames until the work's answer is in and 0.5 s more: gap_ms, the longest time from one
// frame to the next from the injection on; work_s, from the injection to the answer.
//   BM_Import/0, /1: dump.mid, large.mid imported as Ctrl+O does (MelodyLibrary::importFiles with the
//     state and the window's presenter): the answer is the alert or the selection of the melody.
//   BM_FirstPlay: large.mid, listed and never parsed, chosen and played on a locked tone (the melody
//     bar and the sound bridge both ask for it): the answer is the melody's player made.
//   BM_QuitDuringImport: large.mid imported, and 20 ms later the program told to quit: quit_ms, from
//     that moment to the end of the loop, the window's shut-down and the library's end (what the
//     program's exit waits for).
//   BM_FirstFrame/0, /1: from the library's creation and the program's launch to the window's first
//     frame, with an empty folder and with a crowded one (dump.mid, large.mid, 2,000 small tunes, a
//     file that is no MIDI and a link to nothing): first_frame_ms.
//
// Beside the library's and the window's own interfaces it uses only the tests' MIDI builder and
// sparse file and bench/Support/ResourcesMain.h: with that header brought along, the file builds
// against earlier commits for before-and-after runs.
#include "../../tests/Music/MIDIBuilder.h"
#include "../../tests/Support/SparseFile.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Queues/MainQueue.h"
#include "VeltraneApp/MelodyLibrary.h"
#include "VeltraneApp/Shell/ContentView.h"
#include "VeltraneApp/Shell/VeltraneMain.h"

#include "../Support/ResourcesMain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using test::operator+;

fs::path scratch() { return fs::temp_directory_path() / ("melody-beside-window-" + std::to_string(::getpid())); }
fs::path sources() { return scratch() / "sources"; }

double now() { return Clock::steady().now(); }

void write(const fs::path& path, const test::Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Four notes, then one SysEx message to the end of a file of `total` bytes, its body left sparse.
void writeDump(const fs::path& path, std::uint32_t total)
{
    test::TrackBuilder notes;
    notes.tempo(500000).melody({60, 62, 64, 65}, 480);
    test::Bytes track = notes.bytes();
    track.push_back(0);
    track.push_back(0xF0);
    const std::uint32_t head = 14 + 8 + std::uint32_t(track.size()) + 4; // the length takes four bytes
    test::putVarLen(track, total - head);
    const test::Bytes start = test::header(0, 1, 480) + test::chunk("MTrk", track, total - 14 - 8);
    testsupport::writeSparse(path, {reinterpret_cast<const char*>(start.data()), start.size()}, total, {});
}

// 100,000 notes of 10 ticks, one after another, each with 50 controller changes in running status.
test::Bytes largeMelody()
{
    test::Bytes track;
    const test::Bytes tempo{0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20};
    track.insert(track.end(), tempo.begin(), tempo.end());
    for (int i = 0; i < 100'000; ++i) {
        const std::uint8_t key = std::uint8_t(48 + i % 36);
        track.insert(track.end(), {0, 0x90, key, 100, 0, 0xB0, 1, std::uint8_t(i % 128)});
        for (int c = 1; c < 50; ++c) track.insert(track.end(), {0, 1, std::uint8_t((i + c) % 128)});
        track.insert(track.end(), {10, 0x80, key, 64});
    }
    track.insert(track.end(), {0, 0xFF, 0x2F, 0});
    return test::header(0, 1, 480) + test::chunk("MTrk", track);
}

struct Sources {
    Sources()
    {
        fs::create_directories(sources());
        writeDump(sources() / "dump.mid", 100u << 20);
        write(sources() / "large.mid", largeMelody());
    }
};

void makeSources() { static const Sources made; }

// A library folder for one run, with these files of the sources (none: empty); `crowded` adds 2,000
// small tunes, a file that is no MIDI and a link to nothing.
fs::path libraryFolder(const std::vector<std::string>& files, bool crowded = false)
{
    static int runs = 0;
    const fs::path folder = scratch() / ("library-" + std::to_string(++runs));
    fs::create_directories(folder);
    for (const std::string& name : files) {
        if (name == "dump.mid")
            writeDump(folder / name, 100u << 20); // sparse, as its source
        else
            fs::copy_file(sources() / name, folder / name);
    }
    if (crowded) {
        test::TrackBuilder tune;
        tune.tempo(500000).melody({60, 64, 67}, 480).end();
        const test::Bytes bytes = test::smf(0, 480, {tune});
        for (int i = 0; i < 2000; ++i) write(folder / ("Tune " + std::to_string(i) + ".mid"), bytes);
        write(folder / "notes.mid", {'n', 'o', 't', 'e', 's'});
        fs::create_symlink(folder / "gone", folder / "gone.mid");
    }
    return folder;
}

// The program's window with the instrument's sound bridge on the null audio backend, on a library of
// its own.
class Instrument {
public:
    // Up to the window's first frame.
    explicit Instrument(const fs::path& melodies) : library(std::make_unique<MelodyLibrary>(melodies))
    {
        VeltraneMain::Options o;
        o.backend = WindowSystem::Backend::null;
        o.places = {scratch() / "presets", scratch() / "thumbs"};
        o.dialogs = &dialogs;
        o.melodies = library.get();
        o.device = GpuDevice::systemDefault();
        o.fontDir = fs::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts";
        o.makeSound = [](InstrumentState& state) -> std::unique_ptr<SoundSide> {
            SoundBridge::Setup setup;
            setup.audio.backend = AudioBackend::null;
            setup.midiBackend = MidiBackend::none;
            setup.log = [](const std::string&) {};
            return std::make_unique<BridgeSound>(state, std::move(setup));
        };
        app = std::make_unique<VeltraneMain>(std::vector<std::string>{"veltrane", "--no-intro"}, std::move(o));
        if (app->launch() != 0) throw std::runtime_error("the window did not open");
        app->step();
    }
    ~Instrument()
    {
        if (app && app->window()) app->shutdown();
    }

    SoundBridge& bridge() { return static_cast<BridgeSound*>(app->content()->sound())->bridge(); }

    // Fonts, pipelines and the view refined, and what the main queue has for the window by then.
    void warmUp()
    {
        for (int i = 0; i < 30; ++i) {
            renderAudio();
            MainQueue::main().pump();
            app->step();
        }
    }

    // The engine's periods up to now, as a device would have asked for them.
    void renderAudio()
    {
        const double t = now();
        if (audioClock_ < 0) audioClock_ = t;
        auto due = std::int64_t((t - audioClock_) * 48000);
        while (due > 0) {
            const int frames = int(std::min<std::int64_t>(due, 4096));
            bridge().engine().audio().renderNull(frames);
            due -= frames;
            audioClock_ += frames / 48000.0;
        }
    }

    // The program's own loop until `done`, asked every 2 ms by a timer of the main queue that also
    // renders the audio and notes the time between frames: the longest gap before `mark()` and from
    // it on. The loop ends with the program's shut-down: one run per instrument.
    void run(const std::function<bool()>& done)
    {
        MainQueue& queue = MainQueue::main();
        std::uint64_t seen = app->framesDrawn();
        double lastFrame = now();
        const MainQueue::TimerId timer = queue.addTimer(0.002, [&] {
            renderAudio();
            const double t = now();
            if (app->framesDrawn() != seen) {
                seen = app->framesDrawn();
                (marked_ ? gap : idleGap) = std::max(marked_ ? gap : idleGap, t - lastFrame);
                lastFrame = t;
            }
            if (done()) app->terminate();
        });
        app->loop();
        queue.cancelTimer(timer);
    }
    void mark() { marked_ = true; }

    Dialogs::ScriptedPresenter dialogs;
    std::unique_ptr<MelodyLibrary> library;
    std::unique_ptr<VeltraneMain> app;
    double idleGap = 0, gap = 0;

private:
    bool marked_ = false;
    double audioClock_ = -1;
};

// The window alone for two seconds, then `inject` once; the run ends 0.5 s after `answered` first
// says so. Counters: idle_gap_ms, gap_ms, work_s.
void runBesideWindow(benchmark::State& st, Instrument& instrument, const std::function<void()>& inject,
                     const std::function<bool()>& answered)
{
    const double start = now();
    double injected = -1, answeredAt = -1;
    instrument.run([&] {
        const double t = now();
        if (injected < 0) {
            if (t - start < 2) return false;
            injected = t;
            instrument.mark();
            inject();
            return false;
        }
        if (answeredAt < 0 && answered()) answeredAt = now();
        return (answeredAt >= 0 && t - answeredAt >= 0.5) || t - injected > 300;
    });
    st.counters["idle_gap_ms"] = instrument.idleGap * 1000;
    st.counters["gap_ms"] = instrument.gap * 1000;
    st.counters["work_s"] = answeredAt >= 0 ? answeredAt - injected : -1;
}

void BM_Import(benchmark::State& st)
{
    makeSources();
    const std::string name = st.range(0) == 0 ? "dump.mid" : "large.mid";
    for (auto _ : st) {
        const fs::path folder = libraryFolder({});
        Instrument instrument(folder);
        instrument.warmUp();
        InstrumentState& state = instrument.app->state();
        const std::string id = "midi:" + name;
        runBesideWindow(
            st, instrument,
            [&] {
                const std::vector<fs::path> files{sources() / name};
                MelodyLibrary::importFiles(files, state, instrument.dialogs);
            },
            [&] { return !instrument.dialogs.alerts.empty() || state.melodyID.get() == id; });
        st.counters["refused"] = instrument.dialogs.alerts.empty() ? 0 : 1;
        fs::remove_all(folder);
    }
}
BENCHMARK(BM_Import)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FirstPlay(benchmark::State& st)
{
    makeSources();
    for (auto _ : st) {
        const fs::path folder = libraryFolder({"large.mid"});
        Instrument instrument(folder);
        InstrumentState& state = instrument.app->state();
        // A locked tone with its keyboard and melody bar.
        state.actions.get().togglePlay();
        instrument.warmUp();
        state.actions.get().toggleLock();
        instrument.warmUp();
        runBesideWindow(
            st, instrument,
            [&] {
                state.melodyID.set("midi:large.mid");
                state.melodyPlaying.set(true);
            },
            [&] { return instrument.bridge().melodyPlayer().has_value(); });
        st.counters["listed"] = instrument.library->files().get().contains("midi:large.mid") ? 1 : 0;
        st.counters["locked"] = state.toneLocked.get() ? 1 : 0;
        fs::remove_all(folder);
    }
}
BENCHMARK(BM_FirstPlay)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_QuitDuringImport(benchmark::State& st)
{
    makeSources();
    for (auto _ : st) {
        const fs::path folder = libraryFolder({});
        auto instrument = std::make_unique<Instrument>(folder);
        instrument->warmUp();
        InstrumentState& state = instrument->app->state();
        const double start = now();
        double quitAt = -1;
        instrument->run([&] {
            const double t = now();
            if (quitAt < 0 && t - start >= 2) {
                quitAt = t + 0.02; // asked for then, whenever the loop hears it
                const std::vector<fs::path> files{sources() / "large.mid"};
                MelodyLibrary::importFiles(files, state, instrument->dialogs);
                return false;
            }
            return quitAt >= 0 && now() >= quitAt;
        });
        instrument->app.reset();
        instrument->library.reset();
        st.counters["quit_ms"] = (now() - quitAt) * 1000;
        instrument.reset();
        fs::remove_all(folder);
    }
}
BENCHMARK(BM_QuitDuringImport)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FirstFrame(benchmark::State& st)
{
    makeSources();
    const bool crowded = st.range(0) != 0;
    for (auto _ : st) {
        const fs::path folder = crowded ? libraryFolder({"dump.mid", "large.mid"}, true) : libraryFolder({});
        {
            const double start = now();
            const Instrument instrument(folder);
            st.counters["first_frame_ms"] = (now() - start) * 1000;
        }
        fs::remove_all(folder);
    }
}
BENCHMARK(BM_FirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace veltrane

int main(int argc, char** argv) { return bench::runWithResources(argc, argv, veltrane::scratch()); }
