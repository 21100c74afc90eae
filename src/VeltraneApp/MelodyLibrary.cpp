#include "VeltraneApp/MelodyLibrary.h"

#include "Music/MIDIFile.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Files/Files.h"
#include "Support/Utf8.h"
#include "VeltraneApp/ExportMessages.h"
#include "VeltraneApp/InstrumentState.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>

namespace veltrane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view idPrefix = "midi:";

// A file name need not be UTF-8 (a Latin-1 "caf\xE9.mid"): what the lists, the HUD and the takes
// carry is repaired here, where the name comes in.
std::string idOf(const fs::path& file) { return std::string(idPrefix) + Utf8::repaired(file.filename().string()); }
std::string nameOf(const fs::path& file) { return Utf8::repaired(file.stem().string()); }

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Three-way natural comparison; 0 when the texts differ only in case or leading zeros.
int naturalCompare(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            std::string_view da = a.substr(i, ei - i), db = b.substr(j, ej - j);
            da.remove_prefix(std::min(da.find_first_not_of('0'), da.size()));
            db.remove_prefix(std::min(db.find_first_not_of('0'), db.size()));
            if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0) return c < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const char ca = folded(a[i]), cb = folded(b[j]);
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

} // namespace

MelodyLibrary& MelodyLibrary::shared()
{
    static MelodyLibrary library(Files::dataFolder() / "Melodies");
    return library;
}

MelodyLibrary::MelodyLibrary(fs::path directory, Log log)
    : directory_(std::move(directory)), log_(log ? std::move(log) : Log(systemLog))
{
    reload();
}

bool MelodyLibrary::hasMelodyExtension(const fs::path& path)
{
    std::string ext = path.extension().string();
    if (ext.empty()) return false;
    ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), folded);
    return std::find(fileExtensions.begin(), fileExtensions.end(), ext) != fileExtensions.end();
}

bool MelodyLibrary::nameLess(std::string_view a, std::string_view b)
{
    const int c = naturalCompare(a, b);
    return c != 0 ? c < 0 : a < b; // texts equal but for case or zeros still get one fixed order
}

void MelodyLibrary::reload()
{
    std::vector<Entry> entries;
    std::map<std::string, fs::path> paths;
    std::map<std::string, Listed> listed;
    std::error_code error;
    std::vector<fs::directory_entry> found;
    for (fs::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error))
        found.push_back(*it);
    // Two names that differ only in bytes that are not UTF-8 repair to the same id: a well-formed
    // name keeps its own, else the first in byte order, and the other is left out.
    const auto wellFormed = [](const fs::directory_entry& e) {
        return Utf8::isWellFormed(e.path().filename().string());
    };
    std::sort(found.begin(), found.end(), [&](const fs::directory_entry& a, const fs::directory_entry& b) {
        const bool wa = wellFormed(a), wb = wellFormed(b);
        return wa != wb ? wa : a.path() < b.path();
    });
    for (const fs::directory_entry& file : found) {
        const fs::path& path = file.path();
        std::error_code unreadable;
        // A folder named like a melody is no entry.
        if (!hasMelodyExtension(path) || !file.is_regular_file(unreadable)) continue;
        Stamp stamp;
        stamp.size = file.file_size(unreadable);
        stamp.time = file.last_write_time(unreadable);
        const std::string id = idOf(path);
        const std::string name = nameOf(path);
        if (listed.contains(id)) {
            log_("melody library: " + Utf8::repaired(path.filename().string()) +
                 " left out: another file's name reads the same");
            continue;
        }
        Listed entry;
        if (const auto before = listed_.find(id); before != listed_.end() && before->second.stamp == stamp) {
            entry = before->second;
        } else {
            // The names and a count of the notes: a walk over the file that holds no note.
            entry.stamp = stamp;
            try {
                const MIDIFile::Names names = MIDIFile::readNames(Files::readAll(path));
                if (names.playableNotes == 0) throw MIDIFile::Failure::noNotes();
                entry.credit = Melody::midiCredit(names.trackNames, name);
            } catch (const std::exception& failure) {
                entry.refused = true;
                log_("melody library: " + Utf8::repaired(path.filename().string()) + " left out: " + failure.what());
            }
        }
        if (!entry.refused) {
            entries.push_back({id, name, entry.credit});
            paths[id] = path;
        }
        listed[id] = std::move(entry);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return nameLess(a.name, b.name); });
    std::erase_if(cache_, [&](const Cached& c) {
        const auto file = listed.find(c.id);
        return file == listed.end() || file->second.refused || file->second.stamp != c.stamp;
    });
    listed_ = std::move(listed);
    files_.set(std::move(paths));
    imported_.set(std::move(entries));
}

std::optional<Melody> MelodyLibrary::melody(std::string_view id)
{
    try {
        return load(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Melody MelodyLibrary::load(std::string_view id)
{
    const std::string key(id);
    if (const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const Cached& c) { return c.id == key; });
        hit != cache_.end()) {
        std::rotate(cache_.begin(), hit, hit + 1);
        return *cache_.front().melody;
    }
    const auto file = files_.get().find(key);
    if (file == files_.get().end()) throw std::out_of_range("no imported melody with the id " + key);
    const fs::path path = file->second;
    try {
        ++parses_;
        const auto bytes = Files::readAll(path);
        auto parsed = std::make_shared<const Melody>(Melody::fromMIDI(MIDIFile(bytes), key, nameOf(path)));
        remember(key, parsed);
        return *parsed;
    } catch (const std::exception&) {
        drop(key);
        throw;
    }
}

void MelodyLibrary::remember(const std::string& id, std::shared_ptr<const Melody> melody)
{
    std::erase_if(cache_, [&](const Cached& c) { return c.id == id; });
    const auto file = listed_.find(id);
    cache_.insert(cache_.begin(), {id, file != listed_.end() ? file->second.stamp : Stamp{}, std::move(melody)});
    if (cache_.size() > cacheSize) cache_.resize(cacheSize);
}

// The entry leaves the lists as a reload without it would have left it.
void MelodyLibrary::drop(const std::string& id)
{
    std::erase_if(cache_, [&](const Cached& c) { return c.id == id; });
    // Refused as it stands: a reload does not list it again until the file changes.
    if (const auto file = listed_.find(id); file != listed_.end()) file->second.refused = true;
    if (files_.get().contains(id)) files_.modify([&](auto& paths) { paths.erase(id); });
    const auto& entries = imported_.get();
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; }))
        imported_.modify(
            [&](std::vector<Entry>& list) { std::erase_if(list, [&](const Entry& e) { return e.id == id; }); });
}

void MelodyLibrary::remove(std::string_view id)
{
    const auto it = files_.get().find(std::string(id));
    if (it == files_.get().end()) return;
    std::error_code ignored;
    fs::remove(it->second, ignored);
    reload();
}

Melody MelodyLibrary::importFile(const fs::path& source)
{
    const std::vector<std::uint8_t> bytes = Files::readAll(source);
    const std::string base = nameOf(source);
    // Parsing throws MIDIFile::Failure before anything is written.
    const MIDIFile file(bytes);
    (void)Melody::fromMIDI(file, "check", base);
    Files::createFolders(directory_);
    const std::string ext = source.has_extension() ? source.extension().string().substr(1) : "mid";

    fs::path destination;
    bool wrote = false;
    for (int n = 1;; ++n) {
        destination = directory_ / (base + (n > 1 ? " " + std::to_string(n) : "") + "." + ext);
        if (fs::exists(fs::symlink_status(destination))) {
            std::vector<std::uint8_t> stored;
            try {
                stored = Files::readAll(destination);
            } catch (const Files::Error&) {
                continue; // unreadable: treated as different bytes
            }
            if (stored == bytes) break;
            continue;
        }
        // Listed all the same: a file whose name is not UTF-8 reads as this one.
        if (files_.get().contains(idOf(destination))) continue;
        // False when a file appeared there since the check: try the next name.
        if (Files::createAtomically(destination, bytes)) {
            wrote = true;
            break;
        }
    }

    reload();
    // The stored copy holds the bytes just checked: its melody is made from them, under the copy's
    // id and name (a numbered copy's name is the file's own), and kept for the selection that follows.
    const std::string id = idOf(destination);
    if (files_.get().contains(id)) {
        auto melody = std::make_shared<const Melody>(Melody::fromMIDI(file, id, nameOf(destination)));
        remember(id, melody);
        return *melody;
    }
    if (wrote) {
        // Our own copy is no entry after all (an extension the library does not list): leave nothing behind.
        std::error_code ignored;
        fs::remove(destination, ignored);
        reload();
    }
    throw MIDIFile::Failure::noNotes();
}

MelodyLibrary::ImportOutcome MelodyLibrary::importFiles(std::span<const fs::path> sources)
{
    std::optional<Melody> last;
    std::vector<std::string> failures;
    for (const fs::path& source : sources) {
        if (!hasMelodyExtension(source)) continue;
        try {
            last = importFile(source);
        } catch (const std::exception& error) {
            failures.push_back(Utf8::repaired(source.filename().string()) + ": " + error.what());
        }
    }

    ImportOutcome outcome;
    if (last) {
        outcome.imported = true;
        outcome.last = last->id();
    }
    if (!failures.empty()) {
        Alert alert;
        alert.message =
            failures.size() == 1 ? "That MIDI file couldn't be imported" : "Some MIDI files couldn't be imported";
        for (std::size_t i = 0; i < failures.size(); ++i) alert.informative += (i ? "\n" : "") + failures[i];
        outcome.alert = std::move(alert);
    }
    return outcome;
}

void MelodyLibrary::importWithPanel(InstrumentState& state, Dialogs::Presenter& dialogs)
{
    Dialogs::OpenPanel panel;
    panel.message = importMessage;
    panel.types.push_back({"MIDI file", {fileExtensions.begin(), fileExtensions.end()}});
    panel.multiple = true;
    dialogs.open(panel, [&state, &dialogs](Dialogs::Paths chosen) {
        if (!chosen.empty()) importFiles(chosen, state, dialogs);
    });
}

bool MelodyLibrary::importFiles(std::span<const fs::path> files, InstrumentState& state, Dialogs::Presenter& dialogs)
{
    const ImportOutcome outcome = state.importMelodies(files);
    if (outcome.alert) dialogs.alert({outcome.alert->message, outcome.alert->informative});
    return outcome.imported;
}

} // namespace veltrane
