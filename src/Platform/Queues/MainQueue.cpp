/*
 * Implements the main queue. Any thread appends to three mutex-guarded lists (ready tasks, delayed
 * tasks numbered in posting order, repeating timers) and posts the `news_` semaphore. `pump`, on
 * the calling thread, first runs the drains, then takes what is due under the lock and runs it
 * after releasing it, so tasks may post, cancel or add timers freely. The semaphore is consumed
 * either by the relay thread, which calls the waker, or by `waitForWork`. Drains are kept outside
 * the mutex, on the pumping thread alone.
 */
#include "Platform/Queues/MainQueue.h"

#include "Platform/Queues/RunAndWait.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>

namespace veltrane {

namespace {

// Catches everything, so one failing task cannot stop the rest of the batch from running.
void runTask(const std::function<void()>& task)
{
    try {
        task();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "main queue: task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "main queue: task failed\n");
    }
}

// A drain that throws counts as having handed on nothing.
std::size_t runDrain(const MainQueue::Drain& drain)
{
    try {
        return drain();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "main queue: drain failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "main queue: drain failed\n");
    }
    return 0;
}

} // namespace

MainQueue::MainQueue(const Clock& clock) : clock_(clock), mainThread_(std::this_thread::get_id())
{
    // Shared between threads of this process only, starting at zero.
    sem_init(&news_, 0, 0);
}

MainQueue::~MainQueue()
{
    // Stops and joins the relay thread before the semaphore it waits on is destroyed.
    setWaker(nullptr);
    sem_destroy(&news_);
}

void MainQueue::notify() noexcept { sem_post(&news_); }

void MainQueue::setWaker(std::function<void()> waker)
{
    if (relay_.joinable()) {
        // Clearing the flag before the post makes the woken relay return instead of calling the
        // old waker; the join is what lets `setWaker` promise the old waker runs no more.
        relaying_.store(false);
        sem_post(&news_);
        relay_.join();
    }
    {
        std::lock_guard lock(wakerMutex_);
        waker_ = std::move(waker);
    }
    // No relay thread runs here, so `waker_` is read without its mutex.
    if (!waker_) return;
    relaying_.store(true);
    relay_ = std::thread([this] { relay(); });
}

void MainQueue::relay()
{
    for (;;) {
        // Retries on any failure, such as a signal interrupting the wait.
        while (sem_wait(&news_) != 0) {}
        // Posts that came meanwhile fold into this call.
        while (sem_trywait(&news_) == 0) {}
        if (!relaying_.load()) return;
        std::lock_guard lock(wakerMutex_);
        if (waker_) waker_();
    }
}

bool MainQueue::waitForWork(double seconds)
{
    const double due = secondsUntilDue();
    if (due == 0) return true;
    // Waits the shorter of the timeout and the next due time; with nothing waiting, the whole
    // timeout. With 0.5 s and 0.2 s due, it waits 0.2 s.
    const double wait = due > 0 ? std::min(seconds, due) : seconds;
    // A zero, negative or NaN timeout returns at once.
    if (!(wait > 0)) return false;
    timespec until{};
    // `sem_timedwait` takes an absolute real-time deadline. For 1.75 s, one second and 750000000
    // ns are added, carrying into seconds past a billion.
    clock_gettime(CLOCK_REALTIME, &until);
    const double whole = std::floor(wait);
    until.tv_sec += static_cast<time_t>(whole);
    until.tv_nsec += static_cast<long>((wait - whole) * 1e9);
    if (until.tv_nsec >= 1000000000) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000;
    }
    int result;
    while ((result = sem_timedwait(&news_, &until)) != 0 && errno == EINTR) {}
    if (result == 0) {
        // Swallows posts already covered, so the next wait does not return at once.
        while (sem_trywait(&news_) == 0) {}
        return true;
    }
    // A timeout still means work when it was cut short to a due time. With 0.2 s due and 0.5 s
    // asked, that gives true; with 2 s due, false.
    return due > 0 && due <= seconds;
}

MainQueue& MainQueue::main()
{
    static MainQueue queue;
    return queue;
}

void MainQueue::post(std::function<void()> task)
{
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
    }
    notify();
}

void MainQueue::postAfter(double seconds, std::function<void()> task)
{
    // A negative delay is clamped to zero, making the task due now; `nextOrder_` orders tasks with
    // equal due times.
    const double due = clock_.now() + std::max(seconds, 0.0);
    {
        std::lock_guard lock(mutex_);
        delayed_.push_back({due, nextOrder_++, std::move(task)});
    }
    notify(); // a sleeper learns of the earlier due time
}

MainQueue::TimerId MainQueue::addTimer(double interval, std::function<void()> task)
{
    const double due = clock_.now() + std::max(interval, 0.0);
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        // Ids start at 1 and only grow, so a cancelled id is never reused.
        id = nextTimer_++;
        timers_.push_back({id, std::max(interval, 0.0), due, std::move(task)});
    }
    notify();
    return id;
}

void MainQueue::cancelTimer(TimerId id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

void MainQueue::invokeSync(const std::function<void()>& task)
{
    if (isMainThread()) {
        task();
        return;
    }
    detail::runAndWait([this](std::function<void()> wrapped) { post(std::move(wrapped)); }, task);
}

MainQueue::DrainId MainQueue::addDrain(Drain drain)
{
    const DrainId id = nextDrain_++;
    drains_.emplace_back(id, std::move(drain));
    return id;
}

void MainQueue::removeDrain(DrainId id)
{
    std::erase_if(drains_, [id](const auto& d) { return d.first == id; });
}

std::size_t MainQueue::pump()
{
    // Whichever thread pumps becomes the thread `isMainThread` and `invokeSync` test against.
    mainThread_.store(std::this_thread::get_id());
    std::size_t ran = 0;
    // A drain may add or remove drains: each is looked up again by the id after the last one run,
    // and run from a copy so that it can remove itself.
    const DrainId lastDrain = nextDrain_ - 1;
    for (DrainId after = 0;;) {
        const auto it =
            std::find_if(drains_.begin(), drains_.end(), [after](const auto& d) { return d.first > after; });
        if (it == drains_.end() || it->first > lastDrain) break;
        after = it->first;
        const Drain drain = it->second;
        ran += runDrain(drain);
    }

    const double now = clock_.now();

    std::vector<std::function<void()>> batch;
    std::vector<TimerId> dueTimers;
    {
        std::lock_guard lock(mutex_);
        // Swapping takes every ready task; tasks posted while the batch runs land in the emptied
        // list.
        batch.swap(ready_);
        std::vector<Delayed> due;
        for (auto it = delayed_.begin(); it != delayed_.end();) {
            if (it->due <= now) {
                due.push_back(std::move(*it));
                it = delayed_.erase(it);
            } else {
                ++it;
            }
        }
        std::sort(due.begin(), due.end(), [](const Delayed& a, const Delayed& b) {
            return a.due < b.due || (a.due == b.due && a.order < b.order);
        });
        for (auto& d : due) batch.push_back(std::move(d.task));
        for (auto& t : timers_) {
            if (t.due <= now) {
                dueTimers.push_back(t.id);
                // A timer that fell behind fires once and moves past now. With interval 1, due 10
                // and now 13.5, the next due time is 14.5.
                t.due += t.interval;
                if (t.due <= now) t.due = now + t.interval;
            }
        }
    }

    for (auto& task : batch) {
        runTask(task);
        ++ran;
    }
    for (TimerId id : dueTimers) {
        // Look the timer up again: an earlier task may have cancelled it. Copy the task so the
        // timer can cancel itself while it runs.
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; });
            if (it == timers_.end()) continue;
            task = it->task;
        }
        runTask(task);
        ++ran;
    }
    return ran;
}

double MainQueue::secondsUntilDue() const
{
    std::lock_guard lock(mutex_);
    // A ready task makes the wait zero, ahead of any due time.
    if (!ready_.empty()) return 0;
    double earliest = -1;
    auto consider = [&](double due) {
        if (earliest < 0 || due < earliest) earliest = due;
    };
    for (const auto& d : delayed_) consider(d.due);
    for (const auto& t : timers_) consider(t.due);
    if (earliest < 0) return -1;
    return std::max(earliest - clock_.now(), 0.0);
}

} // namespace veltrane
