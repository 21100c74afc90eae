/*
 * Implements the per-frame HUD state: the timing curves behind hudEase, and HUDFrame, which
 * empties this frame's tree when it is built and routes hover, press and click through the
 * previous frame's tree. Pointer capture, animations and scratch values live in HUDMemory, so the
 * same HUDMemory must be handed to every frame's HUDFrame. finish must run at the end of each
 * frame to drop a capture once the button is up. Input enabling nests through pushInput and
 * popInput, which are called in pairs.
 */
#include "VeltraneApp/HUDToolkit/HUDFrame.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

// y of a cubic Bézier timing curve from (0, 0) to (1, 1) with control points (x1, y1), (x2, y2) at
// x = t: x(s) is solved for s by Newton's method, falling back to bisection.
double bezier(double x1, double y1, double x2, double y2, double t)
{
    const auto coordinate = [](double a, double b, double s) {
        return 3 * a * s * (1 - s) * (1 - s) + 3 * b * s * s * (1 - s) + s * s * s;
    };
    const auto slope = [](double a, double b, double s) {
        return 3 * a * (1 - s) * (1 - s) + 6 * (b - a) * s * (1 - s) + 3 * (1 - b) * s * s;
    };
    // Newton's method starts from s = t, which is exact for a linear curve; each step is clamped
    // so s stays within 0 to 1.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double dx = coordinate(x1, x2, s) - t;
        const double d = slope(x1, x2, s);
        if (std::abs(dx) < 1e-7) return coordinate(y1, y2, s);
        // A near-flat slope would make the Newton step huge, so the bisection below takes over.
        if (std::abs(d) < 1e-6) break;
        s = std::clamp(s - dx / d, 0.0, 1.0);
    }
    double lo = 0, hi = 1;
    // Bisection also starts at t; its first test narrows lo or hi, which works because x(s) rises
    // with s when both x control points lie in 0 to 1.
    s = t;
    for (int i = 0; i < 40; ++i) {
        const double x = coordinate(x1, x2, s);
        if (std::abs(x - t) < 1e-7) break;
        (x < t ? lo : hi) = s;
        s = (lo + hi) / 2;
    }
    return coordinate(y1, y2, s);
}

} // namespace

double hudEase(HUDCurve curve, double t)
{
    // The negated test also sends NaN to 0.
    if (!(t > 0)) return 0;
    if (t >= 1) return 1;
    switch (curve) {
    case HUDCurve::linear: return t;
    case HUDCurve::easeOut: return bezier(0, 0, 0.58, 1, t);
    case HUDCurve::easeInOut: return bezier(0.42, 0, 0.58, 1, t);
    }
    // Reached only for a value outside the enum, which then acts as linear.
    return t;
}

HUDFrame::HUDFrame(UiContext& ui, HUDTree& tree, const HUDTree& previous, HUDMemory& memory, HUDEnvironment environment)
    : ui_(ui), tree_(tree), previous_(previous), memory_(memory), environment_(environment)
{
    // The tree is rebuilt from empty each frame, while hover is read from the previous tree, so an
    // element is first hovered one frame after it first appears.
    tree_.clear();
    if (const HUDElement* e = previous_.hitTest(ui_.input().pointer); e && ui_.input().pointerInside)
        hoveredId_ = e->id;
}

void HUDFrame::pushInput(bool enabled)
{
    if (inputDepth_ < int(inputStack_.size())) inputStack_[std::size_t(inputDepth_)] = inputEnabled_;
    ++inputDepth_;
    inputEnabled_ = inputEnabled_ && enabled;
}

void HUDFrame::popInput()
{
    if (inputDepth_ == 0) return;
    --inputDepth_;
    if (inputDepth_ < int(inputStack_.size())) inputEnabled_ = inputStack_[std::size_t(inputDepth_)];
}

HUDInteraction HUDFrame::interact(HUDElement& e, bool enabled)
{
    e.opacity = paint().opacity();
    e.enabled = enabled;
    const bool live = enabled && inputEnabled_;
    e.takesPointer = live;
    HUDInteraction r;
    const UiInput& in = ui_.input();
    r.pointer = in.pointer;
    if (!live) return r;
    // While another element holds the capture, this one is not hovered, so a drag that crosses
    // other controls does not light them.
    const std::uint64_t captured = memory_.captured_;
    r.hovered = hoveredId_ == e.id && (captured == 0 || captured == e.id);
    if (in.pressed[0]) {
        // The press is matched against the previous tree at the press point, so only the element
        // in front there takes the capture.
        if (const HUDElement* target = previous_.hitTest(in.pressedAt[0]); target && target->id == e.id) {
            memory_.captured_ = e.id;
            memory_.capturedAt_ = in.pressedAt[0];
            r.pressed = true;
        }
    }
    if (in.pressed[1]) {
        if (const HUDElement* target = previous_.hitTest(in.pressedAt[1]); target && target->id == e.id)
            r.rightClicked = true;
    }
    // The captured element reports held wherever the pointer goes; clicked also needs the release
    // to land on it.
    if (memory_.captured_ == e.id) {
        r.held = true;
        r.pressedAt = memory_.capturedAt_;
        if (in.released[0]) {
            r.released = true;
            const HUDElement* over = previous_.hitTest(in.releasedAt[0]);
            r.clicked = over && over->id == e.id;
        }
    }
    return r;
}

double HUDFrame::animate(std::uint64_t id, double target, double seconds, HUDCurve curve)
{
    const double now = ui_.now();
    auto& list = memory_.animations_;
    auto it = std::find_if(list.begin(), list.end(), [id](const HUDMemory::Animation& a) { return a.id == id; });
    if (it == list.end()) {
        list.push_back({id, target, target, now, seconds, curve, true});
        return target;
    }
    // A duration of zero or less gives t = 1, so the value jumps. Example: linear from 0 to 1 over
    // 2 s, asked 1 s in, gives 0.5.
    const double t = it->duration > 0 ? (now - it->start) / it->duration : 1;
    const double current = it->from + (it->to - it->from) * hudEase(it->curve, t);
    // A new target restarts the easing from the value shown now, so a reversal does not jump:
    // retargeting the example above to 0 at 0.5 eases down from 0.5.
    if (target != it->to) {
        it->from = current;
        it->to = target;
        it->start = now;
        it->duration = seconds;
        it->curve = curve;
        return current;
    }
    return current;
}

std::optional<double>& HUDFrame::scratch(std::uint64_t id)
{
    auto& list = memory_.scratch_;
    auto it = std::find_if(list.begin(), list.end(), [id](const HUDMemory::Scratch& s) { return s.id == id; });
    if (it != list.end()) return it->value;
    // push_back on a deque leaves references to earlier entries valid.
    list.push_back({id, std::nullopt});
    return list.back().value;
}

void HUDFrame::finish()
{
    // The capture is cleared only once the button is up, so a drag keeps it on frames where its
    // element is not drawn.
    if (!ui_.input().down[0]) memory_.captured_ = 0;
}

} // namespace veltrane
