// The Euclidean dots against the Euclidean engine: for a table of rhythms, negative offsets and
// counts past the steps included, the dots drawn lit are the engine's own pattern, read from the
// colours actually drawn; the dots' size and label; and a stored step count far past anything
// playable, which draws no more dots than the engine plays.
#include "../HUDToolkit/HUDHarness.h"
#include "Movement/EngineTicks.h"
#include "Movement/EuclideanEngine.h"
#include "VeltraneApp/HUD/EuclideanDots.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrane::test {
namespace {

constexpr float columnWidth = 292;

struct Drawn {
    std::vector<bool> lit;
    std::size_t vertices = 0;
};

// Draws the dots alone and reads back, dot by dot, whether anything inside it was drawn in the accent.
Drawn draw(HUDHarness& h, EuclideanDots& dots, const EuclideanDotsModel& model)
{
    h.frame([&](HUDFrame& f) { dots.build(f, model, {20, 20}, columnWidth); });
    const ImU32 accent = ImGui::ColorConvertFloat4ToU32(
        ImVec4(h.environment.accent.r, h.environment.accent.g, h.environment.accent.b, 1));
    const ImDrawList& list = *h.ui.drawData()->CmdLists[0];
    Drawn out;
    out.vertices = std::size_t(list.VtxBuffer.Size);
    for (const UiPoint p : dots.placed()) {
        bool lit = false;
        for (const ImDrawVert& v : list.VtxBuffer)
            if (v.pos.x >= p.x && v.pos.x <= p.x + model.dotSize && v.pos.y >= p.y && v.pos.y <= p.y + model.dotSize &&
                v.col == accent)
                lit = true;
        out.lit.push_back(lit);
    }
    return out;
}

TEST(EuclideanDots, TheLitDotsAreTheEnginesPattern)
{
    const struct {
        std::int64_t pulses, steps, offset;
        std::string expected; // where the table says so
    } cases[] = {
        {3, 8, 0, "x..x..x."}, {3, 8, 1, "..x..x.x"},  {3, 8, 10, ".x..x.x."}, {16, 8, 0, "xxxxxxxx"},
        {0, 8, 0, "........"}, {3, 8, -1, ".x..x..x"}, {3, 8, -9, ".x..x..x"}, {5, 32, 3, ""},
        {7, 16, -20, ""},      {1, 2, 15, ""},
    };
    HUDHarness h;
    EuclideanDots dots;
    EuclideanDotsModel model;
    for (const auto& c : cases) {
        model.update(c.pulses, c.steps, c.offset);
        EuclideanConfig config;
        config.pulses = c.pulses;
        config.steps = c.steps;
        config.rotationOffset = c.offset;
        const std::vector<bool> engine = EuclideanEngine(config).pattern;
        const Drawn drawn = draw(h, dots, model);
        EXPECT_EQ(drawn.lit, engine) << c.pulses << "/" << c.steps << "/" << c.offset;
        if (!c.expected.empty()) {
            std::string text;
            for (const bool on : drawn.lit) text += on ? 'x' : '.';
            EXPECT_EQ(text, c.expected) << c.pulses << "/" << c.steps << "/" << c.offset;
        }
    }
    model.update(3, 8, 0);
    draw(h, dots, model);
    EXPECT_EQ(model.dotSize, 10);
    const HUDElement* row = h.last->findId(hudId("euclidean.dots"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->label, "Rhythm: 3 pulses in 8 steps, offset 0");
    EXPECT_EQ(h.last->size(), 1u) << "one element for the whole row";
    EXPECT_EQ(row->rect.height, 10);
    EXPECT_EQ(row->rect.width, 8 * 10 + 7 * 3);

    // More than 16 steps only from stored settings: the dots shrink, and wrap at the column.
    model.update(5, 32, 3);
    draw(h, dots, model);
    EXPECT_EQ(model.dotSize, 5);
    model.update(5, 100, 0);
    draw(h, dots, model);
    EXPECT_GT(h.last->findId(hudId("euclidean.dots"))->rect.height, 1.6f);
    EXPECT_LE(h.last->findId(hudId("euclidean.dots"))->rect.width, columnWidth);
}

TEST(EuclideanDots, AStoredStepCountPastAnythingPlayableDrawsNoMoreThanTheEnginePlays)
{
    HUDHarness h;
    EuclideanDots dots;
    EuclideanDotsModel model;
    model.update(3, 1'000'000'000'000, -5);
    const Drawn drawn = draw(h, dots, model);
    EXPECT_EQ(std::int64_t(model.pattern.size()), maxFigureSteps);
    EXPECT_EQ(std::int64_t(dots.placed().size()), maxFigureSteps);
    EXPECT_FLOAT_EQ(model.dotSize, 160.0f / float(maxFigureSteps));
    EXPECT_EQ(h.last->findId(hudId("euclidean.dots"))->label, "Rhythm: 3 pulses in 1000000000000 steps, offset -5");
    EXPECT_LE(drawn.vertices, std::size_t(maxFigureSteps) * 4) << "one quad a dot";
}

} // namespace
} // namespace veltrane::test
