// Every file the program reads, made hostile. As JSON: a value nested 10^5 and 10^6 levels deep where
// an unknown key may stand, and text after a NUL byte. Each reader refuses it with its usual message,
// or (the preset library, the defaults) gives up only what it gives up for any unreadable part; none
// runs out of stack. And
// ill-formed UTF-8, a NaN, a file cut off, and a string that runs past the size of the reader's kind:
// each reader says why in its usual way, or reads what is good, and refuses the file too large
// without reading it. And every file the program writes as JSON, given text that is not UTF-8: its
// reader reads it back.
#include "FractalRender/Motion.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Files/Files.h"
#include "Platform/Gpu/GpuDiskCache.h"
#include "Platform/Image/Image.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Resources/Resources.h"
#include "Presets/PresetFile.h"
#include "Synth/ProbeRun.h"
#include "Takes/Take.h"
#include "../../Support/ChildProcess.h"
#include "../../Support/CpuDevice.h"
#include "../../Support/ReadFile.h"
#include "../../Support/SparseFile.h"
#include "../HUDToolkit/HUDHarness.h"
#include "../StateFixture.h"
#include "HeadlessOptions.h"
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"
#include "VeltraneApp/Presets/PresetLibrary.h"
#include "VeltraneApp/Shell/LiveBench.h"
#include "VeltraneApp/Shell/VeltraneMain.h"
#include "VeltraneApp/ViewsFile.h"

#include <fstream>
#include <functional>
#include <optional>
#include <regex>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::literals;

class FileReadersTest : public StateFixture {
protected:
    FileReadersTest() { Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources"); }

    MainQueue main{clock};
    Dialogs::ScriptedPresenter dialogs{main};
};

TEST_F(FileReadersTest, EveryJSONReaderRefusesNestingTooDeepWithoutRunningOutOfStackAndTextAfterANul)
{
    // By byte, or by line and column where a reader words the refusal for a person.
    const std::string tooDeep = R"(JSON parse error at byte \d+: nested deeper than 512 levels)",
                      tooDeepAt = R"(line 1, column \d+: nested deeper than 512 levels)",
                      afterNul = R"(JSON parse error at byte \d+: unexpected text after the document)",
                      afterNulAt = R"(line 1, column \d+: unexpected text after the document)";
    // A million levels make a file larger than a script may be: refused unread.
    const std::string tooDeepOrLarge =
        "(the file is not JSON: " + tooDeepAt +
        R"(|the file holds ([\d.]+ MB, )?more than the 1 MB a file of its kind may hold))";
    std::string take = Take(48000, "2025-03-01T09:15:42.250Z", 0, {}, {}, {}, {}).encoded();
    take.insert(1, R"("sparkle": @, )"); // the take reader skips unknown keys as it streams

    using Reader = std::function<std::string(const fs::path& file)>;
    const struct {
        const char* reader;
        const char* file;
        std::string document; // "@" stands for the deep value
        Reader read;          // what the reader says; a throw's text is taken as said
        std::string said;     // a regular expression
        std::string afterNul; // what it says of the document with a NUL and more text after it
    } cases[] = {
        {"preset file", "deep.veltrane", R"({"version": 2, "presets": [{"id": "a", "name": "Abyss", "sparkle": @}]})",
         [](const fs::path& file) {
             PresetFile::decode(Files::readAll(file));
             return std::string("read");
         },
         tooDeep, afterNul},
        {"preset import", "deep.veltrane", R"({"version": 2, "presets": [{"id": "a", "name": "Abyss", "sparkle": @}]})",
         [&](const fs::path& file) {
             PresetLibrary library({file.parent_path() / "library", folder / "thumbnails"}, &dialogs, &main);
             library.importFiles(std::vector{file});
             return library.lastError.get().value_or("imported");
         },
         R"(deep\.veltrane is not a preset file: the preset "Abyss" has a value nested deeper than 512 levels )"
         R"(\(1 of 1 skipped\))",
         R"(deep\.veltrane: 1 preset was imported; the file stops being JSON at line 1, column \d+ \(unexpected text )"
         R"(after the document\), and only what comes before it was read\.)"},
        {"preset library", "presets.veltrane",
         R"({"version": 2, "presets": [{"id": "a", "name": "Abyss", "sparkle": @}, {"id": "b"}]})",
         [&](const fs::path& file) {
             PresetLibrary library({file.parent_path(), folder / "thumbnails"}, &dialogs, &main);
             return library.lastError.get().value_or("read") + " " + std::to_string(library.user.get().size());
         },
         R"(Could not read your presets: the preset "Abyss" has a value nested deeper than 512 levels )"
         R"(\(1 of 2 left out\)\. A copy of the file as it was is kept as "presets .*\.veltrane" in .*\. 1)",
         R"(Could not read your presets: the file stops being JSON at line 1, column \d+ \(unexpected text after the )"
         R"(document\), and only what comes before it was read\. .* A copy of the file as it was is kept as .* 2)"},
        {"take", "deep.veltranetake", take,
         [](const fs::path& file) {
             Take::decode(testsupport::readText(file));
             return std::string("read");
         },
         tooDeep, afterNul},
        {"HUD state of a take", "hud.json", R"({"hudVisible": true, "sparkle": @})",
         [](const fs::path& file) {
             HUDSnapshot::decode(testsupport::readText(file));
             return std::string("read");
         },
         tooDeep, afterNul},
        {"views file", "views.json", R"({"views": [{"id": "a", "zoom": 2, "sparkle": @}]})",
         [](const fs::path& file) {
             ViewsFile::read(file);
             return std::string("read");
         },
         R"(.*views\.json is not JSON: )" + tooDeepAt, R"(.*views\.json is not JSON: )" + afterNulAt},
        {"motion script", "motion.json", R"({"segments": [{"from": 0, "to": 1}], "sparkle": @})",
         [](const fs::path& file) {
             Motion::load(file);
             return std::string("read");
         },
         tooDeepOrLarge, "the file is not JSON: " + afterNulAt},
        {"live benchmark script", "bench.json", R"({"segments": [{"from": 0, "to": 1}], "sparkle": @})",
         [](const fs::path& file) {
             return LiveBench::load({"--bench", file.string()}) ? "started" : "none";
         },
         tooDeepOrLarge, "the file is not JSON: " + afterNulAt},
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
         "read as empty, kept aside", "read as empty, kept aside"},
        {"sound probe baseline", "metrics.json", R"({"sampleRate": 48000, "order": [], "cases": {}, "sparkle": @})",
         [](const fs::path& file) {
             probe::readBaseline(file.parent_path());
             return std::string("read");
         },
         tooDeep, afterNul},
    };
    const struct {
        std::size_t levels;
        const char* open;
        char close;
    } depths[] = {{100000, "[", ']'}, {100000, R"({"a":)", '}'}, {1000000, "[", ']'}, {1000000, R"({"a":)", '}'}};
    int run = 0;
    const auto expect = [&](const auto& c, const std::string& value, const std::string& after,
                            const std::string& expected) {
        const fs::path file = folder / ("case-" + std::to_string(run++)) / c.file;
        fs::create_directories(file.parent_path());
        std::string text = c.document;
        text.replace(text.find('@'), 1, value);
        std::ofstream(file, std::ios::binary) << text << after;
        std::string said;
        try {
            said = c.read(file);
        } catch (const std::exception& error) {
            said = error.what();
        }
        EXPECT_TRUE(std::regex_match(said, std::regex(expected))) << said;
    };
    for (const auto& depth : depths) {
        std::string deep;
        for (std::size_t i = 0; i < depth.levels; ++i) deep += depth.open;
        deep += "1" + std::string(depth.levels, depth.close);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.reader) + ", " + std::to_string(depth.levels) + " levels of " + depth.open);
            expect(c, deep, "", c.said);
        }
    }
    // The document parser's lexer took a NUL for the end of the text.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader) + ", text after a NUL");
        expect(c, "1", "\0{\"sparkle\": 2}"s, c.afterNul);
    }
}

TEST_F(FileReadersTest, EveryReaderSaysWhyOfIllFormedTextNaNACutOffFileAndAFileTooLargeForItsKind)
{
    using Reader = std::function<std::string(const fs::path& file)>;
    const auto spirvKey = GpuDiskCache::Hasher().text("a function").digest();
    const auto pipelinesKey = GpuDiskCache::Hasher().text("a device").digest();
    // A cache entry as the cache writes it, and a small picture as the program writes it.
    const auto cacheEntry = [&](GpuDiskCache::Kind kind, const GpuDiskCache::Digest& key) {
        const fs::path file = folder / "entry" / "entry.bin";
        EXPECT_TRUE(GpuDiskCache::write(file, kind, key, std::vector<std::uint8_t>(300, 7)));
        return testsupport::readText(file);
    };
    Image picture{4, 3, std::vector<std::uint8_t>(4 * 4 * 3, 200)};
    const std::vector<std::uint8_t> png = encodePNG(picture);
    std::string take = Take(48000, "${text}", 0, {}, {}, {}, {}).encoded();
    take.replace(take.find("\"version\":1"), 11, "\"version\":${number}");
    testsupport::ScopedVariable configHome("XDG_CONFIG_HOME");
    testsupport::ScopedVariable home("HOME", (folder / "home").string());

    // The take's streaming reader says where by byte, the readers of files made by hand by line and
    // column; all say why in the same words.
    const auto notATake = [](const std::string& why) {
        return R"(.*t\.veltranetake is not a take: JSON parse error at byte \d+: )" + why;
    };
    const auto notJSON = [](const std::string& why) { return R"(is not JSON: line \d+, column \d+: )" + why; };
    const std::string illFormed = "invalid UTF-8", nan = "unexpected character",
                      cut = "(missing closing quote|unexpected end of input|expected a key)";
    const struct {
        const char* reader;
        const char* file;
        // A good file; in one of text, "${text}" and "${number}" stand for a text and a number.
        std::string document;
        std::uint64_t limit;
        Reader read; // what the reader says; a throw's text is taken as said
        // What it says of the good file, then of each hostile one (regular expressions); none where
        // the case means nothing to the format.
        std::string good;
        std::optional<std::string> illFormed, nan, cut, tooLarge;
    } readers[] = {
        {"take", "t.veltranetake", take, Take::maxFileBytes,
         [](const fs::path& file) { return "created " + Take::read(file).createdAt; }, "created sunset",
         notATake("invalid UTF-8"), notATake("unexpected character"), notATake("unexpected end of input"),
         R"(.*t\.veltranetake: the file holds more than the 2 GB a file of its kind may hold)"},
        {"views file", "views.json", R"({"views": [{"id": "${text}", "zoom": ${number}}]})", ViewsFile::maxFileBytes,
         [](const fs::path& file) {
             const auto views = ViewsFile::read(file);
             return *views.at(0).id + " at " + std::to_string(views.at(0).zoom);
         },
         "sunset at 2.000000", R"(.*views\.json )" + notJSON(illFormed), R"(.*views\.json )" + notJSON(nan),
         R"(.*views\.json )" + notJSON(cut),
         R"(cannot read .*views\.json: the file holds more than the 16 MB a file of its kind may hold)"},
        {"motion script", "motion.json",
         R"({"centerX": 0, "centerY": 0, "durationSec": ${number}, "fractalType": "mandelbrot",
             "colorPalette": "ember", "canvasPixels": [320, 200], "name": "${text}",
             "segments": [{"from": 0, "to": 1, "zoomFrom": 1, "zoomTo": 2}]})",
         Motion::maxFileBytes,
         [](const fs::path& file) { return std::to_string(Motion::load(file).frameCount()) + " frames"; }, "120 frames",
         "the file " + notJSON(illFormed), "the file " + notJSON(nan), "the file " + notJSON(cut),
         "the file holds more than the 1 MB a file of its kind may hold"},
        {"defaults", "defaults.json", R"({"exportHUD": false, "volume": ${number}, "name": "${text}"})",
         Files::UserDefaults::maxFileBytes,
         [](const fs::path& file) {
             // A file that cannot be used reads as empty, and is kept aside, whole, when next written.
             const auto size = fs::file_size(file);
             Files::UserDefaults defaults(file);
             const auto volume = defaults.value("volume");
             std::string said = volume ? "volume " + Json::write(*volume) : "read as empty";
             defaults.set("exportHUD", true);
             for (const auto& entry : fs::directory_iterator(file.parent_path()))
                 if (entry.path().filename().string().starts_with("defaults ") && fs::file_size(entry) == size)
                     said += ", kept aside";
             return defaults.boolValue("exportHUD", false) ? said : said + ", not written";
         },
         "volume 2", "read as empty, kept aside", "read as empty, kept aside", "read as empty, kept aside",
         "read as empty, kept aside"},
        {"shader cache", "entry.bin", cacheEntry(GpuDiskCache::Kind::spirv, spirvKey), GpuDiskCache::maxSpirvEntryBytes,
         [&](const fs::path& file) {
             const auto entry = GpuDiskCache::read(file, GpuDiskCache::Kind::spirv, spirvKey);
             return entry ? std::to_string(entry->size()) + " bytes" : "none";
         },
         "300 bytes", std::nullopt, std::nullopt, "none", "none"},
        {"pipeline cache", "entry.bin", cacheEntry(GpuDiskCache::Kind::pipelines, pipelinesKey),
         GpuDiskCache::maxPipelinesEntryBytes,
         [&](const fs::path& file) {
             const auto entry = GpuDiskCache::read(file, GpuDiskCache::Kind::pipelines, pipelinesKey);
             return entry ? std::to_string(entry->size()) + " bytes" : "none";
         },
         "300 bytes", std::nullopt, std::nullopt, "none", "none"},
        {"picture", "p.png", std::string(png.begin(), png.end()), maxPNGFileBytes,
         [](const fs::path& file) {
             const auto read = readPNG(file);
             return read ? std::to_string(read->width) + "x" + std::to_string(read->height) : "none";
         },
         "4x3", std::nullopt, std::nullopt, "none", "none"},
        {"user folders", "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\nXDG_MUSIC_DIR=\"$HOME/${text}\"\n",
         Files::maxUserDirsBytes,
         [](const fs::path& file) {
             ::setenv("XDG_CONFIG_HOME", file.parent_path().c_str(), 1);
             return Files::musicFolder().filename().string();
         },
         // Names of files are bytes: one that is not UTF-8 is still the user's folder.
         "sunset", "caf\xE9", std::nullopt, "Music", "Music"},
    };
    const struct {
        const char* name;
        const char* text;
        const char* number;
        double cutAt; // the share of the file kept, 1 for whole
        bool tooLarge;
    } cases[] = {
        {"good", "sunset", "2", 1, false},     {"ill-formed UTF-8", "caf\xE9", "2", 1, false},
        {"NaN", "sunset", "NaN", 1, false},    {"cut off", "sunset", "2", 0.6, false},
        {"too large", "sunset", "2", 1, true},
    };
    int run = 0;
    for (const auto& r : readers) {
        const std::optional<std::string> expected[] = {r.good, r.illFormed, r.nan, r.cut, r.tooLarge};
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            if (!expected[i]) continue;
            SCOPED_TRACE(std::string(r.reader) + ", " + c.name);
            const fs::path file = folder / ("case-" + std::to_string(run++)) / r.file;
            fs::create_directories(file.parent_path());
            // Where the file runs on through a hole, when it is too large: in the text, else half way.
            const std::string hole = "${hole}";
            std::string text = r.document;
            const auto put = [&](const std::string& placeholder, const std::string& value) {
                if (const auto at = text.find(placeholder); at != std::string::npos)
                    text.replace(at, placeholder.size(), value);
            };
            put("${text}", c.text + hole);
            put("${number}", c.number);
            std::size_t at = text.find(hole);
            if (at != std::string::npos)
                text.erase(at, hole.size());
            else
                at = text.size() / 2;
            if (c.tooLarge) {
                testsupport::writeSparse(file, text.substr(0, at), r.limit + 1, text.substr(at));
            } else {
                std::ofstream(file, std::ios::binary) << text.substr(0, std::size_t(double(text.size()) * c.cutAt));
            }
            std::string said;
            try {
                said = r.read(file);
            } catch (const std::exception& error) {
                said = error.what();
            }
            EXPECT_TRUE(std::regex_match(said, std::regex(*expected[i]))) << said;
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
             VeltraneMain app(
                 {"veltrane", "--test-state", (dir / "state.json").string(), "--test-hud", (dir / "hud.json").string()},
                 headlessOptions(dir, dialogs, *library, &clock));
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
