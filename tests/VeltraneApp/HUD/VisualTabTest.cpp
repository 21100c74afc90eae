// The Visual tab on a head-less interface context over a real instrument state, read through the
// semantic tree: the depth gauge and its markers, the precision path, the Iterations range and what
// a drag stores, the Julia seeds and their section, the percents and statistics (numbers that are not
// finite or are huge included), the palette chips, and the statistics drawn apart from the cached
// layer.
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "FractalRender/FractalRenderer.h"
#include "VeltraneApp/HUDToolkit/HUDFormat.h"
#include "VeltraneApp/HUD/VisualTab.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace veltrane::test {
namespace {

// Non-finite inputs, used below to check that gauges and texts still produce a value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Drives VisualTab alone inside the harness, with its own dispatcher and model; the state comes
// from StateFixture.
class VisualTabTest : public StateFixture {
protected:
    // The column the side panel gives its tab: 320 wide less the 14-point insets.
    static constexpr UiRect column{1126, 114, 292, 0};

    // Each frame refreshes the model from the state, builds the tab in the fixed column and
    // records the height it used. It then applies the actions posted during the frame, so a change
    // shows in the next frame's tree, not in the one returned.
    const HUDTree& frame()
    {
        const HUDTree& tree = h.frame([&](HUDFrame& f) {
            model.update(*state);
            height = tab.build(f, dispatcher, model, column);
        });
        std::optional<TopBarMenu> menu;
        dispatcher.apply({*state, menu});
        return tree;
    }
    const HUDElement& element(std::string_view label) { return h.element(label); }
    // The first frame after the click delivers it and applies its action; the second draws the
    // state that action left.
    void click(std::string_view label)
    {
        h.click(element(label).rect.centre());
        frame();
        frame();
    }
    // Carries out a control's action as a drag delivering `value` would.
    void deliver(const TabSlider& s, double value)
    {
        // Posting straight to the dispatcher bypasses the pointer, so the stored value is whatever
        // the action makes of value: for Iterations, 1000.5 becomes 1001.
        dispatcher.post(s.action.apply, value, s.action.index);
        std::optional<TopBarMenu> menu;
        dispatcher.apply({*state, menu});
        frame();
    }
    // The section titles in drawing order.
    std::vector<std::string> titles() const
    {
        // A text element counts as a section title only when its label equals one in this list.
        static const std::vector<std::string> all{"Palette", "Post", "Detail", "Julia seed", "Depth", "Performance"};
        std::vector<std::string> out;
        for (const HUDElement& e : *h.last)
            if (e.role == HUDRole::text && std::find(all.begin(), all.end(), e.label) != all.end())
                out.push_back(e.label);
        return out;
    }

    HUDHarness h{{1440, 1400}};
    HUDDispatcher dispatcher;
    VisualTabModel model;
    VisualTab tab;
    // Holds the height the last build returned; the final test checks it exceeds 400.
    float height = 0;
};

// The vertices of one draw list (0: the cached layer, last: the live one).
std::vector<ImDrawVert> vertices(const ImDrawData& data, int list)
{
    // A negative list index picks the last list. The vertices are copied, so a later frame cannot
    // change them.
    const ImDrawList& l = *data.CmdLists[list < 0 ? data.CmdListsCount - 1 : list];
    return {l.VtxBuffer.begin(), l.VtxBuffer.end()};
}

TEST_F(VisualTabTest, TheGaugeFillsByDecadesWithItsMarkersAtTheRenderersThresholds)
{
    // The cases trace a fill of log10(zoom)/300 held to 0..1. 1e150 gives 150/300 = 0.5 and 1e300
    // gives 1; zoom at or below 1 gives 0, NaN gives 0 and infinity gives 1.
    const struct {
        double zoom, fill;
    } cases[] = {{0.1, 0}, {1, 0}, {1e150, 0.5}, {1e300, 1}, {nan, 0}, {inf, 1}};
    for (const auto& c : cases) {
        state->zoom.set(c.zoom);
        frame();
        EXPECT_NEAR(model.depthFill, c.fill, 1e-12) << c.zoom;
    }
    state->zoom.set(2500);
    frame();
    const HUDElement* depth = h.last->findId(VisualTabIds::depth);
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->label, "Depth");
    EXPECT_EQ(depth->value, "2.5e+03 times");
    // On that scale the first marker sits at log10(2500)/300 ≈ 3.398/300 ≈ 0.011326, and the
    // second at 0.1, thirty decades.
    EXPECT_NEAR(model.firstMarker, 0.011326, 1e-6);
    EXPECT_DOUBLE_EQ(model.secondMarker, 0.1);

    // The hairlines as drawn: 1 point wide at those shares of the gauge's width.
    const UiRect gauge = depth->rect;
    std::vector<float> lefts;
    // Hairline vertices are picked by their colour, white at 0.35, and by lying within the gauge's
    // height. Each hairline's left edge is at its share of the width and its right edge one point
    // further. So the smallest x is the first marker's left edge and the largest the second
    // marker's right edge.
    for (const ImDrawVert& v : vertices(*h.ui.drawData(), 0)) {
        const ImU32 hairline = ImGui::GetColorU32(ImVec4(1, 1, 1, 0.35f));
        if (v.col == hairline && v.pos.y >= gauge.y && v.pos.y <= gauge.bottom()) lefts.push_back(v.pos.x);
    }
    ASSERT_FALSE(lefts.empty());
    std::sort(lefts.begin(), lefts.end());
    EXPECT_NEAR(lefts.front(), gauge.x + gauge.width * 0.011326, 0.01);
    EXPECT_TRUE(std::any_of(lefts.begin(), lefts.end(),
                            [&](float x) { return std::abs(x - (gauge.x + gauge.width * 0.1f)) < 0.01f; }));
    EXPECT_NEAR(lefts.back(), gauge.x + gauge.width * 0.1 + 1, 0.01);
}

TEST_F(VisualTabTest, ThePathIsTheRenderersOwnAndRescaledOnlyPastItsThreshold)
{
    const double threshold = FractalRenderer::extremeZoomThreshold;
    // With deep false the path reads DIRECT even at 1e200. With deep true it reads PERTURBATION up
    // to and including the threshold, and RESCALED from the next representable double above it.
    const struct {
        bool deep;
        double zoom;
        const char* path;
    } cases[] = {
        {false, 1, "DIRECT"},
        {false, 1e200, "DIRECT"},
        {true, 2600, "PERTURBATION"},
        {true, threshold, "PERTURBATION"},
        {true, std::nextafter(threshold, inf), "RESCALED"},
    };
    for (const auto& c : cases) {
        state->renderStats.set({.deep = c.deep});
        state->zoom.set(c.zoom);
        const HUDTree& tree = frame();
        const HUDElement* path = tree.findId(VisualTabIds::path);
        ASSERT_TRUE(path);
        EXPECT_EQ(path->label, c.path) << c.zoom;
        EXPECT_EQ(model.deep, c.deep);
    }
}

TEST_F(VisualTabTest, IterationsRangeFollowsTheLimitAndADragStoresAWholeNumber)
{
    // Across the cases the slider's lower end stays 32 and its upper end is the larger of 4096 and
    // the limit. The shown value is the limit itself, even 10, below the lower end.
    const struct {
        std::int64_t limit;
        double upper;
        const char* text;
    } cases[] = {{128, 4096, "128"}, {20000, 20000, "20000"}, {10, 4096, "10"}};
    for (const auto& c : cases) {
        state->maxIterations.set(c.limit);
        frame();
        EXPECT_EQ(model.iterations.slider.lower, 32);
        EXPECT_EQ(model.iterations.slider.upper, c.upper);
        EXPECT_EQ(element("Iterations").value, c.text);
    }

    state->maxIterations.set(128);
    frame();
    deliver(model.iterations, 1000.5);
    EXPECT_EQ(state->maxIterations.get(), 1001);
    // A real drag to the track's middle stores the whole number there.
    const UiRect track = element("Iterations").rect;
    h.press({track.x + 1, track.centre().y});
    frame();
    h.move({track.x + track.width / 2, track.centre().y}, 1);
    frame();
    h.release({track.x + track.width / 2, track.centre().y});
    frame();
    // Dragging from the track's left end to its middle stores 32 + (4096 − 32) / 2 = 32 + 2032 =
    // 2064.
    EXPECT_EQ(state->maxIterations.get(), 32 + (4096 - 32) / 2);
}

TEST_F(VisualTabTest, SeedChipsLightWithinAMillionthAndEachPartKeepsTheOther)
{
    state->fractalType.set(FractalType::julia);
    frame();
    for (const auto& seed : VisualTabRules::seeds) EXPECT_FALSE(element(seed.name).traits & hudSelected) << seed.name;

    // Clicking a seed sets both parts of c and lights that chip alone.
    click("Rabbit");
    EXPECT_EQ(state->juliaC.get(), (Complex{-0.123, 0.745}));
    for (const auto& seed : VisualTabRules::seeds)
        EXPECT_EQ(bool(element(seed.name).traits & hudSelected), seed.name == "Rabbit") << seed.name;

    // A seed stays lit while c is within a millionth of it: 5e-7 off still lights Rabbit, while
    // 2e-6 off does not.
    deliver(model.re, -0.123 + 5e-7);
    EXPECT_TRUE(element("Rabbit").traits & hudSelected);
    deliver(model.re, -0.123 + 2e-6);
    EXPECT_FALSE(element("Rabbit").traits & hudSelected);
    EXPECT_EQ(state->juliaC.get().y, 0.745) << "Re(c) keeps the imaginary part";
    deliver(model.im, 0.5);
    EXPECT_EQ(state->juliaC.get(), (Complex{-0.123 + 2e-6, 0.5})) << "Im(c) keeps the real part";
    // Values show three decimals, so −0.122998 reads −0.123.
    EXPECT_EQ(element("Re(c)").value, "-0.123");
    EXPECT_EQ(element("Im(c)").value, "0.500");
}

TEST_F(VisualTabTest, TheJuliaSeedSectionIsThereForJuliaAlone)
{
    for (const FractalType type : allCases<FractalType>) {
        state->fractalType.set(type);
        frame();
        std::vector<std::string> expected{"Palette", "Post", "Detail", "Depth", "Performance"};
        // The Julia seed title goes in at index 3, after Detail and before Depth.
        if (type == FractalType::julia) expected.insert(expected.begin() + 3, "Julia seed");
        EXPECT_EQ(titles(), expected) << toText(type);
        EXPECT_EQ(h.last->find("Re(c)") != nullptr, type == FractalType::julia);
    }
}

TEST_F(VisualTabTest, PercentsAndStatisticsRoundHalvesAwayAndNeverFail)
{
    // Halves round away from zero: 12.5% shows 13% and 59.5 fps shows 60, while 4.24 ms keeps one
    // decimal as 4.2.
    state->bloom.set(1.5);
    state->grain.set(0.125);
    state->renderStats.set({.fps = 59.5, .gpuMs = 4.24, .renderScale = 0.85});
    frame();
    EXPECT_EQ(element("Bloom").value, "150%");
    EXPECT_EQ(element("Grain").value, "13%");
    for (const char* stat : {"60 fps", "85% res", "4.2 ms"}) EXPECT_TRUE(h.last->find(stat)) << stat;

    // NaN and the infinities print an en dash in place of the number, keeping the unit. As a
    // percent, 1e300 is 1e302, written out in full as 303 digits plus the sign: 304 characters.
    state->bloom.set(nan);
    state->grain.set(1e300);
    state->renderStats.set({.fps = nan, .gpuMs = -inf, .renderScale = inf});
    frame();
    EXPECT_EQ(element("Bloom").value, "\u2013%");
    EXPECT_EQ(element("Grain").value.substr(0, 4), "1000");
    EXPECT_EQ(element("Grain").value.size(), 304u) << "1e302 written out, then %";
    for (const char* stat : {"\u2013 fps", "\u2013% res", "\u2013 ms"}) EXPECT_TRUE(h.last->find(stat)) << stat;

    // −0.004 is −0.4 as a percent and shows as 0% res. The huge fps is checked against
    // HUDFormat::fixed's own output with no decimals.
    state->renderStats.set({.fps = 1e300, .gpuMs = 1e20, .renderScale = -0.004});
    frame();
    std::string huge;
    EXPECT_TRUE(h.last->find(HUDFormat::fixed(huge, 1e300, 0, " fps")));
    EXPECT_TRUE(h.last->find("100000000000000000000.0 ms"));
    EXPECT_TRUE(h.last->find("0% res"));
}

TEST_F(VisualTabTest, StatisticsAreDrawnLiveAndTheRestStaysAsCached)
{
    state->renderStats.set({.fps = 60, .gpuMs = 4.2, .renderScale = 0.85});
    frame();
    // List 0 is the cached layer and the last list the live one.
    const std::vector<ImDrawVert> cached = vertices(*h.ui.drawData(), 0);
    const std::size_t live = vertices(*h.ui.drawData(), -1).size();
    EXPECT_GT(live, 0u);
    state->renderStats.set({.fps = 117, .gpuMs = 12.8, .renderScale = 0.5});
    frame();
    const std::vector<ImDrawVert> again = vertices(*h.ui.drawData(), 0);
    ASSERT_EQ(again.size(), cached.size());
    // After the statistics change, the cached list must match in size and in every vertex byte
    // while the new fps shows, so the change reaches only the live list.
    EXPECT_EQ(std::memcmp(again.data(), cached.data(), cached.size() * sizeof(ImDrawVert)), 0);
    EXPECT_TRUE(h.last->find("117 fps"));
}

TEST_F(VisualTabTest, PaletteChipsAssignEvenTheCurrentOneAndSwitchesFlip)
{
    frame();
    // Clicking obsidian, the palette already in use, still assigns it, and that resets the colour
    // shift from 0.4 to 0.
    state->colourShift.set(0.4);
    click("obsidian");
    EXPECT_EQ(state->colourShift.get(), 0) << "the palette in use is assigned again";
    click("candy");
    EXPECT_EQ(state->palette().get(), Palette::candy);
    EXPECT_TRUE(element("candy").traits & hudSelected);

    // On a display with extended range every switch flips.
    state->screenHeadroom.set(2);
    const struct {
        const char* label;
        Observable<bool>& property;
    } switches[] = {{"Adaptive resolution", state->autoQuality},
                    {"Supersample when still", state->supersample},
                    {"Extended range highlights", state->extendedRange}};
    for (const auto& s : switches) {
        ASSERT_TRUE(s.property.get());
        click(s.label);
        EXPECT_FALSE(s.property.get()) << s.label;
        EXPECT_EQ(element(s.label).value, "off");
    }
}

// The window's display has no extended range (headroom 1): the switch could change nothing, so it is
// inert, shows off and says why, keeping its setting for a display that has one.
TEST_F(VisualTabTest, TheExtendedRangeSwitchIsInertWithItsReasonWhereTheDisplayHasNone)
{
    // The fixture starts with headroom 1.
    ASSERT_EQ(state->screenHeadroom.get(), 1);
    frame();
    const HUDElement& sw = element("Extended range highlights");
    // The switch is disabled, takes no pointer, is drawn at 0.3 opacity and carries the reason as
    // its help. It shows off although the setting stays true.
    EXPECT_FALSE(sw.enabled);
    EXPECT_FALSE(sw.takesPointer);
    EXPECT_NEAR(sw.opacity, 0.3, 1e-6);
    EXPECT_EQ(sw.help, VisualTab::noExtendedRange);
    ASSERT_TRUE(state->extendedRange.get());
    EXPECT_EQ(sw.value, "off") << "nothing to switch";
    const HUDElement& reason = element(VisualTab::noExtendedRange);
    // The reason is also a text element of its own, placed below the switch.
    EXPECT_GT(reason.rect.y, sw.rect.bottom()) << "under the switch";
    // A click on the inert switch leaves the setting on, and the other two switches stay enabled.
    click("Extended range highlights");
    EXPECT_TRUE(state->extendedRange.get());
    for (const char* other : {"Adaptive resolution", "Supersample when still"}) EXPECT_TRUE(element(other).enabled);
    // Raising the headroom to 2 brings back the kept setting, shown as on.
    state->screenHeadroom.set(2);
    frame();
    EXPECT_EQ(element("Extended range highlights").value, "on") << "the kept setting, on a display with the range";
}

TEST_F(VisualTabTest, TheTabIsNeverDisabledAndEveryGlyphIsInTheAtlas)
{
    // Even with the tone locked, the Julia section shown and headroom 2, no element is disabled.
    state->toneLocked.set(true);
    state->fractalType.set(FractalType::julia);
    state->screenHeadroom.set(2);
    const HUDTree& tree = frame();
    for (const HUDElement& e : tree) EXPECT_TRUE(e.enabled) << e.label;
    EXPECT_GT(height, 400);

    // Each of the four glyphs must exist without fallback in both faces at 9 and 10 points.
    h.frame([](HUDFrame& f) {
        const UiFontKey fonts[] = {{UiFace::mono, UiWeight::regular, 9},
                                   {UiFace::mono, UiWeight::regular, 10},
                                   {UiFace::system, UiWeight::regular, 9},
                                   {UiFace::system, UiWeight::regular, 10}};
        for (const UiFontKey& key : fonts) {
            const ImFont* font = f.ui().font(key).font;
            // × ³ ⁰ °
            for (const ImWchar c : {0x00D7, 0x00B3, 0x2070, 0x00B0})
                EXPECT_TRUE(font->FindGlyphNoFallback(c)) << int(key.face) << " " << key.size << " " << std::hex << c;
        }
    });
}

} // namespace
} // namespace veltrane::test
