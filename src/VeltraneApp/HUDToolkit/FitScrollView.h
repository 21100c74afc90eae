#pragma once
// A vertical area exactly as tall as its content, up to a cap, in which a taller content scrolls:
// the side panel's tab content and the preset menu's list.
//
// cap = max(maxHeight, 60). On screen the area is min(cap, h) tall, h being the content's height as
// measured in the last frame that drew it, taken as 1 until it exceeds 1: the first frame shows one
// point of it and the next one the whole, with no input in between. The wheel over the area scrolls
// it (vertically only; not where something drawn after it covers it), and a scroll bar along its trailing edge shows, and can be dragged, only
// while the content is taller than the cap.
//
// In a movie frame (the environment's `recording`) nothing scrolls and nothing is remembered: the
// content is drawn from its top and cut at the cap, in a box as tall as the content up to the cap.
// Its height has to be known before the panel behind it is drawn, so the content is built once unseen
// (no pointer, no opacity, its tree elements dropped) to measure it, and then drawn.
//
// Nothing scrolled out of sight takes the pointer: the tree rectangles of the content are cut to the
// area each frame (HUDTree::clip).
//
// Usage, once per frame, with `content` a callable float(HUDFrame&, UiPoint topLeft, float width)
// that draws the content and returns its height:
//   const float height = scroll.layout(frame, maxHeight, width, content);  // before the backdrop
//   ... draw what lies behind ...
//   scroll.build(frame, topLeft, content);
// Main thread only.
#include "VeltraneApp/HUDToolkit/HUDFrame.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace veltrane {

class FitScrollView {
public:
    static constexpr float minimumCap = 60;
    static constexpr float pointsPerNotch = 40; // the wheel, as the canvas takes it
    // The bar: 2 points in from the trailing edge, its ends 6 from the area's (clear of a panel's
    // rounded corners).
    static constexpr float barWidth = 4, barInset = 2, barEndInset = 6, barHitWidth = 10, minimumThumb = 20;

    static float cap(float maxHeight) { return maxHeight > minimumCap ? maxHeight : minimumCap; }

    explicit FitScrollView(std::uint64_t id) : id_(id) {}

    // The area's height in this frame, before anything of it is drawn.
    template <class Content>
    float layout(HUDFrame& frame, float maxHeight, float width, Content&& content)
    {
        cap_ = cap(maxHeight);
        width_ = width;
        recording_ = frame.environment().recording;
        if (recording_) {
            const std::size_t mark = beginUnseen(frame);
            const float measured = content(frame, UiPoint{0, 0}, width);
            endUnseen(frame, mark);
            height_ = std::min(cap_, positive(measured));
        } else {
            height_ = std::min(cap_, contentHeight_ > 1 ? contentHeight_ : 1.0f);
            clampOffset();
        }
        return height_;
    }

    // Draws the content in the area laid out, its top-left corner at `topLeft`.
    template <class Content>
    void build(HUDFrame& frame, UiPoint topLeft, Content&& content)
    {
        const UiRect area{topLeft.x, topLeft.y, width_, height_};
        const std::size_t mark = beginContent(frame, area);
        const float scrolled = recording_ ? 0 : offset_;
        const float measured = content(frame, UiPoint{topLeft.x, topLeft.y - scrolled}, width_);
        endContent(frame, area, mark, measured);
    }

    // As created anew: nothing measured, scrolled to the top.
    void reset()
    {
        contentHeight_ = 0;
        offset_ = 0;
    }
    void scrollToTop() { offset_ = 0; }

    float height() const { return height_; }
    float contentHeight() const { return contentHeight_; }
    float offset() const { return offset_; }
    // Whether the scroll bar showed in the last frame built.
    bool barShown() const { return barShown_; }
    std::uint64_t barId() const { return hudId("scroll bar", id_); }

private:
    static float positive(float h) { return h > 0 ? h : 0; }
    std::size_t beginUnseen(HUDFrame& frame);
    void endUnseen(HUDFrame& frame, std::size_t mark);
    std::size_t beginContent(HUDFrame& frame, UiRect area);
    void endContent(HUDFrame& frame, UiRect area, std::size_t mark, float measured);
    void clampOffset();
    void scrollBar(HUDFrame& frame, UiRect area);

    std::uint64_t id_;
    float contentHeight_ = 0; // last measured on screen; 0 until then
    float offset_ = 0;        // how far the content is scrolled up
    float cap_ = minimumCap, width_ = 0, height_ = 1;
    bool recording_ = false, barShown_ = false;
    // Where the elements drawn after the area began in the last frame's tree: what lies in front.
    std::size_t frontFrom_ = SIZE_MAX;
    std::string barValue_;
};

} // namespace veltrane
