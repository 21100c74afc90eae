#include "StateFixture.h"

#include "../Music/MIDIBuilder.h"
#include "../Support/PumpUntil.h"
#include "../Support/ReadFile.h"
#include "Music/MIDIFile.h"
#include "Music/Melodies.h"
#include "Platform/Files/Files.h"
#include "Platform/Queues/MainQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::StateFixture;
using test::TrackBuilder;

Bytes tune(std::initializer_list<int> keys)
{
    TrackBuilder track;
    track.tempo(500000).melody(keys, 480).end();
    return test::smf(0, 480, {track});
}

// Reads that last as long as the test likes: a read of a held file waits until release(). Should the
// reader be the thread that would release it (the work left on the test's thread), the read goes on
// after half a minute, and the test fails instead of hanging. Outlives the library it reads for.
class HeldReads {
public:
    MelodyLibrary::Read read()
    {
        return [this](const fs::path& file) {
            {
                std::unique_lock hold(lock_);
                released_.wait_for(hold, std::chrono::seconds(30), [&] { return !held_.contains(file); });
            }
            return Files::readAll(file, MIDIFile::maxFileBytes);
        };
    }
    void hold(const fs::path& file)
    {
        std::lock_guard hold(lock_);
        held_.insert(file);
    }
    void release(const fs::path& file)
    {
        {
            std::lock_guard hold(lock_);
            held_.erase(file);
        }
        released_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable released_;
    std::set<fs::path> held_;
};

class MelodyLibraryTest : public StateFixture {
protected:
    fs::path source(const std::string& name, const Bytes& bytes)
    {
        const fs::path dir = folder / "incoming";
        fs::create_directories(dir);
        testsupport::writeBytes(dir / name, bytes);
        return dir / name;
    }
    std::vector<std::string> stored() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(library->directory())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> importedNames() const
    {
        std::vector<std::string> names;
        for (const MelodyLibrary::Entry& m : library->imported().get()) names.push_back(m.name);
        return names;
    }
};

TEST_F(MelodyLibraryTest, ImportsCopiesReusesAndNumbersCollidingNames)
{
    EXPECT_TRUE(library->imported().get().empty()); // the folder does not exist yet
    int listChanges = 0;
    ObservationToken token = library->imported().observe([&] { ++listChanges; });

    const Melody first = library->importFile(source("Air.mid", tune({60, 62, 64})));
    EXPECT_EQ(first.id(), "midi:Air.mid");
    EXPECT_EQ(first.name(), "Air");
    EXPECT_EQ(listChanges, 1);

    // The same bytes again: the stored copy is reused, nothing is written, nobody is told.
    EXPECT_EQ(library->importFile(source("Air.mid", tune({60, 62, 64}))).id(), "midi:Air.mid");
    EXPECT_EQ(listChanges, 1);

    // Different bytes under a taken name: " 2", then " 3"; the first file is untouched.
    EXPECT_EQ(library->importFile(source("Air.mid", tune({67}))).id(), "midi:Air 2.mid");
    EXPECT_EQ(library->importFile(source("Air.mid", tune({69}))).id(), "midi:Air 3.mid");
    EXPECT_EQ(testsupport::readBytes(library->directory() / "Air.mid"), tune({60, 62, 64}));

    // No extension gets ".mid"; an upper-case one is kept and accepted.
    EXPECT_EQ(library->importFile(source("Plain", tune({72}))).id(), "midi:Plain.mid");
    EXPECT_EQ(library->importFile(source("LOUD.MID", tune({74}))).id(), "midi:LOUD.MID");
    EXPECT_EQ(stored(), (std::vector<std::string>{"Air 2.mid", "Air 3.mid", "Air.mid", "LOUD.MID", "Plain.mid"}));

    // A fresh library reads the same list from the folder.
    MelodyLibrary again(library->directory());
    again.settle();
    EXPECT_EQ(again.imported().get(), library->imported().get());
}

TEST_F(MelodyLibraryTest, AFailedImportChangesNothingOnDisk)
{
    library->importFile(source("Air.mid", tune({60})));
    const auto before = stored();
    struct Case {
        const char* what;
        fs::path file;
        MIDIFile::Failure::Kind kind;
    };
    TrackBuilder silent;
    silent.tempo(500000).end();
    const Bytes whole = tune({60});
    const Case cases[] = {
        {"not MIDI, under a taken name", source("Air.mid", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}),
         MIDIFile::Failure::Kind::notMIDI},
        {"cut short", source("Short.mid", Bytes(whole.begin(), whole.end() - 3)), MIDIFile::Failure::Kind::truncated},
        {"no notes", source("Silent.mid", test::smf(0, 480, {silent})), MIDIFile::Failure::Kind::noNotes},
        {"a million notes", source("Huge.mid", test::chords(1'000'000, 1000, 120)),
         MIDIFile::Failure::Kind::unsupported},
    };
    for (const Case& c : cases) {
        try {
            library->importFile(c.file);
            ADD_FAILURE() << c.what;
        } catch (const MIDIFile::Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind) << c.what;
            if (c.kind == MIDIFile::Failure::Kind::unsupported) {
                EXPECT_STREQ(failure.what(), "This MIDI file uses more than 100,000 notes, which Veltrane can't read.");
            }
        }
        EXPECT_EQ(stored(), before) << c.what; // nothing replaced, nothing half-written
    }
    EXPECT_THROW(library->importFile(folder / "incoming" / "gone.mid"), Files::Error);

    // A file of one long SysEx is refused by its size, before it is read (the file is sparse: it
    // takes no room on the disk).
    const fs::path dump = source("Dump.mid", test::sysExDumpHead(100u << 20));
    fs::resize_file(dump, 100u << 20);
    try {
        library->importFile(dump);
        ADD_FAILURE() << "a 100 MB file was imported";
    } catch (const Files::Error& error) {
        EXPECT_STREQ(error.what(), "the file holds 100 MB, more than the 16 MB a file of its kind may hold");
    }
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(testsupport::readBytes(library->directory() / "Air.mid"), tune({60}));
}

TEST_F(MelodyLibraryTest, ImportFilesSelectsTheLastSuccessAndGathersFailures)
{
    InstrumentState& s = *state;
    s.melodyBPM.set(90);
    s.hudVisible.set(false);
    std::vector<MelodyLibrary::ImportOutcome> outcomes;
    const auto import = [&](std::vector<fs::path> files) {
        s.importMelodies(std::move(files), [&](const MelodyLibrary::ImportOutcome& o) { outcomes.push_back(o); });
        library->settle();
        return outcomes.size() == 1 ? outcomes.back() : MelodyLibrary::ImportOutcome{false, "not told once", {}};
    };
    const auto outcome = import({source("One.mid", tune({60})), source("notes.txt", tune({60})),
                                 source("Two.midi", tune({62})), source("Bad.mid", Bytes{1, 2, 3})});
    EXPECT_TRUE(outcome.imported);
    EXPECT_EQ(s.melodyID.get(), "midi:Two.midi");
    EXPECT_FALSE(s.melodyBPM.get());
    EXPECT_TRUE(s.hudVisible.get());
    EXPECT_EQ(s.melody().id(), "midi:Two.midi");
    ASSERT_TRUE(outcome.alert);
    EXPECT_EQ(outcome.alert->message, "That MIDI file couldn't be imported");
    EXPECT_EQ(outcome.alert->informative, "Bad.mid: This isn't a MIDI file.");

    outcomes.clear();
    const auto bad = import({source("A.mid", Bytes{1}), source("B.kar", Bytes{2})});
    ASSERT_TRUE(bad.alert);
    EXPECT_EQ(bad.alert->message, "Some MIDI files couldn't be imported");
    outcomes.clear();
    const auto none = import({source("x.wav", Bytes{1})});
    EXPECT_FALSE(none.imported);
    EXPECT_FALSE(none.alert);

    const auto all = s.allMelodies();
    const Melody& first = Melodies::all().front();
    EXPECT_EQ(all.front(), (MelodyLibrary::Entry{first.id(), first.name(), first.credit()}));
    EXPECT_EQ(all.back(), (MelodyLibrary::Entry{"midi:Two.midi", "Two", "MIDI file"}));

    // A state gone before its import comes back is neither changed nor told.
    outcomes.clear();
    s.importMelodies({source("Three.mid", tune({64}))}, [&](const auto& o) { outcomes.push_back(o); });
    state.reset();
    library->settle();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(library->files().get().contains("midi:Three.mid"));
}

TEST_F(MelodyLibraryTest, RemovingAMelodyAndTheSelection)
{
    InstrumentState& s = *state;
    library->importFile(source("Keep.mid", tune({60})));
    library->importFile(source("Drop.mid", tune({62})));
    s.melodyID.set("midi:Keep.mid");
    s.melodyPlaying.set(true);
    s.melodyBPM.set(100);

    s.removeMelody("midi:Drop.mid"); // not selected: the selection stays
    EXPECT_EQ(stored(), (std::vector<std::string>{"Keep.mid"}));
    EXPECT_EQ(s.melodyID.get(), "midi:Keep.mid");
    EXPECT_TRUE(s.melodyPlaying.get());
    EXPECT_EQ(s.melodyBPM.get(), 100);

    s.removeMelody("midi:Keep.mid");
    EXPECT_TRUE(library->imported().get().empty());
    EXPECT_EQ(s.melodyID.get(), Melodies::all().front().id());
    EXPECT_FALSE(s.melodyPlaying.get());
    EXPECT_FALSE(s.melodyBPM.get());
    s.removeMelody("midi:Unknown.mid"); // nothing to do
}

// The listing reads each file's names (no notes are held): an entry carries its credit, the lowest-
// numbered named track or "MIDI file", as its melody will; a file the reader refuses, with nothing
// but drums or larger than a melody is read from is left out, with one log line until it changes.
// What only parsing the notes finds out (a piece past the reader's length) leaves the lists when it
// is asked for.
TEST_F(MelodyLibraryTest, ListingOrderCreditsAndFilesLeftOut)
{
    for (const char* name : {"Song 10.mid", "song 9.mid", "Alpha.mid", "Song 2.smf"})
        library->importFile(source(name, tune({60})));
    EXPECT_EQ(importedNames(), (std::vector<std::string>{"Alpha", "Song 2", "song 9", "Song 10"}));

    std::vector<std::string> logged;
    fs::create_directories(folder / "shelf");
    const auto store = [&](const std::string& name, const Bytes& bytes) {
        testsupport::writeBytes(folder / "shelf" / name, bytes);
    };
    TrackBuilder conductor, piano, strings, drums, same, late;
    conductor.tempo(500000).end();
    piano.name("  ").name("Piano").melody({60, 64}, 480).end(); // spaces are no name; the first name counts
    strings.name("Strings").melody({48}, 480).end();
    drums.name("Drums").melody({36, 38}, 480, 100, 9).end();
    same.name("Named").melody({60}, 480).end();
    late.on(0, 60).off(480, 60).on(480u * 4 * 3000, 62).off(480, 62).end(); // 3000 bars
    store("Credited.mid", test::smf(1, 480, {conductor, piano, strings}));
    store("Named.mid", test::smf(0, 480, {same}));
    store("Plain.mid", tune({60}));
    store("Drums.mid", test::smf(0, 480, {drums}));
    store("Broken.mid", Bytes{'n', 'o', 't', ' ', 'm', 'i', 'd', 'i'});
    store("Long.mid", test::smf(0, 480, {late}));
    // Sparse files: a tune padded with zeros to the largest size a melody is read from (bytes after
    // the last track are no part of it), and one long SysEx of 100 MB.
    store("Padded.mid", tune({60}));
    fs::resize_file(folder / "shelf" / "Padded.mid", MIDIFile::maxFileBytes);
    store("Dump.mid", test::sysExDumpHead(100u << 20));
    fs::resize_file(folder / "shelf" / "Dump.mid", 100u << 20);
    fs::create_directories(folder / "shelf" / "folder.mid");
    store("notes.txt", tune({60}));
    MelodyLibrary shelf(folder / "shelf", [&](const std::string& line) { logged.push_back(line); });
    shelf.settle();

    std::map<std::string, std::string> credits;
    for (const MelodyLibrary::Entry& e : shelf.imported().get()) credits[e.name] = e.credit;
    EXPECT_EQ(credits, (std::map<std::string, std::string>{{"Credited", "Piano"},
                                                           {"Long", "MIDI file"},
                                                           {"Named", "MIDI file"},
                                                           {"Padded", "MIDI file"},
                                                           {"Plain", "MIDI file"}}));
    for (const MelodyLibrary::Entry& e : shelf.imported().get()) {
        if (e.name != "Long") {
            EXPECT_EQ(shelf.load(e.id).credit(), e.credit) << e.name;
        }
    }
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "melody library: Broken.mid left out: This isn't a MIDI file.",
                          "melody library: Drums.mid left out: This MIDI file has no notes to play.",
                          "melody library: Dump.mid left out: the file holds 100 MB, more than the 16 MB a file "
                          "of its kind may hold",
                      }));
    shelf.reload();
    shelf.settle();
    EXPECT_EQ(logged.size(), 3u) << "told once";

    int listChanges = 0, fileChanges = 0;
    ObservationToken listToken = shelf.imported().observe([&] { ++listChanges; });
    ObservationToken fileToken = shelf.files().observe([&] { ++fileChanges; });
    EXPECT_FALSE(shelf.melody("midi:Long.mid")); // asked for
    EXPECT_TRUE(shelf.pending("midi:Long.mid"));
    shelf.settle();
    EXPECT_FALSE(shelf.pending("midi:Long.mid"));
    EXPECT_FALSE(shelf.files().get().contains("midi:Long.mid"));
    EXPECT_EQ(listChanges, 1);
    EXPECT_EQ(fileChanges, 1);
    ASSERT_EQ(logged.size(), 4u);
    EXPECT_EQ(logged.back(), "melody library: Long.mid left out: This MIDI file uses more than 2000 bars, which "
                             "Veltrane can't read.");
    EXPECT_TRUE(fs::exists(folder / "shelf" / "Long.mid")); // never deleted
    EXPECT_FALSE(shelf.melody("midi:Long.mid"));
    shelf.reload();
    shelf.settle();
    EXPECT_EQ(credits.size() - 1, shelf.imported().get().size()) << "out until the file changes";
    EXPECT_THROW(shelf.load("midi:Long.mid"), std::out_of_range);

    // A file mended in place comes back.
    store("Broken.mid", tune({62}));
    shelf.reload();
    shelf.settle();
    EXPECT_TRUE(shelf.files().get().contains("midi:Broken.mid"));
}

// A file of six million notes in the folder took 6 s and 726 MB at every start. A library now starts
// without parsing a note, however large its files (it reads their names, and refuses what the reader
// refuses as soon as it knows); it parses one when asked and keeps the last few.
TEST_F(MelodyLibraryTest, AStoredMelodyIsParsedOnlyWhenAskedFor)
{
    fs::create_directories(library->directory());
    const auto store = [&](const std::string& name, const test::Bytes& bytes) {
        testsupport::writeBytes(library->directory() / name, bytes);
    };
    store("Big.mid", test::chords(MIDIFile::maxNotes, 1000, 480)); // a melody at the limit
    store("Huge.mid", test::chords(1'000'000, 1000, 120));         // stored before there was a limit
    // A large file that is no MIDI past its header.
    using test::operator+;
    store("Garbage.mid", test::header(0, 1, 480) + test::chunk("MTrk", test::Bytes(4'000'000, 0xF5)));
    for (int i = 1; i <= int(MelodyLibrary::cacheSize); ++i) store("Small " + std::to_string(i) + ".mid", tune({60}));

    std::vector<std::string> logged;
    MelodyLibrary fresh(library->directory(), [&](const std::string& line) { logged.push_back(line); });
    fresh.settle();
    EXPECT_EQ(fresh.parses(), 0u);
    EXPECT_EQ(fresh.imported().get().size(), 1 + MelodyLibrary::cacheSize);
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "melody library: Garbage.mid left out: This isn't a MIDI file.",
                          "melody library: Huge.mid left out: This MIDI file uses more than 100,000 notes, which "
                          "Veltrane can't read.",
                      }));

    EXPECT_FALSE(fresh.melody("midi:Big.mid")) << "parsed in the background";
    fresh.settle();
    const auto big = fresh.melody("midi:Big.mid");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->name(), "Big");
    EXPECT_EQ(big->notes().size() + big->bass().size(), std::size_t(MIDIFile::maxNotes));
    EXPECT_EQ(fresh.melody("midi:Big.mid"), big);
    EXPECT_EQ(fresh.parses(), 1u);

    for (const char* id : {"midi:Huge.mid", "midi:Garbage.mid"}) EXPECT_THROW(fresh.load(id), std::out_of_range);

    // A reload keeps what it parsed while the file stays as it was; a changed file is parsed anew.
    fresh.reload();
    fresh.settle();
    EXPECT_TRUE(fresh.melody("midi:Big.mid"));
    EXPECT_EQ(fresh.parses(), 1u);
    store("Big.mid", tune({62, 64}));
    fresh.reload();
    fresh.settle();
    EXPECT_EQ(fresh.load("midi:Big.mid").notes().size(), 2u);
    EXPECT_EQ(fresh.parses(), 2u);

    // The cache holds the last cacheSize melodies: the oldest is parsed again.
    for (int i = 1; i <= int(MelodyLibrary::cacheSize); ++i) fresh.load("midi:Small " + std::to_string(i) + ".mid");
    EXPECT_EQ(fresh.parses(), 2 + MelodyLibrary::cacheSize);
    EXPECT_FALSE(fresh.melody("midi:Big.mid"));
    fresh.settle();
    EXPECT_TRUE(fresh.melody("midi:Big.mid"));
    EXPECT_EQ(fresh.parses(), 3 + MelodyLibrary::cacheSize);
}

// An import hands back the melody it checked, kept for the selection that follows: the stored copy is
// not read again.
TEST_F(MelodyLibraryTest, AnImportedMelodyIsNotParsedAgainWhenSelected)
{
    InstrumentState& s = *state;
    s.importMelodies({source("Air.mid", tune({60, 62}))});
    library->settle();
    ASSERT_EQ(s.melodyID.get(), "midi:Air.mid");
    EXPECT_EQ(s.melody().id(), "midi:Air.mid");
    EXPECT_EQ(s.melody().notes().size(), 2u);
    EXPECT_EQ(library->parses(), 0u);
}

// A file put in the folder under a name that is not UTF-8 (a Latin-1 "caf\xE9.mid") is listed and
// played under its repaired name, which the HUD shows and takes log; of two names that then read the
// same, one is listed and the other told; an import leaves the name such a file is listed under to it.
TEST_F(MelodyLibraryTest, NamesThatAreNotUtf8AreRepairedWhereTheyComeIn)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string id = "midi:caf" + fffd + ".mid";
    const fs::path shelfFolder = folder / "shelf";
    fs::create_directories(shelfFolder);
    const auto store = [&](const std::string& name, const Bytes& bytes) {
        testsupport::writeBytes(shelfFolder / name, bytes);
    };
    TrackBuilder named;
    named.name("caf\xE9").melody({60}, 480).end();
    store("caf\xE9.mid", test::smf(0, 480, {named}));
    std::vector<std::string> logged;
    MelodyLibrary shelf(shelfFolder, [&](const std::string& line) { logged.push_back(line); });
    shelf.settle();
    // The track's name, repaired as the file's, is the tune's own: no credit.
    EXPECT_EQ(shelf.imported().get(), (std::vector<MelodyLibrary::Entry>{{id, "caf" + fffd, "MIDI file"}}));
    (void)shelf.melody(id); // asks for its parse
    shelf.settle();
    const auto melody = shelf.melody(id);
    ASSERT_TRUE(melody);
    EXPECT_EQ(melody->name(), "caf" + fffd);
    EXPECT_EQ(melody->credit(), "MIDI file");

    store("caf\xE8.mid", tune({62}));
    shelf.reload();
    shelf.settle();
    EXPECT_EQ(shelf.imported().get().size(), 1u);
    EXPECT_EQ(shelf.files().get().at(id), shelfFolder / "caf\xE8.mid") << "the first in byte order";
    EXPECT_EQ(logged, (std::vector<std::string>{"melody library: caf" + fffd +
                                                ".mid left out: another file's name reads the same"}));

    const Melody imported = shelf.importFile(source("caf\xE9.mid", tune({64})));
    EXPECT_EQ(imported.id(), "midi:caf" + fffd + " 2.mid");
    EXPECT_TRUE(fs::exists(shelfFolder / ("caf" + fffd + " 2.mid")));
    EXPECT_EQ(shelf.files().get().at(id), shelfFolder / "caf\xE8.mid") << "still listed";
    EXPECT_EQ(shelf.imported().get().size(), 2u);
}

// A 100 MB file froze the window for 28 s on import and again when chosen: the listing, the imports
// and the first parse read on the frame's thread. Each now reads on the library's own queue and
// answers on the main queue, which meanwhile runs its own work.
TEST_F(MelodyLibraryTest, ListingImportsAndFirstParsesReadOffTheMainQueue)
{
    MainQueue main; // outlives the library, which posts to it
    const fs::path shelf = folder / "Off";
    fs::create_directories(shelf);
    {
        const Bytes bytes = tune({67});
        testsupport::writeBytes(shelf / "Stored.mid", bytes);
    }
    HeldReads reads;
    MelodyLibrary off(shelf, {}, &main, reads.read());
    EXPECT_TRUE(off.imported().get().empty()) << "the listing answers through the main queue";
    EXPECT_TRUE(off.pending("midi:Stored.mid"));
    ASSERT_TRUE(testsupport::pumpUntil(
        main, [&] { return !off.imported().get().empty(); }, 60));

    // An import whose source is slow to read: the main queue runs while it waits.
    const fs::path slowSource = source("Slow.mid", tune({60, 64}));
    reads.hold(slowSource);
    std::optional<MelodyLibrary::ImportOutcome> outcome;
    off.importFiles({slowSource}, [&](const MelodyLibrary::ImportOutcome& o) { outcome = o; });
    bool ran = false;
    main.post([&] { ran = true; });
    main.pump();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(outcome);
    reads.release(slowSource);
    ASSERT_TRUE(testsupport::pumpUntil(
        main, [&] { return outcome.has_value(); }, 60));
    EXPECT_EQ(outcome->last, "midi:Slow.mid");
    EXPECT_FALSE(outcome->alert);
    EXPECT_TRUE(off.files().get().contains("midi:Slow.mid"));

    // The first parse of a stored melody whose file is slow to read: asked for once, answered later.
    {
        const Bytes bytes = tune({67, 69, 71});
        testsupport::writeBytes(shelf / "Stored.mid", bytes);
    }
    reads.hold(shelf / "Stored.mid");
    EXPECT_FALSE(off.melody("midi:Stored.mid"));
    EXPECT_TRUE(off.pending("midi:Stored.mid"));
    main.pump();
    EXPECT_FALSE(off.melody("midi:Stored.mid"));
    reads.release(shelf / "Stored.mid");
    ASSERT_TRUE(testsupport::pumpUntil(
        main, [&] { return off.parsed().get().contains("midi:Stored.mid"); }, 60));
    ASSERT_TRUE(off.melody("midi:Stored.mid"));
    EXPECT_EQ(off.melody("midi:Stored.mid")->notes().size(), 3u);
    EXPECT_EQ(off.parses(), 1u);
}

TEST(MelodyLibraryShared, LivesInTheDataFolder)
{
    const fs::path xdg = fs::path(testing::TempDir()) / ("veltrane-xdg-" + std::to_string(::getpid()));
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    EXPECT_EQ(MelodyLibrary::shared().directory(), xdg / "Veltrane" / "Melodies");
    EXPECT_TRUE(MelodyLibrary::shared().imported().get().empty());
    if (saved)
        setenv("XDG_DATA_HOME", saved->c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    fs::remove_all(xdg);
}

} // namespace
} // namespace veltrane
