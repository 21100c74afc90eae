// A client's close that never returns (as on a JACK lock left held by a thread that ended) must not
// hold up the disconnect or the quit that asked for it, nor free what the close still uses.

#include "../../Support/WaitFor.h"
#include "Platform/Midi/MidiSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace veltrane;

TEST(CloseWithin, ACloseThatDoesNotEndIsLeftPastItsDeadlineWithWhatItHolds)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto held = std::make_shared<std::atomic<int>>(0);
    const std::weak_ptr<std::atomic<int>> watch = held;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(midisystem::closeWithin(
        [held = std::move(held), released] {
            released.wait();
            held->store(1);
        },
        0.2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    ASSERT_FALSE(watch.expired()) << "what the close uses was freed under it";

    // Once the close ends after all, it finishes its work and lets go of what it held.
    const std::shared_ptr<std::atomic<int>> still = watch.lock();
    release.set_value();
    EXPECT_TRUE(testsupport::waitFor([&] { return still->load() == 1; }, 60));
}

TEST(CloseWithin, ACloseThatEndsIsWaitedFor)
{
    std::atomic<bool> closed{false};
    EXPECT_TRUE(midisystem::closeWithin(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            closed = true;
        },
        60));
    EXPECT_TRUE(closed.load());
}

} // namespace
