/*
 * Counted events and hover changes reset the last-activity time, and the periodic tick turns
 * `active` off once that time is stale. `start` must run once, or the HUD never fades.
 */
#include "VeltraneApp/HUD/ActivityMonitor.h"

namespace veltrane {

ActivityMonitor::ActivityMonitor(const Clock& clock) : clock_(clock), last_(clock.now()) {}

ActivityMonitor::~ActivityMonitor()
{
    // The timer's callback captures `this`, so it is cancelled here; a monitor that never started
    // has no timer to cancel.
    if (queue_) queue_->cancelTimer(timer_);
}

void ActivityMonitor::start(MainQueue& queue)
{
    // A second call keeps the first queue and timer, so at most one timer exists.
    if (queue_) return;
    queue_ = &queue;
    timer_ = queue.addTimer(checkInterval, [this] { tick(); });
}

bool ActivityMonitor::counts(const WindowEvent& e)
{
    using Kind = WindowEvent::Kind;
    switch (e.kind) {
    case Kind::mouseDown: return e.button == MouseButton::left || e.button == MouseButton::right;
    case Kind::mouseMoved: return (e.buttons & ~(1u << unsigned(MouseButton::left))) == 0;
    case Kind::keyDown: return e.key.key != KeyInput::Key::modifier;
    case Kind::wheel: return true;
    default: return false;
    }
}

void ActivityMonitor::note(const WindowEvent& event)
{
    if (counts(event)) wake();
}

void ActivityMonitor::wake()
{
    last_ = clock_.now();
    active_.set(true);
}

void ActivityMonitor::setHovering(bool hovering)
{
    hovering_.set(hovering);
    if (hovering) wake();
}

void ActivityMonitor::tick()
{
    const double now = clock_.now();
    if (hovering_.get() || keepVisible) {
        last_ = now;
        return;
    }
    if (active_.get() && now - last_ > idleSeconds) active_.set(false);
}

} // namespace veltrane
