/*
 * Carries out the steps of the fit scroll view that its templates call around each drawing of the
 * content. In a movie frame, beginUnseen and endUnseen bracket an invisible, inert measuring pass.
 * On screen, beginContent and endContent bracket the real drawing: the first takes the wheel and
 * clips, the second records the measured height, cuts the content's tree rectangles and may add
 * the scroll bar. frontFrom_ links one frame to the next, telling the wheel which of last frame's
 * elements lay in front of the area.
 */
#include "VeltraneApp/HUDToolkit/FitScrollView.h"

#include "VeltraneApp/HUDToolkit/HUDFormat.h"

namespace veltrane {

std::size_t FitScrollView::beginUnseen(HUDFrame& frame)
{
    // The mark is the tree's size before measuring, so endUnseen can drop exactly what the unseen
    // content added. Opacity, input and clip are then popped in the reverse of their pushing.
    const std::size_t mark = frame.tree().size();
    frame.paint().pushOpacity(0);
    frame.pushInput(false);
    return mark;
}

void FitScrollView::endUnseen(HUDFrame& frame, std::size_t mark)
{
    frame.popInput();
    frame.paint().popOpacity();
    frame.tree().truncate(mark);
}

void FitScrollView::clampOffset()
{
    // The largest offset puts the content's bottom at the area's bottom: content 300 in an area
    // 120 tall allows 0 to 180. A negative or NaN offset fails the test and becomes 0.
    const float most = std::max(contentHeight_ - height_, 0.0f);
    offset_ = offset_ > 0 ? std::min(offset_, most) : 0;
}

std::size_t FitScrollView::beginContent(HUDFrame& frame, UiRect area)
{
    const UiInput& in = frame.input();
    // Only a wheel over what shows of the area: not over a dropdown drawn in front of it last frame.
    const HUDElement* hit = frame.previous().hitTest(in.pointer);
    // An element at or after frontFrom_ in last frame's tree was drawn after this area, so it lies
    // in front. Before any frame has ended, frontFrom_ is SIZE_MAX and nothing counts as covering.
    const bool covered = hit && std::size_t(hit - frame.previous().begin()) >= frontFrom_;
    if (!recording_ && frame.takesInput() && in.pointerInside && area.contains(in.pointer) && in.wheelY != 0 &&
        !covered) {
        // Turning the wheel away from the user brings the top of the content back into view.
        offset_ -= in.wheelY * pointsPerNotch;
        clampOffset();
    }
    frame.paint().pushClip(area);
    // The returned mark is the content's first tree element, which endContent cuts to the area.
    return frame.tree().size();
}

void FitScrollView::endContent(HUDFrame& frame, UiRect area, std::size_t mark, float measured)
{
    frame.paint().popClip();
    frame.tree().clip(mark, area);
    barShown_ = false;
    if (!recording_) {
        // A movie frame leaves the remembered height alone. The bar needs the area to have reached
        // its cap and the content to exceed it.
        contentHeight_ = positive(measured);
        if (height_ >= cap_ && contentHeight_ > height_) scrollBar(frame, area);
    }
    // This is set after the bar is added, so the bar never counts as covering its own area.
    frontFrom_ = frame.tree().size();
}

void FitScrollView::scrollBar(HUDFrame& frame, UiRect area)
{
    barShown_ = true;
    const float range = contentHeight_ - height_;
    const UiRect track{area.right() - barInset - barWidth, area.y + barEndInset, barWidth,
                       area.height - 2 * barEndInset};
    // The thumb's share of the track is the area's share of the content. With area 120 and content
    // 300, the track is 108, so the thumb is 43.2, kept between 20 and the track's length.
    const float thumb = std::min(std::max(track.height * height_ / contentHeight_, minimumThumb), track.height);
    const float travel = track.height - thumb;
    // At offset 90 of a range of 180, at is 0.5, and the thumb's top sits 32.4 into a travel of
    // 64.8.
    const float at = range > 0 ? std::min(offset_ / range, 1.0f) : 0;

    HUDElement& e = frame.tree().add(HUDRole::adjustable, barId(), "Scroll bar",
                                     {area.right() - barHitWidth, track.y, barHitWidth, track.height});
    e.traits |= hudAdjustable;
    e.value.assign(HUDFormat::percent(barValue_, at));
    const HUDInteraction in = frame.interact(e);
    frame.paint().fillRect({track.x, track.y + travel * at, track.width, thumb},
                           UiColour::white(in.hovered || in.held ? 0.45 : 0.25), barWidth / 2);

    // A drag moves the thumb with the pointer, from where it was when the drag began.
    std::optional<double>& start = frame.scratch(barId());
    if (!in.held) {
        start.reset();
        return;
    }
    if (!start) start = offset_;
    if (travel > 0) {
        // The new offset is the offset at the press plus the pointer's total movement scaled by
        // range over travel, so moving the full 64.8 points scrolls the whole 180.
        offset_ = float(*start + (in.pointer.y - in.pressedAt.y) * range / travel);
        clampOffset();
    }
    if (in.released) start.reset();
}

} // namespace veltrane
