#pragma once
// What the side panel's Visual and Movement tabs are built of: a stack of entries 14 points apart,
// titled sections (a small-capitals title 6 points above its content), rows of chips that wrap, and
// sliders. A control's model holds the toolkit's model and the action it carries out; drawing it
// posts that action, with the value the user chose for a slider.
//
// Both tabs are pure views: each frame their model is read from the state, and nothing here writes
// the state or keeps anything but layout scratch from frame to frame.
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUDToolkit/HUDControls.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace veltrane {

namespace TabLayout {
inline constexpr float entrySpacing = 14; // between the entries of a tab's stack
inline constexpr float titleGap = 6;      // under a section's title, and between the rows of its content
inline constexpr float sliderWidth = 180;
inline constexpr float titleSize = 9, titleTracking = 0.9f;
inline constexpr UiColour titleColour = UiColour::white(0.35);
} // namespace TabLayout

struct TabChip {
    HUDChipModel chip;
    HUDAction action;
};

// A slider and what a drag on it asks for: `action` is posted with the dragged value in place of its own.
struct TabSlider {
    HUDSliderModel slider;
    HUDAction action;
};

// Where a row of chips puts them; kept by the view so that laying chips out allocates nothing.
struct TabFlow {
    std::vector<UiSize> sizes;
    std::vector<UiPoint> points;
};

// A value a control delivers as the whole number a setting stores: rounded half away from zero, held
// within the integer's range (a slider's range may reach past it: the Iterations slider's top follows
// the stored limit), 0 for a value that is not a number.
std::int64_t tabWholeNumber(double value);

// A section's title at `at`, added to the tree as text; returns the top of the section's content.
float tabSectionTitle(HUDFrame& frame, std::uint64_t id, std::string_view title, UiPoint at);

// Chips at their own sizes from `at`, `spacing` apart, wrapping into rows `lineSpacing` apart where
// one would pass `width` (infinite: one row). The size they take.
UiSize tabChipsSize(HUDFrame& frame, std::span<const TabChip> chips, float width, float spacing, float lineSpacing,
                    TabFlow& flow);
// Draws them and posts the action of the one clicked; returns their size.
UiSize tabChips(HUDFrame& frame, HUDDispatcher& dispatcher, std::span<const TabChip> chips, UiPoint at, float width,
                float spacing, float lineSpacing, TabFlow& flow);

// Draws the slider at `at` and, while it is dragged to a value other than the one it shows, posts its
// action with that value; returns its height.
float tabSlider(HUDFrame& frame, HUDDispatcher& dispatcher, const TabSlider& slider, UiPoint at);

} // namespace veltrane
