#include "VeltraneApp/MelodyLibrary.h"

#include "Music/MIDIFile.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Files/Files.h"
#include "Platform/Queues/MainQueue.h"
#include "Support/Utf8.h"
#include "VeltraneApp/ExportMessages.h"
#include "VeltraneApp/InstrumentState.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace veltrane {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view idPrefix = "midi:";

// A file name need not be UTF-8 (a Latin-1 "caf\xE9.mid"): what the lists, the HUD and the takes
// carry is repaired here, where the name comes in.
std::string idOf(const fs::path& file) { return std::string(idPrefix) + Utf8::repaired(file.filename().string()); }
std::string nameOf(const fs::path& file) { return Utf8::repaired(file.stem().string()); }

// The log line of a file left out, named by its id's repaired file name.
std::string leftOut(std::string_view id, std::string_view why)
{
    id.remove_prefix(idPrefix.size());
    return "melody library: " + std::string(id) + " left out: " + std::string(why);
}

// A melody's file, refused before it is read when it is larger than any melody is read from.
std::vector<std::uint8_t> readMelodyFile(const fs::path& path) { return Files::readAll(path, MIDIFile::maxFileBytes); }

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

struct MelodyLibrary::Listing {
    std::vector<Entry> entries; // sorted by name
    std::map<std::string, fs::path> paths;
    std::map<std::string, Stamp> stamps;
};

// What the last scan saw of each file: its credit, or that it was left out.
struct MelodyLibrary::Shelf {
    struct Known {
        Stamp stamp;
        std::string credit;
        bool refused = false;
    };
    std::map<std::string, Known> known;
    std::set<fs::path> sameNames;    // files left out for another's name, already told
    std::vector<std::string> untold; // log lines of files left out, for the next answer to tell
};

struct MelodyLibrary::Imported {
    fs::path source;
    std::string id; // "" when it failed
    std::string failure;
    std::shared_ptr<const Melody> melody; // from the copy's bytes, once checked
    Stamp stamp;
    fs::path copy; // where the source was copied, or found already stored
    bool wrote = false;
};

MelodyLibrary& MelodyLibrary::shared()
{
    static MelodyLibrary library(Files::dataFolder() / "Melodies");
    return library;
}

MelodyLibrary::MelodyLibrary(fs::path directory, Log log, MainQueue* mainQueue, Read read)
    : directory_(std::move(directory)), log_(log ? std::move(log) : Log(systemLog)),
      read_(read ? std::move(read) : Read(readMelodyFile)), main_(mainQueue ? *mainQueue : MainQueue::main()),
      self_(std::make_shared<MelodyLibrary*>(this)), shelf_(std::make_unique<Shelf>())
{
    reload();
}

MelodyLibrary::~MelodyLibrary()
{
    // The queue's destruction still runs what is queued, but each piece first looks whether the
    // library is going and then does nothing: a quit during an import or a listing of many files
    // waits only for the file under way. Answers already on their way find no library.
    closing_ = true;
    self_.reset();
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

// MARK: - On the library's queue

MelodyLibrary::Listing MelodyLibrary::scan()
{
    Listing listing;
    std::map<std::string, Shelf::Known> known;
    std::set<fs::path> sameNames;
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
        if (closing_) break;
        const fs::path& path = file.path();
        std::error_code unreadable;
        // A folder named like a melody is no entry, nor is a pipe, which could keep the read waiting.
        if (!hasMelodyExtension(path) || !file.is_regular_file(unreadable)) continue;
        Stamp stamp;
        stamp.size = file.file_size(unreadable);
        stamp.time = file.last_write_time(unreadable);
        const std::string id = idOf(path);
        const std::string name = nameOf(path);
        if (known.contains(id)) {
            if (!shelf_->sameNames.contains(path))
                shelf_->untold.push_back(leftOut(id, "another file's name reads the same"));
            sameNames.insert(path);
            continue;
        }
        Shelf::Known entry;
        if (const auto before = shelf_->known.find(id);
            before != shelf_->known.end() && before->second.stamp == stamp) {
            entry = before->second;
        } else {
            // The names and a count of the notes: a walk over the file that holds no note.
            entry.stamp = stamp;
            try {
                const MIDIFile::Names names = MIDIFile::readNames(read_(path));
                if (names.playableNotes == 0) throw MIDIFile::Failure::noNotes();
                entry.credit = Melody::midiCredit(names.trackNames, name);
            } catch (const std::exception& failure) {
                entry.refused = true;
                shelf_->untold.push_back(leftOut(id, failure.what()));
            }
        }
        if (!entry.refused) {
            listing.entries.push_back({id, name, entry.credit});
            listing.paths[id] = path;
            listing.stamps[id] = stamp;
        }
        known[id] = std::move(entry);
    }
    std::stable_sort(listing.entries.begin(), listing.entries.end(),
                     [](const Entry& a, const Entry& b) { return nameLess(a.name, b.name); });
    shelf_->known = std::move(known);
    shelf_->sameNames = std::move(sameNames);
    return listing;
}

std::shared_ptr<const Melody> MelodyLibrary::parseStored(const std::string& id, const fs::path& path, Stamp& stamp)
{
    const auto known = shelf_->known.find(id);
    if (known != shelf_->known.end()) stamp = known->second.stamp;
    try {
        ++parses_;
        const auto bytes = read_(path);
        return std::make_shared<const Melody>(Melody::fromMIDI(MIDIFile(bytes), id, nameOf(path)));
    } catch (const std::exception&) {
        // Refused as it stands: a scan does not list it again until the file changes.
        if (known != shelf_->known.end()) known->second.refused = true;
        throw;
    }
}

MelodyLibrary::Imported MelodyLibrary::importOne(const fs::path& source)
{
    Imported result;
    result.source = source;
    const std::vector<std::uint8_t> bytes = read_(source);
    const std::string base = nameOf(source);
    // Parsing throws MIDIFile::Failure before anything is written.
    const MIDIFile file(bytes);
    const Melody checked = Melody::fromMIDI(file, "check", base);
    // A quit heard since: nothing is written (and nobody is told).
    if (closing_) throw std::runtime_error("the melody library is closing");
    Files::createFolders(directory_);
    const std::string ext = source.has_extension() ? source.extension().string().substr(1) : "mid";

    fs::path destination;
    for (int n = 1;; ++n) {
        destination = directory_ / (base + (n > 1 ? " " + std::to_string(n) : "") + "." + ext);
        if (fs::exists(fs::symlink_status(destination))) {
            std::vector<std::uint8_t> stored;
            try {
                stored = read_(destination);
            } catch (const Files::Error&) {
                continue; // unreadable or too large: different bytes
            }
            if (stored == bytes) break;
            continue;
        }
        // Listed all the same: a file whose name is not UTF-8 reads as this one.
        if (shelf_->known.contains(idOf(destination))) continue;
        // False when a file appeared there since the check: try the next name.
        if (Files::createAtomically(destination, bytes)) {
            result.wrote = true;
            break;
        }
    }

    // The stored copy holds the bytes just checked: its melody is the one checked, under the copy's id
    // and name (a numbered copy's name is the file's own, and so may be its credit), and kept for the
    // selection that follows.
    const std::string name = nameOf(destination);
    std::string credit = Melody::midiCredit(file.trackNames, name);
    if (result.wrote) {
        // What the next scan would read the copy for is known already: it does not read it again.
        std::error_code unknown;
        Shelf::Known copy;
        copy.stamp.size = fs::file_size(destination, unknown);
        if (!unknown) copy.stamp.time = fs::last_write_time(destination, unknown);
        copy.credit = credit;
        if (!unknown) shelf_->known[idOf(destination)] = std::move(copy);
    }
    result.copy = destination;
    result.melody =
        std::make_shared<const Melody>(idOf(destination), name, std::move(credit), checked.bpm(), checked.beatsPerBar(),
                                       checked.tonic(), checked.notes(), checked.bass(), checked.length());
    return result;
}

void MelodyLibrary::listCopies(std::vector<Imported>& results, std::optional<Listing>& listing)
{
    const auto copied = [](const Imported& r) { return r.melody && r.id.empty(); };
    if (std::none_of(results.begin(), results.end(), copied)) return;
    listing = scan();
    bool removed = false;
    for (Imported& r : results) {
        if (!copied(r)) continue;
        const std::string id = idOf(r.copy);
        if (const auto stamp = listing->stamps.find(id); stamp != listing->stamps.end()) {
            r.id = id;
            r.stamp = stamp->second;
            continue;
        }
        if (r.wrote) {
            // Our own copy is no entry after all (an extension the library does not list): leave nothing behind.
            std::error_code ignored;
            fs::remove(r.copy, ignored);
            removed = true;
        }
        r.melody.reset();
        r.failure = MIDIFile::Failure::noNotes().what();
    }
    if (removed) listing = scan();
}

MelodyLibrary::Answer MelodyLibrary::withLog(Answer answer)
{
    std::vector<std::string> lines = std::exchange(shelf_->untold, {});
    if (lines.empty()) return answer;
    return [this, lines = std::move(lines), answer = std::move(answer)] {
        for (const std::string& line : lines) log_(line);
        if (answer) answer();
    };
}

// MARK: - On the main thread

void MelodyLibrary::background(std::function<Answer()> work)
{
    queue_.async([this, weak = std::weak_ptr(self_), work = std::move(work)] {
        if (closing_) return;
        Answer answer = withLog(work());
        if (!answer || closing_) return;
        {
            std::lock_guard hold(inboxLock_);
            inbox_.push_back(std::move(answer));
        }
        main_.post([weak] {
            if (const auto self = weak.lock()) (*self)->deliver();
        });
    });
}

void MelodyLibrary::wait(const std::function<Answer()>& work)
{
    Answer answer;
    queue_.sync([&] { answer = withLog(work()); });
    deliver(); // what the queue finished before this work, first
    if (answer) answer();
}

void MelodyLibrary::deliver()
{
    std::vector<Answer> answers;
    {
        std::lock_guard hold(inboxLock_);
        answers.swap(inbox_);
    }
    for (Answer& a : answers) a();
}

void MelodyLibrary::settle()
{
    queue_.drain();
    deliver();
}

void MelodyLibrary::answer(std::uint64_t ticket, const Listing* listing)
{
    answered_ = std::max(answered_, ticket);
    if (!listing || ticket != asked_) return; // a newer listing is on its way
    std::erase_if(cache_, [&](const Cached& c) {
        const auto stamp = listing->stamps.find(c.id);
        return stamp == listing->stamps.end() || stamp->second != c.stamp;
    });
    updateParsed();
    files_.set(listing->paths);
    imported_.set(listing->entries);
}

void MelodyLibrary::reload()
{
    const std::uint64_t ticket = ++asked_;
    background([this, ticket] {
        auto listing = std::make_shared<Listing>(scan());
        return [this, ticket, listing] { answer(ticket, listing.get()); };
    });
}

std::shared_ptr<const Melody> MelodyLibrary::cached(const std::string& id)
{
    const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const Cached& c) { return c.id == id; });
    if (hit == cache_.end()) return nullptr;
    std::rotate(cache_.begin(), hit, hit + 1);
    return cache_.front().melody;
}

std::optional<Melody> MelodyLibrary::melody(std::string_view id)
{
    const std::string key(id);
    if (const auto hit = cached(key)) return *hit;
    const auto file = files_.get().find(key);
    if (file == files_.get().end() || parsing_.contains(key)) return std::nullopt;
    parsing_.insert(key);
    background([this, key, path = file->second]() -> Answer {
        Stamp stamp;
        try {
            auto parsed = parseStored(key, path, stamp);
            return [this, key, parsed, stamp] {
                parsing_.erase(key);
                remember(key, parsed, stamp);
            };
        } catch (const std::exception& failure) {
            return [this, key, why = std::string(failure.what())] {
                parsing_.erase(key);
                log_(leftOut(key, why));
                unlist(key);
            };
        }
    });
    return std::nullopt;
}

bool MelodyLibrary::pending(std::string_view id) const
{
    const std::string key(id);
    return parsing_.contains(key) || (answered_ < asked_ && !files_.get().contains(key));
}

Melody MelodyLibrary::load(std::string_view id)
{
    const std::string key(id);
    if (const auto hit = cached(key)) return *hit;
    const auto file = files_.get().find(key);
    if (file == files_.get().end()) throw std::out_of_range("no imported melody with the id " + key);
    std::shared_ptr<const Melody> parsed;
    wait([&, path = file->second]() -> Answer {
        Stamp stamp;
        try {
            auto melody = parseStored(key, path, stamp);
            return [this, key, melody, stamp, &parsed] {
                remember(key, melody, stamp);
                parsed = melody;
            };
        } catch (...) {
            return [this, key, failure = std::current_exception()] {
                unlist(key);
                std::rethrow_exception(failure);
            };
        }
    });
    return *parsed;
}

void MelodyLibrary::remember(const std::string& id, std::shared_ptr<const Melody> melody, Stamp stamp)
{
    std::erase_if(cache_, [&](const Cached& c) { return c.id == id; });
    cache_.insert(cache_.begin(), {id, stamp, std::move(melody)});
    if (cache_.size() > cacheSize) cache_.resize(cacheSize);
    updateParsed();
}

void MelodyLibrary::updateParsed()
{
    std::set<std::string> ids;
    for (const Cached& c : cache_) ids.insert(c.id);
    parsed_.set(std::move(ids));
}

void MelodyLibrary::unlist(const std::string& id)
{
    std::erase_if(cache_, [&](const Cached& c) { return c.id == id; });
    updateParsed();
    if (files_.get().contains(id)) files_.modify([&](auto& paths) { paths.erase(id); });
    const auto& entries = imported_.get();
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; }))
        imported_.modify(
            [&](std::vector<Entry>& list) { std::erase_if(list, [&](const Entry& e) { return e.id == id; }); });
}

void MelodyLibrary::remove(std::string_view id)
{
    const std::string key(id);
    const auto it = files_.get().find(key);
    if (it == files_.get().end()) return;
    std::error_code ignored;
    fs::remove(it->second, ignored);
    // Off the lists now; a file that could not be deleted comes back with the listing.
    unlist(key);
    reload();
}

Melody MelodyLibrary::importFile(const fs::path& source)
{
    const std::uint64_t ticket = ++asked_;
    std::shared_ptr<const Melody> melody;
    wait([&]() -> Answer {
        std::optional<Listing> listing;
        try {
            std::vector<Imported> results{importOne(source)};
            listCopies(results, listing);
            if (!results.front().melody) throw MIDIFile::Failure::noNotes();
            return [this, ticket, listing, result = results.front(), &melody] {
                answer(ticket, &*listing);
                remember(result.id, result.melody, result.stamp);
                melody = result.melody;
            };
        } catch (...) {
            return [this, ticket, listing, failure = std::current_exception()] {
                answer(ticket, listing ? &*listing : nullptr);
                std::rethrow_exception(failure);
            };
        }
    });
    return *melody;
}

void MelodyLibrary::importFiles(std::vector<fs::path> sources, ImportDone done)
{
    std::erase_if(sources, [](const fs::path& source) { return !hasMelodyExtension(source); });
    const std::uint64_t ticket = ++asked_;
    background([this, ticket, sources = std::move(sources), done = std::move(done)] {
        std::vector<Imported> results;
        for (const fs::path& source : sources) {
            if (closing_) break;
            try {
                results.push_back(importOne(source));
            } catch (const std::exception& error) {
                Imported failed;
                failed.source = source;
                failed.failure = error.what();
                results.push_back(std::move(failed));
            }
        }
        // The folder as the copies left it; none when no import got as far as its copy.
        std::optional<Listing> listing;
        listCopies(results, listing);
        return [this, ticket, listing = std::move(listing), results = std::move(results), done] {
            answer(ticket, listing ? &*listing : nullptr);
            for (const Imported& r : results)
                if (r.melody) remember(r.id, r.melody, r.stamp);
            if (done) done(outcomeOf(results));
        };
    });
}

MelodyLibrary::ImportOutcome MelodyLibrary::outcomeOf(const std::vector<Imported>& results)
{
    ImportOutcome outcome;
    std::vector<std::string> failures;
    for (const Imported& r : results) {
        if (r.melody) {
            outcome.imported = true;
            outcome.last = r.id;
        } else {
            failures.push_back(Utf8::repaired(r.source.filename().string()) + ": " + r.failure);
        }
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
        if (!chosen.empty()) importFiles(std::move(chosen), state, dialogs);
    });
}

void MelodyLibrary::importFiles(std::vector<fs::path> files, InstrumentState& state, Dialogs::Presenter& dialogs)
{
    state.importMelodies(std::move(files), [&dialogs](const ImportOutcome& outcome) {
        if (outcome.alert) dialogs.alert({outcome.alert->message, outcome.alert->informative});
    });
}

} // namespace veltrane
