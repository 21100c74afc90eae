// Keyboard input, notes and melody choice of the instrument state.
#include "VeltraneApp/InstrumentState.h"

#include "Music/Classics.h"
#include "Music/Melodies.h"
#include "Music/Notes.h"
#include "VeltraneApp/MelodyLibrary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <random>

#include <sys/random.h>

namespace veltrane {

namespace {

// Lowers only ASCII bytes. Bytes of 0x80 and above, which make up multi-byte UTF-8 characters, are
// left as they are so they are not corrupted. The cast to unsigned char keeps std::tolower away
// from negative values.
std::string lowerCased(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x80) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Matches only a single character, so "k" gives 12 while "ka" or an empty string gives nothing. It
// searches the 15-entry qwerty table in order.
std::optional<int> qwertySemitone(const std::string& characters)
{
    if (characters.size() != 1) return std::nullopt;
    for (const auto& [key, semitone] : InstrumentState::qwerty)
        if (key == characters[0]) return semitone;
    return std::nullopt;
}

// Flips the flag with modify, which notifies on every call.
void toggle(Observable<bool>& flag)
{
    flag.modify([](bool& v) { v = !v; });
}

// Notes outside the MIDI range (a tone locked at an extreme pitch, shifted by octaves) are not
// played: no device could take them.
constexpr bool isMIDINote(std::int64_t note) { return note >= 0 && note <= 127; }

} // namespace

bool InstrumentState::handleKey(const KeyEvent& event)
{
    // Any Ctrl chord is left to the menus. With a tone locked, the piano is asked next, so letters
    // such as h, g or r play notes instead of running their commands.
    if (event.has(KeyEvent::ctrl)) return false;
    if (pianoKeyDown(event)) return true;

    switch (event.key) {
    case KeyEvent::Key::escape:
        // With nothing open, Escape hides the HUD or shows a hidden one again: with a tone locked H
        // is a piano key, and P and ? would open a panel with it.
        if (!closeOverlays()) toggle(hudVisible);
        return true;
    case KeyEvent::Key::left:
    case KeyEvent::Key::right:
    case KeyEvent::Key::down:
    case KeyEvent::Key::up: {
        userTookControl();
        // A tenth of the view's shorter side, along the plane's axes (not turned with the view).
        const double s = 0.25 / zoom.get();
        const double dx = event.key == KeyEvent::Key::left ? -s : event.key == KeyEvent::Key::right ? s : 0;
        const double dy = event.key == KeyEvent::Key::down ? -s : event.key == KeyEvent::Key::up ? s : 0;
        // Moves the exact centre without going through setView, so zoom and precision are left as
        // they are. At zoom 2, for example, each press moves by 0.125.
        centre.set(centre.get().offset(dx, dy));
        return true;
    }
    default: break;
    }

    // Lower-casing lets shifted letters match too, so "P" acts as "p". A key that produces no
    // characters is left unused.
    const std::string chars = lowerCased(event.characters);
    if (chars.empty()) return false;
    const auto is = [&](std::initializer_list<std::string_view> options) {
        return std::find(options.begin(), options.end(), chars) != options.end();
    };
    // "+" or "=" zooms in; "-" or "_" zooms out.
    if (is({"+", "="}) || is({"-", "_"})) {
        zoomByStep(chars == "+" || chars == "=");
    } else if (chars == "[") {
        fewerIterations();
    } else if (chars == "]") {
        moreIterations();
    } else if (chars == "r") {
        flyHome();
    } else if (chars == "h") {
        toggle(hudVisible);
    } else if (chars == "g") {
        movement.modify([](MovementSettings& m) { m.enabled = !m.enabled; });
    } else if (chars == "p" || is({"?", "/"})) {
        toggle(chars == "p" ? presetMenuOpen : helpOpen);
        // Opening either panel also brings a hidden HUD back. Nothing is written when the HUD is
        // already shown.
        if (!hudVisible.get()) hudVisible.set(true);
    } else if (chars == "m") {
        toggleMandelbrotJulia();
    } else if (chars == " ") {
        actions.get().togglePlay();
    } else if (chars.size() == 1 && chars[0] >= '1' && chars[0] <= '4') {
        // Maps '1'...'4' to positions 0...3 of the SynthMode cases, so "3" picks the third voice.
        setSynthMode(allCases<AudioParams::SynthMode>[static_cast<std::size_t>(chars[0] - '1')]);
    } else {
        // Unrecognised characters return false so the menus can take them.
        return false;
    }
    return true;
}

bool InstrumentState::closeOverlays()
{
    // The melody menu counts as open only while a tone is locked, but all four panels are closed
    // once any of them is showing.
    const bool showing =
        helpOpen.get() || presetMenuOpen.get() || introVisible.get() || (melodyMenuOpen.get() && toneLocked.get());
    if (!showing) return false;
    for (Observable<bool>* panel : {&helpOpen, &presetMenuOpen, &introVisible, &melodyMenuOpen}) panel->set(false);
    return true;
}

void InstrumentState::toggleMandelbrotJulia()
{
    fractalType.set(fractalType.get() == FractalType::mandelbrot ? FractalType::julia : FractalType::mandelbrot);
}

void InstrumentState::setSynthMode(AudioParams::SynthMode mode)
{
    audioParams.modify([mode](AudioParams& p) { p.synthMode = mode; });
}

bool InstrumentState::pianoKeyDown(const KeyEvent& event)
{
    // The piano exists only with a tone locked and no Ctrl, Alt or Super held; otherwise handleKey
    // goes on to the other commands.
    if (!toneLocked.get() || event.has(KeyEvent::ctrl) || event.has(KeyEvent::alt) || event.has(KeyEvent::super))
        return false;
    if (event.key == KeyEvent::Key::returnKey || event.key == KeyEvent::Key::keypadEnter) {
        if (!event.isRepeat) toggle(melodyPlaying);
        return true;
    }
    const std::string chars = lowerCased(event.characters);
    if (chars.empty()) return false;
    if (chars == "z" || chars == "x") {
        // Z and X step the octave by one, and the setter clamps the result. Repeats are swallowed
        // without stepping again.
        if (!event.isRepeat) setKeyboardOctaveOffset(keyboardOctaveOffset_.get() + (chars == "z" ? -1 : 1));
        return true;
    }
    const auto semitone = qwertySemitone(chars);
    if (!semitone) return false;
    // A repeat, or a key already down, is consumed but never triggers the note a second time.
    if (event.isRepeat || heldQwerty_.contains(chars)) return true;
    const std::int64_t note = keyboardStartNote() + *semitone;
    // A note outside 0...127 is consumed but neither played nor recorded, so its key-up later
    // returns false.
    if (!isMIDINote(note)) return true;
    heldQwerty_[chars] = note;
    noteOn(note, keyVelocity);
    return true;
}

bool InstrumentState::handleKeyUp(const KeyEvent& event)
{
    // This works whether or not a tone is locked, and it releases the note stored at press time. A
    // note still stops after an unlock or an octave change while the key is held.
    const std::string chars = lowerCased(event.characters);
    if (chars.empty()) return false;
    const auto held = heldQwerty_.find(chars);
    if (held == heldQwerty_.end()) return false;
    const std::int64_t note = held->second;
    heldQwerty_.erase(held);
    noteOff(note);
    return true;
}

std::int64_t InstrumentState::keyboardStartNote() const
{
    const std::int64_t base = lockedTone.get() ? lockedTone.get()->baseMidiNote : defaultBaseNote;
    // The double modulo keeps the distance above C within 0...11 even for negative values. Base 64
    // gives 4, so the start is 64 - 4 - 12 = 48, and 48 + 24 = 72 at offset 2. Base 5 gives -12.
    const std::int64_t aboveC = ((base - 12) % 12 + 12) % 12;
    return base - aboveC - 12 + 12 * keyboardOctaveOffset_.get();
}

void InstrumentState::noteOn(std::int64_t note, double velocity)
{
    // Notes are ignored without a locked tone or outside the MIDI range. The set is modified, and
    // so notifies, even when the note is already held.
    if (!toneLocked.get() || !isMIDINote(note)) return;
    activeNotes.modify([note](std::set<std::int64_t>& notes) { notes.insert(note); });
    actions.get().keyOn(static_cast<std::int32_t>(note), Notes::midiToFrequency(static_cast<int>(note)), velocity);
}

void InstrumentState::noteOff(std::int64_t note)
{
    // Only notes recorded by noteOn reach keyOff, so stray releases are dropped.
    if (!activeNotes.get().contains(note)) return;
    activeNotes.modify([note](std::set<std::int64_t>& notes) { notes.erase(note); });
    actions.get().keyOff(static_cast<std::int32_t>(note));
}

void InstrumentState::releaseAllNotes()
{
    // The held keys are cleared first, so key-ups that arrive after this find nothing to release.
    heldQwerty_.clear();
    // A copy: a keyOff callback may itself change the held notes.
    const std::set<std::int64_t> notes = activeNotes.get();
    for (std::int64_t note : notes) actions.get().keyOff(static_cast<std::int32_t>(note));
    activeNotes.set({});
}

void InstrumentState::resetTone()
{
    if (!toneLocked.get()) return;
    // The preset's sound, or the defaults, with the current volume carried over. The tone is then
    // locked again with the current waveform's name.
    AudioParams p = presetSound.get().value_or(AudioParams::defaults());
    p.volume = audioParams.get().volume;
    audioParams.set(p);
    lockedTone.set(LockedTone::locking(p, std::string(toText(waveform_.get()))));
}

std::optional<Melody> InstrumentState::readyMelody() const
{
    const std::string& id = melodyID.get();
    // Built-in melodies are checked first, then the library. A melody still pending gives nothing;
    // an unknown id, such as a removed one, falls back to the first built-in tune.
    if (auto builtIn = Melodies::melody(id)) return builtIn;
    if (auto imported = library.melody(id)) return imported;
    if (library.pending(id)) return std::nullopt;
    return Melodies::all().front();
}

Melody InstrumentState::melody() const { return readyMelody().value_or(Melodies::all().front()); }

std::vector<MelodyLibrary::Entry> InstrumentState::allMelodies() const
{
    std::vector<MelodyLibrary::Entry> all;
    for (const Melody& m : Melodies::all()) all.push_back({m.id(), m.name(), m.credit()});
    for (const Melody& m : Classics::all()) all.push_back({m.id(), m.name(), m.credit()});
    const auto& imported = library.imported().get();
    all.insert(all.end(), imported.begin(), imported.end());
    return all;
}

void InstrumentState::nudgeMelodyTempo(double delta)
{
    // NaN is refused. An infinite delta ends up clamped to 40 or 240.
    if (std::isnan(delta)) return;
    const auto& override = melodyBPM.get();
    double current = 0;
    // A non-finite override falls back to the melody's own tempo. For example, an override of 238
    // nudged by 5 rounds to 243 and is clamped to 240.
    if (override && std::isfinite(*override)) {
        current = *override;
    } else if (const auto ready = readyMelody()) {
        current = ready->bpm();
    } else {
        return; // the melody's own tempo is not known until it is parsed
    }
    melodyBPM.set(std::clamp(std::round(current + delta), minMelodyBPM, maxMelodyBPM));
}

void InstrumentState::newFlightRoute()
{
    std::uint64_t draw = 0;
    unsigned char bytes[sizeof draw];
    // With flags 0, getrandom blocks until the kernel's pool is ready. Anything other than a full
    // 8-byte read uses the fallback.
    if (::getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) {
        std::memcpy(&draw, bytes, sizeof draw);
    } else {
        // No getrandom (an old kernel): the library's source, which reads the same device.
        std::random_device device;
        // Two 32-bit draws are joined, and the second one supplies the low half that the cast
        // below keeps.
        draw = (std::uint64_t(device()) << 32) | device();
    }
    // Keeps the low 32 bits; an unchanged seed notifies nobody.
    flightSeed.set(static_cast<std::uint32_t>(draw));
}

void InstrumentState::removeMelody(const std::string& id)
{
    library.remove(id);
    // Only a removal of the selected melody stops playback and returns to the first built-in tune
    // at its own tempo.
    if (melodyID.get() != id) return;
    melodyPlaying.set(false);
    melodyID.set(Melodies::all().front().id());
    melodyBPM.set(std::nullopt);
}

void InstrumentState::importMelodies(std::vector<std::filesystem::path> files, MelodyLibrary::ImportDone done)
{
    library.importFiles(std::move(files), [weak = std::weak_ptr(self_),
                                           done = std::move(done)](const MelodyLibrary::ImportOutcome& outcome) {
        // The weak pointer fails to lock once the state is destroyed, and then `done` is not
        // called either.
        const auto self = weak.lock();
        if (!self) return;
        InstrumentState& state = **self;
        // An import that brought nothing in leaves the selection alone but still reports its
        // outcome.
        if (!outcome.last.empty()) {
            state.melodyID.set(outcome.last);
            state.melodyBPM.set(std::nullopt);
            state.hudVisible.set(true);
        }
        if (done) done(outcome);
    });
}

} // namespace veltrane
