#pragma once
// The user's own tunes: Standard MIDI Files copied into the library folder (`Melodies` in the data
// folder), each played and flown like a built-in tune.
//
// An imported melody's id is "midi:" + its file name (with extension), its name the file name
// without extension, both repaired where the name is not UTF-8 (Support/Utf8.h: "caf\xE9.mid" is
// listed as "caf\uFFFD"), so the lists, the HUD and the takes that log it hold well-formed text. Of
// two files whose names then read the same, a well-formed name keeps it, else the first in byte order;
// the other is left out with a log line. `imported` is sorted by name the way a file browser sorts
// (case-insensitive, digit runs by value). `imported`, `files` and `parsed` are observable
// (Support/Observable.h).
//
// Threads: the lists and the parsed melodies are main-thread state, like every observable. Every
// file the library reads or writes is read or written on its own serial queue, never on the frame's
// thread: the listing (on construction, after every import and removal, and at each reload()), the
// imports with their checks and copies, and the first parse of a melody (remove() unlinks its file on
// the calling thread; load() and importFile() wait for the queue, for tools and tests). What a piece
// of work finds comes back on the main queue and is applied there, in the order the work was asked
// for; until then the lists show what they showed. A listing answered after a newer one was asked for changes no list
// (the newer one follows). The library going away drops the work not yet begun; the piece under way
// (one file's read, parse or copy, a file never larger than MIDIFile::maxFileBytes) ends first.
//
// Entries are read in two steps. Listing the folder reads each file for what the lists and menus
// show, its credit (the lowest-numbered named track, else "MIDI file"), walking its events without
// holding a note; a file that cannot be read, is larger than a melody is ever read from, is no MIDI
// file the reader takes or has no notes off the drum channel is left out, with one log line (once per
// version of the file). A file listed before with the same size and time is not read again. The notes
// are parsed into a Melody only when `melody(id)` asks for it (it answers nothing until the parse is
// back) or `load(id)` waits for it, keeping the last few it parsed. An entry whose melody still fails
// then (a piece longer than the reader allows) leaves `imported` and `files` (their observers are
// told) with a log line, and `melody(id)` answers nothing.
//
// Importing never replaces or deletes a stored file: the source is checked to make a melody before
// anything is written (a source past MIDIFile::maxFileBytes is refused before it is read); the copy
// is stored under the repaired name; a name already taken by different bytes (or listed for a file
// whose name reads the same) moves the copy to "name 2.mid", "name 3.mid", …; identical bytes reuse
// the stored copy; and the copy is written under a temporary name and linked into place, so a failed
// import leaves no half-written file.
#include "Music/Melody.h"
#include "Platform/Queues/SerialQueue.h"
#include "Support/Observable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

class InstrumentState;
class MainQueue;
namespace Dialogs {
class Presenter;
}

class MelodyLibrary {
public:
    // Compared with the lower-cased extension.
    static constexpr std::array<std::string_view, 4> fileExtensions{"mid", "midi", "smf", "kar"};

    // The one library of the program, on the standard data folder and the main queue; created (and
    // its listing begun) on first use.
    static MelodyLibrary& shared();

    using Log = std::function<void(const std::string&)>;

    // A library on `directory`, its listing begun at once in the background: `imported` stays empty
    // until the listing comes back on `mainQueue` (null: MainQueue::main()), which must outlive the
    // library. Files left out are told to `log` (none: the standard error) on the main thread. The
    // folder is created by the first import.
    // How the library reads a file, on its own thread: none reads it with Files::readAll, refusing one
    // larger than MIDIFile::maxFileBytes (and a pipe or device) unread. Tests hold reads back with it.
    using Read = std::function<std::vector<std::uint8_t>(const std::filesystem::path&)>;
    explicit MelodyLibrary(std::filesystem::path directory, Log log = {}, MainQueue* mainQueue = nullptr,
                           Read read = {});
    ~MelodyLibrary();
    MelodyLibrary(const MelodyLibrary&) = delete;
    MelodyLibrary& operator=(const MelodyLibrary&) = delete;

    // The parsed melodies kept for `melody(id)`; the one playing and the last ones chosen.
    static constexpr std::size_t cacheSize = 4;

    // One imported melody as the lists show it.
    struct Entry {
        std::string id;     // "midi:" + the file name
        std::string name;   // the file name without extension
        std::string credit; // as the melody's (Melody::midiCredit)
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    const std::filesystem::path& directory() const noexcept { return directory_; }
    const Observable<std::vector<Entry>>& imported() const noexcept { return imported_; }
    const Observable<std::map<std::string, std::filesystem::path>>& files() const noexcept { return files_; }
    // The ids whose melodies are parsed and kept: `melody(id)` answers them at once. Told when a
    // parse comes back.
    const Observable<std::set<std::string>>& parsed() const noexcept { return parsed_; }

    // Rescans the folder in the background: every regular file (or link to one) with a melody
    // extension whose names read and that has notes to play is an entry (see above). A missing
    // folder is an empty library. Parsed melodies whose files kept their size and time stay kept.
    void reload();
    // The melody of an entry once it is parsed. Before, nothing, and its parse is asked for in the
    // background (once); `parsed` tells when it is back. Nothing for an unknown id or an entry whose
    // file makes no melody (which leaves the lists, see above).
    std::optional<Melody> melody(std::string_view id);
    // Whether `melody(id)` may still come to answer `id`: its parse is under way, or the id is not
    // listed yet and a listing or an import under way may list it.
    bool pending(std::string_view id) const;
    // The melody of an entry, parsed on the library's queue while the caller waits, with the reason:
    // throws std::out_of_range for an id not listed, Files::Error when the file cannot be read and
    // MIDIFile::Failure when it makes no melody (then the entry leaves the lists). For programs
    // without a frame loop (the play tool) and tests: it waits for the work asked for before it.
    Melody load(std::string_view id);
    // Deletes the melody's file (a failure is ignored), takes the entry off the lists at once and
    // rescans in the background; an unknown id does nothing.
    void remove(std::string_view id);

    // Copies the file into the library and returns the melody made from the stored copy, the work
    // done on the library's queue while the caller waits. Throws Files::Error (reading, the folder or
    // the write) or MIDIFile::Failure (not a playable melody). For tools and tests; the program
    // imports with importFiles.
    Melody importFile(const std::filesystem::path& source);

    struct Alert {
        std::string message;     // "That MIDI file couldn't be imported" / "Some MIDI files couldn't be imported"
        std::string informative; // one line per failed file: "name.mid: " + the reason
    };
    struct ImportOutcome {
        bool imported = false;      // at least one melody came in
        std::string last;           // the id of the last melody imported ("" when none was)
        std::optional<Alert> alert; // for the host to show; absent when nothing failed
    };
    using ImportDone = std::function<void(const ImportOutcome&)>;

    // Imports the files with an accepted extension (others are skipped without a word) on the
    // library's queue and gathers the failures into one alert. Returns at once; `done` runs on the
    // main queue with the outcome, once the lists hold what came in and its melodies are parsed.
    // InstrumentState::importMelodies selects what came in.
    void importFiles(std::vector<std::filesystem::path> sources, ImportDone done);

    // The import of the melody menu and the menu bar: an open panel for MIDI files, several at a
    // time. Returns at once; the chosen files, if any, go to importFiles(files, state, dialogs) when
    // the answer comes back on the main queue. Both references must outlive the panel.
    static void importWithPanel(InstrumentState& state, Dialogs::Presenter& dialogs);
    static constexpr std::string_view importMessage = "Choose MIDI files to play as melodies on the locked tone";
    // Imports into the state's library in the background and, when they are in, selects the last
    // that came (InstrumentState::importMelodies) and tells what failed in one alert through
    // `dialogs`, which must outlive the import. Returns at once.
    static void importFiles(std::vector<std::filesystem::path> files, InstrumentState& state,
                            Dialogs::Presenter& dialogs);

    // Waits for the work asked for so far and applies what it found on the calling thread, which
    // must be the main thread: for programs without a frame loop (the play tool) and tests.
    void settle();

    static bool hasMelodyExtension(const std::filesystem::path& path);
    // The ordering of `imported`: case-insensitive, runs of digits compared by value.
    static bool nameLess(std::string_view a, std::string_view b);

    // How many files the library has parsed into melodies so far (imports' checks of their sources
    // aside), for tests.
    std::size_t parses() const noexcept { return parses_.load(); }

private:
    // What a file looked like when listed: a kept melody stays kept only while it matches.
    struct Stamp {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    struct Cached {
        std::string id;
        Stamp stamp;
        std::shared_ptr<const Melody> melody;
    };
    struct Listing;  // what a scan of the folder found
    struct Shelf;    // what the library's queue remembers between scans
    struct Imported; // one source's import
    // Work for the main thread, handed back by a piece of background work.
    using Answer = std::function<void()>;

    // ---- on the library's queue ----
    Listing scan();
    std::shared_ptr<const Melody> parseStored(const std::string& id, const std::filesystem::path& path, Stamp& stamp);
    // Reads, checks and copies one source, its melody made; not listed yet (its id still empty).
    Imported importOne(const std::filesystem::path& source);
    // Lists the folder once after the copies of `results` (when any got that far) into `listing`:
    // a copy listed gets its id, one that is not fails and its file, if written here, goes.
    void listCopies(std::vector<Imported>& results, std::optional<Listing>& listing);
    // The answer, preceded by the log lines the work's scans gathered.
    Answer withLog(Answer answer);

    // ---- on the main thread ----
    // Runs `work` on the library's queue and its answer on the main thread, through the inbox.
    void background(std::function<Answer()> work);
    // The same while the caller waits; the answer runs on the calling thread after those before it,
    // and what it throws reaches the caller.
    void wait(const std::function<Answer()>& work);
    void deliver();
    // The answer of listing ticket `ticket`: the lists take `listing` when it is the newest asked for.
    void answer(std::uint64_t ticket, const Listing* listing);
    std::shared_ptr<const Melody> cached(const std::string& id);
    void remember(const std::string& id, std::shared_ptr<const Melody> melody, Stamp stamp);
    // Takes an entry off the lists and out of the cache.
    void unlist(const std::string& id);
    void updateParsed();
    ImportOutcome outcomeOf(const std::vector<Imported>& results);

    std::filesystem::path directory_;
    Observable<std::vector<Entry>> imported_;
    Observable<std::map<std::string, std::filesystem::path>> files_;
    Observable<std::set<std::string>> parsed_;
    Log log_;
    Read read_;
    MainQueue& main_;
    std::vector<Cached> cache_;            // most recently used first, at most cacheSize
    std::set<std::string> parsing_;        // parses asked for and not yet back
    std::uint64_t asked_ = 0;              // listings asked for (reloads, removals, imports)
    std::uint64_t answered_ = 0;           // the newest of them answered
    std::shared_ptr<MelodyLibrary*> self_; // held weakly by the main-queue tasks that deliver answers
    std::mutex inboxLock_;
    std::vector<Answer> inbox_;
    std::atomic<std::size_t> parses_ = 0;
    std::atomic<bool> closing_ = false;
    std::unique_ptr<Shelf> shelf_; // the queue's alone
    // Last, so it goes first: its destruction waits for the piece of work under way, which may still
    // reach every other member.
    SerialQueue queue_{"com.korvat.veltrane.melodies"};
};

} // namespace veltrane
