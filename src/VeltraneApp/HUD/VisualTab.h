#pragma once
// The side panel's Visual tab: how the picture looks and how hard the renderer works. Six titled
// sections, 14 points apart: the palettes; bloom and grain; the iteration limit with its keys; the
// Julia constant (only while the Julia formula is shown: six named seeds and its two parts); the
// depth gauge with the renderer's precision path and what the paths mean; the renderer's quality
// switches over its live frame statistics. The extended-range switch is inert, with its reason under
// it, while the display offers no extended range (`screenHeadroom` 1): it shows off then, and the
// setting is kept for a display that has extended range.
//
// It only writes `InstrumentState` properties, through the actions its model holds (a palette chip
// through setPalette, even for the palette in use, which returns the colour shift to 0), and it is
// never disabled: a locked tone freezes the Sound tab only. `renderStats` is read once per frame;
// the statistics change nearly every frame, so they are drawn in the painter's live layer and the
// rest of the HUD is not rendered again for them. Numbers go through HUDFormat: a statistic or
// amount that is not finite reads "–", a huge one is written out.
//
// Usage, once per frame while the side panel shows the tab:
//   model.update(state);
//   const float height = tab.build(frame, dispatcher, model, column);
// `column` is the panel's scrolling content inside its insets (320 - 2 × 14 points wide); its height
// is ignored: the tab draws from its top down and returns the height it used.
#include "FractalCore/Palette.h"
#include "VeltraneApp/HUD/TabSection.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"
#include "VeltraneApp/InstrumentState.h"

#include <array>
#include <string>
#include <string_view>

namespace veltrane {

namespace VisualTabIds {
inline constexpr std::uint64_t tab = hudId("visual"), depth = hudId("depth", tab), path = hudId("path", tab);
} // namespace VisualTabIds

namespace VisualTabRules {

// Named Julia constants, in the order their chips stand.
struct Seed {
    std::string_view name;
    double x, y;
};
inline constexpr std::array<Seed, 6> seeds{{
    {"Dendrite", 0.0, 1.0},
    {"Rabbit", -0.123, 0.745},
    {"Siegel", -0.391, -0.587},
    {"Spiral", -0.75, 0.11},
    {"Dragon", -0.8, 0.156},
    {"Galaxy", 0.285, 0.01},
}};
// A seed's chip is lit while both parts of the constant lie strictly within 1e-6 of it.
bool seedActive(Complex c, const Seed& seed);

// The gauge spans 300 decades of zoom, from 1 to 1e300.
inline constexpr double gaugeDecades = 300;
// The share of the gauge a zoom fills: log10(max(zoom, 1)) / 300, at most 1 (0 for a zoom that is not
// a number).
double depthFill(double zoom);
// The precision path the renderer takes: DIRECT unless it says it is deep, then RESCALED past its
// extreme threshold and PERTURBATION up to it.
std::string_view pathLabel(bool deep, double zoom);
// The Iterations slider's upper end: 4096, or the limit in force when it is higher.
double iterationsUpper(std::int64_t maxIterations);

} // namespace VisualTabRules

// What the tab shows for a state, read once per frame; updated in place, so that after the first
// frames reading it allocates nothing.
struct VisualTabModel {
    VisualTabModel();
    void update(const InstrumentState& state);

    std::array<TabChip, allCases<Palette>.size()> palettes;
    TabSlider bloom, grain, iterations;
    bool julia = false; // the Julia seed section is shown
    std::array<TabChip, VisualTabRules::seeds.size()> seeds;
    TabSlider re, im;

    double depthFill = 0;
    // Where the renderer's two thresholds stand along the gauge, as shares of its width.
    double firstMarker = 0, secondMarker = 0;
    std::string depthValue; // the gauge's accessibility value: "2.5e+03 times"
    std::string_view path;  // DIRECT, PERTURBATION or RESCALED
    bool deep = false;      // the path label takes the accent

    std::array<HUDToggleModel, 3> toggles; // adaptive resolution, supersampling, extended range
    std::array<HUDAction, 3> toggleActions;
    // The statistics: values in the accent, units in the row's colour.
    std::string fps, resolution, gpuTime;
};

class VisualTab {
public:
    static constexpr std::string_view helpLead = "Iterations follow zoom automatically; nudge with ";
    // Why the extended-range switch is inert, under it and as its hint.
    static constexpr std::string_view noExtendedRange = "This display has no extended range";
    static constexpr std::string_view explanation =
        "Past the first marker the view is rendered by perturbation against a reference orbit computed to as many "
        "digits as the depth needs. Past the second, at 10\u00b3\u2070, each pixel's difference carries its "
        "own exponent and long runs of iterations are skipped, so the view stays sharp to 10\u00b3\u2070\u2070 "
        "times.";
    static constexpr float gaugeHeight = 6, gaugeRadius = 3, explanationLineSpacing = 3, statSpacing = 12;

    // Draws the tab from the top of `column`, posts what the user asked for, and returns its height.
    float build(HUDFrame& frame, HUDDispatcher& dispatcher, const VisualTabModel& model, UiRect column);

private:
    float buildDepth(HUDFrame& frame, const VisualTabModel& model, float x, float y, float width);
    float buildPerformance(HUDFrame& frame, HUDDispatcher& dispatcher, const VisualTabModel& model, float x, float y);

    TabFlow flow_;
    HUDWrappedText explanation_;
    std::string help_; // the help line as one text, for the tree
};

} // namespace veltrane
