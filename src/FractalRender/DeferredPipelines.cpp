/*
 * Each slot moves from pending to making to made or failed under one mutex, with the build itself
 * run outside the lock. get() builds on the calling thread or waits on the condition variable. The
 * optional background thread takes prefetch requests first and, once the delay has passed, any
 * pending slot among the first aheadCount. The destructor sets stopping_ and joins it.
 */
#include "FractalRender/DeferredPipelines.h"

namespace veltrane {

DeferredPipelines::DeferredPipelines(std::vector<Make> makers, bool ahead, std::chrono::milliseconds delay,
                                     std::function<void()> whenAllMade, std::size_t aheadCount)
{
    slots_.reserve(makers.size());
    // Slots keep the makers' order, so the index given to get() or prefetch() is the maker's
    // position.
    for (Make& make : makers) slots_.push_back(Slot{std::move(make)});
    if (ahead)
        thread_ = std::thread(
            [this, delay, done = std::move(whenAllMade), aheadCount] { background(delay, done, aheadCount); });
}

DeferredPipelines::~DeferredPipelines()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wakes the background thread from either wait so that it sees stopping_ and returns.
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DeferredPipelines::makeLocked(Slot& slot, std::unique_lock<std::mutex>& lock)
{
    // Marking the slot making before unlocking stops a second caller from building it too; that
    // caller waits in get() instead.
    slot.state = State::making;
    lock.unlock();
    std::shared_ptr<GpuPipeline> pipeline;
    std::exception_ptr error;
    try {
        pipeline = slot.make();
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    slot.pipeline = std::move(pipeline);
    slot.error = error;
    slot.state = error ? State::failed : State::made;
    changed_.notify_all();
}

std::shared_ptr<GpuPipeline> DeferredPipelines::get(std::size_t index)
{
    std::unique_lock lock(mutex_);
    Slot& slot = slots_.at(index);
    if (slot.state == State::pending) makeLocked(slot, lock);
    // Returns at once for made or failed; only a slot another thread is making blocks here.
    changed_.wait(lock, [&] { return slot.state != State::making; });
    if (slot.state == State::failed) std::rethrow_exception(slot.error);
    return slot.pipeline;
}

void DeferredPipelines::prefetch(std::size_t index)
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        if (slots_.at(index).state != State::pending) return;
        requests_.push_back(index);
    }
    changed_.notify_all();
}

DeferredPipelines::Slot* DeferredPipelines::nextLocked(bool due, std::size_t aheadCount)
{
    while (!requests_.empty()) {
        Slot& slot = slots_[requests_.front()];
        // A request for a slot that is already started or made, including a duplicate, is dropped
        // here.
        requests_.erase(requests_.begin());
        if (slot.state == State::pending) return &slot;
    }
    if (due)
        for (std::size_t i = 0; i < std::min(aheadCount, slots_.size()); ++i)
            if (slots_[i].state == State::pending) return &slots_[i];
    return nullptr;
}

void DeferredPipelines::background(std::chrono::milliseconds delay, std::function<void()> whenAllMade,
                                   std::size_t aheadCount)
{
    const auto due = std::chrono::steady_clock::now() + delay;
    std::unique_lock lock(mutex_);
    bool told = false;
    for (;;) {
        // Once whenAllMade has run there is no deadline left, so only a request or stopping wakes
        // the thread.
        if (told)
            changed_.wait(lock, [&] { return stopping_ || !requests_.empty(); });
        else
            changed_.wait_until(lock, due, [&] { return stopping_ || !requests_.empty(); });
        if (stopping_) return;
        const bool isDue = std::chrono::steady_clock::now() >= due;
        if (Slot* slot = nextLocked(isDue, aheadCount)) {
            makeLocked(*slot, lock);
        } else if (isDue && !told) {
            // Every pipeline made ahead is made or being made by a caller; the rest wait for requests.
            told = true;
            lock.unlock();
            if (whenAllMade) whenAllMade();
            lock.lock();
            // With every slot in the ahead range, none can still be pending, so no prefetch can
            // arrive and the thread ends.
            if (aheadCount >= slots_.size()) return;
        }
    }
}

} // namespace veltrane
