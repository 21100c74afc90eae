// The preset library against a temporary XDG data and cache folder, with scripted panels.
#include "FractalCore/BigFixed.h"
#include "Platform/Files/Files.h"
#include "Platform/Resources/Resources.h"
#include "Presets/FactoryPresets.h"
#include "Presets/PresetFile.h"
#include "../StateFixture.h"
#include "Support/Base64.h"
#include "../../Support/ChildProcess.h"
#include "../../Support/KilledAtStep.h"
#include "../../Support/ReadFile.h"
#include "../../Support/SparseFile.h"
#include "../../Support/WaitFor.h"
#include "VeltraneApp/Presets/PresetLibrary.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

// Bytes a killed save had written of the library (one with pictures is megabytes).
constexpr std::size_t halfSaveBytes = 2 << 20;

class PresetLibraryTest : public StateFixture {
protected:
    PresetLibraryTest()
    {
        Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources");
        dataHome.set(folder / "data");
        cacheHome.set(folder / "cache");
    }
    // The test program's own folders come back afterwards, so later tests never write to the user's.
    testsupport::ScopedVariable dataHome{"XDG_DATA_HOME"}, cacheHome{"XDG_CACHE_HOME"};

    std::unique_ptr<PresetLibrary> open()
    {
        return std::make_unique<PresetLibrary>(PresetLibrary::Places{}, &dialogs, &main);
    }
    fs::path libraryFile() const { return folder / "data" / "Veltrane" / "presets.veltrane"; }

    static Preset preset(const std::string& id)
    {
        Preset p;
        p.id = id;
        p.name = "P " + id;
        return p;
    }

    void write(const fs::path& file, const std::string& text)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    static std::string read(const fs::path& file) { return testsupport::readText(file); }

    static std::vector<std::string> ids(const std::vector<Preset>& presets)
    {
        std::vector<std::string> out;
        for (const Preset& p : presets) out.push_back(p.id);
        return out;
    }

    static std::vector<Preset> decodeFile(const fs::path& file)
    {
        const std::string text = read(file);
        return PresetFile::decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    void writeLibrary(const std::vector<Preset>& presets)
    {
        const auto bytes = PresetFile::encode(presets, std::chrono::system_clock::now());
        write(libraryFile(), std::string(bytes.begin(), bytes.end()));
    }

    // The files kept aside beside the library ("presets <date> <time>.veltrane").
    std::vector<fs::path> keptAside() const
    {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(libraryFile().parent_path()))
            if (entry.path().filename().string().starts_with("presets ")) out.push_back(entry.path());
        return out;
    }

    static std::string pictureURL(const Image& image) { return PresetLibrary::dataURL(encodePNG(image)); }

    MainQueue main{clock};
    Dialogs::ScriptedPresenter dialogs{main};
};

TEST_F(PresetLibraryTest, SaveRenameDeletePersistAcrossRuns)
{
    auto library = open();
    EXPECT_TRUE(library->user.get().empty());
    EXPECT_FALSE(library->lastError.get());
    library->save(preset("a"));
    library->save(preset("b"));
    library->rename("a", "Renamed");
    library->remove("b");
    auto reopened = open();
    ASSERT_EQ(ids(reopened->user.get()), std::vector<std::string>{"a"});
    EXPECT_EQ(reopened->user.get()[0].name, "Renamed");

    // rename of an unknown id writes nothing; delete of one still rewrites the file.
    fs::remove(libraryFile());
    reopened->rename("zzz", "x");
    EXPECT_FALSE(fs::exists(libraryFile()));
    reopened->remove("zzz");
    EXPECT_TRUE(fs::exists(libraryFile()));
}

// The cap limits what comes in; a library holding more (written elsewhere) keeps every preset.
TEST_F(PresetLibraryTest, FiftyLimitAddingAndNothingIsDropped)
{
    const struct {
        std::size_t stored;
        bool saves;
        std::size_t imported; // of three
    } cases[] = {{48, true, 1}, {50, false, 0}, {60, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " presets stored");
        fs::remove_all(folder / "data");
        std::vector<Preset> stored;
        for (std::size_t i = 0; i < c.stored; ++i) stored.push_back(preset("s" + std::to_string(i)));
        writeLibrary(stored);
        auto library = open();
        ASSERT_EQ(ids(library->user.get()), ids(stored));

        library->save(preset("new"));
        std::vector<std::string> expected = ids(stored);
        if (c.saves) {
            expected.insert(expected.begin(), "new");
            EXPECT_FALSE(library->lastError.get());
        } else {
            EXPECT_EQ(library->lastError.get(), "Could not save the preset: the library holds " +
                                                    std::to_string(c.stored) +
                                                    " presets, and 50 is the most it takes. Delete one to make room.");
        }
        EXPECT_EQ(ids(library->user.get()), expected);
        EXPECT_EQ(ids(decodeFile(libraryFile())), expected);

        library->rename("s3", "Kept");
        EXPECT_EQ(ids(decodeFile(libraryFile())), expected);
        EXPECT_EQ(decodeFile(libraryFile())[c.saves ? 4 : 3].name, "Kept");

        library->importPresets({preset("i1"), preset("i2"), preset("i3")});
        for (std::size_t i = 1; i <= c.imported; ++i) expected.push_back("i" + std::to_string(i));
        EXPECT_EQ(ids(decodeFile(libraryFile())), expected);
        EXPECT_EQ(library->lastError.get().value_or(""),
                  std::to_string(3 - c.imported) + " presets were not imported: the library takes at most 50.");
        EXPECT_TRUE(keptAside().empty());
    }
}

TEST_F(PresetLibraryTest, ImportSkipsKnownIdsAndKeepsRepeatsOfNewOnes)
{
    auto library = open();
    library->save(preset("mine"));
    const std::string factoryId = FactoryPresets::all().at(0).id;
    library->importPresets({preset(factoryId), preset("mine"), preset("x"), preset("x")});
    EXPECT_EQ(ids(library->user.get()), (std::vector<std::string>{"mine", "x", "x"}));
}

// Import reads each file by the library's own rule, one file a turn of the main queue, and says how
// many presets it took and why it skipped the others.
TEST_F(PresetLibraryTest, ImportFromPanelSaysWhatItImportedAndWhatItSkipped)
{
    auto library = open();
    const fs::path good = folder / "good.veltrane", cut = folder / "cut.veltrane", bad = folder / "bad.veltrane",
                   huge = folder / "huge.veltrane";
    const std::string picture =
        std::string(PresetLibrary::dataURLPrefix) + Base64::encode(encodePNG(Image{1, 1, {1, 2, 3, 0}}));
    write(good, R"({"version": 2, "presets": [
        {"id": "fine", "thumbnail": ")" +
                    picture + R"("},
        {"id": "zero", "name": "Flat", "zoom": 0},
        {"id": "huge", "name": "Huge", "centerY": -1e400},
        {"id": "type", "name": "Odd", "fractalType": "mandelbrat"},
        {"id": "nan", "name": "Nan", "zoom": NaN},
        {"id": "thumb", "name": "Blurred", "thumbnail": "data:image/png;base64,AAAA"},
        {"id": "new", "name": "Newer", "sparkle": true},
        {"id": "also-fine", "fractalType": "julia"}]})");
    write(cut, "[{\"id\": \"c1\"},\n{\"id\": \"c2\", \"name\": \"Half");
    write(bad, "this is not JSON");
    // Past the size limit: refused by its size, unread (a sparse file).
    write(huge, R"([{"id": "h", "name": ")");
    fs::resize_file(huge, PresetFile::maxFileSize + (1 << 20));
    dialogs.willOpen({good, cut, bad, huge});
    library->importFromPanel();
    EXPECT_TRUE(library->user.get().empty()); // the answer arrives on the main queue
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    EXPECT_EQ(dialogs.openRequests[0].message, "Choose .veltrane preset files to import");
    EXPECT_TRUE(dialogs.openRequests[0].multiple);

    const std::vector<std::string> fromGood{"fine", "thumb", "new", "also-fine"};
    const struct {
        std::vector<std::string> ids;
        std::string said;
    } turns[] = {
        {fromGood,
         "good.veltrane: 4 presets were imported; the preset \"Flat\" has a zoom of 0 or less; the preset \"Huge\" "
         "has a number that is not finite; the preset \"Odd\" has an unknown fractal type \"mandelbrat\"; and 1 more "
         "(4 of 8 skipped)."},
        {{"fine", "thumb", "new", "also-fine", "c1"},
         "cut.veltrane: 1 preset was imported; the file is cut off at line 2, and only what comes before it was "
         "read."},
        {{"fine", "thumb", "new", "also-fine", "c1"},
         "bad.veltrane is not a preset file: the file stops being JSON at line 1, column 1 (invalid literal)"},
        {{"fine", "thumb", "new", "also-fine", "c1"},
         "huge.veltrane is not a preset file: the file holds 49 MB, more than the 48 MB a file of its kind may "
         "hold"},
    };
    for (const auto& turn : turns) {
        main.pump(); // one file a turn
        EXPECT_EQ(ids(library->user.get()), turn.ids);
        EXPECT_EQ(library->lastError.get().value_or(""), turn.said);
    }
    // A picture that does not decode is none: the menu shows a placeholder.
    EXPECT_FALSE(library->thumbnail(library->user.get()[1]));

    // A cancelled panel does nothing.
    library->importFromPanel();
    main.pump();
    EXPECT_EQ(library->user.get().size(), 5u);
}

TEST_F(PresetLibraryTest, ExportWritesUserPresetsOrTheFactoryOnes)
{
    auto library = open();
    const fs::path target = folder / "out.veltrane";
    dialogs.willSave(target);
    library->exportToPanel();
    main.pump();
    EXPECT_EQ(dialogs.saveRequests.at(0).proposedName, "veltrane-presets.veltrane");
    const std::string factory = read(target);
    EXPECT_EQ(PresetFile::decode(std::span(reinterpret_cast<const std::uint8_t*>(factory.data()), factory.size())),
              FactoryPresets::all());

    library->save(preset("mine"));
    dialogs.willSave(target);
    library->exportToPanel();
    main.pump();
    const std::string mine = read(target);
    EXPECT_EQ(ids(PresetFile::decode(std::span(reinterpret_cast<const std::uint8_t*>(mine.data()), mine.size()))),
              std::vector<std::string>{"mine"});

    dialogs.willSave(folder / "missing-folder" / "x.veltrane");
    library->exportToPanel();
    main.pump();
    EXPECT_TRUE(library->lastError.get()->starts_with("Could not export: "));
}

// "A copy of the file as it was is kept as "presets 2025-03-01 09-15-42.veltrane" in /the/folder.":
// the name and the folder of the copy a message names.
std::optional<fs::path> copyNamedIn(const std::string& message)
{
    static const std::regex copy(
        R"re(A copy of the file as it was is kept as "(presets \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \d+)?\.veltrane)" in (.*)\.$)re");
    std::smatch match;
    if (!std::regex_search(message, match, copy)) return std::nullopt;
    return fs::path(match[3].str()) / match[1].str();
}

TEST_F(PresetLibraryTest, UnreadableLibraryIsKeptAsideAndSaysWhere)
{
    const std::string here = libraryFile().parent_path().string();
    enum class Kind { garbage, folder, tooLarge };
    const struct {
        Kind kind;
        std::string said; // what the library says first, at start and when it next writes
    } cases[] = {
        {Kind::garbage, "Could not read your presets: the file stops being JSON at line 1, column 3 (expected a key)."},
        {Kind::folder, "Could not read your presets: Is a directory."},
        {Kind::tooLarge,
         "Could not read your presets: the file holds 49 MB, more than the 48 MB a file of its kind may hold."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        fs::remove_all(folder / "data");
        if (c.kind == Kind::folder) {
            fs::create_directories(libraryFile() / "inner");
        } else {
            write(libraryFile(), "{ not a preset file");
            if (c.kind == Kind::tooLarge) fs::resize_file(libraryFile(), PresetFile::maxFileSize + (1 << 20));
        }
        const auto size = c.kind == Kind::folder ? 0 : fs::file_size(libraryFile());
        auto library = open();
        EXPECT_TRUE(library->user.get().empty());
        const std::string atStart = library->lastError.get().value_or("");
        EXPECT_TRUE(atStart.starts_with(c.said)) << atStart;
        if (c.kind == Kind::garbage) {
            // A file that reads is copied at once, and the message names the copy and its folder.
            const auto copy = copyNamedIn(atStart);
            ASSERT_TRUE(copy) << atStart;
            EXPECT_EQ(copy->parent_path(), here);
            EXPECT_EQ(read(*copy), "{ not a preset file");
            EXPECT_EQ(ids(open()->user.get()), std::vector<std::string>{}); // read again: no second copy
            EXPECT_EQ(keptAside().size(), 1u);
        } else {
            EXPECT_EQ(atStart, c.said +
                                   " The file is left as it is until your presets are next saved; it is then "
                                   "moved aside, under a new name in " +
                                   here + ".");
            EXPECT_TRUE(keptAside().empty());
        }
        EXPECT_EQ(fs::is_directory(libraryFile()), c.kind == Kind::folder); // untouched until a save

        library->save(preset("new"));
        const std::string saved = library->lastError.get().value_or("");
        EXPECT_TRUE(saved.starts_with(c.said)) << saved;
        ASSERT_EQ(keptAside().size(), 1u);
        const fs::path aside = keptAside()[0];
        if (c.kind == Kind::garbage)
            EXPECT_EQ(copyNamedIn(saved), aside) << saved;
        else
            EXPECT_EQ(saved, c.said + " The file was moved aside: it is now \"" + aside.filename().string() + "\" in " +
                                 here + ".");
        if (c.kind == Kind::folder)
            EXPECT_TRUE(fs::is_directory(aside / "inner"));
        else
            EXPECT_EQ(fs::file_size(aside), size);
        EXPECT_EQ(ids(open()->user.get()), std::vector<std::string>{"new"});

        // Another unreadable library in the same second is kept under a second name.
        write(libraryFile(), "garbage again");
        auto again = open();
        again->save(preset("newer"));
        EXPECT_EQ(keptAside().size(), 2u);
        EXPECT_TRUE(copyNamedIn(again->lastError.get().value_or(""))) << *again->lastError.get();
    }
}

// A preset the library cannot read whole is left out and named, and the presets that can be read are
// shown; a file that stops being JSON partway keeps what came before. The file as it was is copied
// beside it at once, and the message says where; it is never written back as something else.
TEST_F(PresetLibraryTest, PresetsThatCannotBeReadWholeAreLeftOutAndKeptAside)
{
    // A value `levels` arrays or objects deep.
    const auto nested = [](std::size_t levels, const char* open, char close) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += open;
        return text + "1" + std::string(levels, close);
    };
    const std::string a = R"({"id": "a", "name": "A"})", b = R"({"id": "b", "name": "B", "fractalType": "julia"})";
    const auto around = [&](const std::string& middle) {
        return R"({"version": 2, "presets": [)" + a + ", " + middle + ", " + b + "]}";
    };
    const std::string notKept = "Your presets file holds what this version does not keep as it was: ";
    const struct {
        std::string file;
        std::vector<std::string> kept;
        std::string said; // before the sentence about the copy
    } cases[] = {
        {around(R"({"id": "bad", "name": "Deep", "centerY": -1e400})"),
         {"a", "b"},
         R"(Could not read your presets: the preset "Deep" has a number that is not finite (1 of 3 left out).)"},
        {around(R"({"id": "bad", "name": "Odd", "fractalType": "mandelbrat"})"),
         {"a", "b"},
         R"(Could not read your presets: the preset "Odd" has an unknown fractal type "mandelbrat" (1 of 3 left out).)"},
        {around(R"({"id": "bad", "name": 7})"),
         {"a", "b"},
         R"(Could not read your presets: preset 2 cannot be read: Preset: "name" is not a text (1 of 3 left out).)"},
        // Nesting that would exhaust the stack of a walk over the preset, under a key the reader knows
        // and one it does not.
        {around(R"({"id": "bad", "name": "Abyss", "juliaC": )" + nested(100000, "[", ']') + "}"),
         {"a", "b"},
         R"(Could not read your presets: the preset "Abyss" has a value nested deeper than 512 levels )"
         R"((1 of 3 left out).)"},
        {around(R"({"id": "bad", "name": "Chasm", "sparkle": )" + nested(1000000, R"({"a":)", '}') +
                R"(, "zoom": 1e400})"),
         {"a", "b"},
         R"(Could not read your presets: the preset "Chasm" has a value nested deeper than 512 levels )"
         R"((1 of 3 left out).)"},
        // One name that is not UTF-8 and one NaN: the first is read with U+FFFD, the second left out.
        {"[" + a +
             ",\n{\"id\": \"cafe\", \"name\": \"Caf\xE9\"},\n{\"id\": \"bad\", \"name\": \"Nan\", \"zoom\": NaN}]",
         {"a", "cafe"},
         "Could not read your presets: the preset \"Nan\" has a number that is not finite (1 of 3 left out). " +
             notKept + "the preset \"Caf\uFFFD\" has text that is not UTF-8, read with \uFFFD in its place."},
        {R"({"version": 2, "presets": [)" + a + ",\n" + b + ",\n" + R"({"id": "c", "name": "Cut)",
         {"a", "b"},
         "Could not read your presets: the file is cut off at line 3, and only what comes before it was read."},
        // Kept, but a key this version does not know would be lost with the next save.
        {around(R"({"id": "newer", "sparkle": 3})"),
         {"a", "newer", "b"},
         notKept + R"(preset 2 has a key this version does not know: "sparkle".)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        fs::remove_all(folder / "data");
        write(libraryFile(), c.file);
        auto library = open();
        EXPECT_EQ(ids(library->user.get()), c.kept);
        const std::string loaded = library->lastError.get().value_or("");
        EXPECT_TRUE(loaded.starts_with(c.said + " ")) << loaded;
        const auto copy = copyNamedIn(loaded);
        ASSERT_TRUE(copy) << loaded;
        EXPECT_EQ(read(*copy), c.file);
        EXPECT_EQ(read(libraryFile()), c.file); // untouched until a change

        library->save(preset("new"));
        const std::string saved = library->lastError.get().value_or("");
        EXPECT_TRUE(saved.starts_with(c.said + " ")) << saved;
        EXPECT_EQ(copyNamedIn(saved), copy);
        std::vector<std::string> written{"new"};
        written.insert(written.end(), c.kept.begin(), c.kept.end());
        EXPECT_EQ(ids(decodeFile(libraryFile())), written);
        EXPECT_EQ(read(libraryFile()).find("bad"), std::string::npos);

        // Once kept, the file reads whole again: no second copy with the next change.
        auto reopened = open();
        EXPECT_FALSE(reopened->lastError.get());
        reopened->remove("a");
        EXPECT_EQ(keptAside().size(), 1u);
    }
}

// The size past which preset files are refused is ten times the largest file the program writes: a
// library of 50 presets, each as large as the program makes one. That file stays under a tenth of
// the limit, and reads back whole.
TEST_F(PresetLibraryTest, TheLargestLibraryIsATenthOfTheSizeLimit)
{
    std::mt19937 noise(7);
    std::string digits = "-1.";
    for (int i = 0; i < 2000; ++i) digits.push_back(char('0' + noise() % 10));
    const int limbs = BigFixed::limbsForZoom(1e300, Preset::guardBits);
    const BigComplex deep(*BigFixed::fromDecimal(digits, limbs), *BigFixed::fromDecimal(digits.substr(1), limbs));
    std::vector<Preset> presets;
    for (std::size_t i = 0; i < PresetLibrary::capacity; ++i) {
        Preset p = preset("0f8fad5b-d9cb-469f-a165-7086772895" + std::to_string(10 + i));
        p.name = Preset::cappedName(std::string(200, '\x01')); // each written as six bytes, "\u0001"
        // A picture that does not compress: noise in every channel, alpha too (colours at most their
        // alpha, as premultiplied colours are, so none saturates when written).
        Image picture{PresetLibrary::thumbnailSide, PresetLibrary::thumbnailSide, {}, true};
        for (int k = 0; k < picture.width * picture.height; ++k) {
            const std::uint8_t alpha = std::uint8_t(noise());
            for (int c = 0; c < 3; ++c) picture.bgrx.push_back(std::uint8_t(noise() % (alpha + 1u)));
            picture.bgrx.push_back(alpha);
        }
        p.thumbnail = PresetLibrary::dataURL(encodePNG(picture));
        p.setView(deep, 1e300);
        p.juliaC = Complex{-0.7000000000000001, 0.27015000000000006};
        p.scale = Scale::dorian;
        p.rootNote = 11;
        p.createdAt = PresetFile::internetDateTime(std::chrono::system_clock::now());
        presets.push_back(std::move(p));
    }
    ASSERT_TRUE(presets[0].centre);
    EXPECT_GT(presets[0].centre->x.size(), 300u);
    writeLibrary(presets);
    const auto size = fs::file_size(libraryFile());
    EXPECT_LE(size * 10, PresetFile::maxFileSize) << size << " bytes";
    EXPECT_GT(size * 10, PresetFile::maxFileSize / 2) << size << " bytes: the limit could be lower";

    auto library = open();
    EXPECT_EQ(library->user.get().size(), PresetLibrary::capacity);
    EXPECT_FALSE(library->lastError.get()) << *library->lastError.get();
    EXPECT_TRUE(keptAside().empty());
}

// The library file stays what the user made it: a link stays a link to the file it names, a private
// file stays private.
TEST_F(PresetLibraryTest, SavingKeepsTheFilesLinkAndPermissions)
{
    const fs::path synced = folder / "synced" / "my presets.veltrane";
    const struct {
        const char* name;
        bool link;
        fs::perms mode;
    } cases[] = {{"a link to a file elsewhere", true, fs::perms(0644)},
                 {"a private file", false, fs::perms(0600)},
                 {"a private file through a link", true, fs::perms(0600)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / "data");
        fs::remove_all(synced.parent_path());
        const fs::path target = c.link ? synced : libraryFile();
        fs::create_directories(target.parent_path());
        fs::create_directories(libraryFile().parent_path());
        const auto bytes = PresetFile::encode({preset("old")}, std::chrono::system_clock::now());
        write(target, std::string(bytes.begin(), bytes.end()));
        fs::permissions(target, c.mode);
        if (c.link) fs::create_symlink(target, libraryFile());

        auto library = open();
        library->save(preset("new"));
        EXPECT_FALSE(library->lastError.get());
        EXPECT_EQ(fs::is_symlink(libraryFile()), c.link);
        EXPECT_EQ(ids(decodeFile(target)), (std::vector<std::string>{"new", "old"}));
        EXPECT_EQ(fs::status(target).permissions(), c.mode);
    }
}

// Instances in processes of their own save at the same time: each one's presets stay, up to the cap.
TEST_F(PresetLibraryTest, ConcurrentInstancesKeepEachOthersPresets)
{
    const struct {
        int processes;
        int each;
    } cases[] = {{4, 12}, {3, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.processes) + " processes saving " + std::to_string(c.each));
        fs::remove_all(folder / "data");
        fs::create_directories(libraryFile().parent_path());
        std::vector<pid_t> children;
        for (int i = 0; i < c.processes; ++i)
            children.push_back(
                testsupport::spawnSelf("PresetLibraryRole.Save", {"VELTRANE_PRESET_ROLE=p" + std::to_string(i),
                                                                  "VELTRANE_PRESET_FOLDER=" + folder.string(),
                                                                  "VELTRANE_PRESET_COUNT=" + std::to_string(c.each)}));
        std::ofstream(folder / "go");
        for (const pid_t child : children) {
            ASSERT_GT(child, 0);
            EXPECT_EQ(testsupport::exitStatus(child), 0);
        }
        fs::remove(folder / "go");
        const std::vector<Preset> saved = decodeFile(libraryFile());
        const std::size_t all = std::size_t(c.processes * c.each);
        EXPECT_EQ(saved.size(), std::min(all, PresetLibrary::capacity));
        const std::vector<std::string> savedIds = ids(saved);
        EXPECT_EQ(std::set<std::string>(savedIds.begin(), savedIds.end()).size(), saved.size());
        // Each process saved until it was told the library was full, and every preset it saved stayed.
        std::size_t told = 0;
        for (int i = 0; i < c.processes; ++i) told += std::size_t(std::stoi(read(folder / ("p" + std::to_string(i)))));
        EXPECT_EQ(told, saved.size());
    }
}

TEST(PresetLibraryRole, Save)
{
    const char* role = std::getenv("VELTRANE_PRESET_ROLE");
    if (!role) GTEST_SKIP() << "run by ConcurrentInstancesKeepEachOthersPresets";
    const fs::path folder = std::getenv("VELTRANE_PRESET_FOLDER");
    const int count = std::atoi(std::getenv("VELTRANE_PRESET_COUNT"));
    MainQueue main;
    Dialogs::ScriptedPresenter dialogs(main);
    PresetLibrary library({folder / "data" / "Veltrane", folder / "cache"}, &dialogs, &main);
    ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(folder / "go"); }, 60));
    int saved = 0;
    for (int i = 0; i < count; ++i) {
        Preset p;
        p.id = std::string(role) + "-" + std::to_string(i);
        library.save(p);
        const auto& list = library.user.get();
        if (std::any_of(list.begin(), list.end(), [&](const Preset& q) { return q.id == p.id; }))
            ++saved;
        else
            ASSERT_TRUE(library.lastError.get() && library.lastError.get()->starts_with("Could not save the preset: "));
    }
    std::ofstream(folder / role) << saved;
}

// A save killed while it wrote leaves its temporary file beside the library; the next save takes it
// away, and only it: a temporary its writer still holds stays.
TEST_F(PresetLibraryTest, ASaveRemovesWhatKilledSavesLeft)
{
    writeLibrary({preset("old")});
    const auto temporaries = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(libraryFile().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".presets.veltrane.") && name.ends_with(".tmp")) found.push_back(entry.path());
        }
        return found;
    };
    for (int kill = 0; kill < 2; ++kill) {
        const pid_t child = testsupport::spawnSelf("PresetLibraryRole.KilledWhileSaving",
                                                   {"VELTRANE_PRESET_PENDING=" + libraryFile().string()});
        ASSERT_GT(child, 0);
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                std::error_code ignored;
                return temporaries().size() == std::size_t(kill + 1) &&
                       std::ranges::all_of(temporaries(), [&](const fs::path& t) {
                           return fs::file_size(t, ignored) == halfSaveBytes;
                       });
            },
            60));
        ::kill(child, SIGKILL);
        testsupport::exitStatus(child);
    }
    Files::PendingFile live(libraryFile());

    auto library = open();
    library->save(preset("new"));
    EXPECT_FALSE(library->lastError.get()) << *library->lastError.get();
    EXPECT_EQ(ids(decodeFile(libraryFile())), (std::vector<std::string>{"new", "old"}));
    EXPECT_EQ(temporaries(), std::vector<fs::path>{live.path()});
}

TEST(PresetLibraryRole, KilledWhileSaving)
{
    const char* library = std::getenv("VELTRANE_PRESET_PENDING");
    if (!library) GTEST_SKIP() << "run by ASaveRemovesWhatKilledSavesLeft";
    // Where a save is when it dies: its temporary file made, locked and half written.
    Files::PendingFile file{fs::path(library)};
    std::ofstream(file.path(), std::ios::binary) << std::string(halfSaveBytes, '{');
    for (;;) ::pause(); // until killed
}

// A save killed at each of its steps (each system call that may change the files, in a child process)
// leaves what the next start shows whole: the old library or the new one under the library's name,
// or, only where a folder stood there, no library and a message naming the folder under its new name.
TEST_F(PresetLibraryTest, ASaveKilledAtAnyStepLeavesTheLibraryOrSaysWhereItIs)
{
    using End = testsupport::StepRun::End;
    enum class Old { readable, tooLarge, folder, pipe };
    const struct {
        const char* name;
        Old old;
    } cases[] = {{"a library that reads", Old::readable},
                 {"a library past the size limit", Old::tooLarge},
                 {"a folder in its place", Old::folder},
                 {"a pipe in its place", Old::pipe}};
    const fs::path here = libraryFile().parent_path();
    const std::regex missing(
        R"re(Your presets file is missing; the newest one kept aside is "(presets [^"]+\.veltrane)" in (.*)\.)re");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> oldIds =
            c.old == Old::readable ? std::vector<std::string>{"old"} : std::vector<std::string>{};
        std::vector<std::string> newIds = oldIds;
        newIds.insert(newIds.begin(), "new");
        std::string shown; // what each start showed, for the log
        for (int step = 0;; ++step) {
            fs::remove_all(folder / "data");
            fs::create_directories(here);
            switch (c.old) {
            case Old::readable: writeLibrary({preset("old")}); break;
            case Old::tooLarge:
                testsupport::writeSparse(libraryFile(), "{\"presets\": [", PresetFile::maxFileSize + 1, "]}");
                break;
            case Old::folder: fs::create_directories(libraryFile() / "inner"); break;
            case Old::pipe: ASSERT_EQ(::mkfifo(libraryFile().c_str(), 0644), 0); break;
            }
            struct stat old {};
            ASSERT_EQ(::lstat(libraryFile().c_str(), &old), 0);
            const auto isOld = [&](const fs::path& path) {
                struct stat held {};
                return ::lstat(path.c_str(), &held) == 0 && held.st_dev == old.st_dev && held.st_ino == old.st_ino;
            };

            const pid_t child = testsupport::spawnSelf("PresetLibraryRole.SaveStepByStep",
                                                       {"VELTRANE_PRESET_STEPPED=" + folder.string()});
            ASSERT_GT(child, 0);
            const testsupport::StepRun run = testsupport::killAtStep(child, step);
            if (run.end == End::untraceable) GTEST_SKIP() << run.detail;
            ASSERT_NE(run.end, End::failed) << run.detail;
            const std::string when = run.end == End::killed ? "killed entering " + run.detail : "not killed";
            SCOPED_TRACE(when);

            auto library = open();
            const std::vector<std::string> presets = ids(library->user.get());
            const std::string said = library->lastError.get().value_or("");
            std::smatch named;
            std::string outcome;
            if (presets == newIds) {
                outcome = "the new library";
                if (c.old != Old::readable) {
                    ASSERT_EQ(keptAside().size(), 1u);
                    EXPECT_TRUE(isOld(keptAside()[0]));
                }
            } else if (isOld(libraryFile())) {
                outcome = "the old library";
                EXPECT_EQ(presets, oldIds);
                if (c.old == Old::readable)
                    EXPECT_EQ(said, "");
                else
                    EXPECT_TRUE(said.starts_with("Could not read your presets: ")) << said;
            } else if (!fs::exists(fs::symlink_status(libraryFile())) && std::regex_match(said, named, missing)) {
                // Only a folder gives up the name before the new file can take it.
                EXPECT_EQ(c.old, Old::folder);
                outcome = "no library, and the message naming " + named[1].str();
                EXPECT_EQ(named[2].str(), here.string());
                EXPECT_TRUE(isOld(here / named[1].str())) << said;
            } else {
                ADD_FAILURE() << "the start shows " << testing::PrintToString(presets) << " and says \"" << said
                              << "\"";
            }
            shown += "  step " + std::to_string(step) + ", " + when + ": " + outcome + "\n";
            if (run.end == End::finished) {
                EXPECT_EQ(run.exitStatus, 0);
                EXPECT_EQ(outcome, "the new library");
                break;
            }
        }
        std::cout << c.name << ":\n" << shown;
    }
}

TEST(PresetLibraryRole, SaveStepByStep)
{
    const char* folder = std::getenv("VELTRANE_PRESET_STEPPED");
    if (!folder) GTEST_SKIP() << "run by ASaveKilledAtAnyStepLeavesTheLibraryOrSaysWhereItIs";
    MainQueue main;
    Dialogs::ScriptedPresenter dialogs(main);
    PresetLibrary library({fs::path(folder) / "data" / "Veltrane", fs::path(folder) / "cache"}, &dialogs, &main);
    Preset preset;
    preset.id = "new";
    testsupport::beginTracedSteps();
    library.save(preset);
    testsupport::endTracedSteps();
    EXPECT_EQ(library.user.get().front().id, "new");
}

// A start that finds no library but files kept aside beside it names the newest of them; with the
// library there, or with neither, it says nothing.
TEST_F(PresetLibraryTest, AStartWithoutTheLibraryNamesTheNewestFileKeptAside)
{
    EXPECT_FALSE(open()->lastError.get());
    const fs::path here = libraryFile().parent_path();
    for (const char* name :
         {"presets 2024-12-31 23-59-59.veltrane", "presets 2025-03-01 09-15-42.veltrane",
          "presets 2025-03-01 09-15-42 2.veltrane", "presets 2025-03-01 09-15-42 10.veltrane",
          "presets 2025-03-02.veltrane", "presets copy.veltrane", "presets 2026-01-01 00-00-00.json"})
        write(here / name, "kept");
    auto library = open();
    EXPECT_TRUE(library->user.get().empty());
    EXPECT_EQ(library->lastError.get(), "Your presets file is missing; the newest one kept aside is \"presets "
                                        "2025-03-01 09-15-42 10.veltrane\" in " +
                                            here.string() + ".");
    writeLibrary({preset("a")});
    library = open();
    EXPECT_FALSE(library->lastError.get());
    EXPECT_EQ(ids(library->user.get()), std::vector<std::string>{"a"});
}

TEST_F(PresetLibraryTest, FailedSaveLeavesTheFileWhole)
{
    auto library = open();
    library->save(preset("a"));
    const std::string before = read(libraryFile());
    Preset broken = preset("nan");
    broken.centerX = std::nan("");
    library->save(broken);
    EXPECT_TRUE(library->lastError.get()->starts_with("Could not save presets: "));
    EXPECT_EQ(library->user.get().size(), 2u); // the list in memory keeps it
    EXPECT_EQ(read(libraryFile()), before);
}

// A change that could not be written stays shown and is written with the next change that can be.
TEST_F(PresetLibraryTest, UnwrittenChangeIsWrittenWithTheNextOne)
{
    auto library = open();
    library->save(preset("a"));
    // A folder where the lock file belongs: no change can be made until it goes.
    const fs::path blocker = libraryFile().parent_path() / ".presets.veltrane.lock";
    fs::remove(blocker);
    fs::create_directories(blocker / "inside");
    library->save(preset("b"));
    library->rename("a", "Renamed");
    EXPECT_TRUE(library->lastError.get().value_or("").starts_with("Could not save presets: "));
    EXPECT_EQ(ids(library->user.get()), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(ids(decodeFile(libraryFile())), std::vector<std::string>{"a"});

    fs::remove_all(blocker);
    library->save(preset("c"));
    const auto saved = decodeFile(libraryFile());
    EXPECT_EQ(ids(saved), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(saved.at(2).name, "Renamed");
}

TEST_F(PresetLibraryTest, ThumbnailsFromDataURLsFilesAndNames)
{
    auto library = open();
    EXPECT_EQ(PresetLibrary::safe("a/b c"), "a_b_c");
    EXPECT_EQ(PresetLibrary::safe("0f8fad5b-d9cb-469f-a165-70867728950e"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(PresetLibrary::safe(""), "");

    const auto png = encodePNG(Image{2, 1, {10, 20, 30, 0, 40, 50, 60, 0}});
    Preset p = preset("with picture");
    p.thumbnail = PresetLibrary::dataURL(png);
    const auto image = library->thumbnail(p);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, PresetLibrary::thumbnailSide); // the centred square, its left pixel
    EXPECT_EQ(image->height, PresetLibrary::thumbnailSide);
    EXPECT_EQ(image->red(127, 127), 30);
    EXPECT_EQ(library->thumbnail(p), image); // cached

    // A line break inside the Base64 text fails; the thumbnail file is tried instead.
    Preset broken = preset("a/b c");
    broken.thumbnail = p.thumbnail.substr(0, 40) + "\n" + p.thumbnail.substr(40);
    EXPECT_FALSE(library->thumbnail(broken));
    EXPECT_TRUE(library->thumbnailFile(broken).filename().string().starts_with("a_b_c-"));
    writePNG(Image{3, 3, std::vector<std::uint8_t>(36, 200)}, library->thumbnailFile(broken));
    ASSERT_TRUE(library->thumbnail(broken));
    EXPECT_EQ(library->thumbnail(broken)->width, PresetLibrary::thumbnailSide);
    EXPECT_EQ(library->thumbnail(broken)->green(0, 0), 200);
}

// A picture whose header claims more than 1024 pixels on a side is no picture, refused by its header
// (a 20,000-pixel one is nothing but a header here); any other comes in at 128 x 128.
TEST_F(PresetLibraryTest, PicturesTooBigAreRefusedAndOthersReduced)
{
    auto library = open();
    const auto headerOnly = [](std::uint32_t side) {
        std::vector<std::uint8_t> png = encodePNG(Image{1, 1, {0, 0, 0, 0}});
        png.resize(24);
        for (int i = 0; i < 4; ++i)
            png[std::size_t(16 + i)] = png[std::size_t(20 + i)] = std::uint8_t(side >> (24 - 8 * i));
        return png;
    };
    const auto plain = [](int width, int height) {
        Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4, 0)};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.bgrx[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + 2] = x < width / 2 ? 10 : 250;
        return encodePNG(image);
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> png;
        bool picture;
    } cases[] = {
        {"20000 pixels a side", headerOnly(20000), false},
        {"1025 wide", plain(1025, 4), false},
        {"1025 high", plain(4, 1025), false},
        {"1024 square", plain(1024, 1024), true},
        {"wide", plain(300, 3), true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Preset p = preset("picture-" + std::to_string(n++));
        p.thumbnail = PresetLibrary::dataURL(c.png);
        const auto image = library->thumbnail(p);
        EXPECT_EQ(bool(image), c.picture);
        EXPECT_EQ(bool(PresetLibrary::imageFromDataURL(p.thumbnail)), c.picture);
        if (image) {
            EXPECT_EQ(image->width, PresetLibrary::thumbnailSide);
            EXPECT_EQ(image->height, PresetLibrary::thumbnailSide);
            EXPECT_EQ(image->red(0, 0), 10);
            EXPECT_EQ(image->red(127, 0), 250);
        }
        // The same picture as the preset's thumbnail file.
        Preset filed = preset("filed-" + std::to_string(n));
        std::ofstream(library->thumbnailFile(filed), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.png.data()), std::streamsize(c.png.size()));
        EXPECT_EQ(bool(library->thumbnail(filed)), c.picture);
    }

    // Import takes a preset whose picture is too big as one without a picture.
    const fs::path file = folder / "big.veltrane";
    Preset big = preset("big");
    big.thumbnail = PresetLibrary::dataURL(headerOnly(20000));
    const auto bytes = PresetFile::encode({big}, std::chrono::system_clock::now());
    write(file, std::string(bytes.begin(), bytes.end()));
    library->importFiles(std::span(&file, 1));
    ASSERT_EQ(ids(library->user.get()), std::vector<std::string>{"big"});
    EXPECT_FALSE(library->lastError.get());
    EXPECT_FALSE(library->thumbnail(library->user.get()[0]));
}

// Names come in cut to 64 code points, whether imported, saved or given by a rename.
TEST_F(PresetLibraryTest, LongNamesAreCut)
{
    std::string huge;
    for (int i = 0; i < 1 << 18; ++i) huge += "\u00e9tude "; // 1.75 MiB
    std::string capped;                                      // 64 code points: ten words and four letters
    for (int i = 0; i < 10; ++i) capped += "\u00e9tude ";
    capped += "\u00e9tud";
    auto library = open();

    Preset imported = preset("imported");
    imported.name = huge;
    const fs::path file = folder / "long.veltrane";
    const auto bytes = PresetFile::encode({imported}, std::chrono::system_clock::now());
    write(file, std::string(bytes.begin(), bytes.end()));
    library->importFiles(std::span(&file, 1));
    Preset saved = preset("saved");
    saved.name = huge;
    library->save(saved);
    library->save(preset("renamed"));
    library->rename("renamed", huge);
    for (const Preset& p : decodeFile(libraryFile())) EXPECT_EQ(p.name, capped) << p.id;
    EXPECT_EQ(library->user.get().size(), 3u);
}

TEST_F(PresetLibraryTest, MakeAndLoadPresets)
{
    state->zoomTo(2e12, 0, 0);
    const Preset made = state->makePreset("");
    EXPECT_TRUE(
        std::regex_match(made.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(made.name.starts_with("Preset "));
    EXPECT_TRUE(made.centre && made.juliaC && made.scale && made.rootNote);
    EXPECT_EQ(made.log2Zoom, std::log2(state->zoom.get()));

    Preset other = preset("other");
    other.fractalType = FractalType::julia;
    other.zoom = 8;
    other.log2Zoom = 3.5; // disagrees: 2^3.5 wins
    state->scale.set(Scale::major);
    state->load(other);
    EXPECT_EQ(state->juliaC.get(), (Complex{-0.7, 0.27015}));
    EXPECT_EQ(state->scale.get(), Scale::off);
    EXPECT_EQ(state->rootNote.get(), 0);
    EXPECT_EQ(state->zoom.get(), 1); // another formula: from its centre at zoom 1
    ASSERT_TRUE(state->flight.get());
    EXPECT_EQ(state->flight.get()->to.zoom, std::exp2(3.5));
    EXPECT_EQ(state->activePresetId.get(), "other");
    EXPECT_EQ(state->presetSoundName.get(), "P other");

    clock.advance(20);
    state->advance(clock.now());
    const double zoomBefore = state->zoom.get();
    state->load(made); // made on mandelbrot: a different formula again
    state->load(other);
    EXPECT_EQ(state->flight.get()->from.zoom, 1);
    Preset same = other;
    same.id = "same";
    state->load(same); // the same formula flies from where the view is
    EXPECT_EQ(state->flight.get()->from.zoom, state->zoom.get());
    (void)zoomBefore;
}

TEST_F(PresetLibraryTest, SavedViewGetsItsThumbnailFromTheRenderQueue)
{
    auto library = open();
    state->juliaC.set(Complex{-0.8, 0.156});
    library->saveCurrentView(*state);
    ASSERT_EQ(library->user.get().size(), 1u);
    EXPECT_EQ(library->user.get()[0].thumbnail, "");
    library->waitForRenders();
    main.pump();
    const std::string& url = library->user.get()[0].thumbnail;
    if (url.empty()) GTEST_SKIP() << "no GPU device for thumbnails";
    const auto image = PresetLibrary::imageFromDataURL(url);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 128);
    EXPECT_EQ(image->height, 128);
    EXPECT_EQ(open()->user.get()[0].thumbnail, url); // persisted

    library->renderMissingThumbnails();
    library->waitForRenders();
    main.pump();
    for (const Preset& p : FactoryPresets::all()) EXPECT_TRUE(fs::exists(library->thumbnailFile(p))) << p.id;
    EXPECT_TRUE(library->thumbnails.get().contains(FactoryPresets::all().front().id));
}

// Quitting right after the preset menu first opened waited for a picture of every built-in preset: the
// library going away drops the renders not yet begun.
TEST_F(PresetLibraryTest, GoingAwayDropsTheThumbnailsNotYetBegun)
{
    fs::path pictures;
    {
        auto library = open();
        pictures = library->thumbnailDirectory();
        library->renderMissingThumbnails();
    }
    std::size_t rendered = 0;
    for (const auto& entry : fs::directory_iterator(pictures)) rendered += entry.path().extension() == ".png";
    EXPECT_LT(rendered, FactoryPresets::all().size() / 2);
}

// A rendered picture is kept under its preset's place as well as its id: a built-in preset moved by a
// later version is rendered anew rather than shown with the picture of where it was.
TEST_F(PresetLibraryTest, ARenderedPictureBelongsToItsPresetsPlace)
{
    auto library = open();
    const Preset here = preset("factory-moved");
    Preset there = here, renamed = here;
    there.centerX = 0.25;
    there.zoom = 40;
    renamed.name = "Elsewhere in name only";
    EXPECT_NE(library->thumbnailFile(here), library->thumbnailFile(there));
    EXPECT_EQ(library->thumbnailFile(here), library->thumbnailFile(renamed));
    EXPECT_EQ(library->thumbnailFile(here).parent_path(), library->thumbnailDirectory());
    EXPECT_TRUE(library->thumbnailFile(here).filename().string().starts_with("factory-moved-"));
    writePNG(Image{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 77), false}, library->thumbnailFile(here));
    EXPECT_FALSE(open()->thumbnail(there));
    EXPECT_TRUE(open()->thumbnail(here));
}

// Missing pictures are found by their headers; one whose header reads well but whose body does not
// decode is rendered at the next call.
TEST_F(PresetLibraryTest, APictureThatDoesNotDecodeIsRenderedNextTime)
{
    auto library = open();
    Image picture{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 90), false};
    const auto png = encodePNG(picture);
    Preset whole = preset("whole"), broken = preset("broken");
    whole.thumbnail = PresetLibrary::dataURL(png);
    broken.thumbnail = PresetLibrary::dataURL(png).substr(0, PresetLibrary::dataURLPrefix.size() + 60);
    library->save(whole);
    library->save(broken);
    const auto rendered = [&] { return fs::exists(library->thumbnailFile(library->user.get()[0])); };
    library->renderMissingThumbnails();
    library->waitForRenders();
    main.pump();
    EXPECT_FALSE(rendered()) << "its header promised a picture";
    EXPECT_FALSE(library->thumbnails.get().contains("whole")) << "nothing decoded to find the missing";
    EXPECT_TRUE(library->thumbnail(library->user.get()[1]));
    EXPECT_FALSE(library->thumbnail(library->user.get()[0]));
    library->renderMissingThumbnails();
    library->waitForRenders();
    main.pump();
    if (!rendered()) GTEST_SKIP() << "no GPU device for thumbnails";
    const auto image = library->thumbnail(library->user.get()[0]);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, PresetLibrary::thumbnailSide);
}

} // namespace
} // namespace veltrane::test
