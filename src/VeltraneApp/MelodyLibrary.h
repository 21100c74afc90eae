#pragma once
// The user's own tunes: Standard MIDI Files copied into the library folder (`Melodies` in the data
// folder), each played and flown like a built-in tune.
//
// An imported melody's id is "midi:" + its file name (with extension), its name the file name
// without extension, both repaired where the name is not UTF-8 (Support/Utf8.h: "caf\xE9.mid" is
// listed as "caf\uFFFD"), so the lists, the HUD and the takes that log it hold well-formed text. Of
// two files whose names then read the same, a well-formed name keeps it, else the first in byte order;
// the other is left out with a log line. `imported` is sorted by name the way a file browser sorts
// (case-insensitive, digit runs by value). `imported` and `files` are observable
// (Support/Observable.h); they change in reload(), which runs on construction, after every import and
// after every removal, and when an entry's file turns out to make no melody (below).
//
// Entries are read in two steps. Listing the folder reads each file for what the lists and menus
// show, its credit (the lowest-numbered named track, else "MIDI file"), walking its events without
// holding a note; a file that cannot be read, is no MIDI file the reader takes or has no notes off the
// drum channel is left out, with one log line (once per version of the file). A file listed before
// with the same size and time is not read again. The notes are parsed into a Melody only when
// `melody(id)` or `load(id)` asks for it, keeping the last few it parsed. An entry whose melody
// still fails then (a piece longer than the reader allows) leaves `imported` and `files` (their
// observers are told) and `melody(id)` answers nothing. A caller walking `imported` must not hold on
// to the list across `melody(id)`.
//
// Importing never replaces or deletes a stored file: the source is checked to make a melody before
// anything is written; the copy is stored under the repaired name; a name already taken by different
// bytes (or listed for a file whose name reads the same) moves the copy to "name 2.mid",
// "name 3.mid", …; identical bytes reuse the stored copy; and the copy is written under a temporary
// name and linked into place, so a failed import leaves no half-written file.
//
// Main thread only, like every observable; file reading and parsing run there too.
#include "Music/Melody.h"
#include "Support/Observable.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

class InstrumentState;
namespace Dialogs {
class Presenter;
}

class MelodyLibrary {
public:
    // Compared with the lower-cased extension.
    static constexpr std::array<std::string_view, 4> fileExtensions{"mid", "midi", "smf", "kar"};

    // The one library of the program, on the standard data folder; created (and read) on first use.
    static MelodyLibrary& shared();

    using Log = std::function<void(const std::string&)>;

    // A library on `directory`, read at once; files left out are told to `log` (none: the standard
    // error). The folder is created by the first import.
    explicit MelodyLibrary(std::filesystem::path directory, Log log = {});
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

    // Rescans the folder: every regular file (or link to one) with a melody extension whose names
    // read and that has notes to play is an entry (see above). A missing folder is an empty library.
    // Parsed melodies whose files kept their size and time stay cached.
    void reload();
    // The melody of an entry, parsed on first use; nothing for an unknown id or an entry whose file
    // makes no melody (which leaves the lists, see above).
    std::optional<Melody> melody(std::string_view id);
    // The same, with the reason: throws std::out_of_range for an id not listed, Files::Error when the
    // file cannot be read and MIDIFile::Failure when it makes no melody (then the entry leaves the
    // lists).
    Melody load(std::string_view id);
    // Deletes the melody's file (a failure is ignored) and reloads; an unknown id does nothing.
    void remove(std::string_view id);

    // Copies the file into the library and returns the melody made from the stored copy. Throws
    // Files::Error (reading, the folder or the write) or MIDIFile::Failure (not a playable melody).
    Melody importFile(const std::filesystem::path& source);

    struct Alert {
        std::string message;     // "That MIDI file couldn't be imported" / "Some MIDI files couldn't be imported"
        std::string informative; // one line per failed file: "name.mid: " + the reason
    };
    struct ImportOutcome {
        bool imported = false;      // the window reports a drop as accepted when true
        std::string last;           // the id of the last melody imported ("" when none was)
        std::optional<Alert> alert; // for the host to show; absent when nothing failed
    };

    // Imports the files with an accepted extension (others are skipped without a word) and gathers
    // the failures into one alert. InstrumentState::importMelodies selects what came in.
    ImportOutcome importFiles(std::span<const std::filesystem::path> sources);

    // The import of the melody menu and the menu bar: an open panel for MIDI files, several at a
    // time. Returns at once; the chosen files, if any, go to importFiles(files, state, dialogs) when
    // the answer comes back on the main queue. Both references must outlive the panel.
    static void importWithPanel(InstrumentState& state, Dialogs::Presenter& dialogs);
    static constexpr std::string_view importMessage = "Choose MIDI files to play as melodies on the locked tone";
    // Imports into the state's library and selects what came in (InstrumentState::importMelodies);
    // what failed is told in one alert through `dialogs`. True when a melody was imported.
    static bool importFiles(std::span<const std::filesystem::path> files, InstrumentState& state,
                            Dialogs::Presenter& dialogs);

    static bool hasMelodyExtension(const std::filesystem::path& path);
    // The ordering of `imported`: case-insensitive, runs of digits compared by value.
    static bool nameLess(std::string_view a, std::string_view b);

    // How many files the library has parsed into melodies so far (imports' checks of their sources
    // aside), for tests.
    std::size_t parses() const noexcept { return parses_; }

private:
    // What a file looked like when listed: a cached melody is kept by reload() only while it matches.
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
    // A file as last listed: its credit, or why it was left out.
    struct Listed {
        Stamp stamp;
        std::string credit;
        bool refused = false;
    };

    void remember(const std::string& id, std::shared_ptr<const Melody> melody);
    void drop(const std::string& id);

    std::filesystem::path directory_;
    Observable<std::vector<Entry>> imported_;
    Observable<std::map<std::string, std::filesystem::path>> files_;
    Log log_;
    std::map<std::string, Listed> listed_;
    std::vector<Cached> cache_; // most recently used first, at most cacheSize
    std::size_t parses_ = 0;
};

} // namespace veltrane
