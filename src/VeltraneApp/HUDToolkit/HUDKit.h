#pragma once
// The HUD's visual vocabulary: its named colours, the glass panel, the small-capitals label, the
// hairline divider and the chip, the HUD's one kind of button. Every HUD view draws with these; none
// styles a chip of its own.
//
// A view model holds what a chip shows and does (`HUDChipModel`); `hudChip` draws it at a place,
// adds it to the tree and says whether it was clicked, and the caller turns a click into the
// model's action. Sizes are in points.
#include "VeltraneApp/HUDToolkit/HUDFrame.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane {

namespace HUD {
inline constexpr UiColour background = UiColour::rgb(10, 10, 15, 0.68);
inline constexpr UiColour menuBackground = UiColour::rgb(10, 10, 15, 0.94);
inline constexpr UiColour record = UiColour::rgb(255, 77, 77);
inline constexpr UiColour lock = UiColour::rgb(255, 215, 0);
inline constexpr UiColour midi = UiColour::rgb(79, 195, 247);
inline constexpr UiColour ableton = UiColour::rgb(171, 71, 188);
inline constexpr UiColour hairline = UiColour::white(0.06);
// What stands in for the platform's translucent material under HUD.background: a flat dark fill
// (no blur of what lies behind), so a panel's colour is the same over any picture.
inline constexpr UiColour material = UiColour::rgb(18, 18, 24, 0.35);
// HUD.background over the material, as one colour: a panel fills once.
constexpr UiColour over(UiColour top, UiColour under)
{
    const float a = top.a + under.a * (1 - top.a);
    const auto mix = [&](float t, float u) { return a > 0 ? (t * top.a + u * under.a * (1 - top.a)) / a : 0.0f; };
    return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), a};
}
inline constexpr UiColour panelFill = over(background, material);
} // namespace HUD

// ---- panels ----
// The glass panel behind a panel's content: its shadow (black at 0.35, 16 points of blur, 8 down),
// the dark fill and HUD.background. Adds the panel to the tree as a hit area that keeps the HUD awake.
HUDElement& hudPanelBackground(HUDFrame& frame, std::uint64_t id, std::string_view label, UiRect rect, float radius);
// The 1-point border inside the panel's edge, drawn over the content.
void hudPanelBorder(HUDFrame& frame, UiRect rect, float radius, UiColour border);

// ---- labels ----
// The small-capitals style: the system font at `size`, regular weight, upper case, `tracking`.
UiTextStyle hudLabelStyle(float size, float tracking);
UiSize hudLabel(HUDFrame& frame, UiPoint at, std::string_view text, float size, UiColour colour, float tracking);
// One line cut to `width` points at its tail with "…" (the whole text when it fits); returns the
// size drawn.
UiSize hudTextFitted(HUDFrame& frame, UiPoint at, std::string_view text, const UiTextStyle& style, UiColour colour,
                     float width);

// A vertical hairline, 1 point wide (white at 0.1).
void hudDivider(HUDFrame& frame, UiPoint at, float height);

// ---- wrapped text ----
// A text broken at spaces into lines that fit a width, as byte ranges of the text; the first word of
// a line stays on it even when it alone is too wide. The caller keeps one per text from frame to
// frame: it is broken again only when the width changes (the text and its style are the caller's
// constants), so drawing it allocates nothing.
struct HUDWrappedText {
    float width = -1;
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    float widest = 0;
};
void hudWrap(const UiPainter& painter, std::string_view text, const UiTextStyle& style, float width,
             HUDWrappedText& out);

// ---- chips ----
enum class HUDChipSize : std::uint8_t { bar, panel };

struct HUDChipColours {
    UiColour foreground, fill, stroke, glow;
    friend bool operator==(const HUDChipColours&, const HUDChipColours&) = default;
};
// The chip's colours for its state, from its tint (its own colour, else the accent).
HUDChipColours hudChipColours(bool active, bool disabled, HUDChipSize size, UiColour tint);

struct HUDChipMetrics {
    float fontSize, tracking, paddingX, paddingY, radius, glowRadius;
};
HUDChipMetrics hudChipMetrics(HUDChipSize size);

struct HUDChipModel {
    std::uint64_t id = 0;
    std::string title;              // shown in capitals; the accessibility label unless `label` is set
    std::string second;             // a second text 6 points after the first, or empty
    bool active = false;            // the selected look
    std::optional<UiColour> colour; // the tint; none: the accent
    HUDChipSize size = HUDChipSize::panel;
    bool disabled = false; // dimmed to 0.4 and inert
    std::string help;      // the tooltip; empty: none
    std::string label;     // accessibility label when it differs from the title
    std::string value;     // accessibility value ("on", "off"); empty: none
};

// The chip's size at its ideal width (its text never truncates or wraps), plus `extra` points of
// content the caller draws itself after the texts (e.g. a symbol drawn as shapes).
UiSize hudChipSize(HUDFrame& frame, const HUDChipModel& chip, float extra = 0);
// Draws the chip with its top-left corner at `at` and returns what the pointer did to it (a click
// on a disabled chip does nothing). The caller may draw `extra` points of its own content at the
// returned element's rectangle's right end minus the padding.
HUDInteraction hudChip(HUDFrame& frame, UiPoint at, const HUDChipModel& chip, float extra = 0, UiRect* drawn = nullptr);

// The tooltip of the element under the pointer, once it has rested there long enough; drawn last,
// over everything (live, at the top level, so over live drawing too), so the HUD's root calls it at
// the end of a frame.
void hudTooltip(HUDFrame& frame);

} // namespace veltrane
