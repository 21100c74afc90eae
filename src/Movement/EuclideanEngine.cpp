/*
 * Builds Euclidean rhythms by Bjorklund's pairing of onset groups with rest groups, and rotates
 * them into the pattern the engine plays. update advances one rhythm step when the tick
 * accumulator says one is due, and turns each onset into a new target placed around the anchor.
 * The pattern is rebuilt from config by the constructor, by reset and by rebuildPattern; a changed
 * config does not reach the pattern until one of these runs. reset also zeroes the counters and
 * sets the anchor, while reanchor moves the anchor alone.
 */
#include "Movement/EuclideanEngine.h"

#include "Movement/EngineTicks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace veltrane {

std::vector<bool> bjorklund(std::int64_t pulses, std::int64_t steps)
{
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(steps, 0));
    const auto p = static_cast<std::size_t>(std::max<std::int64_t>(pulses, 0));
    // p >= n also covers n == 0, which gives an empty rhythm; negative counts were clamped to 0
    // above.
    if (p >= n) return std::vector<bool>(n, true);
    if (p == 0) return std::vector<bool>(n, false);

    // Pair the onset groups with the rest groups until at most one rest group is left; the groups
    // left over from the longer list become the next round's remainder.
    std::vector<std::vector<bool>> a(p, std::vector<bool>{true});
    std::vector<std::vector<bool>> b(n - p, std::vector<bool>{false});
    // Trace for (3, 8): the groups start as x,x,x and five rests. Round one pairs them into x. x.
    // x. and leaves two rests. Round two gives x.. x.. and leaves x. over from the longer list.
    // One group is left, so the result is x..x..x..
    while (b.size() > 1) {
        const std::size_t m = std::min(a.size(), b.size());
        std::vector<std::vector<bool>> paired(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(m));
        for (std::size_t i = 0; i < m; ++i) paired[i].insert(paired[i].end(), b[i].begin(), b[i].end());
        std::vector<std::vector<bool>> rest;
        if (a.size() > b.size())
            rest.assign(a.begin() + static_cast<std::ptrdiff_t>(m), a.end());
        else
            rest.assign(b.begin() + static_cast<std::ptrdiff_t>(m), b.end());
        a = std::move(paired);
        b = std::move(rest);
    }
    std::vector<bool> rhythm;
    rhythm.reserve(n);
    // a's groups come first and any single leftover group trails them.
    for (const auto* groups : {&a, &b})
        for (const auto& group : *groups) rhythm.insert(rhythm.end(), group.begin(), group.end());
    return rhythm;
}

void euclideanRhythm(std::int64_t pulses, std::int64_t steps, std::int64_t rotationOffset, std::vector<bool>& out)
{
    // Both counts are capped before the build, so the memory is bounded whatever the settings
    // hold.
    const std::vector<bool> rhythm = bjorklund(std::min(pulses, maxFigureSteps), std::min(steps, maxFigureSteps));
    out.clear();
    if (rhythm.empty()) return;
    const auto size = static_cast<std::int64_t>(rhythm.size());
    // k always lies in [0, size), even for a negative offset: -1 over 8 steps gives 7, so out
    // starts at the last step.
    const std::int64_t k = ((rotationOffset % size) + size) % size;
    out.reserve(rhythm.size());
    for (std::int64_t i = 0; i < size; ++i) out.push_back(rhythm[static_cast<std::size_t>((i + k) % size)]);
}

EuclideanEngine::EuclideanEngine(EuclideanConfig config) : config(config) { rebuildPattern(); }

void EuclideanEngine::rebuildPattern() { euclideanRhythm(config.pulses, config.steps, config.rotationOffset, pattern); }

std::optional<FractalTarget> EuclideanEngine::update(std::int64_t ticks, const FractalTarget& current)
{
    if (pattern.empty() || !stepDue(tickAccumulator, ticks, config.rate)) return std::nullopt;
    const auto size = static_cast<std::int64_t>(pattern.size());
    // The modulo keeps the index in range when a rebuilt pattern is shorter than the old one.
    const bool hit = pattern[static_cast<std::size_t>(stepIndex % size)];
    stepIndex = (stepIndex + 1) % size;
    if (!hit) return std::nullopt;

    // Counts onsets only; rests leave it unchanged.
    waypointIndex += 1;
    const auto u = static_cast<double>(waypointIndex);
    // The step shrinks as the view zooms in: a stepSize of 0.1 at zoom 4 moves 0.025.
    const double v = config.stepSize / current.zoom;
    // Theta goes once round every `pulses` onsets: with 4 pulses, onset 1 is at pi/2 and onset 4
    // is back at 2 pi. Pulses below 1 count as 1.
    const double theta = 2 * std::numbers::pi * u / static_cast<double>(std::max<std::int64_t>(config.pulses, 1));
    FractalTarget next = current;
    // x and y swing by v·u·0.3, which grows with every onset, so their path spirals outwards.
    // Combined stays on a circle of radius v. Zoom scales the anchor's zoom between 0.7 and 1.3
    // times. Rotation grows linearly.
    switch (config.axis) {
    case EuclideanConfig::Axis::x: next.centerX = anchor.centerX + v * std::cos(theta) * u * 0.3; break;
    case EuclideanConfig::Axis::y: next.centerY = anchor.centerY + v * std::sin(theta) * u * 0.3; break;
    case EuclideanConfig::Axis::zoom: next.zoom = anchor.zoom * (1 + 0.3 * std::sin(theta)); break;
    case EuclideanConfig::Axis::rotation: next.rotation = anchor.rotation + v * u; break;
    case EuclideanConfig::Axis::combined:
        next.centerX = anchor.centerX + v * std::cos(theta);
        next.centerY = anchor.centerY + v * std::sin(theta);
        break;
    }
    return next;
}

void EuclideanEngine::reset(const FractalTarget& origin)
{
    anchor = origin;
    waypointIndex = 0;
    tickAccumulator = 0;
    stepIndex = 0;
    rebuildPattern();
}

// The onset count carries on, so the figure keeps its size around the new anchor.
void EuclideanEngine::reanchor(const FractalTarget& target) { anchor = target; }

} // namespace veltrane
