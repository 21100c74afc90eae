/*
 * Tests the clocks, the serial queue, the main queue and parallelFor. The main-queue tests drive a
 * ManualClock, so whether a delayed task or timer is due depends only on the test's advance and
 * set calls, and each pump runs exactly what is due at that moment. Where another thread takes
 * part, the test reaches a known state before checking anything: it ends with a sync or drain on
 * the serial queue, a join, or a pumpUntil or waitFor loop on the main queue. The wake-up test
 * bounds its waits with deadlines and never depends on an exact timing.
 */
#include "Platform/Clock/Clock.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/ParallelFor.h"
#include "Platform/Queues/SerialQueue.h"

#include "../../Support/PumpUntil.h"
#include "../../Support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

using namespace veltrane;

TEST(Clock, SteadyNeverGoesBackAndManualMovesOnlyWhenTold)
{
    const Clock& steady = Clock::steady();
    const double a = steady.now();
    const double b = steady.now();
    EXPECT_GT(a, 0.0);
    EXPECT_GE(b, a);

    ManualClock manual(5.0);
    EXPECT_EQ(manual.now(), 5.0);
    manual.advance(0.25);
    EXPECT_EQ(manual.now(), 5.25);
    manual.set(9.0);
    EXPECT_EQ(manual.now(), 9.0);
}

TEST(SerialQueue, RunsTasksInOrderOnOneNamedThread)
{
    SerialQueue queue("com.korvat.veltrane.reverb");
    EXPECT_EQ(queue.name(), "com.korvat.veltrane.reverb");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 100; ++i)
        queue.async([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    std::string threadName;
    // The queue is serial, so this sync returns only after all 100 earlier async tasks have run.
    // That is why order and threads can be read below without a lock.
    queue.sync([&] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        threadName = buffer;
    });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    for (auto id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
    // Linux limits a thread name to 16 bytes with its terminator. The name expected here keeps
    // only the queue name's last two dot-separated parts, 15 characters.
    EXPECT_EQ(threadName, "veltrane.reverb");
}

TEST(SerialQueue, SyncFromItsOwnTaskRunsInlineAndErrorsReachTheCaller)
{
    SerialQueue queue("test.queue");
    bool inner = false;
    queue.sync([&] {
        EXPECT_TRUE(queue.isCurrent());
        // A sync from the queue's own task must run inline. If it waited behind the outer task,
        // which is still running, it would never start.
        queue.sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_FALSE(queue.isCurrent());
    // The exception thrown inside the task reaches the caller of sync.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);

    // A failing async task does not stop the queue.
    std::atomic<int> after{0};
    queue.async([] { throw std::runtime_error("ignored"); });
    queue.async([&] { after = 1; });
    // drain returns once both tasks have run, so after can be read with no race.
    queue.drain();
    EXPECT_EQ(after.load(), 1);
}

TEST(SerialQueue, DestructionRunsWhatWasSubmitted)
{
    std::atomic<int> count{0};
    {
        SerialQueue queue("test.queue");
        // Busy while the ten after it are queued, so that they are still waiting when the queue goes.
        queue.async([&] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        for (int i = 0; i < 10; ++i) queue.async([&] { ++count; });
    }
    EXPECT_EQ(count.load(), 10);
}

TEST(MainQueue, PostedWorkRunsOnlyWhenPumpedAndNotTheSamePump)
{
    ManualClock clock;
    MainQueue queue(clock);
    std::vector<int> log;
    queue.post([&] {
        log.push_back(1);
        // pump returns how many tasks it ran, and a task posted while a pump runs is left for the
        // next one: 2, then 1, then 0.
        queue.post([&] { log.push_back(3); }); // posted during a pump: next pump
    });
    queue.post([&] { log.push_back(2); });
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(queue.pump(), 2u);
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.pump(), 1u);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.pump(), 0u);
}

TEST(MainQueue, DelayedTasksRunWhenDueEarliestFirst)
{
    // Binary fractions keep the clock arithmetic exact.
    ManualClock clock(100.0);
    MainQueue queue(clock);
    std::vector<int> log;
    queue.postAfter(0.5, [&] { log.push_back(10); });
    queue.postAfter(0.25, [&] { log.push_back(5); });
    queue.postAfter(0.25, [&] { log.push_back(6); });
    // The earliest deadline is 100.25 against a clock at 100.0.
    EXPECT_EQ(queue.secondsUntilDue(), 0.25);
    clock.advance(0.125);
    // At 100.125 nothing is due yet.
    EXPECT_EQ(queue.pump(), 0u);
    clock.advance(0.125);
    // At 100.25 both 0.25-second tasks are due. They run in the order they were posted, 5 before
    // 6.
    queue.pump();
    EXPECT_EQ(log, (std::vector<int>{5, 6}));
    clock.advance(1.0);
    queue.pump();
    EXPECT_EQ(log, (std::vector<int>{5, 6, 10}));
    // Once nothing is pending, secondsUntilDue gives a negative value.
    EXPECT_LT(queue.secondsUntilDue(), 0.0);
}

TEST(MainQueue, RepeatingTimersFireOncePerPumpAndCanCancelThemselves)
{
    ManualClock clock;
    MainQueue queue(clock);
    int fired = 0;
    MainQueue::TimerId id = 0;
    // The lambda captures id by reference, so the id is set before the callback can first fire in
    // a pump.
    id = queue.addTimer(0.5, [&] {
        if (++fired == 3) queue.cancelTimer(id);
    });
    queue.pump();
    // At time 0 the 0.5-second interval has not yet passed.
    EXPECT_EQ(fired, 0);
    clock.advance(0.5);
    queue.pump();
    EXPECT_EQ(fired, 1);
    clock.advance(10.0); // far behind: one firing, no catch-up burst
    queue.pump();
    EXPECT_EQ(fired, 2);
    // Once a timer has fired, the same pump time does not fire it again.
    queue.pump();
    EXPECT_EQ(fired, 2);
    clock.advance(0.5);
    // At 11.0 the timer fires because the next firing is counted from the late one at 10.5, not
    // from the original schedule. The third firing cancels the timer, so 11.5 finds nothing.
    queue.pump();
    EXPECT_EQ(fired, 3);
    clock.advance(0.5);
    queue.pump();
    EXPECT_EQ(fired, 3);
    queue.cancelTimer(12345); // unknown: ignored
}

TEST(MainQueue, DrainsRunFirstInEveryPumpAndMayComeAndGoMeanwhile)
{
    ManualClock clock;
    MainQueue queue(clock);
    std::vector<std::string> log;
    queue.post([&] { log.push_back("task"); });
    MainQueue::DrainId second = 0, third = 0, late = 0;
    const MainQueue::DrainId first = queue.addDrain([&]() -> std::size_t {
        log.push_back("first");
        return 2;
    });
    second = queue.addDrain([&]() -> std::size_t {
        log.push_back("second");
        if (!late) // added during a pump: runs from the next
            late = queue.addDrain([&]() -> std::size_t {
                log.push_back("late");
                return 0;
            });
        return 0;
    });
    third = queue.addDrain([&]() -> std::size_t {
        log.push_back("third");
        queue.removeDrain(third); // itself, while it runs
        return 1;
    });
    // Drains run before posted tasks, and their return values are added to the count: the task 1,
    // first 2, second 0, third 1. third still runs and counts 1 in the pump in which it removes
    // itself.
    EXPECT_EQ(queue.pump(), 4u); // the task, and what the drains handed on
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "third", "task"}));

    log.clear();
    queue.removeDrain(first);
    queue.removeDrain(12345); // unknown: ignored
    // first has been removed and third removed itself. second runs, and late, added during the
    // last pump, now runs after it. Both return 0.
    EXPECT_EQ(queue.pump(), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"second", "late"}));

    // A drain that removes one still to come this pump: that one runs no more.
    log.clear();
    // Clearing the earlier drains leaves only the two below. remover is added first, so it runs
    // before victim in the same pump.
    queue.removeDrain(second);
    queue.removeDrain(late);
    MainQueue::DrainId victim = 0;
    queue.addDrain([&]() -> std::size_t {
        log.push_back("remover");
        queue.removeDrain(victim);
        return 0;
    });
    victim = queue.addDrain([&]() -> std::size_t {
        log.push_back("victim");
        return 0;
    });
    queue.pump();
    EXPECT_EQ(log, (std::vector<std::string>{"remover"}));
}

TEST(MainQueue, InvokeSyncRunsOnThePumpingThread)
{
    MainQueue queue; // steady clock
    // The first pump ties the queue to the thread that called it.
    queue.pump();    // this thread becomes the main thread
    EXPECT_TRUE(queue.isMainThread());
    int inlineRuns = 0;
    // On the main thread, invokeSync runs the function at once.
    queue.invokeSync([&] { ++inlineRuns; });
    EXPECT_EQ(inlineRuns, 1);

    std::thread::id ranOn;
    std::atomic<bool> threw{false}; // written by the worker while this thread polls it
    std::thread worker([&] {
        queue.invokeSync([&] { ranOn = std::this_thread::get_id(); });
        try {
            queue.invokeSync([] { throw std::runtime_error("x"); });
        } catch (const std::runtime_error&) {
            threw = true;
        }
    });
    // Each invokeSync on the worker blocks until this thread pumps. pumpUntil keeps pumping until
    // the worker's second call has rethrown the task's exception.
    testsupport::pumpUntil(queue, [&] { return threw.load(); });
    worker.join();
    // ranOn is written by the worker, so it is read only after the join.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(threw);
}

// A thread that sleeps between pumps learns of work at once: posts, notifies (the drains' sources)
// and a delayed task falling due end waitForWork; with a waker set, the waker is called instead, on a
// thread of the queue's own, until it is taken away. Sleeps are bounded by generous deadlines only.
TEST(MainQueue, WorkWakesWhoeverSleepsBetweenPumps)
{
    MainQueue queue;
    using Seconds = std::chrono::duration<double>;
    // meanwhile runs on its own thread while this one waits for up to seconds, so a wake-up comes
    // from a different thread.
    const auto timed = [&](const std::function<void()>& meanwhile, double seconds) {
        std::thread other(meanwhile);
        const auto start = std::chrono::steady_clock::now();
        const bool woken = queue.waitForWork(seconds);
        const double took = Seconds(std::chrono::steady_clock::now() - start).count();
        other.join();
        return std::pair{woken, took};
    };
    // With nothing to do, waitForWork returns false after about the whole timeout.
    const auto nothing = timed([] {}, 0.05);
    EXPECT_FALSE(nothing.first);
    EXPECT_GE(nothing.second, 0.04);

    const auto later = [](std::function<void()> f) {
        return [f] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            f();
        };
    };
    struct Case {
        const char* name;
        std::function<void()> wake;
        std::size_t tasks;
    };
    for (const Case& c : {Case{"post", [&] { queue.post([] {}); }, 1}, Case{"notify", [&] { queue.notify(); }, 0},
                          Case{"delayed task", [&] { queue.postAfter(0.05, [] {}); }, 1}}) {
        SCOPED_TRACE(c.name);
        // The 30-second timeout only keeps a missed wake-up from hanging the test. Waking well
        // before 10 seconds shows the wake was prompt.
        const auto [woken, took] = timed(later(c.wake), 30);
        EXPECT_TRUE(woken);
        EXPECT_LT(took, 10);
        std::size_t ran = 0;
        // The delayed task may not be due when the first pump runs, so pump is retried until it
        // has run. A notify has no task, so 0 suffices.
        EXPECT_TRUE(testsupport::waitFor([&] { return (ran += queue.pump()) >= c.tasks; })); // a delayed one when due
    }

    std::atomic<int> wakes{0};
    std::atomic<bool> onOwnThread{true};
    const auto caller = std::this_thread::get_id();
    queue.setWaker([&] {
        onOwnThread = onOwnThread && std::this_thread::get_id() != caller;
        ++wakes;
    });
    // A post from another thread calls the waker, on a thread other than this one.
    std::thread([&] { queue.post([] {}); }).join();
    EXPECT_TRUE(testsupport::waitFor([&] { return wakes.load() >= 1; }));
    queue.notify();
    EXPECT_TRUE(testsupport::waitFor([&] { return wakes.load() >= 2; }));
    EXPECT_TRUE(onOwnThread.load());
    // With the waker removed, a notify and a post followed by 50 ms of waiting leave the count
    // unchanged.
    queue.setWaker(nullptr);
    const int before = wakes.load();
    queue.notify();
    queue.post([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(wakes.load(), before);
}

TEST(ParallelFor, CoversEveryIndexOnceAndRethrowsAfterAllChunks)
{
    // The counts cover empty input and the values on each side of one and two chunks of 64, plus a
    // size that is not a multiple of 64.
    for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(127),
                              std::size_t(128), std::size_t(129), std::size_t(1000), std::size_t(100003)}) {
        // Each index gets its own atomic because chunks may update it from several threads at
        // once.
        std::vector<std::atomic<int>> seen(count);
        veltrane::parallelFor(count, 64, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) seen[i]++;
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << "count " << count << " index " << i;
    }
    std::atomic<int> finished{0};
    // 100000 in chunks of 64 is 1563 chunks, and all of them except the one starting at 0 throw.
    // The surviving chunk sleeps so that it ends last.
    EXPECT_THROW(veltrane::parallelFor(100000, 64,
                                       [&](std::size_t begin, std::size_t) {
                                           if (begin > 0) throw std::runtime_error("chunk failed");
                                           // the one chunk that succeeds is the last to end
                                           std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                           finished++;
                                       }),
                 std::runtime_error);
    // finished is 1 after the throw, so parallelFor waited for every chunk before it rethrew.
    EXPECT_EQ(finished.load(), 1);
}
