// The device-rack export: the patched template read back, missing elements, the template resource.
#include "../../Support/ReadFile.h"
#include "Platform/Resources/Resources.h"
#include "Presets/Export/AbletonExport.h"
#include "Presets/Export/Gzip.h"
#include "Presets/Export/JSMath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

namespace veltrane {
namespace {

namespace fs = std::filesystem;

const fs::path sourceResources = fs::path(VELTRANE_SOURCE_DIR) / "resources";

class AbletonExportTest : public testing::Test {
protected:
    void SetUp() override { Resources::setRoot(sourceResources); }
    // Resetting the root after each test as well as before it undoes the folder that
    // TemplateWithoutDelayStillExports makes the resource root and then deletes, so no later test
    // reads from a missing path.
    void TearDown() override { Resources::setRoot(sourceResources); }

    // Unzips an exported rack and parses the XML with parse_declaration, so the declaration stays
    // as the first child for the checks on its attributes. A parse failure only records a failed
    // expectation, so the document still comes back and the later checks report on it.
    static pugi::xml_document parse(const std::vector<std::uint8_t>& gz)
    {
        const auto xml = Gzip::decompress(gz);
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration));
        return doc;
    }

    // Walks the path one name at a time, each search starting from the element found for the name
    // before it. It then returns the Value of the first Manual under the last element, which is
    // where the rack keeps each patched number.
    static std::string manual(const pugi::xml_node& root, const std::vector<const char*>& path)
    {
        pugi::xml_node node = root;
        for (const char* name : path) node = AbletonExport::firstElement(name, node);
        return AbletonExport::firstElement("Manual", node).attribute("Value").value();
    }

    // Many of these values lie outside what the rack writes, so the expected table shows each
    // being brought into range. For example, a cutoff of 25000 is written as 22000, a delay
    // feedback of 0.99 as 0.95, a delay time of 0.0001 as 0.001, and an LFO rate of 0.005 as 0.01.
    static LockedTone tone()
    {
        AudioParams p = AudioParams::defaults();
        p.filterType = AudioParams::FilterType::bandpass;
        p.filterRolloff = AudioParams::Rolloff::db24;
        p.filterCutoff = 25000;
        p.filterQ = 3;
        p.lfoRate = 0.005;
        p.volume = 0.5;
        p.fmModIndex = 10;
        p.distortionAmount = -2;
        p.bitCrushDepth = 6;
        p.chorusAmount = 0.45;
        p.phaserDepth = 1.5;
        p.phaserRate = 0.7;
        p.stereoWidth = 0.7;
        p.delayTime = 0.0001;
        p.delayFeedback = 0.99;
        p.delayWet = 0.3;
        p.reverbWet = 0.25;
        p.reverbDecay = 0.1;
        LockedTone t = LockedTone::locking(p, "sine");
        // The transpose is the note less 60, held within -48 and 48. Note 120 would give 60, so it
        // is written as 48 (TransformEdges shows 0 giving -48). The same note names the file
        // veltrane-C9.adg.
        t.baseMidiNote = 120;
        return t;
    }
};

TEST_F(AbletonExportTest, RackCarriesAllTwentyThreeValues)
{
    const auto rack = AbletonExport::rack(tone());
    const pugi::xml_document doc = parse(rack);
    const pugi::xml_node root = doc.document_element();
    // Paths as vectors: an initializer_list member would outlive the array it refers to.
    const std::pair<std::vector<const char*>, std::string> expected[] = {
        {{"OriginalSimpler", "SimplerFilter", "Type"}, "2"},
        {{"OriginalSimpler", "SimplerFilter", "LegacyType"}, "2"},
        {{"OriginalSimpler", "SimplerFilter", "Slope"}, "true"},
        {{"OriginalSimpler", "SimplerFilter", "Freq"}, "22000"},
        {{"OriginalSimpler", "SimplerFilter", "Res"}, "0.25"},
        {{"OriginalSimpler", "SimplerLfo", "Frequency"}, "0.01"},
        {{"OriginalSimpler", "VolumeAndPan", "Volume"}, JSMath::string(20 * JSMath::log10(0.5))},
        {{"OriginalSimpler", "Pitch", "TransposeKey"}, "48"},
        {{"OriginalSimpler", "SimplerFilter", "ModByLfo"}, "24"},
        {{"Saturator", "PreDrive"}, "-36"},
        {{"Redux", "BitDepthOn"}, "true"},
        {{"Redux", "BitDepth"}, "6"},
        {{"Chorus", "DryWet"}, "0.45"},
        {{"Phaser", "LfoAmount"}, "1"},
        {{"Phaser", "DryWet"}, "1"},
        {{"Phaser", "Lfo", "Frequency"}, "0.7"},
        {{"StereoGain", "StereoWidth"}, "1.4"},
        {{"Delay", "DelayLine_TimeL"}, "0.001"},
        {{"Delay", "DelayLine_TimeR"}, "0.001"},
        {{"Delay", "Feedback"}, "0.95"},
        {{"Delay", "DryWet"}, "0.3"},
        {{"Reverb", "MixDirect"}, "0.75"},
        {{"Reverb", "DecayTime"}, "200"},
        {{"Delay", "DelayLine_SyncL"}, "false"},
        {{"Delay", "DelayLine_SyncR"}, "false"},
    };
    // The last name of the path goes into the failure message, so a mismatch tells which element
    // differs.
    for (const auto& [path, text] : expected) EXPECT_EQ(manual(root, path), text) << *std::prev(path.end());
    // Pins the exact text of 20·log10(0.5) decibels. Without it, the volume row in the table would
    // only be compared with a value computed the same way.
    EXPECT_EQ(JSMath::string(20 * JSMath::log10(0.5)), "-6.020599913279624");
    // The declaration must carry a version and must carry no standalone attribute.
    EXPECT_TRUE(doc.first_child().attribute("version"));
    EXPECT_FALSE(doc.first_child().attribute("standalone"));
    EXPECT_EQ(AbletonExport::filename(tone()), "veltrane-C9.adg");
}

TEST_F(AbletonExportTest, TransformEdges)
{
    const auto& map = AbletonExport::map();
    // The map is pinned at twenty-three keys, the count the rack test names.
    ASSERT_EQ(map.size(), 23u);
    // Runs one key's transform and formats the result as text, the same form the rack's Value
    // attributes hold.
    const auto value = [&](const char* key, double x) { return AbletonExport::text(map.at(key).transform(x)); };
    // Rolloffs are given in dB: -12 gives Slope false, while -48 gives true, as db24 did in the
    // rack.
    EXPECT_EQ(value("filterRolloff", -12), "false");
    EXPECT_EQ(value("filterRolloff", -48), "true");
    // A volume of 0 is written as -36 dB rather than minus infinity, and a volume of 1 as 0 dB.
    EXPECT_EQ(value("volume", 0), "-36");
    EXPECT_EQ(value("volume", 1), "0");
    EXPECT_EQ(value("baseMidiNote", 60), "0");
    EXPECT_EQ(value("baseMidiNote", 0), "-48");
    // A decay of 100 gives 60000, where the tone's 0.1 gave 200 in the rack.
    EXPECT_EQ(value("reverbDecay", 100), "60000");
    // A depth of 16 turns the bit crusher off, where 6 turned it on in the rack.
    EXPECT_EQ(value("bitCrushOn", 16), "false");
    // The depth is held within 1 and 16.
    EXPECT_EQ(value("bitCrushDepth", 40), "16");
    EXPECT_EQ(value("bitCrushDepth", 0), "1");
}

TEST_F(AbletonExportTest, MissingElementsAreSkippedAndValueAttributesUsed)
{
    pugi::xml_document doc;
    // Freq has no Manual child, only its own Value. Res has neither a Manual nor a Value. Volume's
    // Manual has no Value. Every other element the map names is absent.
    ASSERT_TRUE(doc.load_string(R"(<Ableton><OriginalSimpler>
        <SimplerFilter><Freq Value="1"/><Res/></SimplerFilter>
        <VolumeAndPan><Volume><Manual/></Volume></VolumeAndPan></OriginalSimpler>
        <Reverb><DecayTime><Manual Value="1"/></DecayTime></Reverb></Ableton>)"));
    // Only the three keys that were written come back, in this order. Res is left unpatched, while
    // Volume's Manual gains a Value it did not have.
    const auto keys = AbletonExport::patch(doc, tone());
    EXPECT_EQ(keys, (std::vector<std::string>{"filterCutoff", "volume", "reverbDecay"}));
    // Where an element has no Manual child, its own Value attribute is replaced.
    EXPECT_STREQ(AbletonExport::firstElement("Freq", doc).attribute("Value").value(), "22000");
    EXPECT_FALSE(AbletonExport::firstElement("Res", doc).attribute("Value"));
    EXPECT_STREQ(
        AbletonExport::firstElement("Manual", AbletonExport::firstElement("Volume", doc)).attribute("Value").value(),
        JSMath::string(20 * JSMath::log10(0.5)).c_str());
}

TEST_F(AbletonExportTest, TemplateWithoutDelayStillExports)
{
    // Naming the folder by process id under gtest's temp dir keeps concurrent runs of the suite
    // apart.
    const fs::path root = fs::path(testing::TempDir()) / ("veltrane-rack-" + std::to_string(::getpid()));
    fs::create_directories(root / "Presets");
    // The template holds only a Chorus. The export must still patch that one element and skip the
    // delay and everything else the map names.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Ableton><Chorus><DryWet><Manual Value="0"/></DryWet></Chorus></Ableton>
)";
    const auto gz = Gzip::compress(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    std::ofstream(root / "Presets" / "veltrane-rackv2.adg", std::ios::binary)
        .write(reinterpret_cast<const char*>(gz.data()), std::streamsize(gz.size()));
    // TearDown puts the source root back after the test.
    Resources::setRoot(root);
    const pugi::xml_document doc = parse(AbletonExport::rack(tone()));
    EXPECT_EQ(manual(doc.document_element(), {"Chorus", "DryWet"}), "0.45");

    // Once the template file is gone, rack must throw an Error of kind templateMissing. Reaching
    // the next line fails the test.
    fs::remove(root / "Presets" / "veltrane-rackv2.adg");
    try {
        AbletonExport::rack(tone());
        ADD_FAILURE() << "exported without a template";
    } catch (const AbletonExport::Error& error) {
        EXPECT_EQ(error.kind, AbletonExport::Error::Kind::templateMissing);
    }
    fs::remove_all(root);
}

TEST_F(AbletonExportTest, CommittedTemplateMatchesItsSource)
{
    // The readable XML the template is built from. Once unzipped, templateData's bytes must equal
    // it byte for byte.
    const std::vector<std::uint8_t> expected =
        testsupport::readBytes(fs::path(VELTRANE_SOURCE_DIR) / "tools/racktemplate/veltrane-rackv2.xml");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Gzip::decompress(AbletonExport::templateData()), expected)
        << "run tools/racktemplate/make-template.py after changing the source";
}

// The system's own tools accept an exported rack: gzip's integrity test and libxml2's parser.
TEST_F(AbletonExportTest, GzipAndXmllintAcceptTheRack)
{
    // The test skips rather than fails when either tool is absent, since command -v then exits
    // nonzero.
    if (std::system("command -v gzip >/dev/null && command -v xmllint >/dev/null") != 0)
        GTEST_SKIP() << "gzip or xmllint missing (scripts/install-deps installs them)";
    const fs::path file = fs::path(testing::TempDir()) / ("veltrane-" + std::to_string(::getpid()) + ".adg");
    const auto rack = AbletonExport::rack(tone());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(rack.data()), std::streamsize(rack.size()));
    // gzip -t checks the whole stream's integrity and writes no output. The path is single-quoted
    // for the shell.
    EXPECT_EQ(std::system(("gzip -t '" + file.string() + "'").c_str()), 0);
    // zcat feeds the unzipped XML to xmllint on standard input. The pipeline's exit status is
    // xmllint's, and with --noout that status reports only whether the text parsed.
    EXPECT_EQ(std::system(("zcat '" + file.string() + "' | xmllint --noout -").c_str()), 0);
    fs::remove(file);
}

} // namespace
} // namespace veltrane
