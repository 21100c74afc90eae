// veltrane-play: the instrument without a window. It makes the instrument state and the sound bridge,
// starts the sound and runs the frame tick at 120 Hz while it flies a views file or follows a motion
// script, optionally playing a melody on a locked tone, running a movement engine, sending MIDI out
// and recording the output to a WAV file. It prints what it does.
//
// SIGINT and SIGTERM end it at any stage: the handler only notes the signal, and every stage that can
// take a while looks at the note (a second signal ends the program at once).
#include "../common/ArgNumbers.h"

#include "FractalCore/BigFixed.h"
#include "Support/EnumText.h"
#include "Support/Utf8.h"
#include "FractalRender/Motion.h"
#include "Music/Notes.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Files/Files.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/MelodyLibrary.h"
#include "VeltraneApp/RecordingFiles.h"
#include "VeltraneApp/SoundBridge.h"
#include "VeltraneApp/ViewsFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace veltrane;

namespace {

constexpr double tickRate = 120;
constexpr double viewHoldSeconds = 1.0; // at each view of a views file before flying on
constexpr double viewFlightMs = 2600;   // base duration of each flight, as the window's launch flight

// The signal that asked the program to end, 0 while none has. A lock-free atomic is safe to store from
// a signal handler.
std::atomic<int> endSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onEndSignal(int signal)
{
    endSignal.store(signal, std::memory_order_relaxed);
    // Only the first signal waits for the orderly end; a second one ends the program as if no handler
    // had been there (sigaction is async-signal-safe).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGTERM, &fallback, nullptr);
}

void installEndHandlers()
{
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the libraries' reads and writes go on; the loops look at the note
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The shell's status for a program a signal ended.
int endStatus() { return 128 + endSignal.load(std::memory_order_relaxed); }

void usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: veltrane-play [--seconds S] [--views FILE | --motion FILE] [--melody ID [--fly]]\n"
                 "                     [--movement MODE] [--lock] [--midi-out] [--record OUT.wav]\n"
                 "  --seconds S      how long to play (default 10)\n"
                 "  --views FILE     start at the first view of a views file, then fly to each in turn\n"
                 "                   ({\"views\": [{\"id\", \"centerX\", \"centerY\" or exact \"x\"/\"y\", \"zoom\",\n"
                 "                   \"fractalType\", \"juliaC\"}]})\n"
                 "  --motion FILE    follow a motion script (bench/motions/*.json)\n"
                 "  --melody ID      play a tune (locks the tone first); --fly flies the view along it\n"
                 "  --movement MODE  run a movement engine: arpeggiator, euclidean, markov or lsystem\n"
                 "  --lock           lock the tone (the drone falls silent, keys and melodies play it)\n"
                 "  --midi-out       send notes, controllers and clock on the MIDI output \"Veltrane\"\n"
                 "  --record OUT.wav record the output to a 24-bit WAV file; it is written beside OUT.wav\n"
                 "                   and takes its place only when the recording is whole: an interrupted\n"
                 "                   or failed one leaves OUT.wav as it was and is kept as \"OUT (partial).wav\"\n"
                 "                   (needs an audio device)\n"
                 "exit status: 0 played; 1 the sound stopped under it (its server went away) or the\n"
                 "recording could not be saved; 2 cannot start as asked; 130 or 143 ended by SIGINT or\n"
                 "SIGTERM, after finishing what it had begun (a second signal ends it at once)\n");
}

void say(const std::string& message) { std::fprintf(stderr, "veltrane-play: %s\n", message.c_str()); }

// Only before the sound bridge exists: std::exit runs no destructor of main's.
[[noreturn]] void fail(const std::string& message)
{
    say(message);
    std::exit(2);
}

namespace fs = std::filesystem;

// "OUT (partial).wav" beside the destination, or the next free numbered name.
fs::path partialName(const fs::path& destination)
{
    const fs::path wanted =
        destination.parent_path() / (destination.stem().string() + " (partial)" + destination.extension().string());
    return RecordingFiles::freeName(wanted);
}

// Moves an unfinished recording out of its hidden place to a name of its own; where it went, or why
// it could not stay (then the pending file removes it).
std::string keepPartial(const fs::path& recording, const fs::path& destination)
{
    try {
        for (;;) {
            const fs::path kept = partialName(destination);
            if (Files::moveWithoutReplacing(recording, kept)) return "the recording so far is kept at " + kept.string();
        }
    } catch (const Files::Error& e) {
        return std::string("the recording so far could not be kept: ") + e.what();
    }
}

// The views file the window reads with --views, every entry in order, read strictly: a view that
// would not be what its file says is refused with the reason.
std::vector<ViewsFile::View> readViews(const std::string& path)
{
    try {
        return ViewsFile::read(path, ViewsFile::Reading::strict);
    } catch (const ViewsFile::Error& e) {
        fail(e.what());
    }
}

// How the printout names a view: its id, or its place in the file.
std::string viewName(const std::vector<ViewsFile::View>& views, std::size_t index)
{
    return views[index].id.value_or("view " + std::to_string(index + 1));
}

std::string noteName(double frequency)
{
    if (!(frequency > 0) || !std::isfinite(frequency)) return "no note";
    return Notes::noteName(static_cast<int>(std::lround(12 * std::log2(frequency / 440) + 69)));
}

} // namespace

int main(int argc, char** argv)
{
    installEndHandlers();
    double seconds = 10;
    std::optional<std::string> viewsPath, motionPath, melodyID, movementMode, recordPath;
    bool lock = false, fly = false, midiOut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--seconds") {
            const auto s = tools::argNumber(value(), 0, 86400);
            if (!s || *s <= 0) fail("--seconds takes a number of seconds above 0, at most a day");
            seconds = *s;
        } else if (arg == "--views") {
            viewsPath = value();
        } else if (arg == "--motion") {
            motionPath = value();
        } else if (arg == "--melody") {
            melodyID = value();
        } else if (arg == "--movement") {
            movementMode = value();
        } else if (arg == "--record") {
            recordPath = value();
        } else if (arg == "--lock") {
            lock = true;
        } else if (arg == "--fly") {
            fly = true;
        } else if (arg == "--midi-out") {
            midiOut = true;
        } else if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else {
            usage(stderr);
            fail("unknown argument " + arg);
        }
    }
    if (viewsPath && motionPath) fail("give --views or --motion, not both");
    if (fly && !melodyID) fail("--fly flies along a melody: give --melody too");
    std::error_code folderCheck;
    if (recordPath && fs::is_directory(*recordPath, folderCheck))
        fail("cannot record to " + *recordPath + ": it is a folder");

    std::vector<ViewsFile::View> views;
    if (viewsPath) views = readViews(*viewsPath);
    std::optional<Motion> motion;
    if (motionPath) {
        try {
            motion = Motion::load(*motionPath);
        } catch (const std::exception& e) {
            fail("cannot use the motion script " + Utf8::escaped(*motionPath) + ": " + e.what());
        }
    }
    std::optional<MovementMode> mode;
    if (movementMode) {
        mode = fromText<MovementMode>(*movementMode);
        if (!mode) fail("unknown movement mode " + *movementMode + " (arpeggiator, euclidean, markov or lsystem)");
    }
    if (endSignal) return endStatus();

    InstrumentState state(MelodyLibrary::shared());
    if (melodyID) {
        state.library.settle(); // the listing
        const auto melodies = state.allMelodies();
        if (std::none_of(melodies.begin(), melodies.end(),
                         [&](const MelodyLibrary::Entry& m) { return m.id == *melodyID; }))
            fail("no melody with the id " + *melodyID);
        // An imported melody is read now, so that one that cannot be played says why instead of
        // leaving the selection to the first built-in tune.
        if (state.library.files().get().contains(*melodyID)) {
            try {
                (void)state.library.load(*melodyID);
            } catch (const std::exception& e) {
                fail("cannot play the melody " + *melodyID + ": " + e.what());
            }
        }
    }
    if (endSignal) return endStatus();

    MainQueue& queue = MainQueue::main();
    SoundBridge bridge;
    bridge.start();
    bridge.wire(state);
    SoundEngine& engine = bridge.engine();
    std::printf("audio: %s%s, %.0f Hz, output latency %lld frames\n", toText(engine.audio().backend()),
                engine.isRunning() ? "" : " (not running: silent)", engine.sampleRate(),
                static_cast<long long>(engine.outputLatencyFrames()));
    std::fflush(stdout);
    // From here on every way out returns from main, so that the bridge and the recording end in order.
    if (recordPath && !engine.isRunning()) {
        say("cannot record " + *recordPath + ": no audio device plays, so there is no sound to record");
        return 2;
    }
    if (endSignal) return endStatus();

    if (motion) {
        state.fractalType.set(motion->fractalType);
        state.setPalette(motion->colorPalette);
        std::printf("following the motion script %s (%.1f s, looped)\n", motionPath->c_str(), motion->durationSec);
    } else if (!views.empty()) {
        // The instrument starts at the first view (its sound is the one a lock takes) and flies on.
        const ViewsFile::View& first = views.front();
        state.fractalType.set(first.type);
        state.juliaC.set(first.juliaC);
        state.setView(first.centre, first.zoom, 0, true);
        std::printf("starting at %s, then flying through the %zu views of %s\n", viewName(views, 0).c_str(),
                    views.size(), viewsPath->c_str());
    }

    // The recording goes to a hidden file beside its destination, which keeps its old bytes until the
    // recording is whole.
    std::optional<Files::PendingFile> recording;
    if (recordPath) {
        try {
            recording.emplace(*recordPath);
            engine.startRecording(recording->path());
            std::printf("recording to %s\n", recordPath->c_str());
        } catch (const std::exception& e) {
            say(std::string("could not start recording: ") + e.what());
            return 2;
        }
    }

    // One frame first, so that the drone starts on the sound of the first view.
    const Clock& clock = Clock::steady();
    double now = clock.now();
    queue.pump();
    state.advance(now);
    bridge.frame(state, now);
    state.actions.get().togglePlay();
    std::printf("drone playing at %.1f Hz (%s)\n", state.audioParams.get().frequency,
                noteName(state.audioParams.get().frequency).c_str());
    if (lock || melodyID) {
        state.actions.get().toggleLock();
        if (const auto& tone = state.lockedTone.get())
            std::printf("tone locked at %.1f Hz (%s, MIDI note %d)%s\n", tone->baseFrequency,
                        noteName(tone->baseFrequency).c_str(), tone->baseMidiNote, lock ? "" : " for the melody");
    }
    if (mode) {
        state.movement.modify([&](MovementSettings& m) {
            m.enabled = true;
            m.mode = *mode;
        });
        std::printf("movement: %s at %.0f bpm\n", std::string(toText(*mode)).c_str(), state.movement.get().bpm);
    }
    if (midiOut) state.midiOut.set(true);
    if (melodyID) {
        state.melodyID.set(*melodyID);
        state.melodyFly.set(fly);
        state.melodyPlaying.set(true);
        const Melody melody = state.melody();
        std::printf("melody %s (\"%s\") at %.0f bpm, %.1f beats%s\n", melody.id().c_str(), melody.name().c_str(),
                    melody.bpm(), melody.length(), fly ? ", flying along it" : "");
    }
    std::fflush(stdout);

    const double start = clock.now();
    const auto period = std::chrono::duration<double>(1.0 / tickRate);
    auto next = std::chrono::steady_clock::now();
    std::size_t nextView = 1;
    double landed = start;
    int reported = -1;
    bool midiReported = false, melodyWasPlaying = state.melodyPlaying.get();
    bool soundStopped = false, serverGone = false;
    std::uint64_t frames = 0;
    while (!endSignal) {
        now = clock.now();
        const double t = now - start;
        if (t >= seconds) break;
        queue.pump();
        if (motion) {
            const FractalTarget target = motion->at(std::fmod(t, motion->durationSec));
            const int limbs = BigFixed::limbsForZoom(target.zoom, InstrumentState::guardBits);
            state.setView(BigComplex(BigFixed(target.centerX, limbs), BigFixed(target.centerY, limbs)), target.zoom,
                          target.rotation, true);
        } else if (views.size() > 1 && !state.flight.get() && now - landed >= viewHoldSeconds) {
            // The last flight has landed and held: on to the next view.
            const ViewsFile::View& view = views[nextView % views.size()];
            state.fractalType.set(view.type);
            state.juliaC.set(view.juliaC);
            state.fly(view.centre, view.zoom, 0, viewFlightMs);
            std::printf("%6.2f s  flying to %s at zoom %.3g\n", t, viewName(views, nextView % views.size()).c_str(),
                        view.zoom);
            ++nextView;
            landed = std::numeric_limits<double>::infinity(); // set when this flight ends
        }
        state.advance(now);
        if (views.size() > 1 && !state.flight.get() && std::isinf(landed)) landed = now;
        bridge.frame(state, now);
        ++frames;

        // The bridge releases every note once the audio clock has stood still for a second; a JACK
        // server that went away never comes back in this process, so the run ends there.
        if (engine.isRunning() && bridge.audioLost() != soundStopped) {
            soundStopped = bridge.audioLost();
            serverGone = soundStopped && engine.audio().serverLost();
            if (serverGone)
                std::printf("%6.2f s  sound stopped: the audio server (%s) went away\n", t,
                            toText(engine.audio().backend()));
            else
                std::printf(soundStopped ? "%6.2f s  sound stopped: the audio output stands still\n"
                                         : "%6.2f s  sound back\n",
                            t);
        }
        if (midiOut && !midiReported && bridge.midiOutput().isRunning()) {
            std::printf("%6.2f s  MIDI out on \"%s\"\n", t, bridge.midiOutput().name().c_str());
            midiReported = true;
        }
        if (melodyWasPlaying && !state.melodyPlaying.get())
            std::printf(soundStopped ? "%6.2f s  melody stopped with the sound\n" : "%6.2f s  melody finished\n", t);
        melodyWasPlaying = state.melodyPlaying.get();
        if (serverGone) break;
        if (static_cast<int>(t) != reported) {
            reported = static_cast<int>(t);
            const AudioParams& p = state.audioParams.get();
            std::printf("%6.2f s  zoom %.3g  %.1f Hz", t, state.zoom.get(), p.frequency);
            if (soundStopped)
                std::printf("  no sound");
            else
                std::printf("  level %.2f", state.audioVisuals.get().amplitude);
            if (state.melodyPlaying.get()) std::printf("  melody %3.0f%%", 100 * state.melodyProgress.get());
            if (state.movement.get().enabled) std::printf("  movement%s", state.movementPaused.get() ? " (held)" : "");
            std::printf("\n");
        }
        std::fflush(stdout);

        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        const auto wake = std::chrono::steady_clock::now();
        if (next < wake) next = wake; // a late frame is not caught up with a burst
        std::this_thread::sleep_until(next);
    }
    const double played = clock.now() - start;
    if (endSignal) std::printf("%6.2f s  ended by %s\n", played, endSignal == SIGINT ? "SIGINT" : "SIGTERM");
    std::fflush(stdout);

    int status = endSignal ? endStatus() : serverGone ? 1 : 0;
    if (recording) {
        // A recording the run did not finish (a signal, a server gone) or that lost samples leaves the
        // destination as it was.
        std::string failure = endSignal ? "it was interrupted" : serverGone ? "the sound stopped under it" : "";
        try {
            engine.stopRecording();
        } catch (const RecordingError& e) {
            failure = e.what();
        }
        if (failure.empty()) {
            try {
                recording->commit();
                std::printf("recorded %s\n", recordPath->c_str());
            } catch (const Files::Error& e) {
                say(std::string("could not save recording: ") + e.what());
                status = std::max(status, 1);
            }
        } else {
            say("not recorded to " + *recordPath + " (" + failure + "), which is as it was; " +
                keepPartial(recording->path(), *recordPath));
            status = std::max(status, 1);
        }
        recording.reset();
    }
    std::printf("played %.1f s, %llu frames\n", played, static_cast<unsigned long long>(frames));
    std::fflush(stdout);
    return status;
}
