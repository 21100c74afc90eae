// The sound bridge's construction, wiring and frame tick: the view mapped to sound, the parameters
// handed to the engine, the scope orbit and the orbit voice, and the analysis turned into visuals.
#include "VeltraneApp/SoundBridge.h"

#include "Support/EnumText.h"
#include "FractalRender/FractalRenderer.h"
#include "MIDIIO/HostTime.h"
#include "Music/Mapping.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace veltrane {

// Shared by the bridge and every callback it hands out: callbacks keep only a weak pointer, lock
// it and read `bridge`, so work that outlives the bridge (actions kept in the state, posted
// main-queue work) finds null and does nothing.
struct SoundBridge::Alive {
    // The bridge itself, set to null as the first step of its destructor.
    SoundBridge* bridge;
};

namespace SoundMapping {

namespace {
// Keeps an iteration count inside int for the mapping: 5000000000 becomes 2147483647, and a
// negative count becomes 0.
int iterationsArgument(std::int64_t iterations)
{
    return static_cast<int>(std::clamp<std::int64_t>(iterations, 0, std::numeric_limits<int>::max()));
}
} // namespace

// The centre, reduced to doubles, and the rest of the view go to Mapping::fractalToAudio together
// with the state's current audio parameters; the root note is narrowed to int.
AudioParams map(const InstrumentState& state)
{
    const Complex c = state.centre.get().doubles();
    return Mapping::fractalToAudio(c.x, c.y, state.zoom.get(), iterationsArgument(state.maxIterations.get()),
                                   state.rotation.get(), state.audioParams.get(), state.fractalType.get(),
                                   state.scale.get(), static_cast<int>(state.rootNote.get()));
}

// As map, but through the depth mapping with the view phase that updateViewPhase keeps, each part
// a fraction in [0, 1).
AudioParams mapDepth(const InstrumentState& state, std::pair<double, double> viewPhase)
{
    const Complex c = state.centre.get().doubles();
    return Mapping::fractalToAudioDepth(c.x, c.y, state.zoom.get(), iterationsArgument(state.maxIterations.get()),
                                        state.rotation.get(), state.audioParams.get(), state.fractalType.get(),
                                        state.scale.get(), static_cast<int>(state.rootNote.get()), 1e30,
                                        Mapping::ViewPhase{viewPhase.first, viewPhase.second});
}

Orbits::Centre orbit(const InstrumentState& state)
{
    const Complex c = state.centre.get().doubles();
    return Orbits::centre(state.fractalType.get(), c.x, c.y, state.juliaC.get(), 128);
}

} // namespace SoundMapping

namespace {

// The shortest decimal text that reads back as the same double.
void appendShortest(std::string& out, double value)
{
    // Large enough for the shortest round-trip text of any double, which std::to_chars writes
    // without a terminating zero.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Keeps the last `count` characters, or the whole text when it is shorter: a 30-character decimal
// with count 24 loses its first 6.
void appendTail(std::string& out, const std::string& text, std::size_t count)
{
    out.append(text.size() > count ? text.substr(text.size() - count) : text);
}

} // namespace

SoundBridge::SoundBridge() : SoundBridge(Setup{}) {}

// The initializers read setup_, main_ and engine_, so those members must be declared before the
// ones that use them (MIDI input takes main_, recordings_ takes engine_.get()).
SoundBridge::SoundBridge(Setup setup)
    : setup_(std::move(setup)), main_(setup_.mainQueue ? *setup_.mainQueue : MainQueue::main()),
      clock_(setup_.clock ? *setup_.clock : Clock::steady()), alive_(std::make_shared<Alive>(Alive{this})),
      midi_(setup_.midiName, setup_.midiBackend, main_), midiOut_(setup_.midiName, setup_.midiBackend),
      engine_(std::make_unique<SoundEngine>(setup_.audio, main_)),
      recordings_(RecordingsController::Services{.host = this,
                                                 .engine = engine_.get(),
                                                 .main = &main_,
                                                 .clock = &clock_,
                                                 .log = setup_.log,
                                                 .dialogs = setup_.dialogs,
                                                 .defaultsFile = setup_.defaultsFile,
                                                 .hudOverlay = setup_.hudOverlay,
                                                 .maxTakeFileBytes = setup_.maxTakeFileBytes,
                                                 .saveTake = setup_.saveTake})
{}

SoundBridge::~SoundBridge()
{
    // From here on, callbacks that lock the weak Alive see no bridge.
    alive_->bridge = nullptr;
    // Work still queued for the orbit tail gives up at once.
    tailLatest_->store(-1);
    // The MIDI input's callback captures `this` and the state, so it is cleared before anything
    // below is torn down.
    midi_.onEvent = nullptr;
    if (state_) stopMelody(*state_); // every melody note ends, also one whose start is still ahead
    // Whatever still sounds on MIDI out ends now: the drone's note, the clock, and (through the
    // output's own stop) every note turned on, melody notes waiting to leave included.
    if (midiOut_.isRunning()) {
        // The drone's note-off must go out while MIDI out still runs, before its stop.
        releaseDroneNote();
        if (clockOut_.running()) {
            // Stop goes out before the clock generator halts, so a receiver following the clock
            // sees it stop.
            midiOut_.send(MIDIEvent::stop(), 0);
            clockOut_.stop();
        }
        midiOut_.stop();
    }
    // The engine's own voices end last, after every MIDI path is quiet.
    engine_->allKeysOff();
}

// Goes to the Setup's log when one is given, else to standard error as one line.
void SoundBridge::log(const std::string& line) const
{
    if (setup_.log)
        setup_.log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

double SoundBridge::mediaNow() const { return clock_.now(); }

// A start failure is logged, not thrown: the bridge goes on without audio output.
void SoundBridge::start()
{
    try {
        engine_->start();
    } catch (const std::exception& e) {
        log(std::string("audio failed to start: ") + e.what());
    }
}

// Remembers the state, puts the sound actions in it and starts MIDI input. Each bridge action
// reaches the bridge through the weak Alive, so an action still held by the state after the bridge
// is gone does nothing.
void SoundBridge::wire(InstrumentState& state)
{
    state_ = &state;
    const std::weak_ptr<Alive> weak = alive_;
    InstrumentState* s = &state;
    // The bridge a callback reaches, or null once it has gone.
    const auto bridge = [](const std::weak_ptr<Alive>& w) -> SoundBridge* {
        const auto alive = w.lock();
        return alive ? alive->bridge : nullptr;
    };
    // Turns a bridge member taking the state into a no-argument action guarded by the weak
    // pointer.
    const auto onBridge = [weak, s, bridge](void (SoundBridge::*operation)(InstrumentState&)) {
        return [weak, s, bridge, operation] {
            if (SoundBridge* b = bridge(weak)) (b->*operation)(*s);
        };
    };
    // The same for a member of the recordings controller owned by the bridge.
    const auto onRecordings = [weak, s, bridge](void (RecordingsController::*operation)(InstrumentState&)) {
        return [weak, s, bridge, operation] {
            if (SoundBridge* b = bridge(weak)) (b->recordings_.*operation)(*s);
        };
    };
    using Tone = RecordingsController::ToneExportFormat;

    SoundActions actions;
    actions.togglePlay = onBridge(&SoundBridge::togglePlay);
    actions.toggleRecord = onRecordings(&RecordingsController::toggleRecord);
    actions.toggleLock = onBridge(&SoundBridge::toggleLock);
    actions.keyOn = [weak, bridge](std::int32_t id, double frequency, double velocity) {
        if (SoundBridge* b = bridge(weak)) b->playKey(id, frequency, velocity);
    };
    actions.keyOff = [weak, bridge](std::int32_t id) {
        if (SoundBridge* b = bridge(weak)) b->releaseKey(id);
    };
    actions.allKeysOff = [weak, bridge] {
        if (SoundBridge* b = bridge(weak)) b->engine_->allKeysOff();
    };
    // The tone exports need only the state and the dialogs, so they work with or without a live
    // bridge.
    actions.exportMIDI = [s, d = setup_.dialogs] { RecordingsController::exportLockedTone(*s, Tone::midi, d); };
    actions.exportAbleton = [s, d = setup_.dialogs] { RecordingsController::exportLockedTone(*s, Tone::ableton, d); };
    actions.toggleMic = onBridge(&SoundBridge::toggleMic);
    actions.toggleTake = onRecordings(&RecordingsController::toggleTake);
    actions.exportMovie = onRecordings(&RecordingsController::exportMovie);
    actions.cancelMovie = [weak, bridge] {
        if (SoundBridge* b = bridge(weak)) b->recordings_.cancelMovie();
    };
    actions.toggleMelodyCapture = onRecordings(&RecordingsController::toggleMelodyCapture);
    state.actions.set(std::move(actions));

    // The input belongs to the bridge, so the bridge outlives every delivery.
    midi_.onEvent = [this, s](const MIDIEvent& event, std::int32_t) { handleMIDI(event, *s); };
    // A MIDI input that cannot start is logged; the keyboard and the rest of the sound keep
    // working.
    try {
        midi_.start();
    } catch (const std::exception& e) {
        log(std::string("MIDI input unavailable: ") + e.what());
    }
}

namespace {
// Key ids are clamped into the MIDI note range: id 200 sends note 127, id -5 note 0.
std::uint8_t midiNote(std::int64_t id) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(id, 0, 127)); }
} // namespace

// Velocity 0.5 gives 63.5, truncated to 63; 2.0 gives 127. Zero, negative and non-finite
// velocities send 1, so a note-on never carries velocity 0, which MIDI reads as a note-off.
std::uint8_t SoundBridge::midiVelocity(double velocity)
{
    const double v = std::isfinite(velocity) ? velocity * 127 : 0;
    return static_cast<std::uint8_t>(std::clamp(std::trunc(v), 1.0, 127.0));
}

// The same key goes to the engine and to MIDI out, both at once (offset 0).
void SoundBridge::playKey(std::int32_t id, double frequency, double velocity)
{
    engine_->keyOn(id, frequency, velocity, 0);
    midiOut_.send(MIDIEvent::noteOn(midiNote(id), midiVelocity(velocity), 0), 0);
}

void SoundBridge::releaseKey(std::int32_t id)
{
    engine_->keyOff(id, 0);
    midiOut_.send(MIDIEvent::noteOff(midiNote(id), 0, 0), 0);
}

// Frames ahead of the engine's position plus its output latency, in seconds: at 48000 Hz, a frame
// 48000 ahead with 480 frames of latency is heard 1.01 s from now.
std::uint64_t SoundBridge::hostTimeOfFrame(std::int64_t frame) const
{
    const double frames = static_cast<double>(frame - engine_->currentFrame() + engine_->outputLatencyFrames());
    return HostTime::fromNow(frames / engine_->sampleRate());
}

// ---- the frame tick ----

const AudioVisuals& SoundBridge::frame(InstrumentState& state, double now)
{
    // A clock that stood still, ran back or is not a number gives no negative or NaN step to the
    // glide and the analysis.
    double dt = 1.0 / 60;
    // Without an earlier time the step is one sixtieth of a second. Otherwise 10.00 after 9.98
    // gives 0.02, a 0.5 s stall 0.1, and a clock that ran back 0.
    if (lastNow_ > 0) {
        const double step = now - lastNow_;
        dt = std::isfinite(step) ? std::clamp(step, 0.0, 0.1) : 1.0 / 60;
    }
    // A non-finite time is not kept, so the next frame measures from the last good one.
    if (std::isfinite(now)) lastNow_ = now;
    watchAudioDevice(state, now);

    runMovement(state, now, dt);
    runMelody(state);
    runFlight(state, now);
    recordings_.runCapture(state);
    runMIDIOut(state);

    recordings_.endTakeAtItsLimit(state);
    recordings_.logTakeFrame(state, hudState);
    updateDeviceList(state);
    updateViewPhase(state);
    const bool navChanged = updateNavKey(state);
    // While the tone is locked, the key is not recorded as seen, so the first frame after
    // unlocking remaps a view that moved meanwhile.
    if (navKey_ != lastNavKey_ && !state.toneLocked.get()) {
        lastNavKey_ = navKey_;
        const AudioParams params =
            state.mappingMode.get() == "depth" ? SoundMapping::mapDepth(state, viewPhase_) : SoundMapping::map(state);
        state.audioParams.set(params);
    }
    // Sent every frame, also when nothing changed.
    applyParameters(state);
    updateOrbit(state, navChanged);

    // With nothing sounding, no analysis runs and the visuals fade each frame: an amplitude of 1.0
    // falls to about 0.08 after 30 frames (0.92^30). time_ stands still and the scopes keep their
    // last content.
    if (!engine_->isPlaying() && !state.toneLocked.get() && !engine_->micEnabled()) {
        AudioVisuals v = state.audioVisuals.get();
        v.amplitude *= 0.92;
        v.transientPulse *= 0.9;
        v.bass *= 0.92;
        v.mid *= 0.92;
        v.treble *= 0.92;
        state.audioVisuals.set(v);
        return state.audioVisuals.get();
    }
    const AnalysisFrame a = engine_->analyse(dt);
    time_ += dt;
    // Deeper views get a smaller wobble: zoom 100 divides it by 10, and zooms below 1 never
    // enlarge it.
    const double damp = std::max(std::sqrt(state.zoom.get()), 1.0);
    AudioVisuals v;
    v.amplitude = a.amplitude;
    v.dominantFrequency = a.dominantFrequency;
    v.transientPulse = a.transientPulse;
    v.bass = a.bass;
    v.mid = a.mid;
    v.treble = a.treble;
    v.juliaCOffset =
        Complex{a.amplitude * std::sin(0.5 * time_) * 0.035 / damp, a.bass * std::cos(0.7 * time_) * 0.02 / damp};
    state.audioVisuals.set(v);
    const auto& waveform = engine_->analyser().waveform();
    const auto& spectrum = engine_->analyser().spectrumDB();
    // Copied into vectors the state owns, so readers of the state do not depend on the analyser's
    // buffers.
    state.scopeWaveform.set(std::vector<float>(waveform.begin(), waveform.end()));
    state.scopeSpectrum.set(std::vector<float>(spectrum.begin(), spectrum.end()));
    return state.audioVisuals.get();
}

// The audio device counts as lost when the engine's frame position has not moved for
// audioLossSeconds; any movement, or a non-finite time, restarts the watch and clears the loss.
// Everything is released once per loss, not every frame.
void SoundBridge::watchAudioDevice(InstrumentState& state, double now)
{
    const std::int64_t frame = engine_->currentFrame();
    if (frame != watchedFrame_ || !std::isfinite(now)) {
        watchedFrame_ = frame;
        watchedSince_ = now;
        if (audioLost_) audioLost_ = false;
        return;
    }
    if (audioLost_ || now - watchedSince_ < audioLossSeconds) return;
    // No audio has been rendered for a while: the device is gone (or never came). Notes whose ends
    // lie in the future would never be scheduled; end them all now.
    audioLost_ = true;
    // Logged only when the engine still reports itself running; the release happens either way.
    if (engine_->isRunning()) log("audio output stopped: every note released");
    releaseEverything(state);
}

// Melody first, then keyboard and MIDI keys, the state's notes, the engine's voices and the
// drone's MIDI note, so no source can start a note again after its release.
void SoundBridge::releaseEverything(InstrumentState& state)
{
    stopMelody(state);
    if (state.melodyPlaying.get()) state.melodyPlaying.set(false);
    midiKeys_.releaseAll();
    state.releaseAllNotes();
    engine_->allKeysOff();
    releaseDroneNote();
}

void SoundBridge::updateDeviceList(InstrumentState& state)
{
    // Compared without building the list, which changes only when a port comes or goes.
    const auto& sources = midi_.sources().get();
    const auto& devices = state.midiDevices.get();
    bool same = sources.size() == devices.size();
    // Compared by position, so the same ports in a new order also count as a change.
    for (std::size_t i = 0; same && i < sources.size(); ++i) same = sources[i].name == devices[i];
    if (!same) state.midiDevices.set(midi_.sourceNames());
}

// Accumulates the centre's movement, scaled by zoom / 2.5, as a phase that wraps into [0, 1): at
// zoom 2.5, moving 0.3 from phase 0.8 gives 1.1, kept as 0.1.
void SoundBridge::updateViewPhase(const InstrumentState& state)
{
    const BigComplex& centre = state.centre.get();
    if (lastCentre_) {
        const Complex d = centre.difference(*lastCentre_);
        if (std::isfinite(d.x) && std::isfinite(d.y)) {
            const double scale = state.zoom.get() / 2.5;
            double x = viewPhase_.first + d.x * scale;
            double y = viewPhase_.second + d.y * scale;
            x -= std::floor(x);
            y -= std::floor(y);
            // A step too large to keep a fraction leaves the phase where it was.
            if (std::isfinite(x) && std::isfinite(y)) viewPhase_ = {x, y};
        }
    }
    // The centre is copied only when it changed.
    if (!lastCentre_ || *lastCentre_ != centre) lastCentre_ = centre;
}

// True when any input of the mapping changed since the last call; only then is the key text
// rebuilt. The centre's decimals keep their last 24 characters, where views deep in the set
// differ.
bool SoundBridge::updateNavKey(const InstrumentState& state)
{
    NavInputs inputs{state.fractalType.get(), state.centre.get(), state.zoom.get(),     state.maxIterations.get(),
                     state.rotation.get(),    state.scale.get(),  state.rootNote.get(), state.mappingMode.get()};
    // Identical inputs skip the string building on every still frame.
    if (navInputs_ && *navInputs_ == inputs) return false;
    std::string key;
    key.reserve(160);
    key += toText(inputs.type);
    key += '|';
    appendTail(key, inputs.centre.x().decimal(), 24);
    key += '|';
    appendTail(key, inputs.centre.y().decimal(), 24);
    key += '|';
    appendShortest(key, inputs.zoom);
    key += '|';
    key += std::to_string(inputs.maxIterations);
    key += '|';
    appendShortest(key, inputs.rotation);
    key += '|';
    key += toText(inputs.scale);
    key += '|';
    key += std::to_string(inputs.rootNote);
    key += '|';
    key += inputs.mappingMode;
    navInputs_ = std::move(inputs);
    navKey_ = std::move(key);
    return true;
}

// A locked tone keeps its own parameters except volume, which always follows the live setting;
// with nothing playing and no lock, noise is silenced. The step waveform stays triangle until a
// waveform has been chosen.
void SoundBridge::applyParameters(InstrumentState& state)
{
    const bool locked = state.toneLocked.get();
    const auto& tone = state.lockedTone.get();
    AudioParams params = locked && tone ? tone->params : state.audioParams.get();
    params.volume = state.audioParams.get().volume;
    if (!engine_->isPlaying() && !locked) params.noiseLevel = 0;
    const Waveform waveform = state.waveform().get();
    const Waveform stepWaveform = state.waveformChosen.get() ? waveform : Waveform::triangle;
    engine_->apply(params, waveform, stepWaveform, state.micEnabled.get() ? 1.0 : 0.0, 0);
}

// The orbit is recomputed only when its key (type, view key, Julia constant) changes; a changed
// Julia constant alone is enough to rebuild the key.
void SoundBridge::updateOrbit(InstrumentState& state, bool navChanged)
{
    const Complex juliaC = state.juliaC.get();
    if (navChanged || !orbitJulia_ || !(*orbitJulia_ == juliaC)) {
        orbitJulia_ = juliaC;
        std::string key;
        key.reserve(navKey_.size() + 64);
        key += toText(state.fractalType.get());
        key += '|';
        key += navKey_;
        key += '|';
        appendShortest(key, juliaC.x);
        key += '|';
        appendShortest(key, juliaC.y);
        if (key != lastOrbitKey_) {
            lastOrbitKey_ = std::move(key);
            if (state.mappingMode.get() == "depth") {
                requestOrbitTail(state);
            } else {
                // The orbit computed now is the newest: a tail still on its way must not replace it.
                tailLatest_->store(++tailToken_);
                Orbits::Centre c = SoundMapping::orbit(state);
                state.scopeOrbit.set(std::move(c.points));
                state.scopeOrbitLength.set(c.length);
            }
        }
    }

    // The engine gets the orbit only in orbit synth mode, and only when it differs in points or
    // length from the one it last received.
    if (state.audioParams.get().synthMode == AudioParams::SynthMode::orbit && !state.scopeOrbit.get().empty()) {
        // The engine skips an orbit it already has; comparing here spares it printing the key.
        const auto& last = engine_->lastOrbit();
        if (!last || last->length != state.scopeOrbitLength.get() || last->points != state.scopeOrbit.get())
            engine_->setOrbit(state.scopeOrbit.get(), static_cast<int>(state.scopeOrbitLength.get()));
    }
}

// Each request takes a new token and publishes it in the shared atomic; the background work gives
// up when a newer token appears (before, during and after the tail's computation), and the
// main-thread result is dropped unless the bridge is alive and its token is still the newest.
void SoundBridge::requestOrbitTail(InstrumentState& state)
{
    tailLatest_->store(++tailToken_);
    const std::int64_t token = tailToken_;
    const FractalType type = state.fractalType.get();
    const Complex juliaC = state.juliaC.get();
    const std::int64_t iterations = state.maxIterations.get();
    // Clamped to the state's iteration cap for the computation, while the unclamped count is kept
    // to compare with the view when the result arrives.
    const int maxIterations = static_cast<int>(std::clamp<std::int64_t>(iterations, 0, InstrumentState::iterationCap));
    tailQueue_.async([token, type, juliaC, iterations, maxIterations, centre = state.centre.get(), latest = tailLatest_,
                      weak = std::weak_ptr<Alive>(alive_), s = &state, &main = main_] {
        const auto stale = [&] { return latest->load() != token; };
        if (stale()) return;
        Orbits::Centre c = Orbits::tail(type, centre, juliaC, maxIterations, 48, stale);
        if (stale()) return;
        main.post([token, type, juliaC, iterations, weak, s, c = std::move(c)]() mutable {
            const auto alive = weak.lock();
            SoundBridge* bridge = alive ? alive->bridge : nullptr;
            // The bridge may have gone, or a newer request or a synchronously computed orbit may
            // have taken the token, while this was queued.
            if (!bridge || token != bridge->tailToken_) return;
            // An orbit of another formula, Julia constant or iteration limit is not this view's.
            if (s->fractalType.get() != type || !(s->juliaC.get() == juliaC) || s->maxIterations.get() != iterations)
                return;
            s->scopeOrbit.set(std::move(c.points));
            s->scopeOrbitLength.set(c.length);
        });
    });
}

} // namespace veltrane
