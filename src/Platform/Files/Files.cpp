#include "Platform/Files/Files.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace veltrane::Files {

namespace fs = std::filesystem;

namespace {

Error systemError(const fs::path& path, int code) { return Error(path, std::strerror(code)); }

fs::path home()
{
    const char* h = std::getenv("HOME");
    if (h && *h) return h;
    return fs::temp_directory_path(); // no home at all: nothing better than a folder that exists
}

// An XDG variable when set to an absolute path, else home + fallback.
fs::path xdgHome(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value && *value && fs::path(value).is_absolute()) return value;
    return home() / fallback;
}

// The folder user-dirs.dirs names for `key`, as `xdg-user-dir` reads it: a line such as
// XDG_MUSIC_DIR="$HOME/Music", the path quoted, absolute or under $HOME.
std::optional<fs::path> userDir(std::string_view key)
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes = readAll(xdgHome("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs", maxUserDirsBytes);
    } catch (const Error&) {
        return std::nullopt;
    }
    const std::string prefix = std::string(key) + "=\"";
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        const std::string value(line.substr(prefix.size(), line.size() - prefix.size() - 1));
        if (value.starts_with("$HOME")) return home() / fs::path(value.substr(5)).relative_path();
        if (fs::path(value).is_absolute()) return fs::path(value);
    }
    return std::nullopt;
}

// Gives the open file the permission bits of `like`, and its owner and group where the process may
// give them. Done before any byte is in it, so a private file's bytes are never readable by others on
// the way.
void takePermissions(int fd, const struct stat* like)
{
    if (!like) return;
    // Failures are left be: a file system without Unix permissions (a FAT stick) refuses both, and
    // the file is still to be written.
    if (::fchown(fd, like->st_uid, like->st_gid) != 0) {}
    if (::fchmod(fd, like->st_mode & 07777) != 0) {}
}

// Writes all the bytes to the file at `path`, which exists. With `like`, the file first takes that
// one's permissions (takePermissions).
void writeAll(const fs::path& path, const fs::path& reported, std::span<const std::uint8_t> bytes,
              const struct stat* like = nullptr)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw systemError(reported, errno);
    takePermissions(fd, like);
    std::size_t written = 0;
    int failure = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && !failure) failure = errno;
    if (failure) throw systemError(reported, failure);
}

} // namespace

fs::path dataFolder() { return xdgHome("XDG_DATA_HOME", ".local/share") / "Veltrane"; }
fs::path cacheFolder() { return xdgHome("XDG_CACHE_HOME", ".cache") / "Veltrane"; }
fs::path configFolder() { return xdgHome("XDG_CONFIG_HOME", ".config") / "Veltrane"; }
fs::path musicFolder() { return userDir("XDG_MUSIC_DIR").value_or(home() / "Music"); }

fs::path videosFolder()
{
    const fs::path here = home();
    std::error_code error;
    const fs::path videos = userDir("XDG_VIDEOS_DIR").value_or(here / "Videos");
    if (fs::is_directory(videos, error) && !fs::equivalent(videos, here, error)) return videos;
    return recordingsFolder();
}

fs::path recordingsFolder()
{
    std::error_code error;
    if (const fs::path music = musicFolder(); fs::is_directory(music, error)) return music;
    return home();
}

fs::path temporaryFolder() { return fs::temp_directory_path(); }

namespace {

// `size`: none when only the reading found the file too large (what it holds in all is not known).
Error tooLarge(const fs::path& path, std::optional<std::uint64_t> size, std::uint64_t limit)
{
    // Just past the limit both sizes read alike ("2 GB, more than the 2 GB"): then only "more".
    if (!size || sizeText(*size) == sizeText(limit))
        return Error(path, "the file holds more than the " + sizeText(limit) + " a file of its kind may hold");
    return Error(path, "the file holds " + sizeText(*size) + ", more than the " + sizeText(limit) +
                           " a file of its kind may hold");
}

std::vector<std::uint8_t> readBounded(const fs::path& path, std::optional<std::uint64_t> limit)
{
    // Not blocking: opening a pipe waits for a writer, which may never come (a pipe named like a
    // MIDI file and dropped on the window held the program's exit).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (limit ? O_NONBLOCK : 0));
    if (fd < 0) throw systemError(path, errno);
    struct stat info {};
    if (limit && ::fstat(fd, &info) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) { // a folder fails below, with EISDIR
            ::close(fd);
            throw Error(path, "not an ordinary file (a pipe, a socket or a device)");
        }
        if (std::uint64_t(info.st_size) > *limit) {
            ::close(fd);
            throw tooLarge(path, std::uint64_t(info.st_size), *limit);
        }
    }
    std::vector<std::uint8_t> bytes;
    // Room for the whole file at once: a file of a gigabyte read into a vector that doubles as it
    // grows took twice as long, copied and touched anew at every step.
    if (limit && S_ISREG(info.st_mode)) bytes.reserve(std::size_t(info.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno; // a folder fails here with EISDIR
            ::close(fd);
            throw systemError(path, code);
        }
        if (n == 0) break;
        if (limit && bytes.size() + std::size_t(n) > *limit) { // grown since, or without a size
            ::close(fd);
            throw tooLarge(path, std::nullopt, *limit);
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

} // namespace

std::vector<std::uint8_t> readAll(const fs::path& path) { return readBounded(path, std::nullopt); }

std::vector<std::uint8_t> readAll(const fs::path& path, std::uint64_t limit) { return readBounded(path, limit); }

std::string sizeText(std::uint64_t bytes)
{
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = double(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    // One decimal below ten, where it tells sizes apart; whole numbers above.
    char text[32];
    const double tenths = std::floor(value * 10) / 10;
    if (value < 10 && tenths != std::floor(tenths))
        std::snprintf(text, sizeof text, "%.1f %s", tenths, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", std::floor(value), units[unit]);
    return text;
}

void createFolders(const fs::path& folder)
{
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw Error(folder, error.message());
}

std::optional<std::uint64_t> freeSpace(const fs::path& path)
{
    struct statvfs space {};
    if (::statvfs(path.c_str(), &space) != 0) return std::nullopt;
    // f_bavail leaves out the blocks kept back for root: the program runs as its user.
    return std::uint64_t(space.f_bavail) * std::uint64_t(space.f_frsize);
}

namespace {

// The file a symbolic link at `path` finally points to (relative links resolved against the folder
// of the link that holds them); `path` itself when it is no link. It need not exist.
fs::path finalTarget(const fs::path& path)
{
    fs::path target = path;
    for (int hop = 0; hop < 40; ++hop) { // the kernel's own limit of links in a path
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        std::error_code error;
        const fs::path next = fs::read_symlink(target, error);
        if (error) throw Error(path, error.message());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    throw systemError(path, ELOOP);
}

} // namespace

void replaceAtomically(const fs::path& path, std::string_view text)
{
    replaceAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void replaceAtomically(const fs::path& path, std::span<const std::uint8_t> bytes)
{
    const fs::path target = finalTarget(path);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A writer killed on its way left its temporary file beside the target for good (a library with
    // its pictures is megabytes, and one is left per kill): this write takes them away.
    PendingFile::removeStale(target);
    PendingFile file(target);
    writeAll(file.path(), path, bytes, existed ? &old : nullptr);
    file.commit();
}

namespace {

// "stem 2025-03-01 09-15-42.ext" in local time, " 2", " 3" ... added for later attempts.
fs::path asideName(const fs::path& file, int attempt)
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
    std::string name = file.stem().string() + " " + stamp;
    if (attempt > 1) name += " " + std::to_string(attempt);
    return file.parent_path() / (name + file.extension().string());
}

// Gives `file` the first free name asideName offers through `make`, which makes the name (true) or
// finds it taken (false) and throws Error for any other failure.
fs::path makeAside(const fs::path& file, const std::function<bool(const fs::path& aside)>& make)
{
    for (int attempt = 1; attempt <= 1000; ++attempt)
        if (fs::path aside = asideName(file, attempt); make(aside)) return aside;
    throw Error(file, "no free name to keep a copy under");
}

// What orders the names asideName gives: the date and time, then the attempt (1 when unnumbered).
using AsideOrder = std::pair<std::string, unsigned long long>;

// Where `name` is one asideName gives for `file` at some time and attempt, its order.
std::optional<AsideOrder> asideOrder(const fs::path& file, const std::string& name)
{
    const std::string stem = file.stem().string() + " ", extension = file.extension().string();
    constexpr std::string_view stamp = "dddd-dd-dd dd-dd-dd";
    if (name.size() < stem.size() + stamp.size() + extension.size() || !name.starts_with(stem) ||
        !name.ends_with(extension))
        return std::nullopt;
    const std::string_view middle =
        std::string_view(name).substr(stem.size(), name.size() - stem.size() - extension.size());
    for (std::size_t i = 0; i < stamp.size(); ++i)
        if (stamp[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(middle[i])) : middle[i] != stamp[i])
            return std::nullopt;
    const std::string_view attempt = middle.substr(stamp.size());
    AsideOrder order{std::string(middle.substr(0, stamp.size())), 1};
    if (attempt.empty()) return order;
    if (attempt.size() < 2 || attempt[0] != ' ' || !std::isdigit(static_cast<unsigned char>(attempt[1])))
        return std::nullopt;
    const auto [end, failure] = std::from_chars(attempt.data() + 1, attempt.data() + attempt.size(), order.second);
    if (failure != std::errc() || end != attempt.data() + attempt.size()) return std::nullopt;
    return order;
}

// The name beside `file` that asideName gave at some time whose entry (not followed if a link)
// `holds` picks, when there is one.
std::optional<fs::path> findAside(const fs::path& file,
                                  const std::function<bool(const fs::path& aside, const struct stat& entry)>& holds)
{
    std::error_code error;
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const fs::path& candidate = it->path();
        struct stat entry {};
        if (asideOrder(file, candidate.filename().string()) && ::lstat(candidate.c_str(), &entry) == 0 &&
            holds(candidate, entry))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

fs::path keepCopyAside(const fs::path& file, std::span<const std::uint8_t> bytes)
{
    const auto earlier = findAside(file, [&](const fs::path& aside, const struct stat& entry) {
        if (!S_ISREG(entry.st_mode) || std::uint64_t(entry.st_size) != bytes.size()) return false;
        try {
            const std::vector<std::uint8_t> held = readAll(aside, bytes.size());
            return std::equal(held.begin(), held.end(), bytes.begin(), bytes.end());
        } catch (const Error&) {
            return false; // not readable, or changed meanwhile: not the copy sought
        }
    });
    if (earlier) return *earlier;
    return makeAside(file, [&](const fs::path& aside) { return createAtomically(aside, bytes); });
}

std::optional<fs::path> newestAside(const fs::path& file)
{
    std::optional<std::pair<AsideOrder, fs::path>> newest;
    std::error_code error;
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end; it.increment(error))
        if (auto order = asideOrder(file, it->path().filename().string()); order && (!newest || newest->first < *order))
            newest.emplace(std::move(*order), it->path());
    if (!newest) return std::nullopt;
    return newest->second;
}

FileLock::FileLock(const fs::path& file, double patience)
{
    const fs::path lockFile = file.parent_path() / ("." + file.filename().string() + ".lock");
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC); // another's lock file
    if (fd_ < 0) throw systemError(file, errno);
    // Polled rather than waited for in flock: a process that hangs holding the lock must not hang
    // this one's main thread with it. The holders keep it for one read and one write.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
    auto pause = std::chrono::microseconds(200);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EINTR) continue;
        if (code != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) {
            ::close(fd_);
            fd_ = -1;
            if (code == EWOULDBLOCK) throw Error(file, "another process keeps the file locked");
            throw systemError(file, code);
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0) ::close(fd_); // closing the last descriptor releases the lock
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

namespace {

// createAtomically with the bytes that `write` puts into the file it is given (which exists, empty).
bool createWith(const fs::path& path, const std::function<void(const fs::path& file)>& write)
{
    if (fs::exists(fs::symlink_status(path))) return false;
    PendingFile file(path);
    write(file.path());
    file.flush();
    // A hard link fails with EEXIST instead of replacing, so a file that appeared since the check
    // above is never overwritten. The temporary name goes when `file` does.
    if (::link(file.path().c_str(), path.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    throw systemError(path, errno);
}

} // namespace

bool createAtomically(const fs::path& path, std::span<const std::uint8_t> bytes)
{
    return createWith(path, [&](const fs::path& file) { writeAll(file, path, bytes); });
}

namespace {

constexpr std::size_t kTagDigits = 16;
constexpr std::string_view kPendingSuffix = ".tmp";

// The hidden name of a pending file of `destination` with `tag`: ".song.mov.0123456789abcdef.tmp".
std::string pendingName(const fs::path& destination, unsigned long long tag)
{
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx", tag);
    return "." + destination.filename().string() + suffix + std::string(kPendingSuffix);
}

bool isPendingName(std::string_view name, const fs::path& destination)
{
    const std::string prefix = "." + destination.filename().string() + ".";
    if (name.size() != prefix.size() + kTagDigits + kPendingSuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kPendingSuffix))
        return false;
    const std::string_view tag = name.substr(prefix.size(), kTagDigits);
    return std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

PendingFile::PendingFile(fs::path destination) : destination_(std::move(destination))
{
    static std::mutex randomLock;
    static std::mt19937_64 random{std::random_device{}()};
    const fs::path folder = destination_.has_parent_path() ? destination_.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned long long tag;
        {
            std::lock_guard lock(randomLock);
            tag = random();
        }
        // Hidden, so a folder listing in progress does not take it for a finished file.
        fs::path candidate = folder / pendingName(destination_, tag);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw systemError(destination_, errno);
        }
        // Between the creation and the lock, another writer's removeStale may have taken the new file
        // for a leftover: then it holds the lock now or has already unlinked the name, and the file
        // is its to remove. A file system without flock leaves the file unlocked, and never removed.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        }
        struct stat held {};
        if (::fstat(fd, &held) == 0 && held.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        temporary_ = std::move(candidate);
        lock_ = fd;
        return;
    }
    throw systemError(destination_, EEXIST);
}

PendingFile::~PendingFile() { discard(); }

PendingFile::PendingFile(PendingFile&& other) noexcept
    : destination_(std::move(other.destination_)), temporary_(std::exchange(other.temporary_, {})),
      lock_(std::exchange(other.lock_, -1))
{}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept
{
    if (this != &other) {
        discard();
        destination_ = std::move(other.destination_);
        temporary_ = std::exchange(other.temporary_, {});
        lock_ = std::exchange(other.lock_, -1);
    }
    return *this;
}

void PendingFile::flush() const
{
    if (::fsync(lock_) != 0) throw systemError(destination_, errno);
}

void PendingFile::commit()
{
    try {
        flush();
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0) throw systemError(destination_, errno);
    } catch (...) {
        discard();
        throw;
    }
    temporary_.clear();
    release();
}

void PendingFile::discard() noexcept
{
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    release();
}

// The lock goes only after the name: until then no one may take the file for a leftover.
void PendingFile::release() noexcept
{
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

int PendingFile::removeStale(const fs::path& destination) noexcept
{
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return 0;
    int removed = 0;
    for (const fs::directory_entry& entry : entries) {
        const fs::path path = entry.path();
        if (!isPendingName(path.filename().string(), destination)) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Unlinked only while locked, and only if the name still holds the file that was locked:
        // a writer that lost its file to a removal between its open and its lock sees that and
        // makes another.
        struct stat held {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
            ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

namespace {

// Copies every byte of the open file `in` into the file at `path` (which exists). With `like`, the
// file first takes that one's permissions (takePermissions).
void copyInto(int in, const fs::path& path, const fs::path& reported, const struct stat* like = nullptr)
{
    const int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out < 0) throw systemError(reported, errno);
    takePermissions(out, like);
    int failure = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            break;
        }
        if (n == 0) break;
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR) continue;
                failure = errno;
                break;
            }
            written += w;
        }
        if (failure) break;
    }
    if (::close(out) != 0 && !failure) failure = errno;
    if (failure) throw systemError(reported, failure);
}

} // namespace

void moveReplacing(const fs::path& from, const fs::path& to)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw systemError(to, errno);
    // The bytes reach the disk before the name does, so a crash cannot leave `to` empty.
    ::fsync(in);
    if (::rename(from.c_str(), to.c_str()) == 0) {
        ::close(in);
        return;
    }
    const int code = errno;
    if (code != EXDEV) {
        ::close(in);
        throw systemError(to, code);
    }
    try {
        PendingFile copy(to);
        copyInto(in, copy.path(), to);
        copy.commit();
    } catch (...) {
        ::close(in);
        throw;
    }
    ::close(in);
    ::unlink(from.c_str()); // the bytes are safe at `to`; a leftover source is only a spare copy
}

bool moveWithoutReplacing(const fs::path& from, const fs::path& to)
{
    // renameat2's RENAME_NOREPLACE checks and renames in one step; file systems without it get a hard
    // link (which fails with EEXIST instead of replacing) and an unlink of the old name.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw systemError(from, errno);
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw systemError(from, errno);
    }
    if (::unlink(from.c_str()) != 0) {
        const int code = errno;
        ::unlink(to.c_str());
        throw systemError(from, code);
    }
    return true;
}

namespace {

// Reads up to `size` bytes, fewer only at the end of the file; -1 on failure.
ssize_t readUpTo(int fd, char* buffer, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += std::size_t(n);
    }
    return ssize_t(got);
}

// Whether the files hold the same bytes, read in pieces: a file that could not be read whole may be
// far larger than what the program holds in memory.
bool sameBytes(const fs::path& a, const fs::path& b)
{
    const int first = ::open(a.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int second = ::open(b.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    bool same = first >= 0 && second >= 0;
    std::vector<char> one(1 << 16), other(1 << 16);
    while (same) {
        const ssize_t n = readUpTo(first, one.data(), one.size());
        same = n >= 0 && readUpTo(second, other.data(), other.size()) == n &&
               std::equal(one.begin(), one.begin() + n, other.begin());
        if (n <= 0) break;
    }
    if (first >= 0) ::close(first);
    if (second >= 0) ::close(second);
    return same;
}

// Renames `file` itself to an aside name. Nothing when `file` is gone.
std::optional<fs::path> moveAside(const fs::path& file)
{
    try {
        return makeAside(file, [&](const fs::path& aside) { return moveWithoutReplacing(file, aside); });
    } catch (const Error&) {
        std::error_code ignored;
        if (!fs::exists(fs::symlink_status(file, ignored))) return std::nullopt; // gone meanwhile
        throw;
    }
}

} // namespace

std::optional<fs::path> keepAside(const fs::path& file)
{
    const fs::path target = finalTarget(file);
    struct stat held {};
    if (::lstat(target.c_str(), &held) != 0) {
        if (errno == ENOENT) return std::nullopt; // nothing there, or a link to nothing
        throw systemError(file, errno);
    }
    // A folder can be neither linked nor copied: it gives up the name, for the write that follows.
    if (S_ISDIR(held.st_mode)) return moveAside(file);
    const auto earlier = findAside(file, [&](const fs::path& aside, const struct stat& entry) {
        if (entry.st_dev == held.st_dev && entry.st_ino == held.st_ino) return true;
        return S_ISREG(entry.st_mode) && S_ISREG(held.st_mode) && entry.st_size == held.st_size &&
               sameBytes(aside, target);
    });
    if (earlier) return earlier;
    try {
        return makeAside(file, [&](const fs::path& aside) {
            if (::link(target.c_str(), aside.c_str()) == 0) return true;
            if (errno == EEXIST) return false;
            throw systemError(file, errno);
        });
    } catch (const Error&) {
        // No link here: the file is on another file system (`file` links to it), or on one without
        // links, or it may not be linked by this user.
    }
    if (S_ISREG(held.st_mode)) {
        try {
            return makeAside(file, [&](const fs::path& aside) {
                return createWith(aside, [&](const fs::path& copy) {
                    const int in = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
                    if (in < 0) throw systemError(file, errno);
                    try {
                        copyInto(in, copy, file, &held);
                    } catch (...) {
                        ::close(in);
                        throw;
                    }
                    ::close(in);
                });
            });
        } catch (const Error&) {
            // Not even copied (no room for it): the file is renamed, as what cannot be linked.
        }
    }
    return moveAside(file);
}

UserDefaults::UserDefaults() : file_(configFolder() / "defaults.json") {}
UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {}

Json::Value UserDefaults::read() const
{
    try {
        const std::vector<std::uint8_t> bytes = readAll(file_, maxFileBytes);
        Json::Value json = Json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (json.is_object()) return json;
    } catch (const Error&) {
    } catch (const Json::Error&) {}
    return Json::Value::object();
}

std::optional<Json::Value> UserDefaults::value(std::string_view key) const
{
    const Json::Value json = read();
    const auto it = json.find(std::string(key));
    if (it == json.end()) return std::nullopt;
    return *it;
}

bool UserDefaults::boolValue(std::string_view key, bool fallback) const
{
    const auto stored = value(key);
    return stored && stored->is_boolean() ? stored->get<bool>() : fallback;
}

void UserDefaults::set(std::string_view key, const Json::Value& value)
{
    createFolders(file_.parent_path());
    const FileLock lock(file_);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = readAll(file_, maxFileBytes);
    } catch (const Error&) {
        // Missing (a link to nothing included: the write creates what it points to): nothing to
        // keep. There but unreadable (a folder in its place, or too large to read): kept as it is,
        // under a name of its own before the write replaces it.
        keepAside(file_);
    }
    Json::Value json = Json::Value::object();
    if (!bytes.empty()) {
        try {
            json = Json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        } catch (const Json::Error&) {
            json = nullptr;
        }
        if (!json.is_object()) {
            keepCopyAside(file_, bytes);
            json = Json::Value::object();
        }
    }
    json[std::string(key)] = value;
    std::string text;
    try {
        text = Json::write(json, Json::Style::pretty);
    } catch (const Json::Error& error) {
        throw Error(file_, error.what());
    }
    replaceAtomically(file_, text);
}

} // namespace veltrane::Files
