#include "VeltraneApp/HUDRecording/HUDSnapshot.h"

#include "Platform/Json/Json.h"
#include "Platform/Json/JsonFields.h"

#include <cmath>

namespace veltrane {

namespace {

constexpr std::string_view what = "HUD state";

template <TextEnum E>
E requiredCase(const Json::Value& object, const char* key)
{
    const std::string text = Json::requiredText(object, key, what);
    const std::optional<E> value = fromText<E>(text);
    if (!value) throw Json::Error(std::string(what) + ": \"" + key + "\" has no case \"" + text + "\"");
    return *value;
}

// The optional keys: absent or null is none.
const Json::Value* optionalField(const Json::Value& object, const char* key)
{
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A nested record through its own JSON reader, its failure named after the key.
template <class T>
T nested(const Json::Value& value, const char* key)
{
    try {
        return value.get<T>();
    } catch (const Json::Error& error) {
        throw Json::Error(std::string(what) + ": \"" + key + "\": " + error.what());
    } catch (const nlohmann::json::exception& error) {
        throw Json::Error(std::string(what) + ": \"" + key + "\": " + error.what());
    }
}

// A record's JSON (objects sorted by key, as its own writer makes them) inside the ordered snapshot.
template <class T>
Json::OrderedValue ordered(const T& record)
{
    Json::Value json;
    to_json(json, record);
    return Json::OrderedValue(json);
}

} // namespace

double HUDSnapshot::quantisedProgress(double progress) { return std::round(progress * progressSteps) / progressSteps; }

HUDSnapshot HUDSnapshot::capture(const InstrumentState& state)
{
    HUDSnapshot s;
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
    json["fractalType"] = toText(fractalType);
    json["palette"] = toText(palette);
    json["scale"] = toText(scale);
    json["rootNote"] = rootNote;
    json["isPlaying"] = isPlaying;
    json["toneLocked"] = toneLocked;
    json["micEnabled"] = micEnabled;
    json["mappingMode"] = mappingMode;
    json["hudTab"] = toText(hudTab);
    json["audioParams"] = ordered(audioParams);
    json["waveform"] = rawValue(waveform);
    if (lockedTone) json["lockedTone"] = ordered(*lockedTone);
    json["keyboardOctaveOffset"] = keyboardOctaveOffset;
    json["movement"] = ordered(movement);
    json["movementPaused"] = movementPaused;
    if (activePresetId) json["activePresetId"] = *activePresetId;
    json["midiDevices"] = midiDevices;
    json["midiOut"] = midiOut;
    json["midiClockOut"] = midiClockOut;
    json["midiClockIn"] = midiClockIn;
    json["melodyID"] = melodyID;
    json["melodyPlaying"] = melodyPlaying;
    json["melodyLoop"] = melodyLoop;
    json["melodyBass"] = melodyBass;
    if (melodyFly) json["melodyFly"] = *melodyFly;
    if (melodyBPM) json["melodyBPM"] = *melodyBPM;
    json["melodyProgress"] = melodyProgress;
    json["bloom"] = bloom;
    json["grain"] = grain;
    json["supersample"] = supersample;
    json["autoQuality"] = autoQuality;
    json["extendedRange"] = extendedRange;
    return Json::write(json); // refuses a number that is not finite
}

HUDSnapshot HUDSnapshot::decode(std::string_view text)
{
    const Json::Value json = Json::parse(text);
    if (!json.is_object()) throw Json::Error(std::string(what) + ": expected an object");
    using namespace Json;
    HUDSnapshot s;
    s.fractalType = requiredCase<FractalType>(json, "fractalType");
    s.palette = requiredCase<Palette>(json, "palette");
    s.scale = requiredCase<Scale>(json, "scale");
    s.rootNote = requiredInteger(json, "rootNote", what);
    s.isPlaying = requiredBool(json, "isPlaying", what);
    s.toneLocked = requiredBool(json, "toneLocked", what);
    s.micEnabled = requiredBool(json, "micEnabled", what);
    s.mappingMode = requiredText(json, "mappingMode", what);
    s.hudTab = requiredCase<InstrumentState::Tab>(json, "hudTab");
    s.audioParams = nested<AudioParams>(field(json, "audioParams", what), "audioParams");
    const std::int64_t wave = requiredInteger(json, "waveform", what);
    const std::optional<Waveform> waveform =
        wave >= 0 && wave <= 5 ? waveformFromRawValue(int(wave)) : std::optional<Waveform>();
    if (!waveform) throw Error(std::string(what) + ": \"waveform\" has no case " + std::to_string(wave));
    s.waveform = *waveform;
    if (const Value* tone = optionalField(json, "lockedTone")) s.lockedTone = nested<LockedTone>(*tone, "lockedTone");
    s.keyboardOctaveOffset = requiredInteger(json, "keyboardOctaveOffset", what);
    s.movement = nested<MovementSettings>(field(json, "movement", what), "movement");
    s.movementPaused = requiredBool(json, "movementPaused", what);
    if (const Value* id = optionalField(json, "activePresetId")) {
        if (!id->is_string()) throw wrongType("activePresetId", what, "a text");
        s.activePresetId = id->get<std::string>();
    }
    const Value& devices = field(json, "midiDevices", what);
    if (!devices.is_array()) throw wrongType("midiDevices", what, "a list of texts");
    for (const Value& name : devices) {
        if (!name.is_string()) throw wrongType("midiDevices", what, "a list of texts");
        s.midiDevices.push_back(name.get<std::string>());
    }
    s.midiOut = requiredBool(json, "midiOut", what);
    s.midiClockOut = requiredBool(json, "midiClockOut", what);
    s.midiClockIn = requiredBool(json, "midiClockIn", what);
    s.melodyID = requiredText(json, "melodyID", what);
    s.melodyPlaying = requiredBool(json, "melodyPlaying", what);
    s.melodyLoop = requiredBool(json, "melodyLoop", what);
    s.melodyBass = requiredBool(json, "melodyBass", what);
    if (const Value* fly = optionalField(json, "melodyFly")) {
        if (!fly->is_boolean()) throw wrongType("melodyFly", what, "true or false");
        s.melodyFly = fly->get<bool>();
    }
    if (const Value* bpm = optionalField(json, "melodyBPM")) s.melodyBPM = number(*bpm, "melodyBPM", what);
    s.melodyProgress = requiredNumber(json, "melodyProgress", what);
    s.bloom = requiredNumber(json, "bloom", what);
    s.grain = requiredNumber(json, "grain", what);
    s.supersample = requiredBool(json, "supersample", what);
    s.autoQuality = requiredBool(json, "autoQuality", what);
    s.extendedRange = requiredBool(json, "extendedRange", what);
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
    state.melodyFly.set(melodyFly.value_or(false));
    state.melodyBPM.set(melodyBPM);
    state.melodyProgress.set(melodyProgress);
    state.bloom.set(bloom);
    state.grain.set(grain);
    state.supersample.set(supersample);
    state.autoQuality.set(autoQuality);
    state.extendedRange.set(extendedRange);
}

std::optional<std::string> HUDSnapshot::encode(const InstrumentState& state)
{
    try {
        return capture(state).encoded();
    } catch (const Json::Error&) {
        return std::nullopt;
    }
}

} // namespace veltrane
