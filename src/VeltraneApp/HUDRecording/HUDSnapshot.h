#pragma once
// How the HUD looked at one moment: the 32 properties of the instrument state that its panels show.
// While a take records, the sound bridge captures one per display frame and the take recorder keeps
// its JSON whenever the bytes differ from the last kept; a movie of the take applies them, in turn,
// to a private state that its HUD overlay draws.
//
// JSON: one compact object, keys in the fields' order below (equal snapshots must give identical
// bytes, or the recorder would keep repeats), numbers in their shortest round-trip text, the nested
// sound, locked tone and movement settings in their own JSON. An absent optional leaves its key out,
// never null. A number that is not finite fails the encoding (Json::Error): the frame is skipped.
//
// Reading is strict: every field but the four optionals must be there with a value of its type,
// enumerations only with their listed texts (the waveform as its number 0 to 5), integers without a
// fraction; anything else throws Json::Error and the whole snapshot is refused. Keys in any order;
// unknown keys are ignored; a null optional reads as absent. Inside `audioParams` a missing
// parameter takes its default; the locked tone and the movement settings need all their keys.
//
// Any thread for the value and its JSON; capture and apply on the state's thread (the main thread).
#include "FractalCore/FractalType.h"
#include "FractalCore/Palette.h"
#include "Movement/MovementSettings.h"
#include "Music/AudioParams.h"
#include "Music/LockedTone.h"
#include "Music/Scale.h"
#include "Synth/Waveform.h"
#include "VeltraneApp/InstrumentState.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

struct HUDSnapshot {
    // The playing melody's position is kept in whole steps of 1 / progressSteps, so a melody changes
    // the snapshot at most this often per pass.
    static constexpr double progressSteps = 400;

    FractalType fractalType = FractalType::mandelbrot;
    Palette palette = Palette::obsidian;
    Scale scale = Scale::off;
    std::int64_t rootNote = 0;
    bool isPlaying = false;
    bool toneLocked = false;
    bool micEnabled = false;
    std::string mappingMode = "web";
    InstrumentState::Tab hudTab = InstrumentState::Tab::sound;
    AudioParams audioParams = AudioParams::defaults();
    Waveform waveform = Waveform::sawtooth;
    std::optional<LockedTone> lockedTone;
    std::int64_t keyboardOctaveOffset = 0;
    MovementSettings movement;
    bool movementPaused = false;
    std::optional<std::string> activePresetId;
    std::vector<std::string> midiDevices;
    bool midiOut = false;
    bool midiClockOut = false;
    bool midiClockIn = false;
    std::string melodyID;
    bool melodyPlaying = false;
    bool melodyLoop = true;
    bool melodyBass = true;
    std::optional<bool> melodyFly; // always there when captured; older states may lack it
    std::optional<double> melodyBPM;
    double melodyProgress = 0;
    double bloom = 0.7;
    double grain = 0.5;
    bool supersample = true;
    bool autoQuality = true;
    bool extendedRange = true;

    // The state's properties of the same names, the progress quantised.
    static HUDSnapshot capture(const InstrumentState& state);
    // progress x 400 rounded to the nearest whole step (halves away from zero), over 400.
    static double quantisedProgress(double progress);

    // Throws Json::Error for a number that is not finite.
    std::string encoded() const;
    // Throws Json::Error for text that is not such a snapshot (see above).
    static HUDSnapshot decode(std::string_view json);

    // Writes every field into the state in the order above, each through the property's own setter:
    // only properties whose value changes tell their observers, the palette returns the colour shift
    // to 0, the waveform counts as chosen, the octave offset is clamped. An absent optional is
    // applied as none (`melodyFly` as false). Nothing else of the state is touched.
    void apply(InstrumentState& state) const;

    // The sound bridge's HUD-state hook: the state captured and encoded, nothing when the encoding
    // fails.
    static std::optional<std::string> encode(const InstrumentState& state);

    friend bool operator==(const HUDSnapshot&, const HUDSnapshot&) = default;
};

} // namespace veltrane
