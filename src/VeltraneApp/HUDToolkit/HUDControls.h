#pragma once
// The HUD's controls for numbers and switches: a horizontal slider, a rotary knob, an on/off switch, a
// collapsible section and a wrapping row of chips. Each draws its model, adds one element to the
// tree (adjustable for the slider and knob, with the value text the caller formatted) and returns
// what the user asked for: a new value, a flip, an opened or closed section. The caller hands that
// to the dispatcher, which writes the state; the model clamps and reacts.
//
// The rules that decide values are pure functions here, so they can be checked without drawing.
#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane {

// ---- slider ----
struct HUDSliderModel {
    std::uint64_t id = 0;
    std::string label; // the caption; empty: no header row at all (no value text either)
    double value = 0;
    double lower = 0, upper = 1;
    std::optional<float> width; // the track's; none: the width offered
    std::optional<double> step; // none: continuous
    bool disabled = false;
    std::optional<UiColour> accent; // the fill; none: the accent
    std::string valueText;          // the caller's format of the value
};

namespace HUDSliderRules {
// The filled fraction: 0 below the range (and for a value or range that gives no number), 1 at or
// above its top.
double fraction(double value, double lower, double upper);
// The value at a pointer `x` points along a track `width` wide: clamped to the range, then rounded to
// the step (halves away from zero), so a range whose bounds are not multiples of the step can give a
// value just outside it.
double valueAt(double x, double width, double lower, double upper, std::optional<double> step);
// One accessibility increment (+1) or decrement (-1): the step, else a fiftieth of the range,
// clamped and rounded as a drag is.
double adjusted(const HUDSliderModel& model, int direction);
} // namespace HUDSliderRules

UiSize hudSliderSize(HUDFrame& frame, const HUDSliderModel& model, float offeredWidth);
// Draws the slider with its top-left corner at `at`; the new value while the pointer drags on it.
std::optional<double> hudSlider(HUDFrame& frame, UiPoint at, float offeredWidth, const HUDSliderModel& model);

// ---- knob ----
struct HUDKnobModel {
    std::uint64_t id = 0;
    std::string label; // the caption under the knob; empty: none
    double value = 0;
    double lower = 0, upper = 1;
    float size = 36; // the dial's width and height
    bool disabled = false;
    std::string valueText;
};

namespace HUDKnobRules {
// The turned fraction: 1 at or above the top and for a value that gives no number, 0 below.
double fraction(double value, double lower, double upper);
// The value after a vertical drag of `dy` points (down positive) from `start`: 150 points up cross
// the whole range; clamped. A start that is not finite is taken where the knob shows it (the top for
// NaN and +∞, the bottom for -∞).
double dragged(double start, double dy, double lower, double upper);
// One accessibility increment or decrement: a fiftieth of the range, clamped, not rounded.
double adjusted(const HUDKnobModel& model, int direction);
// The pointer's angle in degrees (0 right, clockwise): -225 at the bottom of the range, 45 at the top.
double pointerDegrees(double fraction);
} // namespace HUDKnobRules

UiSize hudKnobSize(HUDFrame& frame, const HUDKnobModel& model);
std::optional<double> hudKnob(HUDFrame& frame, UiPoint at, const HUDKnobModel& model);

// ---- toggle ----
struct HUDToggleModel {
    std::uint64_t id = 0;
    std::string label; // empty: the switch alone
    bool isOn = false;
    std::optional<UiColour> accent;
    bool disabled = false; // dimmed to 0.3 and inert: the switch can do nothing here
    std::string help;      // the tooltip and a screen reader's hint; while disabled, why
};
UiSize hudToggleSize(HUDFrame& frame, const HUDToggleModel& model);
// True when clicked (never while disabled): the caller flips the value.
bool hudToggle(HUDFrame& frame, UiPoint at, const HUDToggleModel& model);

// ---- section ----
struct HUDSectionModel {
    std::uint64_t id = 0;
    std::string label;
    bool open = false;
    std::string summary; // shown in the header while collapsed; empty: none
    bool disabled = false;
};
struct HUDSectionHeader {
    bool toggled = false; // the caller flips `open`
    float height = 0;     // the header's; the body (while open) starts below it
};
HUDSectionHeader hudSectionHeader(HUDFrame& frame, UiPoint at, float width, const HUDSectionModel& model);
// The body's insets: content 2 points in from the leading edge, 8 below it, 6 between controls.
inline constexpr float hudSectionBodyLeading = 2, hudSectionBodyBottom = 8, hudSectionBodySpacing = 6;
// The body opens and closes over 0.15 s (ease-out), unrolling from under the header: between
// hudSectionBodyBegin and hudSectionBodyEnd the caller draws the body whenever `shown` says so
// (also for a while after the section closed), at its full height below the header; what lies
// beyond the part unrolled so far is clipped and takes no pointer.
struct HUDSectionBody {
    bool shown = false;
    double share = 0; // of the body's height on screen
    UiRect visible;   // as cut for drawing: from the height the body had last frame
    std::size_t firstElement = 0;
    std::uint64_t id = 0;
};
HUDSectionBody hudSectionBodyBegin(HUDFrame& frame, const HUDSectionModel& model, UiPoint at, float width);
// `height`: the body's as drawn, its bottom inset not included. Returns the height the section
// takes below its header now, the bottom inset included.
float hudSectionBodyEnd(HUDFrame& frame, const HUDSectionBody& body, float height);
// The rule under a section (white at 0.04, 1 point).
void hudSectionRule(HUDFrame& frame, UiPoint at, float width);

// A small padlock drawn with shapes, `size` points tall, closed or open.
void hudPadlock(HUDFrame& frame, UiPoint topLeft, float size, UiColour colour, bool open = false);

// ---- flow row ----
// Items left to right at their ideal sizes, wrapping to a new row when one would pass `maxWidth`
// (never before the first item of a row: an item wider than the whole overflows on a row of its
// own); rows aligned to the top. The size measured against `maxWidth` (infinite: one row).
UiSize hudFlowRowSize(std::span<const UiSize> items, float spacing, float lineSpacing, float maxWidth);
// The top-left corner of each item placed in `bounds`.
void hudFlowRowPlace(std::span<const UiSize> items, float spacing, float lineSpacing, UiRect bounds,
                     std::vector<UiPoint>& out);

} // namespace veltrane
