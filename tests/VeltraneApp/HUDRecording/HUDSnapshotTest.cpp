// The HUD state a take logs per frame: what it captures, its JSON both ways, and writing it back
// into a state.
#include "../StateFixture.h"
#include "Platform/Json/Json.h"
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"

#include <cmath>
#include <limits>

namespace veltrane::test {
namespace {

using HUDSnapshotTest = StateFixture;

// A state away from its defaults in every field the snapshot holds.
void setEverything(InstrumentState& s)
{
    // Each value differs from a fresh state's, and the three optional fields (lockedTone,
    // activePresetId, melodyBPM) are given values, so a capture of this state writes all 32 keys.
    s.fractalType.set(FractalType::julia);
    s.setPalette(Palette::thermal);
    s.scale.set(Scale::dorian);
    s.rootNote.set(2);
    s.isPlaying.set(true);
    s.micEnabled.set(true);
    s.mappingMode.set("depth");
    s.hudTab.set(InstrumentState::Tab::movement);
    // Starting from the defaults changes only three audio fields; the snapshot holds the whole
    // record and compares it whole.
    AudioParams params = AudioParams::defaults();
    params.frequency = 331.5;
    params.filterType = AudioParams::FilterType::notch;
    params.volume = 0.1;
    s.audioParams.set(params);
    // The key test below expects pwm to be written as the number 5.
    s.setWaveform(Waveform::pwm);
    s.toneLocked.set(true);
    // A locked tone built from the same params, so the optional lockedTone key is present.
    s.lockedTone.set(LockedTone::locking(params, "pwm"));
    s.setKeyboardOctaveOffset(-2);
    MovementSettings movement;
    movement.enabled = true;
    movement.mode = MovementMode::markov;
    movement.bpm = 97.25;
    s.movement.set(movement);
    s.movementPaused.set(true);
    s.activePresetId.set("0c1d2e3f-preset");
    // A name with embedded quotes makes the round trip go through JSON string escaping.
    s.midiDevices.set({"Keystation \"49\"", "Launchpad"});
    s.midiOut.set(true);
    s.midiClockOut.set(true);
    s.midiClockIn.set(true);
    s.melodyID.set("ode");
    s.melodyPlaying.set(true);
    s.melodyLoop.set(false);
    s.melodyBass.set(false);
    s.melodyFly.set(true);
    s.melodyBPM.set(133.5);
    // 0.3 lies on the 1/400 grid the snapshot rounds to (0.3 × 400 = 120), so the round trip keeps
    // it as is.
    s.melodyProgress.set(0.3);
    // The key test finds this written as "bloom":1.1, its shortest text.
    s.bloom.set(1.1);
    s.grain.set(0.05);
    s.supersample.set(false);
    s.autoQuality.set(false);
    s.extendedRange.set(false);
}

// parseOrdered keeps keys in the order the text has them, which the key-order test compares
// against the table.
std::vector<std::string> keysOf(const std::string& json)
{
    const Json::OrderedValue object = Json::parseOrdered(json);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The JSON of a default state with one change made to its object.
std::string edited(InstrumentState& state, const std::function<void(Json::Value&)>& edit)
{
    // Starts from a capture of the given state, so each case differs from a snapshot that decodes
    // by its one edit alone.
    Json::Value json = Json::parse(HUDSnapshot::capture(state).encoded());
    edit(json);
    return Json::write(json);
}

TEST_F(HUDSnapshotTest, KeysComeInTheTablesOrderAndOptionalsOnlyWhenThere)
{
    // The order encoded() writes its keys in; keysOf compares against it exactly.
    const std::vector<std::string> table{"fractalType",
                                         "palette",
                                         "scale",
                                         "rootNote",
                                         "isPlaying",
                                         "toneLocked",
                                         "micEnabled",
                                         "mappingMode",
                                         "hudTab",
                                         "audioParams",
                                         "waveform",
                                         "lockedTone",
                                         "keyboardOctaveOffset",
                                         "movement",
                                         "movementPaused",
                                         "activePresetId",
                                         "midiDevices",
                                         "midiOut",
                                         "midiClockOut",
                                         "midiClockIn",
                                         "melodyID",
                                         "melodyPlaying",
                                         "melodyLoop",
                                         "melodyBass",
                                         "melodyFly",
                                         "melodyBPM",
                                         "melodyProgress",
                                         "bloom",
                                         "grain",
                                         "supersample",
                                         "autoQuality",
                                         "extendedRange"};

    const std::string plain = HUDSnapshot::capture(*state).encoded();
    std::vector<std::string> without = table;
    // A default state leaves these three optionals empty, and an empty optional is left out rather
    // than written as null.
    std::erase_if(without,
                  [](const std::string& k) { return k == "lockedTone" || k == "activePresetId" || k == "melodyBPM"; });
    // 32 keys less the three optionals gives 29; melodyFly is optional when decoding but is
    // written every time.
    EXPECT_EQ(keysOf(plain), without); // 29: melodyFly is always written
    EXPECT_EQ(without.size(), 29u);
    // The text is compact, and no key carries null.
    EXPECT_EQ(plain.find(' '), std::string::npos);
    EXPECT_EQ(plain.find("null"), std::string::npos);

    setEverything(*state);
    // With every optional set, all 32 keys appear in the table's order.
    EXPECT_EQ(keysOf(HUDSnapshot::capture(*state).encoded()), table); // 32

    // Numbers in their shortest text; the nested records in their own JSON.
    const Json::Value json = Json::parse(HUDSnapshot::capture(*state).encoded());
    // The waveform is written as a number, the tab as its name.
    EXPECT_EQ(json["waveform"], 5);
    EXPECT_EQ(json["hudTab"], "movement");
    EXPECT_EQ(json["audioParams"], Json::Value(state->audioParams.get()));
    EXPECT_EQ(json["movement"], Json::Value(state->movement.get()));
    EXPECT_EQ(json["lockedTone"], Json::Value(*state->lockedTone.get()));
    // The trailing comma shows that bloom is not the last key and that 1.1 is written without
    // extra digits.
    EXPECT_NE(HUDSnapshot::capture(*state).encoded().find("\"bloom\":1.1,"), std::string::npos);
}

// Capture, encode, decode, apply to a fresh state and capture again: nothing is lost or changed,
// and the bytes are the same (the take recorder drops a state equal to the last one by its bytes).
TEST_F(HUDSnapshotTest, ARoundTripThroughAnotherStateGivesTheSameSnapshotAndBytes)
{
    // Runs once for a default state and once for one with every field changed, so both the absent
    // and the present optionals make the trip.
    for (const bool everything : {false, true}) {
        if (everything) setEverything(*state);
        const HUDSnapshot first = HUDSnapshot::capture(*state);
        const std::string bytes = first.encoded();
        // Encoding must be deterministic: the recorder compares states by their bytes.
        EXPECT_EQ(HUDSnapshot::capture(*state).encoded(), bytes) << "an unchanged state encodes alike";

        // A fresh state on the same library and clock, so nothing is carried over from the
        // captured one.
        InstrumentState other(*library, clock);
        const HUDSnapshot decoded = HUDSnapshot::decode(bytes);
        EXPECT_EQ(decoded, first);
        decoded.apply(other);
        // Both the decoded value and its bytes must match; equal values alone would not catch a
        // change in key order or number text.
        EXPECT_EQ(HUDSnapshot::capture(other), first);
        EXPECT_EQ(HUDSnapshot::capture(other).encoded(), bytes);
    }
}

TEST_F(HUDSnapshotTest, TheMelodysProgressIsKeptInWholeFourHundredths)
{
    const struct {
        double progress, stored;
    } cases[] = {{0.12345, 0.1225}, {0.00125, 0.0025}, {0.99999, 1.0}, {0.0, 0.0}, {0.5, 0.5}, {0.00124, 0.0}};
    // Progress is rounded to the nearest 1/400, with halves going up: 0.12345 × 400 = 49.38 gives
    // 49/400 = 0.1225, 0.00125 × 400 = 0.5 gives 0.0025, 0.00124 × 400 = 0.496 gives 0.
    for (const auto& c : cases) {
        state->melodyProgress.set(c.progress);
        EXPECT_EQ(HUDSnapshot::capture(*state).melodyProgress, c.stored) << c.progress;
    }
    // Within one step the snapshot holds still; it changes as the progress enters the next.
    state->melodyProgress.set(0.2513);
    const std::string before = HUDSnapshot::capture(*state).encoded();
    state->melodyProgress.set(0.2537);
    EXPECT_EQ(HUDSnapshot::capture(*state).encoded(), before);
    state->melodyProgress.set(0.2538);
    EXPECT_NE(HUDSnapshot::capture(*state).encoded(), before);
}

TEST_F(HUDSnapshotTest, DecodingIsStrictWhereItMustBeAndLenientWhereItMayBe)
{
    using Edit = std::function<void(Json::Value&)>;
    const struct {
        const char* what;
        Edit edit;
        bool decodes;
    } cases[] = {
        {"without melodyFly", [](Json::Value& j) { j.erase("melodyFly"); }, true},
        {"an unknown key", [](Json::Value& j) { j["sidePanelWidth"] = "wide"; }, true},
        {"a null optional", [](Json::Value& j) { j["melodyBPM"] = nullptr; }, true},
        {"audioParams with one key",
         [](Json::Value& j) {
             // Only the frequency is given; the rest of the record is filled from the defaults.
             j["audioParams"] = {{"frequency", 440}};
         },
         true},
        {"an integral number", [](Json::Value& j) { j["bloom"] = 1; }, true},
        {"without bloom", [](Json::Value& j) { j.erase("bloom"); }, false},
        {"without midiDevices", [](Json::Value& j) { j.erase("midiDevices"); }, false},
        {"a null required key", [](Json::Value& j) { j["isPlaying"] = nullptr; }, false},
        {"an unknown palette", [](Json::Value& j) { j["palette"] = "neon"; }, false},
        {"an unknown fractal type", [](Json::Value& j) { j["fractalType"] = "Mandelbrot"; }, false},
        {"an unknown scale", [](Json::Value& j) { j["scale"] = "phrygian"; }, false},
        {"an unknown tab", [](Json::Value& j) { j["hudTab"] = "presets"; }, false},
        {"waveform 6", [](Json::Value& j) { j["waveform"] = 6; }, false},
        {"waveform -1", [](Json::Value& j) { j["waveform"] = -1; }, false},
        {"waveform as text", [](Json::Value& j) { j["waveform"] = "sine"; }, false},
        {"a fractional root", [](Json::Value& j) { j["rootNote"] = 2.5; }, false},
        {"a fractional octave", [](Json::Value& j) { j["keyboardOctaveOffset"] = 1.5; }, false},
        {"a device that is no text",
         [](Json::Value& j) {
             // An array mixing text and a number; one non-text entry is enough to fail.
             j["midiDevices"] = {"a", 2};
         },
         false},
        {"a Bool as a number", [](Json::Value& j) { j["midiOut"] = 1; }, false},
        {"a movement without its bpm", [](Json::Value& j) { j["movement"].erase("bpm"); }, false},
        {"a locked tone without its note",
         [](Json::Value& j) {
             // A complete locked tone is written first, so the missing baseMidiNote is the only
             // fault.
             j["lockedTone"] = Json::Value(LockedTone::locking(AudioParams::defaults(), "sine"));
             j["lockedTone"].erase("baseMidiNote");
         },
         false},
        {"a fly that is no Bool", [](Json::Value& j) { j["melodyFly"] = "yes"; }, false},
    };
    // Each case edits a new capture of the unchanged default state; the loop never modifies the
    // state.
    for (const auto& c : cases) {
        const std::string json = edited(*state, c.edit);
        if (c.decodes)
            EXPECT_NO_THROW(HUDSnapshot::decode(json)) << c.what;
        else
            EXPECT_THROW(HUDSnapshot::decode(json), Json::Error) << c.what;
    }
    // Text that is not an object, and text cut short, also throw Json::Error.
    EXPECT_THROW(HUDSnapshot::decode("[]"), Json::Error);
    EXPECT_THROW(HUDSnapshot::decode("{\"fractalType\":"), Json::Error);

    // What the lenient cases read as.
    const HUDSnapshot plain = HUDSnapshot::capture(*state);
    // These lookups use the cases by position, so reordering the table above changes what they
    // test.
    EXPECT_EQ(HUDSnapshot::decode(edited(*state, cases[1].edit)), plain) << "the unknown key is as if absent";
    const HUDSnapshot partial = HUDSnapshot::decode(edited(*state, cases[3].edit));
    AudioParams expected = AudioParams::defaults();
    expected.frequency = 440;
    EXPECT_EQ(partial.audioParams, expected);
    // An absent melodyFly decodes as empty, and applying it sets the state's flag to false rather
    // than leaving it as it was.
    const HUDSnapshot noFly = HUDSnapshot::decode(edited(*state, cases[0].edit));
    EXPECT_FALSE(noFly.melodyFly.has_value());
    state->melodyFly.set(true);
    noFly.apply(*state);
    EXPECT_FALSE(state->melodyFly.get());
}

TEST_F(HUDSnapshotTest, ANumberThatIsNotFiniteFailsTheEncodingAndTheHookGivesNothing)
{
    // A default state encodes.
    EXPECT_TRUE(HUDSnapshot::encode(*state));
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        // Each bad value goes into its own fresh state, so each failure comes from one field: a
        // top-level number, an optional, or a field of a nested record.
        InstrumentState s(*library, clock);
        s.bloom.set(bad);
        // capture() takes the value and encoded() throws, while encode() turns the same failure
        // into an empty result.
        EXPECT_THROW(HUDSnapshot::capture(s).encoded(), Json::Error);
        EXPECT_FALSE(HUDSnapshot::encode(s));
        InstrumentState t(*library, clock);
        t.melodyBPM.set(bad);
        EXPECT_FALSE(HUDSnapshot::encode(t));
        InstrumentState u(*library, clock);
        AudioParams params = AudioParams::defaults();
        params.filterCutoff = bad;
        u.audioParams.set(params);
        EXPECT_FALSE(HUDSnapshot::encode(u));
    }
}

// Applying goes through the setters: their side effects run, observers hear of changes only, and
// what the snapshot does not hold stays as it was.
TEST_F(HUDSnapshotTest, ApplyingRunsTheSettersAndTouchesNothingElse)
{
    // The snapshot differs from the state it was taken from in five fields: three optionals
    // emptied, the octave offset and the bloom.
    setEverything(*state);
    HUDSnapshot snapshot = HUDSnapshot::capture(*state);
    snapshot.lockedTone.reset();
    snapshot.activePresetId.reset();
    snapshot.melodyBPM.reset();
    // The setter limits this; the state reads 3 afterwards.
    snapshot.keyboardOctaveOffset = 7;
    snapshot.bloom = 0.25;

    // Fields the snapshot does not hold, set to values that show whether apply touches them.
    state->colourShift.set(0.4);
    state->waveformChosen.set(false);
    state->zoom.set(123.0);
    state->maxIterations.set(999);
    state->scopeOrbitLength.set(17);
    state->activeNotes.set({60, 64});
    state->helpOpen.set(true);

    // Each counter records how many times a field's observers are called during the apply.
    int paletteCalls = 0, fractalCalls = 0, audioCalls = 0, toneCalls = 0, bloomCalls = 0, bpmCalls = 0;
    // The tokens are held in a vector that lasts to the end of the test.
    std::vector<ObservationToken> tokens;
    tokens.push_back(state->palette().observe([&] { ++paletteCalls; }));
    tokens.push_back(state->fractalType.observe([&] { ++fractalCalls; }));
    tokens.push_back(state->audioParams.observe([&] { ++audioCalls; }));
    tokens.push_back(state->lockedTone.observe([&] { ++toneCalls; }));
    tokens.push_back(state->bloom.observe([&] { ++bloomCalls; }));
    tokens.push_back(state->melodyBPM.observe([&] { ++bpmCalls; }));
    snapshot.apply(*state);

    // Fields equal to the snapshot's raise no notification; the changed ones raise exactly one
    // each.
    EXPECT_EQ(fractalCalls, 0);
    EXPECT_EQ(audioCalls, 0);
    EXPECT_EQ(paletteCalls, 0) << "the same palette: no change to tell";
    EXPECT_EQ(toneCalls, 1);
    EXPECT_EQ(bloomCalls, 1);
    EXPECT_EQ(bpmCalls, 1);
    // Even though the palette did not change, applying it still runs its setter, which returns the
    // colour shift to 0.
    EXPECT_EQ(state->colourShift.get(), 0) << "the palette's setter returns the colour shift to 0";
    EXPECT_TRUE(state->waveformChosen.get());
    EXPECT_EQ(state->keyboardOctaveOffset().get(), 3);
    EXPECT_FALSE(state->lockedTone.get());
    EXPECT_FALSE(state->activePresetId.get());
    EXPECT_FALSE(state->melodyBPM.get());
    EXPECT_EQ(state->bloom.get(), 0.25);

    // Fields the snapshot does not hold keep the values set above.
    EXPECT_EQ(state->zoom.get(), 123.0);
    EXPECT_EQ(state->maxIterations.get(), 999);
    EXPECT_EQ(state->scopeOrbitLength.get(), 17);
    EXPECT_EQ(state->activeNotes.get(), (std::set<std::int64_t>{60, 64}));
    EXPECT_TRUE(state->helpOpen.get());
}

} // namespace
} // namespace veltrane::test
