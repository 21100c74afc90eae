#pragma once
// The scope panel: three live scopes of the instrument in one glass panel. On the left the orbit of
// the view's centre point in the plane (which the orbit voice plays in the orbit synth mode), with a
// marker running along it; on the right the output's waveform and its spectrum.
//
// It only reads the state (the sound bridge, or a movie's overlay, refreshes the scope arrays every
// frame) and posts nothing. Each frame `update` reads the state into the model, which holds every
// curve already in its scope's coordinates, and `build` draws it. The curves change every frame; the
// rest (panel, titles, backgrounds, guides) only when the mode or the sound starts or stops, so the
// curves are drawn in one place (`drawCurves`), apart from the rest.
//
// Whatever the arrays hold, what reaches the painter is finite and inside its scope: a sample that is
// not finite draws as 0, a level that is not finite reads as the floor, the orbit ends before its
// first point that is not finite, and every line is cut at its scope's edges (an escaping orbit
// leaves the ±2.2 window far behind).
//
// The root places it at the bottom-trailing corner of the HUD area, 8 points from the trailing edge
// and 12 + k from the bottom (k: the keyboard's room while a tone is locked).
#include "VeltraneApp/HUDToolkit/HUDFrame.h"
#include "VeltraneApp/InstrumentState.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

namespace ScopeRules {

inline constexpr float orbitSide = 104;                  // the orbit scope is square
inline constexpr double orbitReach = 2.2;                // it shows -2.2 ... 2.2 on both axes
inline constexpr float waveWidth = 196, waveHeight = 46; // the waveform's and the spectrum's
inline constexpr std::size_t maxWavePoints = 512;
inline constexpr int bandCount = 64;
inline constexpr float floorDecibels = -140;
inline constexpr double markerDiameter = 4.4, startDiameter = 5.2;

// The panel's opacity: full while the sound plays or the orbit drives the voice, else 0.75.
float opacityTarget(bool isPlaying, bool orbitMode);

// ---- orbit ----
// The number of points drawn: the pairs in `orbit`, no more than `length` (none when it is below 1),
// and none from the first point with a coordinate that is not finite.
std::size_t orbitCount(std::span<const double> orbit, std::int64_t length);
// Where the marker stands `seconds` into the media clock: 7.2 points a second, wrapping at `count`.
// A time that is not finite stands at the start. `count` must be at least 1.
std::size_t markerIndex(double seconds, std::size_t count);
// A plane point in the scope's coordinates (origin top-left, y down).
UiPoint orbitPoint(double x, double y, float side = orbitSide);

// One segment of the orbit as drawn: the part of it inside the scope, and its opacity.
struct Segment {
    UiPoint from, to;
    float opacity = 0;
    friend bool operator==(const Segment&, const Segment&) = default;
};
// Segments 1 ... count - 1 (from point i - 1 to point i, at opacity (1 - i / count) × 0.6 + 0.15),
// each cut to the scope; a segment wholly outside is left out. `out` is replaced.
void orbitSegments(std::span<const double> orbit, std::size_t count, float side, std::vector<Segment>& out);

// ---- waveform ----
// A sample as drawn: one that is not finite is 0.
inline float sample(float s) { return std::isfinite(s) ? s : 0.0f; }
// The first rising zero crossing in the first half (w[i - 1] <= 0 < w[i], 1 <= i < count / 2), else 0.
std::size_t trigger(std::span<const float> samples);
// The waveform's polyline in a box of `size` from the trigger on, at most 512 points, cut at the
// box's edges into runs: `points` holds them one after another, `runEnds` the end of each run in it.
// Fewer than 3 samples draw nothing.
void wavePolyline(std::span<const float> samples, UiSize size, std::vector<UiPoint>& points,
                  std::vector<std::uint32_t>& runEnds);

// ---- spectrum ----
// The 64 bands' levels in decibels: band g is the loudest of the bins lo ≤ i < hi (and i < N), with
// lo = ⌊N^(g/64)⌋ and hi = max(⌊N^((g+1)/64)⌋, lo + 1), from a floor of -140; bin 0 never counts, and
// a level that is not finite reads as the floor. Fewer than two bins give the floor everywhere.
void bandLevels(std::span<const float> spectrum, std::array<float, bandCount>& out);
// The bin range of band `g` of `bins` bins, as above.
struct BinRange {
    std::size_t lo, hi;
};
BinRange bandBins(std::size_t bins, int g);
// A bar's height in a scope `height` tall: empty at -90 dB and below, full (height - 2) at -10 and above.
float barHeight(float decibels, float height);

} // namespace ScopeRules

// What the panel shows for a state at a time: pure, updated in place every frame.
struct ScopePanelModel {
    bool isPlaying = false;
    bool orbitMode = false;
    float opacityTarget = 0.75f;
    std::string_view orbitTitle = "orbit";
    std::string orbitLabel; // "Orbit of the centre point, N steps"

    // Orbit: the segments, the marker and the start dot when they are within the scope.
    std::size_t orbitCount = 0;
    std::vector<ScopeRules::Segment> segments;
    bool showMarker = false, showStart = false;
    UiPoint marker, start;

    std::vector<UiPoint> wavePoints;
    std::vector<std::uint32_t> waveRuns;

    bool showSpectrum = false;
    std::array<float, ScopeRules::bandCount> bands{};

    void update(const InstrumentState& state, double seconds);
};

class ScopePanel {
public:
    static constexpr float padding = 8, radius = 10, stackSpacing = 10, itemSpacing = 3;
    static constexpr float titleSize = 8, titleTracking = 0.96f, scopeRadius = 6;
    static constexpr double fadeSeconds = 0.3;

    // Reads the state at `seconds` (the frame's time on the media clock) into the model.
    void update(const InstrumentState& state, double seconds) { model_.update(state, seconds); }
    const ScopePanelModel& model() const { return model_; }

    // The panel's size: fixed but for the titles' line height.
    UiSize size(HUDFrame& frame) const;
    // Draws the model with the panel's top-left corner at `at`; adds the panel (a hit area that keeps
    // the HUD awake while hovered) and its three scopes to the tree.
    void build(HUDFrame& frame, UiPoint at);

    // The scopes' boxes in the frame, as last built.
    UiRect orbitBox() const { return orbitBox_; }
    UiRect waveBox() const { return waveBox_; }
    UiRect spectrumBox() const { return spectrumBox_; }

private:
    // What changes every frame: the orbit, its marker and start dot, the waveform and the bars, each
    // cut to its scope.
    void drawCurves(HUDFrame& frame);
    void title(HUDFrame& frame, UiPoint at, std::string_view text, std::uint64_t id);
    void scopeBackground(HUDFrame& frame, UiRect box, std::string_view label, std::uint64_t id);

    ScopePanelModel model_;
    UiRect orbitBox_, waveBox_, spectrumBox_;
    std::array<UiPoint, ScopeRules::maxWavePoints> wave_{}; // one run of the waveform in frame points
    // The panel's fade, which only a start or stop of the sound animates.
    bool seen_ = false, lastPlaying_ = false;
    double fadeFrom_ = 1, fadeTo_ = 1, fadeStart_ = 0, opacity_ = 1;
};

} // namespace veltrane
