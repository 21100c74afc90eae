#pragma once
// Polls a condition that another thread (an audio callback, a worker) makes true.
#include <chrono>
#include <functional>
#include <thread>

namespace veltrane::testsupport {

// True once `done` returns true, asked every `every`; false when `seconds` pass first.
inline bool waitFor(const std::function<bool()>& done, double seconds = 20,
                    std::chrono::milliseconds every = std::chrono::milliseconds(2))
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

} // namespace veltrane::testsupport
