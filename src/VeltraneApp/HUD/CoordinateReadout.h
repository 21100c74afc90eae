#pragma once
// The small panel that says where the flight is: the exact centre, the zoom, the iteration limit,
// the drone's frequency and note, the scale, the movement engine, and the renderer's speed,
// resolution, supersampling and deep-zoom state. Three rows of monospaced text on a glass panel; it
// reads the state and has no controls, so it takes no pointer input (clicks reach the canvas).
//
// The root places it: `update` once per frame while it is shown, then `build` with the panel's
// bottom-leading corner 12 points in from the HUD area's leading edge and 12 up from its bottom,
// offering the area's width less 24. The whole panel is one text element in the tree, labelled with
// the accessibility label.
//
// `formatZoom` and `formatCoord` are the program's display rules for zoom factors and coordinates at
// any depth. Past zoom 1e12 the visible coordinates are the exact centre's decimal digits, cut (never
// rounded) at four digits more than the zoom has decades; up to there, and in the accessibility
// label always, they are the double printed with 6 to 16 fraction digits.
#include "FractalCore/BigComplex.h"
#include "FractalCore/BigFixed.h"
#include "VeltraneApp/HUDToolkit/HUDFrame.h"
#include "VeltraneApp/InstrumentState.h"

#include <string>

namespace veltrane {

// What the readout shows for a state: pure, updated in place once per frame.
struct CoordinateReadoutModel {
    static constexpr UiColour paused = UiColour::rgb(255, 107, 107);

    UiColour accent;
    std::string x, y; // the centre's coordinates at the zoom's digits
    std::string zoom;
    std::string iterations;
    std::string frequency; // the rounded hertz; "–" for a frequency that is not positive and finite
    UiColour frequencyColour;
    std::string note;     // empty without a frequency
    std::string scale;    // the root's name and the scale's label; empty while no scale is chosen
    std::string movement; // the engine's short label; empty while movement is off
    UiColour movementColour;
    std::string fps, resolution;
    std::string supersampling; // empty below two samples
    bool perturbation = false;
    std::string accessibilityLabel;

    // Reformats what changed; the exact coordinates only when the centre or the zoom did.
    void update(const InstrumentState& state);

private:
    BigComplex shownCentre_;
    double shownZoom_ = 0;
    bool hasCentre_ = false;
    std::string labelX_, labelY_;
};

class CoordinateReadout {
public:
    static constexpr float minWidth = 300;
    static constexpr float paddingX = 12, paddingY = 8;
    static constexpr float radius = 8;

    // "1.00×", "250×", "2.5k×", "1.50e12×". A zoom that is not finite reads as printf's "%.2f" has
    // it ("nan×", "inf×"); zero and negative zooms in the first range's format.
    static std::string formatZoom(double zoom);
    // The double with d + 4 fraction digits, d = ceil(log10(max(zoom, 1))), kept within 6...16. A zoom
    // that is not a number counts as 1 and +∞ as the largest double; a value that is not finite reads
    // "nan", "inf" or "-inf".
    static std::string formatCoord(double value, double zoom);
    // Up to zoom 1e12 as the double; beyond, the exact decimal text cut after d + 4 fraction digits.
    static std::string formatCoord(const BigFixed& value, double zoom);
    // The same into `out`, reusing its storage (the frame loop allocates nothing for them).
    static void formatZoom(double zoom, std::string& out);
    static void formatCoord(double value, double zoom, std::string& out);
    static void formatCoord(const BigFixed& value, double zoom, std::string& out);

    void update(const InstrumentState& state) { model_.update(state); }
    const CoordinateReadoutModel& model() const { return model_; }

    // Draws the panel with its bottom-left corner at `bottomLeading`, at least minWidth wide and at
    // most `maxWidth` (when that is wider than minWidth): the coordinates give up their middle digits
    // first. Returns the panel's rectangle.
    UiRect build(HUDFrame& frame, UiPoint bottomLeading, float maxWidth);
    // The tallest the panel is, whatever its rows hold (the root keeps other panels clear of it).
    static float greatestHeight(const UiPainter& painter);
    // The first row's texts as last drawn.
    const std::string& shownX() const { return xShown_; }
    const std::string& shownY() const { return yShown_; }

private:
    CoordinateReadoutModel model_;
    std::string xShown_, yShown_; // "X " and the coordinate, middle-truncated to fit
    std::string scratch_;
};

} // namespace veltrane
