// Takes saved on a thread of their own: held back at a gate in front of the real save, in a private
// temporary folder.
#include "../Support/ChildProcess.h"
#include "../Support/PumpUntil.h"
#include "../Support/ReadFile.h"
#include "../Support/WaitFor.h"
#include "VeltraneApp/RecordingFiles.h"
#include "VeltraneApp/TakeSaves.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Take takeOf(int views)
{
    std::vector<Take::View> list;
    for (int i = 0; i < views; ++i) {
        Take::View view;
        view.frame = i * 800;
        view.x = "-0.5" + std::to_string(i);
        view.y = "0";
        view.zoom = 2 + i;
        list.push_back(view);
    }
    return Take(48000, "2026-01-01T00:00:00Z", views * 800, {{0, 4, 0, 1, 440, 0, 0.8f}}, {}, std::move(list),
                {{0, R"({"zoom":2})"}});
}

// Holds every save in front of the real one until opened, and says on which thread they ran.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int arrived = 0;
    std::thread::id thread;

    TakeSaves::Save save()
    {
        return [this](const Take& take, const fs::path& to) {
            {
                std::unique_lock hold(lock);
                ++arrived;
                thread = std::this_thread::get_id();
                changed.notify_all();
                // A gate never opened lets the save through in time to fail the test, not hang it.
                changed.wait_for(hold, 60s, [&] { return open; });
            }
            return RecordingFiles::saveTake(take, to);
        };
    }
    void release()
    {
        const std::lock_guard hold(lock);
        open = true;
        changed.notify_all();
    }
    bool waitArrived(int count)
    {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, 30s, [&] { return arrived >= count; });
    }
};

class TakeSavesTest : public testing::Test {
protected:
    TakeSavesTest()
    {
        fs::remove_all(folder);
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "out");
        tmp.set((folder / "tmp").string());
    }
    ~TakeSavesTest() override
    {
        saves.reset(); // its saves end before the queue and the folder go
        fs::remove_all(folder);
    }
    TakeSaves::Report reporter()
    {
        return [this](const std::string& failure) { reports.push_back({failure, std::this_thread::get_id()}); };
    }

    fs::path folder = fs::path(testing::TempDir()) / ("take-saves-" + std::to_string(::getpid()));
    testsupport::ScopedVariable tmp{"TMPDIR"};
    MainQueue main;
    Gate gate;
    std::unique_ptr<TakeSaves> saves = std::make_unique<TakeSaves>(main, gate.save());
    std::vector<std::pair<std::string, std::thread::id>> reports;
};

// The window goes on while a save is held; the file appears whole once it is let through. A failure
// comes back on the main queue, the take kept in the temporary folder.
TEST_F(TakeSavesTest, ASaveRunsBesideTheWindowAndItsFailureComesBackOnTheMainQueue)
{
    const Take take = takeOf(3);
    const fs::path to = folder / "out" / "evening.veltranetake";
    saves->save(take, to, reporter());
    ASSERT_TRUE(gate.waitArrived(1));
    EXPECT_NE(gate.thread, std::this_thread::get_id());
    for (int i = 0; i < 20; ++i) {
        main.pump();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(fs::exists(to)) << "held at the gate";
    gate.release();
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return fs::exists(to); }));
    EXPECT_EQ(Take::decode(testsupport::readText(to)), take);

    const fs::path missing = folder / "missing" / "t.veltranetake";
    saves->save(take, missing, reporter());
    ASSERT_TRUE(testsupport::pumpUntil(main, [&] { return !reports.empty(); }));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, std::this_thread::get_id()) << "reported on the main queue";
    const std::string failed = missing.string() + ": No such file or directory; it is kept at ";
    ASSERT_TRUE(reports[0].first.starts_with(failed)) << reports[0].first;
    const fs::path kept = reports[0].first.substr(failed.size());
    EXPECT_EQ(kept.parent_path(), folder / "tmp");
    EXPECT_EQ(Take::decode(testsupport::readText(kept)), take);
}

// The end (the program's quit) waits for the save under way and the one waiting its turn, and
// reports the failure whose report the main queue has not run.
TEST_F(TakeSavesTest, TheEndWaitsForEverySaveHandedOverAndReportsWhatFailed)
{
    const Take big = takeOf(20000), small = takeOf(2);
    const fs::path to = folder / "out" / "long.veltranetake", missing = folder / "missing" / "t.veltranetake";
    saves->save(big, to, reporter());
    saves->save(small, missing, reporter());
    ASSERT_TRUE(gate.waitArrived(1));
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        gate.release();
    });
    saves.reset();
    opener.join();
    EXPECT_EQ(gate.arrived, 2);
    EXPECT_EQ(Take::decode(testsupport::readText(to)), big);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, std::this_thread::get_id());
    const std::string failed = missing.string() + ": No such file or directory; it is kept at ";
    ASSERT_TRUE(reports[0].first.starts_with(failed)) << reports[0].first;
    EXPECT_EQ(Take::decode(testsupport::readText(reports[0].first.substr(failed.size()))), small);
    main.pump();
    EXPECT_EQ(reports.size(), 1u) << "once";
}

} // namespace
} // namespace veltrane::test
