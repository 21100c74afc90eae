#include "Platform/Files/Files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <future>
#include <thread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "../../Support/ChildProcess.h"
#include "../../Support/OrdinaryUser.h"
#include "../../Support/WaitFor.h"

namespace veltrane {
namespace {
namespace fs = std::filesystem;

std::span<const std::uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string textOf(const fs::path& path)
{
    const auto bytes = Files::readAll(path);
    return {bytes.begin(), bytes.end()};
}

class FilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        root = fs::path(testing::TempDir()) / ("files-test-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
            const char* old = std::getenv(v);
            saved.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(root);
    }
    fs::path root;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(FilesTest, FoldersFollowTheXdgVariablesAndFallBackToHome)
{
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", "relative/cache", 1); // not absolute: ignored
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Files::dataFolder(), root / "data" / "Veltrane");
    EXPECT_EQ(Files::cacheFolder(), root / "home" / ".cache" / "Veltrane");
    EXPECT_EQ(Files::configFolder(), root / "home" / ".config" / "Veltrane");
    EXPECT_EQ(Files::musicFolder(), root / "home" / "Music");

    fs::create_directories(root / "home" / ".config");
    std::ofstream(root / "home" / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                                << "XDG_MUSIC_DIR=\"$HOME/Sound/Tunes\"\n";
    EXPECT_EQ(Files::musicFolder(), root / "home" / "Sound" / "Tunes");
}

// Takes and movies go to the videos folder, else the music folder, else home; recordings to the
// music folder, else home.
TEST_F(FilesTest, VideosGoToTheVideosFolderElseTheMusicFolderElseHomeAndRecordingsToTheMusicFolderElseHome)
{
    const fs::path home = root / "home";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const struct {
        const char* what;
        std::vector<std::string> userDirs; // lines of user-dirs.dirs
        std::vector<fs::path> folders;     // made under home
        fs::path expected;                 // under home
        fs::path recordings;               // under home
    } cases[] = {
        {"nothing there", {}, {}, "", ""},
        {"the default folders", {}, {"Videos", "Music"}, "Videos", "Music"},
        {"no videos folder", {}, {"Music"}, "Music", "Music"},
        {"no music folder", {}, {"Videos"}, "Videos", ""},
        {"the named folders",
         {"XDG_VIDEOS_DIR=\"$HOME/Films\"", "XDG_MUSIC_DIR=\"$HOME/Tunes\""},
         {"Films", "Tunes", "Videos"},
         "Films",
         "Tunes"},
        {"a named videos folder that is missing",
         {"XDG_VIDEOS_DIR=\"$HOME/Films\"", "XDG_MUSIC_DIR=\"$HOME/Tunes\""},
         {"Tunes", "Videos"},
         "Tunes",
         "Tunes"},
        {"a named music folder that is missing", {"XDG_MUSIC_DIR=\"$HOME/Tunes\""}, {"Music"}, "", ""},
        {"videos switched off", {"XDG_VIDEOS_DIR=\"$HOME/\""}, {"Music"}, "Music", "Music"},
        {"an absolute videos folder",
         {"XDG_VIDEOS_DIR=\"" + (root / "elsewhere").string() + "\""},
         {"Music"},
         "Music",
         "Music"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        fs::create_directories(home / ".config");
        std::ofstream dirs(home / ".config" / "user-dirs.dirs");
        for (const std::string& line : c.userDirs) dirs << line << "\n";
        dirs.close();
        for (const fs::path& folder : c.folders) fs::create_directories(home / folder);
        EXPECT_EQ(Files::videosFolder(), c.expected.empty() ? home : home / c.expected);
        EXPECT_EQ(Files::recordingsFolder(), c.recordings.empty() ? home : home / c.recordings);
    }
    fs::create_directories(root / "elsewhere"); // the last case's, once it is there
    EXPECT_EQ(Files::videosFolder(), root / "elsewhere");
}

TEST_F(FilesTest, AtomicWritesReplaceOrRefuseAndLeaveNoTemporaryFiles)
{
    const fs::path file = root / "a.mid";
    EXPECT_TRUE(Files::createAtomically(file, bytesOf("first")));
    EXPECT_FALSE(Files::createAtomically(file, bytesOf("second"))); // never replaces
    EXPECT_EQ(textOf(file), "first");
    Files::replaceAtomically(file, bytesOf("third"));
    EXPECT_EQ(textOf(file), "third");
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator{}), 1);

    EXPECT_THROW(Files::replaceAtomically(root / "missing" / "b", bytesOf("x")), Files::Error);
    try {
        Files::readAll(root / "none");
        FAIL();
    } catch (const Files::Error& error) {
        EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos);
    }
    EXPECT_THROW(Files::readAll(root), Files::Error); // a folder
}

TEST_F(FilesTest, BoundedReadsRefuseLargerFilesWithoutReadingThem)
{
    const fs::path small = root / "small";
    Files::replaceAtomically(small, bytesOf("12345"));
    EXPECT_EQ(Files::readAll(small, 5).size(), 5u);

    // A sparse file of 600 GB: read whole it would take minutes and more memory than there is.
    const fs::path huge = root / "huge";
    std::filesystem::resize_file((std::ofstream(huge), huge), 600ull << 30);
    try {
        Files::readAll(huge, 32ull << 20);
        FAIL();
    } catch (const Files::Error& error) {
        EXPECT_EQ(error.path(), huge);
        EXPECT_STREQ(error.what(), "the file holds 600 GB, more than the 32 MB a file of its kind may hold");
    }

    // Just past the limit, the sizes would read alike.
    const fs::path over = root / "over";
    std::filesystem::resize_file((std::ofstream(over), over), (32ull << 20) + 1);
    try {
        Files::readAll(over, 32ull << 20);
        FAIL();
    } catch (const Files::Error& error) {
        EXPECT_STREQ(error.what(), "the file holds more than the 32 MB a file of its kind may hold");
    }

    // A pipe without a writer (named like a MIDI file, say) and an endless device: refused at once,
    // never waited on.
    const fs::path pipe = root / "pipe.mid";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& file : {pipe, fs::path("/dev/zero")}) {
        auto reading = std::async(std::launch::async, [&] {
            try {
                Files::readAll(file, 100000);
                return std::string("read");
            } catch (const Files::Error& error) {
                return std::string(error.what());
            }
        });
        if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::ofstream{pipe}; // lets a read that waits for a writer go on
            FAIL() << file << " was waited on";
        }
        EXPECT_EQ(reading.get(), "not an ordinary file (a pipe, a socket or a device)") << file;
    }
}

TEST(FilesSizes, SayHowMuchInWords)
{
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},          {1, "1 byte"},
        {1023, "1023 bytes"},    {1024, "1 KB"},
        {1536, "1.5 KB"},        {10 * 1024 + 900, "10 KB"},
        {32ull << 20, "32 MB"},  {(3ull << 30) / 2, "1.5 GB"},
        {500'000'000, "476 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(Files::sizeText(bytes), text) << bytes;
}

TEST_F(FilesTest, ReplacingKeepsLinksAndPermissions)
{
    // Each case makes `path` (what the program writes to) and names the file that must get the bytes.
    struct Case {
        const char* name;
        fs::perms mode;
        std::function<fs::path(const fs::path& path)> make;
    };
    const std::vector<Case> cases = {{"a private file", fs::perms(0600), [](const fs::path& p) { return p; }},
                                     {"a group-readable file", fs::perms(0640), [](const fs::path& p) { return p; }},
                                     {"an executable file", fs::perms(0755), [](const fs::path& p) { return p; }},
                                     {"an absolute link to another folder", fs::perms(0600),
                                      [&](const fs::path& p) {
                                          fs::create_directories(root / "elsewhere");
                                          fs::create_symlink(root / "elsewhere" / "real", p);
                                          return root / "elsewhere" / "real";
                                      }},
                                     {"a relative link through a second link", fs::perms(0644),
                                      [&](const fs::path& p) {
                                          fs::create_directories(root / "sync" / "deep");
                                          fs::create_symlink("deep/real", root / "sync" / "hop");
                                          fs::create_symlink("sync/hop", p);
                                          return root / "sync" / "deep" / "real";
                                      }},
                                     {"a link to a file not made yet", fs::perms(0), [&](const fs::path& p) {
                                          fs::create_directories(root / "later");
                                          fs::create_symlink(root / "later" / "real", p);
                                          return root / "later" / "real";
                                      }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = root / "settings.json";
        const fs::path target = c.make(path);
        const bool existed = c.mode != fs::perms(0);
        if (existed) {
            std::ofstream(target) << "old";
            fs::permissions(target, c.mode);
        }
        Files::replaceAtomically(path, bytesOf("new"));
        EXPECT_EQ(textOf(target), "new");
        EXPECT_EQ(fs::is_symlink(path), target != path);
        if (existed) {
            EXPECT_EQ(fs::status(target).permissions(), c.mode);
        }
        for (const auto& entry : fs::recursive_directory_iterator(root))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
        for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    }
}

TEST_F(FilesTest, CopiesKeptAsideTakeDatedNamesAndReplaceNothing)
{
    const fs::path file = root / "presets.veltrane";
    std::ofstream(file) << "current";
    const std::regex dated(R"(presets \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \d+)?\.veltrane)");
    std::set<fs::path> kept;
    for (int i = 0; i < 3; ++i) { // within one second, so the later ones are numbered
        const fs::path aside = Files::keepCopyAside(file, bytesOf("copy " + std::to_string(i)));
        EXPECT_TRUE(std::regex_match(aside.filename().string(), dated)) << aside;
        EXPECT_EQ(aside.parent_path(), root);
        EXPECT_EQ(textOf(aside), "copy " + std::to_string(i));
        kept.insert(aside);
    }
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_EQ(textOf(file), "current");
    // An earlier copy of the same bytes is kept again, numbered or not; a file of another name is no copy.
    for (int i = 0; i < 3; ++i) {
        const fs::path found = Files::keepCopyAside(file, bytesOf("copy " + std::to_string(i)));
        EXPECT_TRUE(kept.contains(found));
        EXPECT_EQ(textOf(found), "copy " + std::to_string(i));
    }
    std::ofstream(root / "presets copy.veltrane") << "copy 9";
    std::ofstream(root / "presets 2025-03-01 09-15-42.json") << "copy 9";
    for (const std::string text : {"copy 9", "copy"}) {
        const fs::path made = Files::keepCopyAside(file, bytesOf(text));
        EXPECT_TRUE(std::regex_match(made.filename().string(), dated)) << made;
        EXPECT_FALSE(kept.contains(made));
        EXPECT_EQ(textOf(made), text);
        kept.insert(made);
    }
    EXPECT_EQ(kept.size(), 5u);
}

TEST_F(FilesTest, PendingFilesReachTheirDestinationOnlyWhenCommitted)
{
    const fs::path file = root / "take.mov";
    std::ofstream(file) << "old";
    auto entries = [&] { return std::distance(fs::directory_iterator(root), fs::directory_iterator{}); };
    {
        Files::PendingFile pending(file);
        EXPECT_EQ(pending.path().parent_path(), root);
        EXPECT_EQ(pending.path().filename().string().front(), '.');
        std::ofstream(pending.path()) << "abandoned";
        EXPECT_EQ(entries(), 2);
    } // dropped: as good as a cancelled write
    EXPECT_EQ(textOf(file), "old");
    EXPECT_EQ(entries(), 1);

    Files::PendingFile moved = [&] {
        Files::PendingFile pending(file);
        std::ofstream(pending.path()) << "new";
        return pending;
    }();
    EXPECT_EQ(textOf(file), "old");
    moved.commit();
    EXPECT_EQ(textOf(file), "new");
    EXPECT_EQ(entries(), 1);

    // A folder that takes no new file is refused up front, naming the destination. Root writes
    // anywhere, so the check runs in a child process as an ordinary user.
    const fs::path locked = testsupport::readOnlyFolder(root, "locked");
    EXPECT_EXIT(
        {
            if (!testsupport::becomeOrdinaryUser()) std::_Exit(2);
            try {
                Files::PendingFile refused(locked / "x.mov");
            } catch (const Files::Error& error) {
                std::_Exit(error.path() == locked / "x.mov" && std::string(error.what()) == "Permission denied" ? 0
                                                                                                                : 3);
            }
            std::_Exit(4); // created: the folder took the file
        },
        testing::ExitedWithCode(0), "");
}

// A writer that dies leaves its temporary file; the next writer of that destination removes it, and
// nothing else: not a temporary another writer still holds, nor a file that only looks like one.
TEST_F(FilesTest, TemporariesOfDeadWritersAreRemovedAndLiveOnesKept)
{
    const fs::path movie = root / "song.mov";
    const pid_t child =
        testsupport::spawnSelf("FilesRole.HoldAPendingFile", {"VELTRANE_PENDING_FOR=" + movie.string()});
    ASSERT_GT(child, 0);
    auto pending = [&] {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(root))
            if (e.path().filename().string().starts_with(".song.mov.")) found.push_back(e.path());
        return found;
    };
    ASSERT_TRUE(testsupport::waitFor([&] { return pending().size() == 1 && fs::file_size(pending()[0]) > 0; }, 60));
    const fs::path left = pending()[0];
    EXPECT_EQ(Files::PendingFile::removeStale(movie), 0) << "its writer is alive";
    ::kill(child, SIGKILL);
    EXPECT_EQ(testsupport::exitStatus(child), 128);
    ASSERT_TRUE(fs::exists(left));

    Files::PendingFile live(movie);
    const std::vector<std::string> lookAlikes = {
        ".song.mov.0123456789abcdeg.tmp", // not hex
        ".song.mov.0123456789abcdef.tmpx", ".song.mov.012345.tmp", "song.mov.0123456789abcdef.tmp",
        ".other.mov.0123456789abcdef.tmp", // another destination's
    };
    for (const std::string& name : lookAlikes) std::ofstream(root / name) << "x";
    std::ofstream(movie) << "the finished movie";

    EXPECT_EQ(Files::PendingFile::removeStale(movie), 1);
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(live.path())) << "held by a live writer (this one)";
    for (const std::string& name : lookAlikes) EXPECT_TRUE(fs::exists(root / name)) << name;
    EXPECT_EQ(textOf(movie), "the finished movie");
    EXPECT_EQ(Files::PendingFile::removeStale(root / "missing" / "x.mov"), 0);

    // The lock goes with the file, not before it: a committed or dropped writer leaves nothing.
    live.commit();
    EXPECT_EQ(Files::PendingFile::removeStale(movie), 0);
}

TEST(FilesRole, HoldAPendingFile)
{
    const char* destination = std::getenv("VELTRANE_PENDING_FOR");
    if (!destination) GTEST_SKIP() << "run by TemporariesOfDeadWritersAreRemovedAndLiveOnesKept";
    Files::PendingFile file{fs::path(destination)};
    std::ofstream(file.path()) << "half a movie";
    for (;;) ::pause(); // until killed
}

// Removes the folder, when there is one, as it goes.
struct RemovedAtEnd {
    fs::path folder;
    ~RemovedAtEnd()
    {
        if (!folder.empty()) fs::remove_all(folder);
    }
};

// A folder on another file system than `root` where the test can make one (a tmpfs at /dev/shm);
// empty when there is none, and then the copy path is reached through a folder of its own below.
fs::path otherFileSystem(const fs::path& root)
{
    struct stat a {
    }, b{};
    if (::stat(root.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) return {};
    const fs::path folder = fs::path("/dev/shm") / ("files-test-" + std::to_string(::getpid()));
    std::error_code error;
    fs::create_directories(folder, error);
    return error ? fs::path() : folder;
}

TEST_F(FilesTest, MovesReplaceInOneFileSystemAndCopyAcrossThem)
{
    auto entries = [](const fs::path& folder) {
        return std::distance(fs::directory_iterator(folder), fs::directory_iterator{});
    };
    const fs::path destination = root / "song.wav";
    std::ofstream(destination) << "old";
    std::ofstream(root / "rec.wav") << "recording";
    Files::moveReplacing(root / "rec.wav", destination);
    EXPECT_EQ(textOf(destination), "recording");
    EXPECT_EQ(entries(root), 1);

    // Another file system: the bytes are copied beside the destination and renamed over it.
    const fs::path other = otherFileSystem(root);
    const RemovedAtEnd cleanup{other};
    std::vector<fs::path> sources{root / "rec.wav"};
    if (other.empty()) {
        std::cout << "no second file system here (/dev/shm is on the same device): the copy is not tried\n";
    } else {
        const std::string big(3 << 20, 'x'); // several rounds of the copy buffer
        std::ofstream(other / "rec.wav") << big;
        Files::moveReplacing(other / "rec.wav", destination);
        EXPECT_EQ(textOf(destination), big);
        EXPECT_FALSE(fs::exists(other / "rec.wav"));
        EXPECT_EQ(entries(root), 1); // no temporary copy left beside it

        // A destination that cannot take the copy: the source stays, nothing appears.
        std::ofstream(other / "rec.wav") << "moved";
        EXPECT_THROW(Files::moveReplacing(other / "rec.wav", root / "missing" / "song.wav"), Files::Error);
        fs::create_directories(root / "folder" / "inside");
        EXPECT_THROW(Files::moveReplacing(other / "rec.wav", root / "folder"), Files::Error);
        EXPECT_TRUE(fs::exists(root / "folder" / "inside"));
        fs::remove_all(root / "folder");
        EXPECT_EQ(entries(root), 1);
        fs::permissions(other, fs::perms::others_exec | fs::perms::others_write, fs::perm_options::add);
        sources.push_back(other / "rec.wav");
    }

    // An unwritable folder: both files survive. Root writes anywhere, so the moves run in a child
    // process as an ordinary user.
    std::ofstream(root / "rec.wav") << "moved";
    fs::permissions(root, fs::perms::others_exec | fs::perms::others_write, fs::perm_options::add);
    const fs::path locked = testsupport::readOnlyFolder(root, "locked");
    const fs::path kept = locked / "song.wav";
    std::ofstream(kept) << "old"; // root writes where the child may not
    EXPECT_EXIT(
        {
            if (!testsupport::becomeOrdinaryUser()) std::_Exit(2);
            for (const fs::path& from : sources) {
                try {
                    Files::moveReplacing(from, kept);
                    std::_Exit(3);
                } catch (const Files::Error& error) {
                    if (error.path() != kept || std::string(error.what()) != "Permission denied") std::_Exit(4);
                }
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(textOf(kept), "old");
    for (const fs::path& from : sources) EXPECT_EQ(textOf(from), "moved");
    EXPECT_EQ(entries(locked), 1);
}

// What could not be read is kept under a dated name beside it while it stays in its place, so that the
// replace that follows leaves the old file under that name and the name itself never goes empty: a
// hard link (through a link, to the file it points to), a copy with its permissions where no link can
// be made, and only a folder renamed.
TEST_F(FilesTest, KeepingAsideLeavesTheFileInPlaceForTheReplaceThatFollows)
{
    const fs::path file = root / "presets.veltrane";
    const std::regex dated(R"(presets \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \d+)?\.veltrane)");
    const fs::path other = otherFileSystem(root);
    const RemovedAtEnd cleanup{other};
    enum class Kept { link, copy, renamed };
    struct Case {
        const char* name;
        Kept kept;
        std::function<fs::path()> make; // makes `file`; returns what holds its bytes
    };
    const auto linkTo = [&](const fs::path& target) {
        fs::create_directories(target.parent_path());
        std::ofstream(target) << "old";
        fs::permissions(target, fs::perms(0600));
        fs::create_symlink(target, file);
        return target;
    };
    const std::vector<Case> cases = {
        {"a file", Kept::link,
         [&] {
             std::ofstream(file) << "old";
             return file;
         }},
        {"a link to a file in another folder", Kept::link, [&] { return linkTo(root / "elsewhere" / "real"); }},
        {"a link to a file on another file system", Kept::copy, [&] { return linkTo(other / "real"); }},
        {"a pipe", Kept::link,
         [&] {
             ::mkfifo(file.c_str(), 0640);
             return file;
         }},
        {"a folder", Kept::renamed,
         [&] {
             fs::create_directories(file / "inside");
             return file;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kept == Kept::copy && other.empty()) {
            std::cout << "no second file system here (/dev/shm is on the same device): the copy is not tried\n";
            continue;
        }
        const fs::path held = c.make();
        struct stat before {
        }, after{};
        ASSERT_EQ(::lstat(held.c_str(), &before), 0);
        const auto aside = Files::keepAside(file);
        ASSERT_TRUE(aside);
        EXPECT_TRUE(std::regex_match(aside->filename().string(), dated)) << *aside;
        EXPECT_EQ(aside->parent_path(), root);
        ASSERT_EQ(::lstat(aside->c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode); // the kind of file and its permissions
        EXPECT_EQ(after.st_dev == before.st_dev && after.st_ino == before.st_ino, c.kept != Kept::copy);
        if (c.kept == Kept::renamed) {
            EXPECT_TRUE(fs::is_directory(*aside / "inside"));
            EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
        } else {
            EXPECT_EQ(Files::keepAside(file), aside); // made once
            Files::replaceAtomically(file, bytesOf("new"));
            EXPECT_EQ(textOf(held), "new");
            EXPECT_EQ(fs::is_symlink(file), held != file);
            if (S_ISREG(before.st_mode)) EXPECT_EQ(textOf(*aside), "old");
        }
        for (const fs::path& folder : {root, other})
            if (!folder.empty())
                for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
    }
    EXPECT_FALSE(Files::keepAside(file)); // nothing there: nothing to keep
    fs::create_symlink(root / "nowhere", file);
    EXPECT_FALSE(Files::keepAside(file));
    fs::remove(file);

    // Names already taken, this second's and the next two, are passed over and never replaced; one
    // that holds the same bytes already is the copy.
    std::ofstream(file) << "old";
    std::vector<fs::path> taken;
    const std::time_t now = std::time(nullptr);
    for (int later = 0; later < 3; ++later) {
        const std::time_t then = now + later;
        std::tm local{};
        localtime_r(&then, &local);
        char stamp[64];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", &local);
        taken.push_back(root / ("presets " + std::string(stamp) + ".veltrane"));
        std::ofstream(taken.back()) << "taken " << later;
    }
    const auto aside = Files::keepAside(file);
    ASSERT_TRUE(aside);
    EXPECT_EQ(std::ranges::find(taken, *aside), taken.end()) << *aside;
    for (int later = 0; later < 3; ++later) EXPECT_EQ(textOf(taken[later]), "taken " + std::to_string(later));
    fs::remove(*aside);
    std::ofstream(taken[1]) << "old";
    EXPECT_EQ(Files::keepAside(file), taken[1]);
}

TEST_F(FilesTest, UserDefaultsReadLenientlyAndWriteThrough)
{
    Files::UserDefaults defaults(root / "config" / "defaults.json");
    EXPECT_FALSE(defaults.value("exportHUD"));
    EXPECT_TRUE(defaults.boolValue("exportHUD", true));
    defaults.set("exportHUD", false);
    defaults.set("exportWAVToo", true);
    EXPECT_FALSE(defaults.boolValue("exportHUD", true));
    EXPECT_TRUE(Files::UserDefaults(defaults.file()).boolValue("exportWAVToo", false));

    // Broken: reads as empty, and the next write repairs it after keeping the broken one aside.
    for (const std::string broken : {"[1, 2", "[1, 2]"}) {
        std::ofstream(defaults.file()) << broken;
        EXPECT_TRUE(defaults.boolValue("exportHUD", true));
        defaults.set("exportHUD", false);
        EXPECT_FALSE(defaults.boolValue("exportHUD", true));
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(root / "config"))
            if (entry.path().filename().string().starts_with("defaults ")) kept.push_back(textOf(entry.path()));
        EXPECT_EQ(kept, std::vector<std::string>{broken});
        for (const auto& entry : fs::directory_iterator(root / "config"))
            if (entry.path().filename().string().starts_with("defaults ")) fs::remove(entry.path());
    }

    // Too large to read: kept unread, the same file under a dated name, before the new one replaces it.
    std::ofstream(defaults.file()) << "{}";
    fs::resize_file(defaults.file(), Files::UserDefaults::maxFileBytes + 1);
    struct stat old {
    }, kept{};
    ASSERT_EQ(::stat(defaults.file().c_str(), &old), 0);
    defaults.set("exportHUD", true);
    EXPECT_TRUE(defaults.boolValue("exportHUD", false));
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(root / "config"))
        if (entry.path().filename().string().starts_with("defaults ")) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    ASSERT_EQ(::stat(aside[0].c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, old.st_ino);
}

// Several processes set keys of their own in one defaults file at the same time: every key stays.
TEST_F(FilesTest, UserDefaultsSetBySeveralProcessesKeepEveryKey)
{
    const fs::path file = root / "config" / "defaults.json";
    constexpr int processes = 4, keys = 40;
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i)
        children.push_back(
            testsupport::spawnSelf("FilesRole.SetDefaults",
                                   {"VELTRANE_FILES_ROLE=" + std::to_string(i), "VELTRANE_FILES_ROOT=" + root.string(),
                                    "VELTRANE_FILES_KEYS=" + std::to_string(keys)}));
    std::ofstream(root / "go");
    for (const pid_t child : children) {
        ASSERT_GT(child, 0);
        EXPECT_EQ(testsupport::exitStatus(child), 0);
    }
    const Json::Value json = Json::parse(textOf(file));
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), std::size_t(processes * keys));
}

TEST(FilesRole, SetDefaults)
{
    const char* role = std::getenv("VELTRANE_FILES_ROLE");
    if (!role) GTEST_SKIP() << "run by UserDefaultsSetBySeveralProcessesKeepEveryKey";
    const fs::path root = std::getenv("VELTRANE_FILES_ROOT");
    const int keys = std::atoi(std::getenv("VELTRANE_FILES_KEYS"));
    ASSERT_TRUE(testsupport::waitFor([&] { return fs::exists(root / "go"); }, 60));
    Files::UserDefaults defaults(root / "config" / "defaults.json");
    for (int k = 0; k < keys; ++k) defaults.set(std::string(role) + "-" + std::to_string(k), k);
}

} // namespace
} // namespace veltrane
