/*
 * Implements the shared helpers of the side panel's Visual and Movement tabs. tabChips measures
 * through tabChipsSize into the caller's TabFlow, then places into that same flow, so `sizes`,
 * `points` and `chips` stay matched by index. Apart from those vectors, no call keeps anything for
 * the next.
 */
#include "VeltraneApp/HUD/TabSection.h"

#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <cmath>
#include <limits>

namespace veltrane {

std::int64_t tabWholeNumber(double value)
{
    using Limits = std::numeric_limits<std::int64_t>;
    const double rounded = std::round(value);
    // NaN fails every comparison below and cannot be cast, so it is caught first.
    if (std::isnan(rounded)) return 0;
    // -2^63 is a double exactly; 2^63 is the first one past the top.
    if (rounded >= -double(Limits::min())) return Limits::max();
    if (rounded <= double(Limits::min())) return Limits::min();
    return static_cast<std::int64_t>(rounded);
}

float tabSectionTitle(HUDFrame& frame, std::uint64_t id, std::string_view title, UiPoint at)
{
    const UiTextStyle style = hudLabelStyle(TabLayout::titleSize, TabLayout::titleTracking);
    const UiSize size = frame.paint().text(at, title, style, TabLayout::titleColour);
    // The tree entry takes the painter's current opacity, matching the drawn text.
    frame.tree().add(HUDRole::text, id, title, {at.x, at.y, size.width, size.height}).opacity = frame.paint().opacity();
    return at.y + size.height + TabLayout::titleGap;
}

UiSize tabChipsSize(HUDFrame& frame, std::span<const TabChip> chips, float width, float spacing, float lineSpacing,
                    TabFlow& flow)
{
    flow.sizes.clear();
    // One size per chip, in chip order, replacing the previous call's sizes.
    for (const TabChip& c : chips) flow.sizes.push_back(hudChipSize(frame, c.chip));
    return hudFlowRowSize(flow.sizes, spacing, lineSpacing, width);
}

UiSize tabChips(HUDFrame& frame, HUDDispatcher& dispatcher, std::span<const TabChip> chips, UiPoint at, float width,
                float spacing, float lineSpacing, TabFlow& flow)
{
    const UiSize size = tabChipsSize(frame, chips, width, spacing, lineSpacing, flow);
    // Fills `flow.points` with one top-left per size, inside the measured height.
    hudFlowRowPlace(flow.sizes, spacing, lineSpacing, {at.x, at.y, width, size.height}, flow.points);
    for (std::size_t i = 0; i < chips.size(); ++i)
        if (hudChip(frame, flow.points[i], chips[i].chip).clicked) dispatcher.post(chips[i].action);
    return size;
}

float tabSlider(HUDFrame& frame, HUDDispatcher& dispatcher, const TabSlider& s, UiPoint at)
{
    const float height = hudSliderSize(frame, s.slider, TabLayout::sliderWidth).height;
    // An unchanged value posts nothing, so holding the slider still sends no repeated actions.
    if (const std::optional<double> v = hudSlider(frame, at, TabLayout::sliderWidth, s.slider);
        v && *v != s.slider.value)
        dispatcher.post(s.action.apply, *v, s.action.index);
    return height;
}

} // namespace veltrane
