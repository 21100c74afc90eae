#pragma once
// The HUD's idle fade: the panels go after more than five seconds without a counted event while no
// panel is hovered, and come back on the next one.
//
// Counted events, on any of the program's windows and before they are routed anywhere: a left or
// right button going down, the pointer moving with no button or the left one held, a key going down
// (a modifier alone does not count), the wheel. Button and key releases, modifier presses and
// right-button drags do not.
//
// The check runs every quarter second on the main queue: with a panel hovered or `keepVisible` set
// the idle time starts again; otherwise the HUD fades once the time since the last counted event is
// strictly over five seconds (so between 5.0 and 5.25 s). Opening the help or the preset menu wakes
// it too (the HUD's root calls `wake`). Writes of `active` and `hovering` that change nothing notify
// nobody, so a stream of events redraws nothing.
//
// Main thread only; the clock is injected (tests use a manual one).
#include "Platform/Clock/Clock.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Window/Window.h"
#include "Support/Observable.h"

namespace veltrane {

class ActivityMonitor {
public:
    static constexpr double idleSeconds = 5.0;
    static constexpr double checkInterval = 0.25;
    static constexpr double fadeSeconds = 0.5;

    // Process-wide: the HUD never fades (the start-up script's "hud=stay").
    static inline bool keepVisible = false;

    explicit ActivityMonitor(const Clock& clock = Clock::steady());
    ~ActivityMonitor();
    ActivityMonitor(const ActivityMonitor&) = delete;
    ActivityMonitor& operator=(const ActivityMonitor&) = delete;

    // Starts the quarter-second check on `queue`, once; nothing for a HUD drawn into movies.
    void start(MainQueue& queue);
    bool started() const { return queue_ != nullptr; }

    const Observable<bool>& active() const { return active_; }
    const Observable<bool>& hovering() const { return hovering_; }
    double last() const { return last_; }

    // Whether an event counts as activity.
    static bool counts(const WindowEvent& event);
    // Wakes the HUD when the event counts.
    void note(const WindowEvent& event);
    // The last activity is now; a faded HUD comes back.
    void wake();
    // Hovering a panel wakes the HUD; leaving one only clears the flag.
    void setHovering(bool hovering);
    // The periodic check.
    void tick();

private:
    const Clock& clock_;
    Observable<bool> active_{true};
    Observable<bool> hovering_{false};
    double last_;
    MainQueue* queue_ = nullptr;
    MainQueue::TimerId timer_ = 0;
};

} // namespace veltrane
