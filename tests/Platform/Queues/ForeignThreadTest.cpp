#include "Platform/Queues/ForeignThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <pthread.h>

using namespace veltrane;

namespace {

// Stands in for a library's process thread: asynchronously cancellable, calling our callback in a
// loop, as JACK's thread is when a client is closed under it.
std::atomic<bool> callbackRunning{false};
std::atomic<bool> cancelSent{false};
std::atomic<int> finishedCallbacks{0};

// A callback of ours that must not be unwound: noexcept, and busy long enough for the cancel to land
// inside it. The call through a volatile pointer keeps the compiler from proving that the loop cannot
// throw, so the callback carries the terminate handler a real one would.
void bump(volatile int* sink) { *sink = *sink + 1; }
void (*volatile opaque)(volatile int*) = bump;

__attribute__((noinline)) void busyCallback() noexcept
{
    volatile int sink = 0;
    callbackRunning.store(true);
    while (!cancelSent.load()) opaque(&sink);
    // The cancel is pending now; stay inside a little longer so that it would hit us here.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) opaque(&sink);
    finishedCallbacks.fetch_add(1);
}

void* processThread(void*)
{
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
    for (;;) {
        runUncancellable(busyCallback);
        pthread_testcancel();
    }
    return nullptr;
}

} // namespace

// Without the hold, the unwind reaches the noexcept callback and the process ends in std::terminate.
TEST(ForeignThread, ACancellationDuringACallbackTakesEffectWhenItReturns)
{
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, processThread, nullptr), 0);
    while (!callbackRunning.load()) std::this_thread::yield();
    ASSERT_EQ(pthread_cancel(thread), 0);
    cancelSent.store(true);
    // glibc may leave the join value null when the cancel is acted on while the state is restored,
    // so only the join and the completed callback are checked.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    EXPECT_EQ(finishedCallbacks.load(), 1);
}

TEST(ForeignThread, PassesTheResultThroughAndRestoresTheState)
{
    int before = -1;
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &before);
    int inside = -1;
    const int result = runUncancellable([&] {
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &inside);
        pthread_setcancelstate(inside, nullptr);
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(inside, PTHREAD_CANCEL_DISABLE);
    int after = -1;
    pthread_setcancelstate(before, &after);
    EXPECT_EQ(after, PTHREAD_CANCEL_ENABLE);
}
