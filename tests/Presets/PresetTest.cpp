// The preset record, its lenient reading, preset files and the factory list.
#include "Platform/Json/Json.h"
#include "Platform/Resources/Resources.h"
#include "Presets/FactoryPresets.h"
#include "Presets/PresetFile.h"
#include "Support/Utf8.h"
#include "Synth/ProbeRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <set>
#include <thread>

namespace veltrane {
namespace {

// Views the string's bytes without copying. Every call here passes a temporary string, which lives
// until the end of the full expression that decodes it.
std::span<const std::uint8_t> bytes(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Uses the strict conversion, which throws Json::Error on a field of the wrong type or a missing
// id.
Preset readOne(const std::string& object) { return Json::parse(object).get<Preset>(); }

TEST(Preset, MinimalObjectTakesEveryDefault)
{
    const Preset p = readOne(R"({"id": "a"})");
    Preset expected;
    expected.id = "a";
    EXPECT_EQ(p, expected);
    EXPECT_EQ(p.name, "Untitled");
    EXPECT_EQ(p.centerX, -0.5);
    EXPECT_EQ(p.maxIterations, 128);
    // Optional fields that are absent from the object stay empty.
    EXPECT_FALSE(p.juliaC || p.scale || p.rootNote || p.centre || p.log2Zoom);
}

TEST(Preset, LenientFieldsNeverFailStrictFieldsDo)
{
    struct Case {
        const char* json;
        bool reads;
    };
    // These objects read, with defaults in place of what cannot be used: a null name, unknown enum
    // texts or numbers, unknown keys, null optionals, and 500.0 as a whole iteration count. These
    // objects throw: a wrong type, a fractional iteration count, an unknown filterType inside
    // audioParams, and a missing or non-text id.
    const Case cases[] = {
        {R"({"id":"a","name":null})", true},
        {R"({"id":"a","fractalType":"mandelbrat"})", true},
        {R"({"id":"a","fractalType":7})", true},
        {R"({"id":"a","colorPalette":3})", true},
        {R"({"id":"a","scale":"bebop"})", true},
        {R"({"id":"a","unknownKey":{"deep":[1,2]},"juliaC":null,"log2Zoom":null})", true},
        {R"({"id":"a","maxIterations":500.0})", true},
        {R"({"id":"a","centerX":"0.25"})", false},
        {R"({"id":"a","name":5})", false},
        {R"({"id":"a","juliaC":{"x":1}})", false},
        {R"({"id":"a","rootNote":"C"})", false},
        {R"({"id":"a","maxIterations":1.5})", false},
        {R"({"id":"a","centre":{"x":"0.1"}})", false},
        {R"({"id":"a","audioParams":{"filterType":"comb"}})", false},
        {R"({"id":"a","log2Zoom":"3"})", false},
        {R"({"name":"no id"})", false},
        {R"({"id":7})", false},
    };
    for (const Case& c : cases) {
        if (c.reads) {
            EXPECT_NO_THROW(readOne(c.json)) << c.json;
        } else {
            EXPECT_THROW(readOne(c.json), Json::Error) << c.json;
        }
    }
    // audioParams is laid over the defaults. Only volume is given here, so the cutoff keeps its
    // default value.
    const Preset p = readOne(R"({"id":"a","name":null,"fractalType":"x","colorPalette":3,"scale":"bebop",
                                 "audioParams":{"volume":0.9}})");
    EXPECT_EQ(p.name, "Untitled");
    EXPECT_EQ(p.fractalType, FractalType::mandelbrot);
    EXPECT_EQ(p.colorPalette, Palette::obsidian);
    EXPECT_FALSE(p.scale);
    EXPECT_EQ(p.audioParams.volume, 0.9);
    EXPECT_EQ(p.audioParams.filterCutoff, AudioParams::defaults().filterCutoff);
}

TEST(Preset, WritingLeavesOutAbsentOptionalsAndCapsTheZoom)
{
    Preset p;
    p.id = "a";
    p.zoom = std::numeric_limits<double>::infinity();
    const Json::Value json = p;
    for (const char* key : {"juliaC", "scale", "rootNote", "centre", "log2Zoom"})
        EXPECT_FALSE(json.contains(key)) << key;
    // An infinite zoom is written as 1e300, so the text is still JSON and reads back finite.
    EXPECT_EQ(Json::parse(Json::write(json)).get<Preset>().zoom, 1e300);

    p.zoom = std::nan("");
    // NaN is not capped the same way; encode throws instead.
    EXPECT_THROW(PresetFile::encode({p}, {}), Json::Error);
}

TEST(Preset, DepthAndExactCentre)
{
    struct Case {
        double zoom;
        std::optional<double> log2Zoom;
        double expected;
    };
    // When log2Zoom is given it wins: zooms of 8, 0 and NaN all give 2^3 = 8, and 2^3.1 overrides
    // a zoom of 8. Without log2Zoom the zoom stands as given, even -4. 2^1200 is beyond the 1e300
    // that zoom can hold.
    const Case cases[] = {
        {8, 3, 8},
        {8, 3.1, std::exp2(3.1)},
        {0, 3, 8},
        {std::nan(""), 3, 8},
        {-4, std::nullopt, -4},
        {1e300, 1200, std::exp2(1200)},
    };
    for (const Case& c : cases) {
        Preset p;
        p.zoom = c.zoom;
        p.log2Zoom = c.log2Zoom;
        EXPECT_EQ(p.effectiveZoom(), c.expected) << c.zoom;
    }
    Preset zero;
    zero.zoom = 0;
    // A zero zoom with no logarithm gives the log2 of 1e-300, not minus infinity.
    EXPECT_EQ(zero.effectiveLog2Zoom(), std::log2(1e-300));

    Preset p;
    // Centres with more digits than a double keeps, read into two fractional limbs.
    const BigComplex centre(*BigFixed::fromDecimal("-0.75123456789012345678901234567890123", 2),
                            *BigFixed::fromDecimal("0.10000000000000000000000000000000007", 2));
    // At 1e12 only log2Zoom is stored, while at 2e12 the decimal centre is stored too, so the
    // centre is stored at the deeper of the two zooms.
    p.setView(centre, 1e12);
    EXPECT_FALSE(p.centre);
    EXPECT_EQ(p.log2Zoom, std::log2(1e12));
    p.setView(centre, 2e12);
    ASSERT_TRUE(p.centre);
    // withFracLimbs(2) brings the stored centre to the precision of the one it is compared with.
    EXPECT_EQ(p.exactCentre().withFracLimbs(2), centre);
    EXPECT_EQ(p.centerX, centre.doubles().x);

    // When the stored text does not parse, exactCentre falls back to centerX and centerY, widened
    // to the same limbs.
    p.centre->y = "not a number";
    const BigComplex fallback = p.exactCentre();
    EXPECT_EQ(fallback.doubles().x, p.centerX);
    EXPECT_EQ(fallback.y(), BigFixed(p.centerY, fallback.fracLimbs()));
}

TEST(Preset, FactoryPrefixIsExactAndCaseSensitive)
{
    for (const auto& [id, factory] : std::vector<std::pair<std::string, bool>>{
             {"factory-", true}, {"factory-home", true}, {"Factory-home", false}, {"factory", false}, {"", false}}) {
        Preset p;
        p.id = id;
        EXPECT_EQ(p.isFactory(), factory) << id;
    }
}

TEST(PresetFile, EncodesSortedPrettyEnvelope)
{
    Preset p;
    p.id = "a";
    p.scale = Scale::dorian;
    const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    const auto encoded = PresetFile::encode({p, p}, time);
    const std::string text(encoded.begin(), encoded.end());
    // Keys come out sorted, so exportedAt comes before presets and presets before version. Inside
    // a preset, audioParams comes before zoom. The time keeps its milliseconds.
    EXPECT_LT(text.find("\"exportedAt\": \"2023-11-14T22:13:20.123Z\""), text.find("\"presets\""));
    EXPECT_LT(text.find("\"presets\""), text.find("\"version\": 2"));
    EXPECT_LT(text.find("\"audioParams\""), text.find("\"zoom\""));
    // Decoding what was encoded gives back both presets unchanged.
    EXPECT_EQ(PresetFile::decode(encoded), (std::vector<Preset>{p, p}));
}

TEST(PresetFile, DecodesEnvelopesAndBareArraysAndFailsAsAWhole)
{
    using Kind = PresetFile::Error::Kind;
    struct Case {
        const char* text;
        // This count is checked only when neither kind nor jsonError is set.
        std::size_t count;        // when it reads
        std::optional<Kind> kind; // PresetFile::Error
        std::int64_t version = 0;
        bool jsonError = false;
    };
    // Versions 1 and 2 read, and so do bare arrays. Versions 3 and 0 raise unsupportedVersion
    // carrying that number. The whole file fails with Json::Error for a missing version, a
    // non-text exportedAt, any one bad preset, or text that is not JSON.
    const Case cases[] = {
        {R"({"version": 1, "presets": []})", 0, {}},
        {R"([])", 0, {}},
        {R"({"version": 2, "exportedAt": null, "extra": 1, "presets": [{"id": "a"}, {"id": "b"}]})", 2, {}},
        {R"([{"id": "a"}])", 1, {}},
        {R"({"version": 3, "presets": []})", 0, Kind::unsupportedVersion, 3},
        {R"({"version": 0, "presets": []})", 0, Kind::unsupportedVersion, 0},
        {R"({"presets": []})", 0, {}, 0, true},
        {R"({"version": 2, "exportedAt": 5, "presets": []})", 0, {}, 0, true},
        {R"({"version": 2, "presets": [{"id": "a"}, {"name": "no id"}]})", 0, {}, 0, true},
        {R"([{"id": "a"}, {"centerX": 1}])", 0, {}, 0, true},
        {"not json", 0, {}, 0, true},
        {"", 0, {}, 0, true},
    };
    for (const Case& c : cases) {
        if (c.kind) {
            try {
                PresetFile::decode(bytes(c.text));
                ADD_FAILURE() << c.text;
            } catch (const PresetFile::Error& error) {
                EXPECT_EQ(error, PresetFile::Error::unsupportedVersion(c.version)) << c.text;
            }
        } else if (c.jsonError) {
            EXPECT_THROW(PresetFile::decode(bytes(c.text)), Json::Error) << c.text;
        } else {
            EXPECT_EQ(PresetFile::decode(bytes(c.text)).size(), c.count) << c.text;
        }
    }
}

// The reading of files from the user: each preset on its own, by one rule for the library and for
// imports. A preset that cannot be read whole and fit is left out and named; one that is kept but
// would not be written back as it was read is named too.
TEST(PresetFile, EachPresetReadOnItsOwnLeavesOutWhatCannotBeKept)
{
    // Builds levels opening brackets followed by as many closing ones: an empty list nested that
    // many levels deep.
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    std::string many = "0";
    // Gives maxValuesPerPreset + 1 zeros, one past the limit.
    for (std::size_t i = 0; i < PresetFile::maxValuesPerPreset; ++i) many += ",0";
    enum class Kept { whole, altered, leftOut };
    // A message names a preset by its name when it has one, and otherwise by its position counted
    // from 1. The Crowd case is preset 15, for example.
    const struct {
        std::string object;
        Kept kept;
        const char* said; // the start of what leftOut or altered says of it
    } cases[] = {
        {R"({"id": "a", "name": "Fine", "maxIterations": 1e3, "scale": "major", "rootNote": 2})", Kept::whole, ""},
        {R"({"id": "b", "name": null, "zoom": 1e300, "log2Zoom": 996.6, "juliaC": {"x": 0, "y": 1}})", Kept::whole, ""},
        // The stored logarithm gives the depth of a zoom written as 0.
        {R"({"id": "c", "name": "Logged", "zoom": 0, "log2Zoom": 3})", Kept::whole, ""},
        {R"({"id": "d", "name": "Deep", "centerY": -1e400})", Kept::leftOut,
         R"(the preset "Deep" has a number that is not finite)"},
        {R"({"id": "e", "audioParams": {"volume": 1e999}})", Kept::leftOut, "preset 5 has a number that is not finite"},
        {R"({"id": "f", "name": "Nan", "rotation": NaN})", Kept::leftOut,
         R"(the preset "Nan" has a number that is not finite)"},
        {R"({"id": "g", "centerX": -Infinity, "centerY": Infinity})", Kept::leftOut,
         "preset 7 has a number that is not finite"},
        {R"({"id": "h", "name": "Flat", "zoom": 0})", Kept::leftOut, R"(the preset "Flat" has a zoom of 0 or less)"},
        {R"({"id": "i", "name": "Odd", "fractalType": "mandelbrat"})", Kept::leftOut,
         R"(the preset "Odd" has an unknown fractal type "mandelbrat")"},
        {R"({"id": "j", "name": "Text", "centerX": "0.25"})", Kept::leftOut,
         R"(the preset "Text" cannot be read: Preset: "centerX" is not a number)"},
        {R"({"name": "No id"})", Kept::leftOut, R"(the preset "No id" cannot be read: Preset: missing key "id")"},
        {"5", Kept::leftOut, "preset 12 cannot be read: Preset: expected an object"},
        // Too deep anywhere, under a key the reader knows or not.
        {R"({"id": "m", "name": "Abyss", "juliaC": )" + nested(100000) + "}", Kept::leftOut,
         R"(the preset "Abyss" has a value nested deeper than 512 levels)"},
        {R"({"id": "n", "name": "Chasm", "sparkle": )" + nested(600) + "}", Kept::leftOut,
         R"(the preset "Chasm" has a value nested deeper than 512 levels)"},
        {R"({"id": "o", "name": "Crowd", "sparkle": [)" + many + "]}", Kept::leftOut,
         R"(the preset "Crowd" holds more than 1000 values)"},
        // Kept, read as the rest of the program reads them, but not as they stand in the file.
        {R"({"id": "p", "name": "Grey", "colorPalette": 5})", Kept::altered,
         R"(the preset "Grey" has an unknown palette 5)"},
        {R"({"id": "q", "scale": "lydian flat 13"})", Kept::altered,
         R"(preset 17 has an unknown scale "lydian flat 13")"},
        {R"({"id": "r", "name": "New", "sparkle": true})", Kept::altered,
         R"(the preset "New" has a key this version does not know: "sparkle")"},
        {R"({"id": "s", "juliaC": {"x": 0, "y": 1, "z": 2}})", Kept::altered,
         R"(preset 19 has a key this version does not know: "juliaC.z")"},
        {R"({"id": "t", "zoom": 1e305})", Kept::altered,
         R"(preset 20 has a value under "zoom" that would not be kept as it is (1e+305))"},
        {"{\"id\": \"u\", \"name\": \"Caf\xE9\"}", Kept::altered,
         "the preset \"Caf\uFFFD\" has text that is not UTF-8, read with \uFFFD in its place"},
    };
    for (const bool envelope : {true, false}) {
        SCOPED_TRACE(envelope ? "envelope" : "bare list");
        std::string list;
        // Both runs use the same list, once inside an envelope and once as a bare array.
        for (const auto& c : cases) list += (list.empty() ? "" : ",\n") + c.object;
        const std::string text =
            envelope ? R"({"version": 1, "exportedAt": null, "presets": [)" + list + "]}" : "[" + list + "]";
        const PresetFile::Contents read = PresetFile::decodeEach(bytes(text));
        // damage stays empty because the whole text parses.
        EXPECT_FALSE(read.damage) << *read.damage;
        EXPECT_EQ(read.entries, std::size(cases));
        std::vector<std::string> leftOut, altered, kept;
        for (const auto& c : cases) {
            if (c.kept == Kept::leftOut) leftOut.push_back(c.said);
            if (c.kept == Kept::altered) altered.push_back(c.said);
            // Ids are taken after Utf8::repaired, so the stray byte in the last case reads as
            // U+FFFD, as decodeEach reads it.
            if (c.kept != Kept::leftOut) kept.push_back(Json::parse(Utf8::repaired(c.object))["id"]);
        }
        EXPECT_EQ(read.leftOutCount, leftOut.size());
        EXPECT_EQ(read.alteredCount, altered.size());
        ASSERT_EQ(read.presets.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(read.presets[i].id, kept[i]);
        EXPECT_EQ(read.presets[0], readOne(cases[0].object));
        EXPECT_EQ(read.presets.back().name, "Caf\uFFFD");
        // Index 2 is preset c, whose zoom of 0 gives way to its log2Zoom of 3, giving 8.
        EXPECT_EQ(read.presets[2].effectiveZoom(), 8);
        // Only the first few are named, each by what is wrong with it.
        ASSERT_EQ(read.leftOut.size(), PresetFile::namedFaults);
        ASSERT_EQ(read.altered.size(), PresetFile::namedFaults);
        for (std::size_t i = 0; i < PresetFile::namedFaults; ++i) {
            EXPECT_EQ(read.leftOut[i], leftOut[i]);
            EXPECT_EQ(read.altered[i], altered[i]);
        }
        for (const auto& c : cases) {
            if (c.kept == Kept::whole) continue;
            SCOPED_TRACE(c.object.substr(0, 80));
            // Alone in a file, each is named.
            const auto alone = PresetFile::decodeEach(bytes("[" + c.object + "]"));
            const auto& said = c.kept == Kept::leftOut ? alone.leftOut : alone.altered;
            ASSERT_EQ(said.size(), 1u);
            EXPECT_EQ(said[0].substr(0, std::strlen(c.said)),
                      std::regex_replace(c.said, std::regex("preset \\d+"), "preset 1"));
        }
    }
    // What the program writes reads back whole.
    const Preset p = readOne(cases[0].object);
    // encode output read back by decodeEach keeps the preset whole, neither left out nor altered.
    const auto back = PresetFile::decodeEach(PresetFile::encode({p}, {}));
    EXPECT_EQ(back.presets, std::vector<Preset>{p});
    EXPECT_EQ(back.leftOutCount + back.alteredCount, 0u);
}

// A text that stops being JSON partway keeps what came before; a complete text that is no preset file
// fails as a whole, as decode fails it.
TEST(PresetFile, EachPresetReadingKeepsWhatCameBeforeTheTextBreaks)
{
    const struct {
        std::string text;
        std::vector<std::string> kept;
        // damage names the line and column of the break, or says the file is cut off or empty.
        std::string damage; // the start of it; empty: none
    } cases[] = {
        {"{\"version\": 2, \"presets\": [{\"id\": \"a\"},\n {\"id\": \"b\", \"na",
         {"a"},
         "the file is cut off at line 2"},
        {"[{\"id\": \"a\"},\n {\"id\": \"b\"} x, {\"id\": \"c\"}]",
         {"a", "b"},
         "the file stops being JSON at line 2, column 14 (expected ',' or ']')"},
        // The version comes after the list in the file the program writes: a break before it keeps the list.
        {R"({"exportedAt": "2025-03-01T09:15:42.250Z", "presets": [{"id": "a"}], "version": 2)",
         {"a"},
         "the file is cut off at line 1"},
        {R"({"version": 2, "presets": [{"id": "a"}]} })",
         {"a"},
         "the file stops being JSON at line 1, column 42 (unexpected text after the document)"},
        {"{\"presets\": [{\"id\": \"\xE9t\xE9\"}, {\"id\": \"b\"}, \x01",
         {"\uFFFDt\uFFFD", "b"},
         "the file stops being JSON at line 1, column 42"},
        {"not json", {}, "the file stops being JSON at line 1, column 1"},
        {" \n", {}, "the file is empty"},
        {"", {}, "the file is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const PresetFile::Contents read = PresetFile::decodeEach(bytes(c.text));
        std::vector<std::string> ids;
        for (const Preset& p : read.presets) ids.push_back(p.id);
        EXPECT_EQ(ids, c.kept);
        // Every case here is damaged, so damage must be set even when nothing was kept.
        ASSERT_TRUE(read.damage);
        EXPECT_EQ(read.damage->substr(0, c.damage.size()), c.damage) << *read.damage;
    }

    // Texts that parse whole but are no preset file throw, as decode does. The cases are: no
    // version, presets not a list, a fractional version, a number for exportedAt, and a bare
    // number.
    EXPECT_THROW(PresetFile::decodeEach(bytes(R"({"presets": [{"id": "a", "zoom": 1e400}]})")), Json::Error);
    EXPECT_THROW(PresetFile::decodeEach(bytes(R"({"version": 2, "presets": {}})")), Json::Error);
    EXPECT_THROW(PresetFile::decodeEach(bytes(R"({"version": 2.5, "presets": []})")), Json::Error);
    EXPECT_THROW(PresetFile::decodeEach(bytes(R"({"version": 2, "exportedAt": 1, "presets": []})")), Json::Error);
    EXPECT_THROW(PresetFile::decodeEach(bytes("5")), Json::Error);
    // An unsupported version throws PresetFile::Error, even when it comes after the list.
    for (const char* text :
         {R"({"version": 3, "presets": [{"id": "a"}]})", R"({"presets": [{"id": "a"}], "version": 0})"})
        EXPECT_THROW(PresetFile::decodeEach(bytes(text)), PresetFile::Error) << text;
}

TEST(PresetFile, EachPresetReadingReadsAtMostSoManyEntries)
{
    std::string text = "[";
    // Builds maxPresets + 5 entries with ids 0, 1, 2 and so on.
    for (std::size_t i = 0; i < PresetFile::maxPresets + 5; ++i)
        text += (i ? ",{\"id\":\"" : "{\"id\":\"") + std::to_string(i) + "\"}";
    const auto read = PresetFile::decodeEach(bytes(text + "]"));
    EXPECT_EQ(read.presets.size(), PresetFile::maxPresets);
    EXPECT_EQ(read.presets.back().id, std::to_string(PresetFile::maxPresets - 1));
    // The first maxPresets are read, and unread counts the five past them.
    EXPECT_EQ(read.unread, 5u);
}

TEST(Preset, NamesAreCappedAtWholeCodePoints)
{
    const std::string letters(Preset::maxNameLength, 'a');
    // The cap counts code points, not bytes.
    EXPECT_EQ(Preset::maxNameLength, 64u);
    EXPECT_EQ(Preset::cappedName(letters), letters);
    EXPECT_EQ(Preset::cappedName(letters + "b"), letters);
    EXPECT_EQ(Preset::cappedName(""), "");
    // Two-, three- and four-byte code points count one each and are never cut in two.
    for (const std::string point : {"\u00e9", "\u65e5", "\U0001F300"}) {
        std::string name;
        for (std::size_t i = 0; i < Preset::maxNameLength + 3; ++i) name += point;
        // Each point counts as one, so exactly 64 whole points are kept, whatever their byte
        // length.
        EXPECT_EQ(Preset::cappedName(name), name.substr(0, point.size() * Preset::maxNameLength)) << point;
    }
    // 63 letters plus a four-byte point make 64 code points, so that point is kept whole and the
    // tail after it is dropped.
    EXPECT_EQ(Preset::cappedName(letters.substr(1) + "\U0001F300" + "tail"), letters.substr(1) + "\U0001F300");
}

TEST(FactoryPresets, SixteenDistinctDecodablePresetsOverAllFormulas)
{
    // FactoryPresets reads its list from the resources, so the root must point at the source tree
    // first.
    Resources::setRoot(std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources");
    const std::vector<Preset>& all = FactoryPresets::all();
    ASSERT_EQ(all.size(), 16u);
    std::set<std::string> ids;
    std::set<FractalType> types;
    int past1e30 = 0, past1e100 = 0;
    for (const Preset& p : all) {
        EXPECT_TRUE(p.isFactory()) << p.id;
        ids.insert(p.id);
        types.insert(p.fractalType);
        const double zoom = p.effectiveZoom();
        // The effective zoom, which log2Zoom can set, must lie within 0.1 and 1e300.
        EXPECT_TRUE(zoom >= 0.1 && zoom <= 1e300) << p.id;
        EXPECT_TRUE(p.scale && p.rootNote) << p.id;
        if (zoom > 1e30) ++past1e30;
        if (zoom > 1e100) {
            ++past1e100;
            // The exact centre must come from the decimal texts, not from the doubles.
            ASSERT_TRUE(p.centre) << p.id;
            const BigComplex exact = p.exactCentre();
            // The first 100 characters of the decimal text must survive the round trip through
            // BigFixed.
            EXPECT_EQ(exact.x().decimal().substr(0, 100), p.centre->x.substr(0, 100)) << p.id;
            EXPECT_EQ(exact.y().decimal().substr(0, 100), p.centre->y.substr(0, 100)) << p.id;
        }
    }
    EXPECT_EQ(ids.size(), 16u);
    // Every fractal type occurs at least once among the sixteen.
    EXPECT_EQ(types.size(), allCases<FractalType>.size());
    EXPECT_GE(past1e30, 3);
    EXPECT_GE(past1e100, 2);

    // Loaded once: every thread, first or later, sees the same list.
    std::vector<std::thread> threads;
    std::vector<const std::vector<Preset>*> seen(8);
    // Each thread records the address it gets. Matching the address from the first call shows that
    // all threads share one list.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &FactoryPresets::all(); });
    for (auto& t : threads) t.join();
    for (const auto* list : seen) EXPECT_EQ(list, &all);
}

// Integrated loudness after ITU-R BS.1770-4 (K-weighting at 48 kHz, 400 ms blocks every 100 ms,
// gated at -70 LUFS and 10 LU below the ungated mean) of the channels from `from` frames on.
double integratedLoudness(const std::vector<std::vector<float>>& channels, std::size_t from)
{
    struct Biquad {
        // Direct form I: the two inputs and two outputs before the current sample are kept between
        // calls.
        double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        double operator()(double x)
        {
            const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = x, y2 = y1, y1 = y;
            return y;
        }
    };
    std::vector<std::vector<double>> weighted;
    for (const auto& channel : channels) {
        // The shelf stage comes first, then the high-pass. Each channel gets new filters, so no
        // filter state carries from one channel to the next.
        Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
        Biquad highPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
        std::vector<double> w;
        for (std::size_t i = 0; i < channel.size(); ++i) {
            const double v = highPass(shelf(channel[i]));
            // Frames before from still pass through the filters, which settles them, but are not
            // measured.
            if (i >= from) w.push_back(v);
        }
        weighted.push_back(std::move(w));
    }
    // At 48 kHz, 19200 frames are 400 ms and 4800 frames are 100 ms.
    const std::size_t block = 19200, hop = 4800;
    std::vector<double> powers;
    // A block that would run past the end is dropped. weighted[0] sets the length, since every
    // channel has the same number of frames.
    for (std::size_t s = 0; s + block <= weighted[0].size(); s += hop) {
        double p = 0;
        for (const auto& w : weighted)
            for (std::size_t i = s; i < s + block; ++i) p += w[i] * w[i] / double(block);
        powers.push_back(p);
    }
    const auto lufs = [](double p) { return -0.691 + 10 * std::log10(p); };
    const auto gatedMean = [&](double gate) {
        double sum = 0;
        int n = 0;
        for (const double p : powers)
            if (p > 0 && lufs(p) > gate) sum += p, ++n;
        // When no block passes the gate the mean is 0, whose loudness is minus infinity.
        return n ? sum / n : 0.0;
    };
    // The relative gate lies 10 LU below the loudness of the blocks above -70 LUFS.
    const double relative = lufs(gatedMean(-70)) - 10;
    return lufs(gatedMean(relative));
}

// The built-in sounds as the audio probe renders them (a drone of six seconds, measured from 1.5 s):
// folding any of them to mono costs at most 3 dB (the chorus through the widener once cancelled its
// lows), and switching between them jumps by at most 4 LU.
TEST(FactoryPresets, SoundsFoldToMonoAndMatchInLoudness)
{
    Resources::setRoot(std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources");
    std::vector<ProbeTest::Preset> presets;
    for (const Preset& p : FactoryPresets::all()) {
        ProbeTest::Preset preset{p.id, p.audioParams, std::nullopt};
        // Iterates z² + c from 0, with c the view's centre, for up to 64 steps. It stops and marks
        // the orbit escaped once |z| passes 2, and the escaping point is not stored.
        if (p.audioParams.synthMode == AudioParams::SynthMode::orbit) {
            // The orbit of the view's centre, as the orbit voice hears it.
            ProbeTest::Orbit orbit;
            double zx = 0, zy = 0;
            for (int i = 0; i < 64; ++i) {
                const double x = zx * zx - zy * zy + p.centerX;
                zy = 2 * zx * zy + p.centerY;
                zx = x;
                if (std::hypot(zx, zy) > 2) {
                    orbit.escaped = true;
                    break;
                }
                // Points are stored as x, y pairs, so the length is half the number of values.
                orbit.points.insert(orbit.points.end(), {zx, zy});
            }
            orbit.length = long(orbit.points.size() / 2);
            preset.orbit = orbit;
        }
        presets.push_back(preset);
    }
    std::vector<ProbeTest> cases;
    for (const ProbeTest& t : ProbeTest::all(presets))
        if (t.id.starts_with("fp-")) cases.push_back(t);
    ASSERT_EQ(cases.size(), 16u);
    const auto results = probe::renderAll(cases, probe::baselineRate, 0, true);
    double loudest = -1e9, quietest = 1e9;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const probe::Result& r = results[i];
        // measureFrom is in seconds, so multiplying by the rate gives the first frame measured.
        const auto from = std::size_t(cases[i].measureFrom * probe::baselineRate);
        const double stereo = integratedLoudness({r.left, r.right}, from);
        std::vector<float> mid(r.left.size());
        // The mid channel is the mean of left and right. It is measured as two equal channels, so
        // its loudness compares with the stereo one.
        for (std::size_t k = 0; k < mid.size(); ++k) mid[k] = 0.5f * (r.left[k] + r.right[k]);
        const double mono = integratedLoudness({mid, mid}, from);
        // Folding to mono may make a sound at most 3 dB quieter.
        EXPECT_GE(mono - stereo, -3.0) << r.id << " at " << stereo << " LUFS";
        loudest = std::max(loudest, stereo);
        quietest = std::min(quietest, stereo);
    }
    // The spread between the loudest and quietest sound is checked once, after all sixteen have
    // been measured.
    EXPECT_LE(loudest - quietest, 4.0) << "from " << quietest << " to " << loudest << " LUFS";
}

} // namespace
} // namespace veltrane
