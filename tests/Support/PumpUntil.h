#pragma once
// Runs a main queue while waiting for what it delivers: a test that stands in for the application's
// run loop pumps the queue itself, or the completions it waits for never arrive.
#include "Platform/Queues/MainQueue.h"

#include "WaitFor.h"

#include <functional>

namespace veltrane::testsupport {

// Pumps `queue` until `done` returns true (true) or `seconds` pass first (false).
inline bool pumpUntil(MainQueue& queue, const std::function<bool()>& done, double seconds = 30)
{
    return waitFor(
        [&] {
            queue.pump();
            return done();
        },
        seconds);
}

} // namespace veltrane::testsupport
