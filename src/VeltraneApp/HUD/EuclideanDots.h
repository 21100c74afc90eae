#pragma once
// The Euclidean rhythm drawn as a row of dots: one per step, in the order the Euclidean engine plays
// them (the list comes from the engine's own euclideanRhythm, so the two agree for every offset,
// negative ones included), lit in the accent on a pulse, faint on a rest. No step is marked as the
// current one. The row is one element of the tree, its dots not reported one by one.
//
// Settings are stored in HUD states and presets, so a step count can be any integer: the dots are
// capped as the engine caps its rhythm (maxFigureSteps), and the rhythm is worked out again only when
// a count or the offset changes. Dots are min(160 / steps, 10) points across, steps counted as
// drawn, in a row that wraps (3 points apart, rows 4 apart).
#include "VeltraneApp/HUDToolkit/HUDFrame.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltrane {

struct EuclideanDotsModel {
    // Reads the settings; the rhythm and the label are made again only when one of them changed.
    void update(std::int64_t pulses, std::int64_t steps, std::int64_t offset);

    std::int64_t pulses = 0, steps = 0, offset = 0;
    std::vector<bool> pattern; // as the engine plays it, at most maxFigureSteps long
    float dotSize = 0;
    std::string label; // "Rhythm: 3 pulses in 8 steps, offset 0"

private:
    bool read_ = false;
};

class EuclideanDots {
public:
    static constexpr float spacing = 3, lineSpacing = 4, maxDot = 10, rowSpan = 160;
    // The diameter of a dot in a rhythm of `count` steps.
    static float dotSize(std::size_t count);

    // The row's size in a column `width` wide.
    UiSize size(const EuclideanDotsModel& model, float width);
    // Draws the row from `at`, wrapping at `width`; returns its size.
    UiSize build(HUDFrame& frame, const EuclideanDotsModel& model, UiPoint at, float width);
    // The top-left corners of the dots as last drawn, in playing order.
    std::span<const UiPoint> placed() const { return points_; }

private:
    std::vector<UiSize> sizes_;
    std::vector<UiPoint> points_;
};

} // namespace veltrane
