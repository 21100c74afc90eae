// Every file the program reads as JSON, made hostile: a value nested 10^5 and 10^6 levels deep where
// an unknown key may stand. Each reader refuses it with its usual message, or (the preset library,
// the defaults) gives up only what it gives up for any unreadable part; none runs out of stack.
// And every file the program writes as JSON, given text that is not UTF-8: its reader reads it back.
#include "FractalRender/Motion.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Files/Files.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Resources/Resources.h"
#include "Presets/PresetFile.h"
#include "Synth/ProbeRun.h"
#include "Takes/Take.h"
#include "../../Support/CpuDevice.h"
#include "../../Support/ReadFile.h"
#include "../HUDToolkit/HUDHarness.h"
#include "../StateFixture.h"
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"
#include "VeltraneApp/Presets/PresetLibrary.h"
#include "VeltraneApp/Shell/LiveBench.h"
#include "VeltraneApp/Shell/VeltraneMain.h"
#include "VeltraneApp/ViewsFile.h"

#include <fstream>
#include <functional>
#include <regex>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

class FileReadersTest : public StateFixture {
protected:
    FileReadersTest() { Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources"); }

    MainQueue main{clock};
    Dialogs::ScriptedPresenter dialogs{main};
};

TEST_F(FileReadersTest, EveryReaderRefusesNestingTooDeepWithoutRunningOutOfStack)
{
    const std::string tooDeep = R"(JSON parse error at byte \d+: nested deeper than 512 levels)";
    std::string take = Take(48000, "2025-03-01T09:15:42.250Z", 0, {}, {}, {}, {}).encoded();
    take.insert(1, R"("sparkle": @, )"); // the take reader skips unknown keys as it streams

    using Reader = std::function<std::string(const fs::path& file)>;
    const struct {
        const char* reader;
        const char* file;
        std::string document; // "@" stands for the deep value
        Reader read;          // what the reader says; a throw's text is taken as said
        std::string said;     // a regular expression
    } cases[] = {
        {"preset file", "deep.veltrane", R"({"version": 2, "presets": [{"id": "a", "name": "Abyss", "sparkle": @}]})",
         [](const fs::path& file) {
             PresetFile::decode(Files::readAll(file));
             return std::string("read");
         },
         tooDeep},
        {"preset import", "deep.veltrane", R"({"version": 2, "presets": [{"id": "a", "name": "Abyss", "sparkle": @}]})",
         [&](const fs::path& file) {
             PresetLibrary library({file.parent_path() / "library", folder / "thumbnails"}, &dialogs, &main);
             library.importFiles(std::vector{file});
             return library.lastError.get().value_or("imported");
         },
         R"(deep\.veltrane is not a preset file: )" + tooDeep},
        {"preset library", "presets.veltrane",
         R"({"version": 2, "presets": [{"id": "a", "name": "Abyss", "sparkle": @}, {"id": "b"}]})",
         [&](const fs::path& file) {
             PresetLibrary library({file.parent_path(), folder / "thumbnails"}, &dialogs, &main);
             return library.lastError.get().value_or("read") + " " + std::to_string(library.user.get().size());
         },
         R"(Could not read your presets: the preset "Abyss" has a value nested deeper than 512 levels )"
         R"(\(1 of 2 left out\)\. 1)"},
        {"take", "deep.veltranetake", take,
         [](const fs::path& file) {
             Take::decode(testsupport::readText(file));
             return std::string("read");
         },
         tooDeep},
        {"HUD state of a take", "hud.json", R"({"hudVisible": true, "sparkle": @})",
         [](const fs::path& file) {
             HUDSnapshot::decode(testsupport::readText(file));
             return std::string("read");
         },
         tooDeep},
        {"views file", "views.json", R"({"views": [{"id": "a", "zoom": 2, "sparkle": @}]})",
         [](const fs::path& file) {
             ViewsFile::read(file);
             return std::string("read");
         },
         R"(.*views\.json is not JSON: )" + tooDeep},
        {"motion script", "motion.json", R"({"segments": [{"from": 0, "to": 1}], "sparkle": @})",
         [](const fs::path& file) {
             Motion::load(file);
             return std::string("read");
         },
         tooDeep},
        {"live benchmark script", "bench.json", R"({"segments": [{"from": 0, "to": 1}], "sparkle": @})",
         [](const fs::path& file) {
             return LiveBench::load({"--bench", file.string()}) ? "started" : "none";
         },
         tooDeep},
        {"defaults", "defaults.json", R"({"volume": 1, "sparkle": @})",
         [](const fs::path& file) {
             // A file that is not a JSON object reads as empty and is kept aside when next written.
             const std::string before = testsupport::readText(file);
             Files::UserDefaults defaults(file);
             std::string said = defaults.value("volume") ? "read" : "read as empty";
             defaults.set("volume", 2);
             for (const auto& entry : fs::directory_iterator(file.parent_path()))
                 if (entry.path().filename().string().starts_with("defaults ") &&
                     testsupport::readText(entry.path()) == before)
                     said += ", kept aside";
             return said;
         },
         "read as empty, kept aside"},
        {"sound probe baseline", "metrics.json", R"({"sampleRate": 48000, "order": [], "cases": {}, "sparkle": @})",
         [](const fs::path& file) {
             probe::readBaseline(file.parent_path());
             return std::string("read");
         },
         tooDeep},
    };
    const struct {
        std::size_t levels;
        const char* open;
        char close;
    } depths[] = {{100000, "[", ']'}, {100000, R"({"a":)", '}'}, {1000000, "[", ']'}, {1000000, R"({"a":)", '}'}};
    int run = 0;
    for (const auto& depth : depths) {
        std::string deep;
        for (std::size_t i = 0; i < depth.levels; ++i) deep += depth.open;
        deep += "1" + std::string(depth.levels, depth.close);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.reader) + ", " + std::to_string(depth.levels) + " levels of " + depth.open);
            const fs::path file = folder / ("case-" + std::to_string(run++)) / c.file;
            fs::create_directories(file.parent_path());
            std::string text = c.document;
            text.replace(text.find('@'), 1, deep);
            std::ofstream(file, std::ios::binary) << text;
            std::string said;
            try {
                said = c.read(file);
            } catch (const std::exception& error) {
                said = error.what();
            }
            EXPECT_TRUE(std::regex_match(said, std::regex(c.said))) << said;
        }
    }
}

// Text that is not UTF-8 (a Latin-1 byte, a sequence cut off before a quote) given to each writer
// of a file: the file's own reader reads it back, each ill-formed sequence as one U+FFFD. The
// writers wrote the bytes as they were, which every reader refuses.
TEST_F(FileReadersTest, EveryWriterWritesTextItsReaderReadsBack)
{
    const std::string text = "caf\xE9 \xE2\x82\"", fffd = "\xEF\xBF\xBD";
    const std::string repaired = "caf" + fffd + " " + fffd + "\"";

    // Writes `text` into files in the folder; what their readers read back where it went.
    using RoundTrip = std::function<std::vector<std::string>(const fs::path& folder)>;
    const struct {
        const char* writer;
        RoundTrip trip;
    } cases[] = {
        {"preset file",
         [&](const fs::path&) {
             Preset preset;
             preset.id = text;
             preset.name = text;
             const Preset back = PresetFile::decode(PresetFile::encode({preset}, {})).at(0);
             return std::vector{back.id, back.name};
         }},
        {"preset library",
         [&](const fs::path& dir) {
             Preset preset;
             preset.id = "a";
             preset.name = text;
             PresetLibrary({dir, dir / "thumbnails"}, &dialogs, &main).save(preset);
             const PresetLibrary again({dir, dir / "thumbnails"}, &dialogs, &main);
             EXPECT_FALSE(again.lastError.get()) << *again.lastError.get();
             return std::vector{again.user.get().at(0).name};
         }},
        {"take and its HUD states",
         [&](const fs::path& dir) {
             InstrumentState s(*library, clock);
             s.melodyID.set(text);
             s.midiDevices.set({text});
             s.activePresetId.set(text);
             Take::View view;
             view.x = "-0.5";
             view.y = "0";
             const Take take(48000, text, 48000, {}, {}, {view}, {{0, HUDSnapshot::encode(s).value()}});
             Files::replaceAtomically(dir / "take.veltranetake", take.encoded());
             const Take back = Take::decode(testsupport::readText(dir / "take.veltranetake"));
             const HUDSnapshot hud = HUDSnapshot::decode(back.hudState(0).value());
             return std::vector{back.createdAt, hud.melodyID, hud.midiDevices.at(0), hud.activePresetId.value()};
         }},
        {"defaults",
         [&](const fs::path& dir) {
             Files::UserDefaults(dir / "defaults.json").set("name", text);
             return std::vector{Files::UserDefaults(dir / "defaults.json").value("name").value().get<std::string>()};
         }},
        {"--test-state and --test-hud files",
         [&](const fs::path& dir) {
             struct Silent final : SoundSide {
                 void frame(InstrumentState&, double) override {}
                 void windowWillClose(InstrumentState&) override {}
             };
             VeltraneMain::Options options;
             options.backend = WindowSystem::Backend::null;
             options.places = {dir / "p", dir / "t"};
             options.dialogs = &dialogs;
             options.melodies = library.get();
             options.device = testsupport::sharedCpuDevice();
             options.clock = &clock;
             options.fontDir = testFontDir();
             options.makeSound = [](InstrumentState&) { return std::make_unique<Silent>(); };
             VeltraneMain app(
                 {"veltrane", "--test-state", (dir / "state.json").string(), "--test-hud", (dir / "hud.json").string()},
                 options);
             EXPECT_EQ(app.launch(), 0);
             InstrumentState& s = app.state();
             s.introVisible.set(false);
             s.activePresetId.set(text);
             s.lockedTone.set(LockedTone::locking(AudioParams::defaults(), "sawtooth"));
             s.toneLocked.set(true);
             s.midiDevices.set({text}); // shown beside the keyboard
             app.step();
             app.step();
             app.shutdown();
             std::vector<std::string> back{
                 Json::parse(testsupport::readText(dir / "state.json"))["activePresetId"].get<std::string>()};
             const std::string midi = "MIDI input from ";
             const Json::Value hud = Json::parse(testsupport::readText(dir / "hud.json"));
             for (const Json::Value& e : hud["elements"])
                 if (e["label"].get<std::string>().starts_with(midi))
                     back.push_back(e["label"].get<std::string>().substr(midi.size()));
             EXPECT_EQ(back.size(), 2u) << "the MIDI devices are in the HUD's tree";
             return back;
         }},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        const fs::path dir = folder / ("writer-" + std::to_string(run++));
        fs::create_directories(dir);
        std::vector<std::string> back;
        try {
            back = c.trip(dir);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            continue;
        }
        EXPECT_FALSE(back.empty());
        for (const std::string& b : back) EXPECT_EQ(b, repaired);
    }
}

} // namespace
} // namespace veltrane::test
