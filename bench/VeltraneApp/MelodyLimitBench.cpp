// The largest melody an import allows, in the instrument:
//   - BM_LibraryStart: a melody library starting on a folder that holds a melody at MIDIFile::maxNotes
//     notes, a file of a million notes stored before there was a limit, and twenty small tunes, until
//     its listing (on its own queue) is in (nothing is parsed);
//   - BM_LoadAtTheLimit: the melody at the limit read and parsed on its first use;
//   - BM_PlaysAndStopsAtTheLimit: the sound bridge on the null audio backend plays it (one chord of
//     maxNotes notes) and stops it: from the play request through the frame that hands out every note
//     to the frame that releases them all. Counters: the start's frame and the stop's frame alone.
#include "../../tests/Music/MIDIBuilder.h"

#include "Music/MIDIFile.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Resources/Resources.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/MelodyLibrary.h"
#include "VeltraneApp/SoundBridge.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

// A library folder with the melody at the limit ("midi:Limit.mid"), removed at the end of the run.
struct Folder {
    fs::path root = fs::temp_directory_path() / ("veltrane-melody-limit-bench-" + std::to_string(::getpid()));
    fs::path melodies = root / "Melodies";
    Folder()
    {
        fs::create_directories(melodies);
        store("Limit.mid", test::chords(MIDIFile::maxNotes, MIDIFile::maxNotes, 480 * 16));
        store("Huge.mid", test::chords(1'000'000, 1000, 120));
        for (int i = 0; i < 20; ++i) store("Tune " + std::to_string(i) + ".mid", test::chords(64, 1, 240));
    }
    ~Folder() { fs::remove_all(root); }
    void store(const std::string& name, const test::Bytes& bytes) const
    {
        std::ofstream(melodies / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

const Folder& folder()
{
    static const Folder made;
    return made;
}

void BM_LibraryStart(benchmark::State& state)
{
    std::size_t listed = 0;
    for (auto _ : state) {
        MelodyLibrary library(folder().melodies);
        library.settle();
        listed = library.imported().get().size();
    }
    state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_LibraryStart)->Unit(benchmark::kMicrosecond);

void BM_LoadAtTheLimit(benchmark::State& state)
{
    for (auto _ : state) {
        MelodyLibrary library(folder().melodies);
        library.settle();
        benchmark::DoNotOptimize(library.load("midi:Limit.mid"));
    }
}
BENCHMARK(BM_LoadAtTheLimit)->Unit(benchmark::kMillisecond);

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PlaysAndStopsAtTheLimit(benchmark::State& state)
{
    Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources");
    MelodyLibrary library(folder().melodies);
    library.settle();
    (void)library.load("midi:Limit.mid"); // read once, as the selection in the menu would
    ManualClock clock;
    InstrumentState instrument(library, clock);
    MainQueue queue;
    SoundBridge::Setup setup;
    setup.audio.backend = AudioBackend::null;
    setup.midiBackend = MidiBackend::none;
    setup.mainQueue = &queue;
    setup.clock = &clock;
    setup.log = [](const std::string&) {};
    SoundBridge bridge(std::move(setup));
    bridge.start();
    bridge.wire(instrument);
    const auto tick = [&] {
        bridge.engine().audio().renderNull(256);
        clock.advance(1.0 / 120);
        queue.pump();
        instrument.advance(clock.now());
        bridge.frame(instrument, clock.now());
    };
    tick();
    instrument.actions.get().togglePlay();
    instrument.actions.get().toggleLock();
    instrument.melodyID.set("midi:Limit.mid");
    tick();

    double startFrame = 0, stopFrame = 0;
    for (auto _ : state) {
        auto began = std::chrono::steady_clock::now();
        instrument.melodyPlaying.set(true);
        tick(); // the player is made and hands out every note of the chord
        startFrame = secondsSince(began);
        if (!bridge.melodyPlayer()) state.SkipWithError("the melody did not start");
        for (int i = 0; i < 12; ++i) tick(); // a tenth of a second in: the chord sounds
        const auto stopping = std::chrono::steady_clock::now();
        instrument.melodyPlaying.set(false);
        tick();
        stopFrame = secondsSince(stopping);
        if (bridge.melodyPlayer()) state.SkipWithError("the melody did not stop");
    }
    state.counters["start_frame_ms"] = 1000 * startFrame;
    state.counters["stop_frame_ms"] = 1000 * stopFrame;
}
BENCHMARK(BM_PlaysAndStopsAtTheLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
