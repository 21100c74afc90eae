#pragma once
// The standard folders and safe file writes.
//
// What it does:
// - Names the program's folders after the XDG base-directory rules: data `$XDG_DATA_HOME/Veltrane`
//   (else `~/.local/share/Veltrane`), cache `$XDG_CACHE_HOME/Veltrane` (else `~/.cache/Veltrane`),
//   config `$XDG_CONFIG_HOME/Veltrane` (else `~/.config/Veltrane`); a variable that is unset, empty or
//   not an absolute path counts as unset (the rule's own wording). The music folder is XDG_MUSIC_DIR
//   of `user-dirs.dirs` in the config home (what `xdg-user-dir MUSIC` reads), else `~/Music`; the
//   videos folder likewise XDG_VIDEOS_DIR, else `~/Videos`.
//   The folders are looked up at each call, so a test may point the variables at a temporary folder.
// - Writes files so that a reader never sees a half-written one: the bytes go to a temporary file in
//   the same folder, are flushed to disk, and the temporary file is renamed into place. A file
//   replaced this way keeps what the user made of it: a symbolic link stays a link (the file it
//   points to is replaced, beside itself) and the permissions stay as they were.
// - Keeps a file that is about to be replaced but could not be read aside under a dated name.
// - Locks a file that several processes of the program rewrite, for the time of one
//   read-modify-write (an advisory lock on a lock file beside it).
// - Keeps the user defaults: a JSON object in `defaults.json` of the config folder.
//
// - Holds an advisory lock (flock) on each temporary file while it is written, so that a later writer
//   can tell a temporary left by a process that died from one still being written, and remove it.
//
// What it does not do: create folders unless a write asks for it, watch files, keep out programs
// that ignore the locks, or follow the Freedesktop trash. Every failure is a `Files::Error` carrying
// the system's own description ("No such file or directory") and the path.
#include "Platform/Json/Json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::Files {

// what() is the system's description alone ("Permission denied"); the file it concerns is path().
class Error : public std::runtime_error {
public:
    Error(std::filesystem::path path, const std::string& description)
        : std::runtime_error(description), path_(std::move(path))
    {}
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

std::filesystem::path dataFolder();
std::filesystem::path cacheFolder();
std::filesystem::path configFolder();
std::filesystem::path musicFolder();
// user-dirs.dirs as xdg-user-dirs writes it: eight lines and a comment, under 1 kB. A larger file is
// not one it wrote, and is not read (the folders are then the fallbacks).
inline constexpr std::uint64_t maxUserDirsBytes = 64 << 10;
// Where the user keeps videos, for panels that save takes and movies: the videos folder when it is
// there, else the music folder when it is there, else home. A videos folder that is home itself
// (xdg-user-dirs' way of switching one off) counts as none.
std::filesystem::path videosFolder();
// Where the user keeps sound, for the panel that saves recordings: the music folder when it is
// there, else home.
std::filesystem::path recordingsFolder();
std::filesystem::path temporaryFolder();

std::vector<std::uint8_t> readAll(const std::filesystem::path& path);

// readAll for a file a reader takes from the user, refusing one of more than `limit` bytes before
// reading it (its size as the system gives it, and again as it is read, for a file that grows as it
// is read): Error "the file holds 524 MB, more than the 32 MB a file of its kind may hold". Each
// reader's limit sits well above the largest such file the program itself writes, so a hostile file
// costs no more time and memory than that. A pipe, a socket or a device is refused without waiting
// on it (Error "not an ordinary file (a pipe, a socket or a device)"): none has a size to judge it by,
// and a pipe without a writer would keep its reader waiting for good.
std::vector<std::uint8_t> readAll(const std::filesystem::path& path, std::uint64_t limit);

// A size for people: "512 bytes", "12 KB", "32 MB", "1.5 GB" (powers of 1024, at most one decimal).
std::string sizeText(std::uint64_t bytes);

// Creates the folder and its parents when missing.
void createFolders(const std::filesystem::path& folder);

// The bytes a process without privileges may still write to the file system holding `path` (a file
// or a folder there), as statvfs gives them; nothing when the system does not say.
std::optional<std::uint64_t> freeSpace(const std::filesystem::path& path);

// Replaces (or creates) the file at `path` in one step: readers see the old bytes or the new ones.
// A symbolic link at `path` is followed to the file it finally points to, which is replaced (so the
// link stays); a replaced file keeps its permission bits (and, where the process may set them, its
// owner and group). The temporary files that killed writers of that file left beside it go first
// (PendingFile::removeStale: never one a live writer holds).
void replaceAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// The same for text (a report, a JSON document), written as its bytes.
void replaceAtomically(const std::filesystem::path& path, std::string_view text);

// Creates a file at `path` with the bytes in one step, never replacing one that exists: false (and
// nothing written) when a file is already there, even one that appeared a moment ago.
bool createAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Renames `from` to `to` in the same file system, never replacing a file at `to`: false (nothing
// moved) when one is there. Throws Error for any other failure.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the file `from` to `to`, replacing a file there, so that `to` always holds either its old
// bytes or all of the new ones. In one file system this is a rename. Across file systems (EXDEV: the
// temporary folder and the music folder often are) the bytes are copied into a PendingFile beside
// `to`, flushed, and renamed over `to`; only then is `from` removed. Throws Error (for `to`) when the
// move cannot be done: then `from` is where it was and `to` as it was. A folder at `to` is refused,
// never replaced.
void moveReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Keeps `bytes`, what was read of `file` before it is replaced, in a new file beside it named after it
// with the local date and time: "presets 2025-03-01 09-15-42.veltrane", then "... 09-15-42 2.veltrane"
// and so on, never replacing a file. Returns the new file's path; when an earlier such copy still
// holds exactly these bytes, that one's instead, so that a reader that keeps a file aside whenever it
// finds it unreadable makes no second copy when it reads the same file again. Throws Error.
std::filesystem::path keepCopyAside(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Keeps what is at `file` now under such a name beside it without taking it from its place, for one
// that could not be read before it is replaced: a replaceAtomically of `file` that follows leaves the
// old file under the new name, and the name `file` never goes without a file. The new name is a hard
// link to the file (for a symbolic link, to the file it finally points to, the one replaceAtomically
// replaces), else, where no link can be made (another file system, one without links), a copy of its
// bytes with its permissions. Only what can be neither linked nor copied (a folder) is renamed there
// itself, and `file` is then gone until it is written. Returns the new name; when an earlier such name
// still holds the same file, or a copy of its bytes, that one's instead; nothing when nothing is at
// `file`. Never replaces a file. Throws Error.
std::optional<std::filesystem::path> keepAside(const std::filesystem::path& file);

// The newest of the names beside `file` that keepCopyAside and keepAside give (by the date, time and
// number in the name), whatever it holds; nothing when there is none.
std::optional<std::filesystem::path> newestAside(const std::filesystem::path& file);

// An exclusive advisory lock (flock) on the lock file "." + name + ".lock" beside `file`, held for the
// object's life. Every process of the program that reads a shared file, changes it and writes it
// back takes it first, so that no process writes over a change it has not read. The lock file is
// made when missing and never removed (a process could otherwise lock a file another has just
// unlinked). Waits while another process holds the lock, for `patience` seconds at most. Throws
// Error when the lock file cannot be opened or the wait runs out. Move-only.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file, double patience = 10);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

// A file written under a hidden temporary name in its destination's folder, which takes the
// destination's place only when committed. Until then, and for good when it is dropped, the
// destination keeps whatever it held, and a folder listing does not take the file for a finished one.
// Whoever writes opens path() itself (it exists, empty). The object holds an exclusive flock on the
// file for as long as it lives, which is how removeStale tells it from a leftover. Move-only.
class PendingFile {
public:
    // Creates the temporary file, never reusing one that exists, and locks it. Throws Error (for the
    // destination) when the folder cannot take a new file.
    explicit PendingFile(std::filesystem::path destination);
    ~PendingFile(); // removes the temporary file unless it was committed
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::filesystem::path& path() const noexcept { return temporary_; }
    const std::filesystem::path& destination() const noexcept { return destination_; }

    // Flushes the file's bytes to disk. Throws Error.
    void flush() const;
    // Flushes, then renames the file over the destination in one step. Throws Error, after which the
    // temporary file is gone and the destination untouched.
    void commit();
    // Removes the temporary file now; the destination is untouched.
    void discard() noexcept;

    // Removes the temporary files that writers of `destination` left behind when they died: files in
    // its folder named as a PendingFile of that destination names its own, that no live PendingFile
    // holds locked. Nothing else is touched; a file that cannot be locked (one being written, or on a
    // file system without flock) stays. Returns how many went.
    static int removeStale(const std::filesystem::path& destination) noexcept;

private:
    void release() noexcept;

    std::filesystem::path destination_;
    std::filesystem::path temporary_; // empty once committed or discarded
    int lock_ = -1;                   // the temporary file, open and locked while it is ours
};

// The user defaults: a flat JSON object of values by key. Reads the file at every call (it is
// tiny, read rarely, and another instance may have written it); a missing or unreadable file, one
// larger than maxFileBytes, or one that is not a JSON object, reads as empty. `set` reads the file
// again under its FileLock and rewrites it atomically with the one key changed, so keys that other
// instances set meanwhile stay; a file that is there but is not a JSON object is first kept aside
// (keepCopyAside), and one that cannot be read or is too large is kept aside unread (keepAside).
class UserDefaults {
public:
    // The largest defaults file read. The program keeps two booleans there, under 50 bytes written
    // pretty; a file of ten times that would still be under 1 kB. 64 kB leaves room for a thousand
    // keys of other versions and costs nothing to read; past it the file is not read at all.
    static constexpr std::uint64_t maxFileBytes = 64 << 10;

    // The standard file, `defaults.json` in the config folder.
    UserDefaults();
    explicit UserDefaults(std::filesystem::path file);

    std::optional<Json::Value> value(std::string_view key) const;
    // The stored value when it is a boolean, else the fallback.
    bool boolValue(std::string_view key, bool fallback) const;
    // Throws Error when the file cannot be written.
    void set(std::string_view key, const Json::Value& value);

    const std::filesystem::path& file() const noexcept { return file_; }

private:
    Json::Value read() const;
    std::filesystem::path file_;
};

} // namespace veltrane::Files
