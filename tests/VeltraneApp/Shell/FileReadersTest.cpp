// Every file the program reads as JSON, made hostile: a value nested 10^5 and 10^6 levels deep where
// an unknown key may stand. Each reader refuses it with its usual message, or (the preset library,
// the defaults) gives up only what it gives up for any unreadable part; none runs out of stack.
#include "FractalRender/Motion.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Files/Files.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Resources/Resources.h"
#include "Presets/PresetFile.h"
#include "Synth/ProbeRun.h"
#include "Takes/Take.h"
#include "../../Support/ReadFile.h"
#include "../StateFixture.h"
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"
#include "VeltraneApp/Presets/PresetLibrary.h"
#include "VeltraneApp/Shell/LiveBench.h"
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
         R"(deep\.veltrane is not a preset file: the preset "Abyss" has a value nested deeper than 512 levels )"
         R"(\(1 of 1 skipped\))"},
        {"preset library", "presets.veltrane",
         R"({"version": 2, "presets": [{"id": "a", "name": "Abyss", "sparkle": @}, {"id": "b"}]})",
         [&](const fs::path& file) {
             PresetLibrary library({file.parent_path(), folder / "thumbnails"}, &dialogs, &main);
             return library.lastError.get().value_or("read") + " " + std::to_string(library.user.get().size());
         },
         R"(Could not read your presets: the preset "Abyss" has a value nested deeper than 512 levels )"
         R"(\(1 of 2 left out\)\. A copy of the file as it was is kept as "presets .*\.veltrane" in .*\. 1)"},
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

} // namespace
} // namespace veltrane::test
