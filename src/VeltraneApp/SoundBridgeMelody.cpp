// Melody playback and the melody flight of the sound bridge: the selected tune (and its bass) played
// with the locked tone on the engine and on MIDI out, the keyboard lit as the notes are heard, and
// the view flown along a route planned from the tune.
#include "VeltraneApp/SoundBridge.h"

#include "FractalRender/FlightStops.h"
#include "FractalRender/FractalRenderer.h"
#include "MIDIIO/HostTime.h"
#include "Platform/Gpu/GpuDevice.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrane {

namespace {
// framesOf truncates, so at 48000 Hz this puts the new player's start 2400 frames after the
// engine's current frame.
constexpr double startDelay = 0.05;       // seconds from now to the melody's first beat
// Used instead of startDelay when melodyCapture is set at the moment the player is made: 24000
// frames at 48000 Hz.
constexpr double captureStartDelay = 0.5; // the same while a melody capture is armed
// The schedule horizon is the current frame plus this plus the output latency; at 48000 Hz with
// 480 frames of latency that is 7200 + 480 = 7680 frames ahead.
constexpr double lookAhead = 0.15;        // seconds scheduled beyond the output latency
constexpr double flightMaxZoom = 1e10;
// Turned into beats for the plan's tail: at 120 bpm, 2 s is 4 beats.
constexpr double flightTailSeconds = 2;
// A melody note's MIDI end is held at least this long after the host time of its MIDI start.
constexpr double minimumMIDINote = 0.001; // seconds between a melody note's MIDI start and end

// The cast truncates toward zero: 44100 Hz × 0.15 s gives 6615 frames.
std::int64_t framesOf(double sampleRate, double seconds) { return static_cast<std::int64_t>(sampleRate * seconds); }
} // namespace

void SoundBridge::runMelody(InstrumentState& state)
{
    const auto& tone = state.lockedTone.get();
    // Without a locked tone (or while the audio stands still) a play request is refused.
    if (!state.melodyPlaying.get() || !state.toneLocked.get() || !tone || audioLost_) {
        // The player is stopped before the flag is cleared, so every note it scheduled gets its
        // end on the engine and on MIDI out.
        if (melodyPlayer_) stopMelody(state);
        if (state.melodyPlaying.get()) state.melodyPlaying.set(false);
        return;
    }
    // A changed melody ID ends the old player; the block below can start the new one in this same
    // frame if its melody is ready.
    if (melodyPlayer_ && melodyPlayingID_ != state.melodyID.get()) stopMelody(state);

    // For example, baseMidiNote 60 with an octave offset of -1 gives a tonic of 48.
    const int tonic = tone->baseMidiNote + 12 * static_cast<int>(state.keyboardOctaveOffset().get());
    // A capture always plays once: loop is false whenever melodyCapture is set.
    const bool loop = state.melodyLoop.get() && !state.melodyCapture.get();
    const double sampleRate = engine_->sampleRate();
    if (!melodyPlayer_) {
        // An imported melody still being parsed (off this thread) starts in the frame after it is.
        std::optional<Melody> melody = state.readyMelody();
        // melodyPlaying stays true, so the next frame asks for the parsed melody again.
        if (!melody) return;
        const std::int64_t start =
            engine_->currentFrame() + framesOf(sampleRate, state.melodyCapture.get() ? captureStartDelay : startDelay);
        melodyPlayer_.emplace(std::move(*melody), tonic, state.melodyBPM.get(), loop, state.melodyBass.get(), start,
                              sampleRate);
        melodyPlayingID_ = state.melodyID.get();
        // The previous tune's flight plan and clock are dropped, so runFlight plans against the
        // new player.
        flightPlan_.reset();
        flightClock_.reset();
    }
    MelodyPlayer& player = *melodyPlayer_;
    // Tonic and loop are applied every frame, so changing them takes effect without restarting the
    // player.
    player.tonic = tonic;
    player.loop = loop;

    // Whatever setBass returns at the current frame goes out through sendMelody like scheduled
    // events.
    if (player.bass() != state.melodyBass.get())
        sendMelody(player.setBass(state.melodyBass.get(), engine_->currentFrame()));
    const double wanted = state.melodyBPM.get().value_or(player.melody().bpm());
    // Because the comparison uses the clamped wish, a wish outside the allowed range calls
    // setTempo only while the player's bpm differs from the clamped bound.
    if (player.bpm() != std::clamp(wanted, MelodyPlayer::minimumBPM, MelodyPlayer::maximumBPM)) player.setTempo(wanted);

    sendMelody(
        player.schedule(engine_->currentFrame() + framesOf(sampleRate, lookAhead) + engine_->outputLatencyFrames()));

    // The keyboard lights what is heard now: the events whose frames have left the speakers.
    const std::int64_t heard = engine_->currentFrame() - engine_->outputLatencyFrames();
    // melodyLights_ is kept sorted by frame in sendMelody, so the loop stops at the first event
    // not yet heard.
    std::size_t shown = 0;
    for (; shown < melodyLights_.size() && melodyLights_[shown].frame <= heard; ++shown) {
        const MelodyPlayer::Event& e = melodyLights_[shown];
        // Lit notes are keyed by event ID, so two sounding notes of the same pitch keep separate
        // entries and one ending does not unlight the other.
        if (e.kind == MelodyPlayer::Event::Kind::on)
            melodyLit_[e.id] = {e.note, e.part};
        else
            melodyLit_.erase(e.id);
    }
    // The note sets are rebuilt and set on the state only in frames where some event was heard.
    if (shown > 0) {
        melodyLights_.erase(melodyLights_.begin(), melodyLights_.begin() + static_cast<std::ptrdiff_t>(shown));
        std::set<std::int64_t> melodyNotes, bassNotes;
        for (const auto& [id, lit] : melodyLit_)
            (lit.second == Melody::Part::bass ? bassNotes : melodyNotes).insert(lit.first);
        state.melodyNotes.set(std::move(melodyNotes));
        state.melodyBassNotes.set(std::move(bassNotes));
    }
    state.melodyProgress.set(player.progress(heard));

    // The player is dropped only once it is finished and its last event has been heard, so lights
    // and progress last through the tail still in the speakers.
    if (player.isFinished() && melodyLights_.empty()) {
        melodyPlayer_.reset();
        melodyLit_.clear();
        state.melodyNotes.set({});
        state.melodyBassNotes.set({});
        state.melodyProgress.set(0);
        state.melodyPlaying.set(false);
    }
}

// Unlike a natural finish, this leaves melodyPlaying to the caller; the lights are cleared at once
// rather than waiting to be heard.
void SoundBridge::stopMelody(InstrumentState& state)
{
    if (!melodyPlayer_) return;
    sendMelody(melodyPlayer_->stop(engine_->currentFrame()));
    melodyPlayer_.reset();
    melodyLights_.clear();
    melodyLit_.clear();
    state.melodyNotes.set({});
    state.melodyBassNotes.set({});
    state.melodyProgress.set(0);
}

void SoundBridge::sendMelody(const std::vector<MelodyPlayer::Event>& events)
{
    if (events.empty()) return;
    // melodySent_ is trimmed against the current frame before new events are added; it is what
    // melodyCarryOver reads.
    MelodyPlayer::prune(melodySent_, engine_->currentFrame());
    for (const MelodyPlayer::Event& e : events) {
        engine_->send(e);
        melodySent_.push_back(e);
        if (midiOut_.isRunning()) {
            // Notes are clamped into MIDI's range, so 130 goes out as 127.
            const std::uint8_t note = static_cast<std::uint8_t>(std::clamp(e.note, 0, 127));
            const std::uint8_t channel = e.part == Melody::Part::bass ? 1 : 0;
            std::uint64_t at = hostTimeOfFrame(e.frame);
            if (e.kind == MelodyPlayer::Event::Kind::on) {
                midiOut_.send(MIDIEvent::noteOn(note, midiVelocity(e.velocity), channel), at);
                // The start's host time is kept by event ID so the matching end can be held after
                // it.
                melodyMIDIOns_[e.id] = at;
            } else {
                // A note cut short lies one frame after its start; stamped in a later display frame,
                // its end could land before its start if the audio clock drifts from the host clock.
                if (const auto on = melodyMIDIOns_.find(e.id); on != melodyMIDIOns_.end()) {
                    // If the start was stamped at T and the end's stamp comes out at or before T,
                    // the end leaves at T plus 1 ms.
                    at = std::max(at, HostTime::add(on->second, HostTime::seconds(minimumMIDINote)));
                    melodyMIDIOns_.erase(on);
                }
                // An end whose start is not in melodyMIDIOns_ goes out at its own stamp.
                midiOut_.send(MIDIEvent::noteOff(note, 0, channel), at);
            }
        }
        // Lights are queued whether or not MIDI out runs.
        melodyLights_.push_back(e);
    }
    // A stable sort keeps events of the same frame in the order they were sent.
    std::stable_sort(melodyLights_.begin(), melodyLights_.end(),
                     [](const MelodyPlayer::Event& a, const MelodyPlayer::Event& b) { return a.frame < b.frame; });
}

std::vector<MelodyPlayer::Event> SoundBridge::melodyCarryOver(std::int64_t frame)
{
    MelodyPlayer::prune(melodySent_, frame);
    return MelodyPlayer::carryOver(melodySent_, frame);
}

// The snapshot lets beatAt carry on after the player is gone: beat 8 at frame F, 120 bpm and 48000
// Hz give beat 9 at F + 24000.
std::optional<SoundBridge::FlightClock> SoundBridge::clockOf(const std::optional<MelodyPlayer>& player) const
{
    if (!player) return std::nullopt;
    const std::int64_t now = engine_->currentFrame();
    return FlightClock{now,          player->beat(now),        player->bpm(), player->sampleRate(),
                       player->loop, player->melody().length()};
}

void SoundBridge::runFlight(InstrumentState& state, double now)
{
    const bool fly = state.melodyFly.get();
    // A failed renderer is retried only after flights have been switched off and on again.
    if (!fly) flightRendererFailed_ = false; // switching flights on again tries again
    if (fly && !flightRenderer_ && !flightRendererFailed_) {
        try {
            const std::shared_ptr<GpuDevice> device =
                setup_.flightDevice ? setup_.flightDevice() : GpuDevice::systemDefault();
            if (device) flightRenderer_ = std::make_unique<FractalRenderer>(device);
        } catch (const std::exception& e) {
            log(std::string("melody flight unavailable: ") + e.what());
        }
        // A null device also counts as a failure, so neither case is retried every frame.
        flightRendererFailed_ = !flightRenderer_;
    }
    // While a player exists, the clock is refreshed every frame; afterwards the last snapshot
    // keeps the flight's beat moving.
    if (melodyPlayer_) flightClock_ = clockOf(melodyPlayer_);
    if (!fly || !(state.melodyPlaying.get() || state.melodyCapture.get()) || !flightClock_ || !flightRenderer_) {
        flightPlan_.reset();
        // Leaving flight, the clock is re-snapshotted, which gives nullopt once no player exists.
        flightClock_ = clockOf(melodyPlayer_);
        flightHandsOff_ = false;
        return;
    }

    const FlightClock& clock = *flightClock_;
    // The lower bound keeps the division below from dividing by a zero length.
    const double length = std::max(clock.length, 1e-6);
    double beat = clock.beatAt(engine_->currentFrame());
    int pass = 0;
    if (clock.loop) {
        // With length 16 and beat 37, turns is 2, so pass is 2 and beat becomes 5.
        const double turns = std::max(0.0, std::floor(beat / length));
        pass = static_cast<int>(std::min(turns, static_cast<double>(std::numeric_limits<int>::max())));
        beat -= length * turns;
    }

    const std::uint32_t seed = state.flightSeed.get();
    const std::string& melodyID = state.melodyID.get();
    const bool samePlan = flightPlan_ && flightSeedUsed_ == seed && flightMelodyID_ == melodyID;
    if (!samePlan || flightPass_ != pass) {
        const std::optional<Melody> ready = state.readyMelody();
        // Nothing moves this frame; the plan is made in a later frame once the melody is parsed.
        if (!ready) return; // planned once the melody is parsed
        const Melody& melody = *ready;
        const double bpm = state.melodyBPM.get().value_or(melody.bpm());
        const MelodyFlight::Pose from{state.centre.get(), state.zoom.get(), state.rotation.get()};
        // A new plan started mid-tune flies from the current beat; a new pass of the same plan, or
        // a beat of 0.05 or less, starts from beat 0.
        const double fromBeat = !samePlan && beat > 0.05 ? beat : 0;
        const FractalType type = state.fractalType.get();
        const Complex juliaC = state.juliaC.get();
        FractalRenderer& renderer = *flightRenderer_;
        // Looks up a stop with the flight renderer for the view's fractal type and Julia constant;
        // no stop gives nullopt.
        const MelodyFlight::Find find = [&renderer, type,
                                         juliaC](const BigComplex& centre, double zoom,
                                                 double target) -> std::optional<MelodyFlight::Destination> {
            const std::optional<FlightStop> stop = flightStop(renderer, type, juliaC, centre, zoom, target);
            if (!stop) return std::nullopt;
            return MelodyFlight::Destination{stop->centre, stop->zoom};
        };
        // Adding the pass to the seed gives each loop pass its own route.
        flightPlan_.emplace(melody, bpm, from, fromBeat, flightTailSeconds * bpm / 60,
                            seed + static_cast<std::uint32_t>(pass), flightMaxZoom, find);
        flightPass_ = pass;
        flightSeedUsed_ = seed;
        flightMelodyID_ = melodyID;
        flightPlanned_ = now;
        flightHandsOff_ = false;
        // Resetting the colour means the plan's first frame shifts nothing.
        flightColour_.reset();
    }

    const double colour = flightPlan_->colour(beat);
    // Only the plan's change since the last frame is added (0.30 to 0.35 adds 0.05), so the user's
    // own colour shift stays.
    if (state.melodyColours.get() && flightColour_)
        state.colourShift.set(state.colourShift.get() + (colour - *flightColour_));
    flightColour_ = colour;

    // A manual move after this plan was made, or a running state flight, stops the view being
    // driven until a new plan is made.
    if (flightPlanned_ < state.lastManualMove.get() || state.flight.get()) {
        flightHandsOff_ = true;
    } else if (!flightHandsOff_) {
        const MelodyFlight::Pose pose = flightPlan_->pose(beat);
        state.setView(pose.centre, pose.zoom, pose.rotation, true);
    }
}

} // namespace veltrane
