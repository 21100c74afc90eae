#pragma once
// The main thread's queue: work posted from any thread, run by the thread that pumps it.
//
// The application pumps the one main queue (`MainQueue::main()`) at the start of every display frame
// and, woken by its work, between frames; whatever is due at that moment runs then, in order: tasks
// posted earlier, delayed tasks whose time has come (earliest first), and repeating timers (at most
// one firing per timer per pump; a timer that fell behind is not fired repeatedly to catch up). Work
// posted while a pump runs waits for the next pump, so a task that re-posts itself cannot starve the
// frame.
//
// Waking: a thread that sleeps between pumps learns of new work in one of two ways. With a waker set
// (`setWaker`, the window system's wake), a thread of the queue's own calls it soon after each post,
// new delayed task or timer, and `notify`; several may fold into one call. Without one,
// `waitForWork` sleeps until such work arrives or a delayed task or timer falls due. `notify` is for
// the owners of drains, whose sources (real-time threads among them) fill their own queues: it
// allocates, locks and waits for nothing.
//
// Drains: an owner of its own queues (the MIDI input's rings, which real-time threads fill without
// posting) adds a drain, which every pump runs first, before the tasks, in the order drains were
// added. Drains are main-thread state: added and removed only on the pumping thread, also from inside
// a drain or a task; one added during a pump first runs at the next, one removed runs no more (a drain
// may remove itself).
//
// `invokeSync` runs a task on the pumping thread and waits for it (running it at once when called
// from that thread); it blocks until the next pump, so never call it from a thread the main thread
// waits for. Time comes from a `Clock`, which tests replace with a `ManualClock`.
// Not for the audio thread: posting allocates and locks.
#include "Platform/Clock/Clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <semaphore.h>

namespace veltrane {

class MainQueue {
public:
    using TimerId = std::uint64_t;
    using DrainId = std::uint64_t;
    // Returns how many items it handed on; the pump counts them as tasks run.
    using Drain = std::function<std::size_t()>;

    explicit MainQueue(const Clock& clock = Clock::steady());
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    // The program's one main queue, on the steady clock.
    static MainQueue& main();

    void post(std::function<void()> task);
    void postAfter(double seconds, std::function<void()> task);

    // Repeating timer: first fires `interval` seconds from now, then every `interval` seconds.
    TimerId addTimer(double interval, std::function<void()> task);
    // Cancelling from inside the timer's own task is allowed; an unknown id is ignored.
    void cancelTimer(TimerId id);

    void invokeSync(const std::function<void()>& task);

    DrainId addDrain(Drain drain);
    // An unknown id is ignored.
    void removeDrain(DrainId id);

    // Says that a drain has something to hand on; from any thread, the real-time ones included.
    void notify() noexcept;
    // Calls `waker` on a thread of the queue's own whenever work arrives (see above); nullptr stops
    // it. Returns once an earlier waker runs no more.
    void setWaker(std::function<void()> waker);
    // Sleeps until work arrives, something falls due or `seconds` have passed; whether work or a due
    // time ended the sleep. Not while a waker is set (the waker's thread takes the news).
    bool waitForWork(double seconds);

    // Runs the drains and what is due now on the calling thread, which becomes the main thread;
    // returns how many tasks ran (and items the drains handed on). Exceptions escaping a task or a
    // drain are written as one line on standard error.
    std::size_t pump();

    // Seconds until the earliest delayed task or timer is due (0 when something is ready now),
    // or a negative value when nothing is waiting; for a caller that wants to sleep between pumps.
    double secondsUntilDue() const;

    bool isMainThread() const { return std::this_thread::get_id() == mainThread_.load(); }

private:
    struct Delayed {
        double due;
        std::uint64_t order;
        std::function<void()> task;
    };
    struct Timer {
        TimerId id;
        double interval;
        double due;
        std::function<void()> task;
    };

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> ready_;
    std::vector<Delayed> delayed_;
    std::vector<Timer> timers_;
    std::uint64_t nextOrder_ = 0;
    TimerId nextTimer_ = 1;
    // Pumping thread only, so without the mutex; in the order added (ids grow).
    std::vector<std::pair<DrainId, Drain>> drains_;
    DrainId nextDrain_ = 1;
    std::atomic<std::thread::id> mainThread_;

    // News of work: a semaphore, which a real-time thread may post. The waker's thread waits on it.
    void relay();
    sem_t news_;
    std::mutex wakerMutex_; // held while the waker is replaced or runs
    std::function<void()> waker_;
    std::atomic<bool> relaying_{false};
    std::thread relay_;
};

} // namespace veltrane
