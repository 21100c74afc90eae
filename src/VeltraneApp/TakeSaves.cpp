/*
 * Runs each save and each discard as a task on one serial queue, so that encoding, writing and
 * freeing a take stay off the main thread. A save task calls the save function and turns a thrown
 * exception into failure text. On failure it appends the report under the lock and posts a
 * reportFailures pass to the main queue. The destructor drains the queue before its own last pass,
 * so no stored failure is left unreported.
 */
#include "VeltraneApp/TakeSaves.h"

#include "VeltraneApp/RecordingFiles.h"

#include <exception>
#include <utility>

namespace veltrane {

namespace fs = std::filesystem;

TakeSaves::TakeSaves(MainQueue& main, Save save) : main_(main), save_(std::move(save))
{
    if (!save_) save_ = [](const Take& take, const fs::path& to) { return RecordingFiles::saveTake(take, to); };
}

TakeSaves::~TakeSaves()
{
    queue_.drain();
    reportFailures();
}

void TakeSaves::save(Take take, fs::path to, Report report)
{
    // Shared, not copied, on its way to the queue's task.
    auto held = std::make_shared<Take>(std::move(take));
    queue_.async([this, held = std::move(held), to = std::move(to), report = std::move(report)]() mutable {
        std::optional<std::string> failure;
        try {
            failure = save_(*held, to);
        } catch (const std::exception& error) {
            failure = error.what(); // out of memory for the file, say: still one line
        }
        // The take is let go here, before the lock and the post, so its memory returns even while
        // a failure waits.
        held.reset();
        if (!failure) return;
        {
            const std::lock_guard hold(lock_);
            failed_.push_back({std::move(report), std::move(*failure)});
        }
        main_.post([weak = std::weak_ptr(self_)] {
            if (const auto self = weak.lock()) (*self)->reportFailures();
        });
    });
}

void TakeSaves::discard(Take take)
{
    queue_.async([held = std::make_shared<Take>(std::move(take))] {});
}

void TakeSaves::reportFailures()
{
    std::vector<Failed> failed;
    {
        const std::lock_guard hold(lock_);
        failed.swap(failed_);
    }
    for (Failed& f : failed) f.report(f.failure);
}

} // namespace veltrane
