#pragma once
// Takes the user chose to save, encoded and written on a thread of their own, one after another,
// while the window draws: a take of a gigabyte takes about seven seconds to encode and write, one
// of 2 GB (the most a take may hold) about fifteen on a shared machine. The take is let go on that
// thread too, where its gigabytes of memory go back without holding the window.
//
// A failure comes back on the main queue to the report given with the save, with the rest of its
// log line (RecordingFiles::saveTake: the reason, and where in the temporary folder the take was
// kept instead, or why it could not be kept either).
//
// Nothing handed over is lost: the end of this object (the program's quit, when the sound bridge
// goes) waits for every save under way and every save waiting its turn, however long they take
// (about fifteen seconds a take of 2 GB), then reports on the calling thread the failures whose
// report had not run yet.
//
// Main thread, except the saves themselves; the reports run on the main thread.
#include "Platform/Queues/MainQueue.h"
#include "Platform/Queues/SerialQueue.h"
#include "Takes/Take.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrane {

class TakeSaves {
public:
    // RecordingFiles::saveTake's contract: nothing on success, else the rest of the failure's log
    // line. Tests hold saves back through it.
    using Save = std::function<std::optional<std::string>(const Take&, const std::filesystem::path&)>;
    // Told the rest of a failure's log line.
    using Report = std::function<void(const std::string&)>;

    // `main` must outlive this object; `save` defaults to RecordingFiles::saveTake.
    explicit TakeSaves(MainQueue& main, Save save = {});
    // Waits for every save handed over, then runs the reports still due.
    ~TakeSaves();
    TakeSaves(const TakeSaves&) = delete;
    TakeSaves& operator=(const TakeSaves&) = delete;

    // Saves the take at `to` after the saves before it; `report` hears of a failure.
    void save(Take take, std::filesystem::path to, Report report);
    // Lets a take the user did not save go on the saves' thread: a take of a gigabyte takes the
    // thread that frees it about 80 ms.
    void discard(Take take);

private:
    struct Failed {
        Report report;
        std::string failure;
    };
    // Runs the reports of the saves that failed so far.
    void reportFailures();

    MainQueue& main_;
    Save save_;
    std::mutex lock_;
    std::vector<Failed> failed_; // under lock_
    // Work queued to the main queue holds this weakly: once this object is gone it does nothing.
    std::shared_ptr<TakeSaves*> self_ = std::make_shared<TakeSaves*>(this);
    SerialQueue queue_{"veltrane.take-saves"}; // last: its tasks use the members above
};

} // namespace veltrane
