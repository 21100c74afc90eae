/*
 * Tests the Euclidean rhythm builder and the engine that turns its onsets into fractal moves.
 * `bjorklund` is checked against known rhythms, edge counts and an independent string
 * construction, and its gaps must be maximally even. `EuclideanEngine` is checked for capping,
 * rotation, stepping at its rate, which axis each onset moves, and reanchoring. Each engine test
 * first calls reset with an anchor, then ticks it through update(1, current).
 */
#include "Movement/EuclideanEngine.h"
#include "Movement/EngineTicks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace veltrane {
namespace {

// The group-pairing construction written independently, on strings: "1" groups and "0" groups are
// paired off until one remainder group is left.
std::string oracle(int pulses, int steps)
{
    // Pulses at or above steps fill every step.
    if (pulses >= steps) return std::string(static_cast<std::size_t>(steps), 'x');
    if (pulses == 0) return std::string(static_cast<std::size_t>(steps), '.');
    std::vector<std::string> front(static_cast<std::size_t>(pulses), "x");
    std::vector<std::string> back(static_cast<std::size_t>(steps - pulses), ".");
    // Pairing stops once at most one remainder group is left. For 3 in 8 the groups go x,x,x |
    // .,.,.,.,. then x.,x.,x. | .,. then x..,x.. | x. and give "x..x..x.".
    while (back.size() > 1) {
        std::vector<std::string> joined;
        std::vector<std::string> left;
        // The index runs to the longer list's length; groups of that longer list with no partner
        // become the next remainder.
        for (std::size_t i = 0; i < front.size() || i < back.size(); ++i) {
            if (i < front.size() && i < back.size())
                joined.push_back(front[i] + back[i]);
            else
                left.push_back(i < front.size() ? front[i] : back[i]);
        }
        // The paired groups and the remainder become the next round's two lists.
        front = joined;
        back = left;
    }
    // Paired groups come first and the remainder last, so the result starts on an onset.
    std::string out;
    for (const auto& g : front) out += g;
    for (const auto& g : back) out += g;
    return out;
}

std::string text(const std::vector<bool>& rhythm)
{
    std::string s;
    for (const bool onset : rhythm) s += onset ? 'x' : '.';
    return s;
}

// Negative pulses count as none, zero or negative steps give an empty rhythm, and pulses beyond
// steps fill every step.
TEST(Bjorklund, KnownRhythmsAndEdges)
{
    const struct {
        std::int64_t pulses, steps;
        const char* expected;
    } cases[]{
        {3, 8, "x..x..x."}, {5, 8, "x.xx.xx."}, {7, 16, "x..x.x.x..x.x.x."},
        {0, 4, "...."},     {4, 4, "xxxx"},     {6, 4, "xxxx"},
        {0, 0, ""},         {2, 0, ""},         {-1, 4, "...."},
        {3, -2, ""},        {1, 1, "x"},        {1, 5, "x...."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(bjorklund(c.pulses, c.steps)), c.expected) << c.pulses << " in " << c.steps;
}

TEST(Bjorklund, MatchesTheIndependentConstructionAndIsMaximallyEven)
{
    for (int steps = 0; steps <= 32; ++steps) {
        for (int pulses = 0; pulses <= steps; ++pulses) {
            const std::string rhythm = text(bjorklund(pulses, steps));
            ASSERT_EQ(rhythm, oracle(pulses, steps)) << pulses << " in " << steps;
            // With fewer than two onsets there are no two gaps to compare.
            if (pulses < 2) continue;
            // Gaps between onsets, wrapping round, differ by at most one.
            std::vector<int> onsets;
            for (int i = 0; i < steps; ++i)
                if (rhythm[static_cast<std::size_t>(i)] == 'x') onsets.push_back(i);
            ASSERT_EQ(onsets.size(), static_cast<std::size_t>(pulses));
            int shortest = steps, longest = 0;
            for (std::size_t i = 0; i < onsets.size(); ++i) {
                // The last gap wraps to the first onset of the next cycle. For 3 in 8 the onsets
                // 0, 3 and 6 give gaps 3, 3 and 2, a spread of 1.
                const int gap = (i + 1 < onsets.size() ? onsets[i + 1] : onsets[0] + steps) - onsets[i];
                shortest = std::min(shortest, gap);
                longest = std::max(longest, gap);
            }
            EXPECT_LE(longest - shortest, 1) << pulses << " in " << steps;
        }
    }
}

// Fields go to EuclideanConfig as pulses, steps, rotation, axis, 0.05, rate. AxesMoveWhatTheyName
// divides that fixed 0.05 by the current zoom to get its move size v.
EuclideanConfig config(std::int64_t pulses, std::int64_t steps,
                       EuclideanConfig::Axis axis = EuclideanConfig::Axis::combined, double rate = 1.0,
                       std::int64_t rotation = 0)
{
    return EuclideanConfig{pulses, steps, rotation, axis, 0.05, rate};
}

TEST(EuclideanEngine, HugeCountsAreCapped)
{
    EuclideanConfig config;
    config.pulses = std::numeric_limits<std::int64_t>::max();
    config.steps = std::numeric_limits<std::int64_t>::max();
    // Both counts at the int64 maximum: the pattern is cut to maxFigureSteps rather than built at
    // full size.
    EuclideanEngine e(config);
    EXPECT_EQ(std::int64_t(e.pattern.size()), maxFigureSteps);
}

// Rotation r turns left by r modulo steps, so 17 acts as 1 and 8 acts as 0.
TEST(EuclideanEngine, RotationTurnsTheRhythmLeft)
{
    EXPECT_EQ(text(EuclideanEngine(config(3, 8, {}, 1, 1)).pattern), "..x..x.x");
    EXPECT_EQ(text(EuclideanEngine(config(3, 8, {}, 1, 8)).pattern), "x..x..x.");
    EXPECT_EQ(text(EuclideanEngine(config(3, 8, {}, 1, 17)).pattern), "..x..x.x");
    EXPECT_EQ(text(EuclideanEngine(config(3, 8, {}, 1, -1)).pattern), ".x..x..x"); // a right turn
    EXPECT_TRUE(EuclideanEngine(config(3, 0, {}, 1, 5)).pattern.empty());
    // The offsets a stored setting can hold at its ends, and the list the movement tab draws from.
    std::vector<bool> drawn{true};
    // The int64 minimum is a multiple of 8, so it acts as no turn.
    euclideanRhythm(3, 8, std::numeric_limits<std::int64_t>::min(), drawn);
    EXPECT_EQ(text(drawn), "x..x..x.");
    // The int64 maximum leaves 7 modulo 8; seven turns to the left equal one to the right.
    euclideanRhythm(3, 8, std::numeric_limits<std::int64_t>::max(), drawn);
    EXPECT_EQ(text(drawn), ".x..x..x");
    euclideanRhythm(3, -4, 1, drawn);
    EXPECT_TRUE(drawn.empty());
}

// Which of `ticks` calls of update(1) gave a move.
std::string moves(EuclideanEngine& engine, int ticks, const FractalTarget& current = {})
{
    std::string s;
    // Each update(1, current) is one tick; only a returned target counts as a move.
    for (int i = 0; i < ticks; ++i) s += engine.update(1, current) ? 'x' : '.';
    return s;
}

TEST(EuclideanEngine, MovesOnTheOnsetsAtItsRate)
{
    const struct {
        EuclideanConfig config;
        const char* expected;
    } cases[]{
        {config(3, 8), "x..x..x.x..x..x."},
        {config(4, 4, {}, 0.5), ".x.x.x.x"}, // one rhythm step every second tick
        {config(4, 4, {}, 2.0), "xxxxxxxx"}, // never more than one per tick
        {config(6, 4), "xxxx"},
        {config(0, 4), "........"},
        {config(3, 0), "........"},
        // No rate that is not positive and finite ever steps (1/rate would be 0, infinite or NaN).
        {config(4, 4, {}, 0.0), "........"},
        {config(4, 4, {}, -1.0), "........"},
        {config(4, 4, {}, std::numeric_limits<double>::quiet_NaN()), "........"},
        {config(4, 4, {}, std::numeric_limits<double>::infinity()), "........"},
    };
    for (const auto& c : cases) {
        EuclideanEngine engine(c.config);
        engine.reset({});
        // The rate is streamed on failure because it is what tells the last four cases apart.
        EXPECT_EQ(moves(engine, static_cast<int>(std::string(c.expected).size())), c.expected) << c.config.rate;
        // Even for a NaN or infinite rate, the accumulator stays finite.
        EXPECT_TRUE(std::isfinite(engine.tickAccumulator));
    }
    // A zero-length tick neither moves nor advances the step.
    EuclideanEngine engine(config(4, 4));
    EXPECT_FALSE(engine.update(0, {}));
    EXPECT_EQ(engine.stepIndex, 0);
}

TEST(EuclideanEngine, AxesMoveWhatTheyName)
{
    // Each single axis keeps `current` in its other fields, while combined moves both centre
    // coordinates around the anchor by v at angle theta.
    const FractalTarget current{0.5, -0.25, 4, 0.3};
    const FractalTarget anchor{0.1, 0.2, 2, 0.7};
    const double v = 0.05 / current.zoom;
    const double theta = 2 * std::numbers::pi / 3; // first onset of 3 pulses
    using Axis = EuclideanConfig::Axis;
    const struct {
        Axis axis;
        FractalTarget expected;
    } cases[]{
        {Axis::x, {anchor.centerX + v * std::cos(theta) * 0.3, current.centerY, current.zoom, current.rotation}},
        {Axis::y, {current.centerX, anchor.centerY + v * std::sin(theta) * 0.3, current.zoom, current.rotation}},
        {Axis::zoom, {current.centerX, current.centerY, anchor.zoom * (1 + 0.3 * std::sin(theta)), current.rotation}},
        {Axis::rotation, {current.centerX, current.centerY, current.zoom, anchor.rotation + v}},
        {Axis::combined,
         {anchor.centerX + v * std::cos(theta), anchor.centerY + v * std::sin(theta), current.zoom, current.rotation}},
    };
    for (const auto& c : cases) {
        // 3 in 8 opens on an onset, so one tick from reset(anchor) yields that first move.
        EuclideanEngine engine(config(3, 8, c.axis));
        engine.reset(anchor);
        const auto target = engine.update(1, current);
        ASSERT_TRUE(target);
        EXPECT_DOUBLE_EQ(target->centerX, c.expected.centerX) << toText(c.axis);
        EXPECT_DOUBLE_EQ(target->centerY, c.expected.centerY) << toText(c.axis);
        EXPECT_DOUBLE_EQ(target->zoom, c.expected.zoom) << toText(c.axis);
        EXPECT_DOUBLE_EQ(target->rotation, c.expected.rotation) << toText(c.axis);
    }
}

TEST(EuclideanEngine, ReanchorKeepsTheRhythmPositionAndOnsetCount)
{
    EuclideanEngine engine(config(3, 8, EuclideanConfig::Axis::combined));
    engine.reset({});
    // Five ticks pass steps 0 to 4; onsets 0 and 3 have been used, hence waypoint 2.
    moves(engine, 5); // onsets at 0 and 3
    engine.reanchor({1, 1, 1, 0});
    EXPECT_EQ(engine.stepIndex, 5);
    EXPECT_EQ(engine.waypointIndex, 2);
    // Step 5 is a rest in x..x..x., so it gives no target.
    EXPECT_FALSE(engine.update(1, {}));
    const auto third = engine.update(1, {0, 0, 1, 0}); // the third onset: a full turn round the new anchor
    ASSERT_TRUE(third);
    // With zoom 1, v is 0.05/1 = 0.05, and waypoint 3 of 3 pulses sits at angle 2π. That gives cos
    // 1 and sin 0, so centerX = 1 + 0.05 and centerY stays at 1.
    EXPECT_NEAR(third->centerX, 1.05, 1e-15);
    EXPECT_NEAR(third->centerY, 1, 1e-15);

    // After reset, the rhythm and the waypoints start again from zero.
    engine.reset({});
    EXPECT_EQ(engine.stepIndex, 0);
    EXPECT_EQ(engine.waypointIndex, 0);
}

} // namespace
} // namespace veltrane
