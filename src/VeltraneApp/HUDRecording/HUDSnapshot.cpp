/*
 * Turns the HUD-visible part of an instrument state into JSON text and back. `capture` copies the
 * settings into a snapshot, rounding the melody progress to steps. `encoded` writes every field in
 * the order `forEachField` gives. `decode` reads them back strictly, throwing a Json::Error that
 * names the key. `apply` sets a snapshot onto an InstrumentState. Because encoding and decoding
 * walk the same field list, keys and order cannot drift apart; `encode` wraps capture and write
 * and gives none when the write refuses.
 */
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"

#include "Platform/Json/Json.h"
#include "Platform/Json/JsonFields.h"

#include <cmath>
#include <type_traits>

namespace veltrane {

namespace {

// Prefix of every error raised here, so a failure reads as "HUD state: ..." followed by the key
// and the problem.
constexpr std::string_view what = "HUD state";

// Every stored field once, in the stored order (equal snapshots give identical bytes): its key and
// its member. Encoding and decoding both follow this list.
template <class Visit>
void forEachField(Visit&& visit)
{
    // A new field needs a line here as well as in `capture` and `apply`; the position of its line
    // here decides where its key lands in the encoded bytes.
    visit("fractalType", &HUDSnapshot::fractalType);
    visit("palette", &HUDSnapshot::palette);
    visit("scale", &HUDSnapshot::scale);
    visit("rootNote", &HUDSnapshot::rootNote);
    visit("isPlaying", &HUDSnapshot::isPlaying);
    visit("toneLocked", &HUDSnapshot::toneLocked);
    visit("micEnabled", &HUDSnapshot::micEnabled);
    visit("mappingMode", &HUDSnapshot::mappingMode);
    visit("hudTab", &HUDSnapshot::hudTab);
    visit("audioParams", &HUDSnapshot::audioParams);
    visit("waveform", &HUDSnapshot::waveform);
    visit("lockedTone", &HUDSnapshot::lockedTone);
    visit("keyboardOctaveOffset", &HUDSnapshot::keyboardOctaveOffset);
    visit("movement", &HUDSnapshot::movement);
    visit("movementPaused", &HUDSnapshot::movementPaused);
    visit("activePresetId", &HUDSnapshot::activePresetId);
    visit("midiDevices", &HUDSnapshot::midiDevices);
    visit("midiOut", &HUDSnapshot::midiOut);
    visit("midiClockOut", &HUDSnapshot::midiClockOut);
    visit("midiClockIn", &HUDSnapshot::midiClockIn);
    visit("melodyID", &HUDSnapshot::melodyID);
    visit("melodyPlaying", &HUDSnapshot::melodyPlaying);
    visit("melodyLoop", &HUDSnapshot::melodyLoop);
    visit("melodyBass", &HUDSnapshot::melodyBass);
    visit("melodyFly", &HUDSnapshot::melodyFly);
    visit("melodyBPM", &HUDSnapshot::melodyBPM);
    visit("melodyProgress", &HUDSnapshot::melodyProgress);
    visit("bloom", &HUDSnapshot::bloom);
    visit("grain", &HUDSnapshot::grain);
    visit("supersample", &HUDSnapshot::supersample);
    visit("autoQuality", &HUDSnapshot::autoQuality);
    visit("extendedRange", &HUDSnapshot::extendedRange);
}

// Picks out optional members. `encoded` leaves them out when empty, and `decode` leaves them
// untouched when the key is absent or null.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The records stored through their own JSON (one writer, one reader each).
template <class T>
constexpr bool isRecord =
    std::is_same_v<T, AudioParams> || std::is_same_v<T, LockedTone> || std::is_same_v<T, MovementSettings>;

// One value as stored: enumerations as their texts (the waveform as its number), records as their
// own JSON with its keys sorted as their writer makes them.
template <class T>
Json::OrderedValue stored(const T& value)
{
    // The waveform is tested first, so it is stored as its raw number whatever the later branches
    // would make of it.
    if constexpr (std::is_same_v<T, Waveform>) {
        return rawValue(value);
    } else if constexpr (TextEnum<T>) {
        return toText(value);
    } else if constexpr (isRecord<T>) {
        // A record is written through its own `to_json` into a plain value, then converted to the
        // ordered kind so it can sit inside the snapshot's object.
        Json::Value json;
        to_json(json, value);
        return Json::OrderedValue(json);
    } else {
        // Everything else (bool, int64, double, string, list of texts) is stored as it is.
        return value;
    }
}

// One value read back strictly; a failure names the key.
template <class T>
T readBack(const Json::Value& value, const char* key)
{
    using namespace Json;
    if constexpr (std::is_same_v<T, Waveform>) {
        // The raw value is read as an int64 first, so a fractional or text value fails as a wrong
        // type before any case lookup.
        const std::int64_t raw = readBack<std::int64_t>(value, key);
        // The range is checked before the `int` cast, so a huge value such as 2^40 cannot truncate
        // into a valid case. Any value outside 0 to 5, such as -1, gives "has no case -1".
        const std::optional<Waveform> wave = raw >= 0 && raw <= 5 ? waveformFromRawValue(int(raw)) : std::nullopt;
        if (!wave) throw Error(std::string(what) + ": \"" + key + "\" has no case " + std::to_string(raw));
        return *wave;
    } else if constexpr (TextEnum<T>) {
        const std::string text = readBack<std::string>(value, key);
        const std::optional<T> found = fromText<T>(text);
        if (!found) throw Error(std::string(what) + ": \"" + key + "\" has no case \"" + text + "\"");
        return *found;
    } else if constexpr (isRecord<T>) {
        // Failures inside the record's own reader, whether from the project's Json layer or
        // nlohmann, are rethrown with the key prepended, e.g. "HUD state: \"audioParams\": ...".
        try {
            return value.get<T>();
        } catch (const Error& error) {
            throw Error(std::string(what) + ": \"" + key + "\": " + error.what());
        } catch (const nlohmann::json::exception& error) {
            throw Error(std::string(what) + ": \"" + key + "\": " + error.what());
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) throw wrongType(key, what, "true or false");
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        // An unsigned integer past the signed range would wrap to a negative value.
        if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX))
            throw wrongType(key, what, "a signed 64-bit integer");
        // With the check above, 2^63 stored unsigned is refused rather than returned as a negative
        // number.
        return value.get<std::int64_t>();
    } else if constexpr (std::is_same_v<T, double>) {
        return number(value, key, what);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) throw wrongType(key, what, "a text");
        return value.get<std::string>();
    } else {
        // A field of a type with no branch above fails to compile here instead of being read
        // wrongly.
        static_assert(std::is_same_v<T, std::vector<std::string>>, "a field of a type with no reader");
        if (!value.is_array()) throw wrongType(key, what, "a list of texts");
        T texts;
        // Each element must be a string; one number anywhere in the list rejects the whole field.
        for (const Value& text : value) {
            if (!text.is_string()) throw wrongType(key, what, "a list of texts");
            texts.push_back(text.get<std::string>());
        }
        return texts;
    }
}

} // namespace

// Scales to steps, rounds halves away from zero, and scales back. With 100 steps, 0.1234 becomes
// round(12.34) = 12, so 0.12. Progress values within one step therefore encode to the same bytes.
double HUDSnapshot::quantisedProgress(double progress) { return std::round(progress * progressSteps) / progressSteps; }

HUDSnapshot HUDSnapshot::capture(const InstrumentState& state)
{
    HUDSnapshot s;
    // Palette, waveform and keyboard octave offset are read through accessor calls here and
    // written back through their setters in `apply`; the other fields pair `get` with `set`
    // directly.
    s.fractalType = state.fractalType.get();
    s.palette = state.palette().get();
    s.scale = state.scale.get();
    s.rootNote = state.rootNote.get();
    s.isPlaying = state.isPlaying.get();
    s.toneLocked = state.toneLocked.get();
    s.micEnabled = state.micEnabled.get();
    s.mappingMode = state.mappingMode.get();
    s.hudTab = state.hudTab.get();
    s.audioParams = state.audioParams.get();
    s.waveform = state.waveform().get();
    s.lockedTone = state.lockedTone.get();
    s.keyboardOctaveOffset = state.keyboardOctaveOffset().get();
    s.movement = state.movement.get();
    s.movementPaused = state.movementPaused.get();
    s.activePresetId = state.activePresetId.get();
    s.midiDevices = state.midiDevices.get();
    s.midiOut = state.midiOut.get();
    s.midiClockOut = state.midiClockOut.get();
    s.midiClockIn = state.midiClockIn.get();
    s.melodyID = state.melodyID.get();
    s.melodyPlaying = state.melodyPlaying.get();
    s.melodyLoop = state.melodyLoop.get();
    s.melodyBass = state.melodyBass.get();
    s.melodyFly = state.melodyFly.get();
    s.melodyBPM = state.melodyBPM.get();
    // The quantisation happens at capture, so two captures that differ only by a sub-step of
    // progress give equal snapshots.
    s.melodyProgress = quantisedProgress(state.melodyProgress.get());
    s.bloom = state.bloom.get();
    s.grain = state.grain.get();
    s.supersample = state.supersample.get();
    s.autoQuality = state.autoQuality.get();
    s.extendedRange = state.extendedRange.get();
    return s;
}

std::string HUDSnapshot::encoded() const
{
    Json::OrderedValue json = Json::OrderedValue::object();
    forEachField([&](const char* key, auto member) {
        // `member` is a pointer to a data member, so `this->*member` reaches the field being
        // visited.
        const auto& value = this->*member;
        if constexpr (IsOptional<std::decay_t<decltype(value)>>::value) {
            if (value) json[key] = stored(*value); // absent ones are left out, never null
        } else {
            json[key] = stored(value);
        }
    });
    // Json::write may throw on a non-finite double; `encode` turns that into none.
    return Json::write(json); // refuses a number that is not finite
}

HUDSnapshot HUDSnapshot::decode(std::string_view text)
{
    const Json::Value json = Json::parse(text);
    // An array or scalar is rejected here, before any field lookup.
    if (!json.is_object()) throw Json::Error(std::string(what) + ": expected an object");
    // Decoding starts from a default snapshot. Optional fields that are absent keep their default,
    // and keys not in the field list are never read.
    HUDSnapshot s;
    forEachField([&](const char* key, auto member) {
        auto& value = s.*member;
        using T = std::decay_t<decltype(value)>;
        if constexpr (IsOptional<T>::value) {
            // Absent or null is none.
            const auto it = json.find(key);
            if (it != json.end() && !it->is_null()) value = readBack<typename T::value_type>(*it, key);
        } else {
            // Non-optional fields go through Json::field with the key and `what`, and their value
            // is then read strictly.
            value = readBack<T>(Json::field(json, key, what), key);
        }
    });
    return s;
}

void HUDSnapshot::apply(InstrumentState& state) const
{
    state.fractalType.set(fractalType);
    state.setPalette(palette);
    state.scale.set(scale);
    state.rootNote.set(rootNote);
    state.isPlaying.set(isPlaying);
    state.toneLocked.set(toneLocked);
    state.micEnabled.set(micEnabled);
    state.mappingMode.set(mappingMode);
    state.hudTab.set(hudTab);
    state.audioParams.set(audioParams);
    state.setWaveform(waveform);
    state.lockedTone.set(lockedTone);
    state.setKeyboardOctaveOffset(keyboardOctaveOffset);
    state.movement.set(movement);
    state.movementPaused.set(movementPaused);
    state.activePresetId.set(activePresetId);
    state.midiDevices.set(midiDevices);
    state.midiOut.set(midiOut);
    state.midiClockOut.set(midiClockOut);
    state.midiClockIn.set(midiClockIn);
    state.melodyID.set(melodyID);
    state.melodyPlaying.set(melodyPlaying);
    state.melodyLoop.set(melodyLoop);
    state.melodyBass.set(melodyBass);
    // Only `melodyFly` is collapsed here: an absent value is applied as off.
    state.melodyFly.set(melodyFly.value_or(false));
    state.melodyBPM.set(melodyBPM);
    state.melodyProgress.set(melodyProgress);
    state.bloom.set(bloom);
    state.grain.set(grain);
    state.supersample.set(supersample);
    state.autoQuality.set(autoQuality);
    state.extendedRange.set(extendedRange);
}

// Only Json::Error is caught, so a refused write (such as a non-finite number) yields none instead
// of throwing.
std::optional<std::string> HUDSnapshot::encode(const InstrumentState& state)
{
    try {
        return capture(state).encoded();
    } catch (const Json::Error&) {
        return std::nullopt;
    }
}

} // namespace veltrane
