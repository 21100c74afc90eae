// The HUD's toolkit on a head-less interface context: chips, sliders, knobs, toggles, sections and
// the flow row, read through the semantic tree; and the rules that decide their values.
#include "HUDHarness.h"
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUDToolkit/HUDControls.h"
#include "VeltraneApp/HUDToolkit/HUDFormat.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrane::test {
namespace {

// A quiet NaN, shared by the tests below wherever a value, bound or pointer position is not a
// number.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Each row gives a chip's state and the four colours hudChipColours must return for it. Only an
// active, enabled chip takes the tint (at full, 0.12, full and 0.2). The two inactive bar cases
// differ only in `disabled` and expect the same colours. An inactive panel chip is a step dimmer
// than a bar chip: 0.5 and 0.12 against 0.6 and 0.15.
TEST(HUDChip, ColoursFollowTheStateTable)
{
    const UiColour tint = UiColour::rgb(255, 157, 69);
    struct Case {
        bool active, disabled;
        HUDChipSize size;
        HUDChipColours expected;
    } cases[] = {
        {true, false, HUDChipSize::bar, {tint, tint.opacity(0.12), tint, tint.opacity(0.2)}},
        {true,
         true,
         HUDChipSize::panel,
         {UiColour::white(0.35), UiColour::white(0.05), UiColour::white(0.15), UiColour::clear()}},
        {false,
         false,
         HUDChipSize::bar,
         {UiColour::white(0.6), UiColour::clear(), UiColour::white(0.15), UiColour::clear()}},
        {false,
         true,
         HUDChipSize::bar,
         {UiColour::white(0.6), UiColour::clear(), UiColour::white(0.15), UiColour::clear()}},
        {false,
         false,
         HUDChipSize::panel,
         {UiColour::white(0.5), UiColour::clear(), UiColour::white(0.12), UiColour::clear()}},
    };
    // The booleans stream as 0 or 1 and the size as its integer, so a failing case prints as, for
    // example, "100".
    for (const Case& c : cases)
        EXPECT_EQ(hudChipColours(c.active, c.disabled, c.size, tint), c.expected)
            << c.active << c.disabled << int(c.size);
}

TEST(HUDChip, DrawsInCapitalsTakesClicksAndCarriesItsAccessibility)
{
    HUDHarness h;
    // Read back by the assertions below: "julia" becomes the element's label, the fourth field
    // makes it selected, and the last field becomes its help. `off` differs in its seventh field,
    // which leaves it disabled.
    HUDChipModel bar{hudId("bar"), "julia", "", true, std::nullopt, HUDChipSize::bar, false, "Fractal type"};
    HUDChipModel panel = bar;
    panel.id = hudId("panel");
    panel.size = HUDChipSize::panel;
    HUDChipModel off{hudId("off"), "Rec", "", false, std::nullopt, HUDChipSize::bar, true, ""};
    bool barClicked = false, offClicked = false;
    // The same three chips are rebuilt by every frame below. Each frame's `clicked` results
    // overwrite the flags, so a flag reflects only the input queued since the frame before.
    const auto draw = [&](HUDFrame& f) {
        barClicked = hudChip(f, {10, 10}, bar).clicked;
        hudChip(f, {10, 40}, panel);
        offClicked = hudChip(f, {10, 70}, off).clicked;
    };
    // `tree` names whichever of the harness's two buffers this first frame filled, and that buffer
    // is refilled on every second frame. Because every frame runs the same `draw`, the labels and
    // rects found through it stay the same.
    const HUDTree& tree = h.frame(draw);
    const HUDElement* b = tree.find("julia");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->role, HUDRole::button);
    EXPECT_EQ(b->help, "Fractal type");
    EXPECT_TRUE(b->traits & hudSelected);
    // The same title in a panel chip: smaller type and 2 points less padding on each side.
    UiSize barSize, panelSize;
    // Sizes are measured inside a frame, since measuring goes through the frame's painter.
    h.frame([&](HUDFrame& f) {
        barSize = hudChipSize(f, bar);
        panelSize = hudChipSize(f, panel);
        const UiTextStyle capitals = hudLabelStyle(11, 0.55f);
        // The label style measures lower and upper case alike, so the chip's title is measured,
        // and drawn, in capitals.
        EXPECT_EQ(f.paint().measure("julia", capitals).width, f.paint().measure("JULIA", capitals).width);
    });
    // A panel chip has 2 points less padding on each side plus smaller type, so it is more than 4
    // points narrower. Its smaller type also makes it more than 2 points shorter.
    EXPECT_GT(barSize.width - panelSize.width, 4.0f);
    EXPECT_GT(barSize.height - panelSize.height, 2.0f);

    // A disabled chip is dimmed and takes no click; the enabled one does.
    const HUDElement* o = tree.find("Rec");
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->enabled);
    EXPECT_FALSE(o->takesPointer);
    EXPECT_FLOAT_EQ(o->opacity, 0.4f);
    // Input goes to the UI context between frames and is read when the next frame builds the
    // chips.
    h.click(o->rect.centre());
    h.frame(draw);
    EXPECT_FALSE(offClicked);
    h.click(tree.find("julia")->rect.centre());
    h.frame(draw);
    EXPECT_TRUE(barClicked);

    // A click counts where the button came up, not where the pointer is by the next frame: a quick
    // click whose pointer then left the window is a click; a press on the chip let go beside it is
    // none, even with the pointer back over the chip by then.
    const UiPoint centre = tree.find("julia")->rect.centre();
    // The press and release both land on the chip before the frame runs. The click still counts
    // after the pointer has left the window.
    h.click(centre);
    h.ui.pointerLeft();
    h.frame(draw);
    EXPECT_TRUE(barClicked);
    // The press is on the chip but the release is away from it. Moving back over the chip before
    // the frame does not make this a click.
    h.press(centre);
    h.release({400, 400});
    h.move(centre);
    h.frame(draw);
    EXPECT_FALSE(barClicked);
}

TEST(HUDSlider, ValueRulesAtTheEdges)
{
    namespace R = HUDSliderRules;
    // valueAt takes `x` along a track of `width`, maps it to lower...upper, clamps it, and then
    // rounds to a multiple of `step` counted from zero. For example, 46 of 100 on 0...1 gives
    // 0.46, which is 4.6 steps of 0.1 and rounds to 5 steps, or 0.5. For 1...10 with step 4, the
    // clamped 1 is 0.25 steps and rounds to 0, and 10 is 2.5 steps and rounds up to 12. Both
    // results lie outside the bounds.
    struct Case {
        const char* what;
        double x, width, lower, upper;
        std::optional<double> step;
        double expected;
    } cases[] = {
        {"far left sets the lower bound", 0, 100, 2, 8, std::nullopt, 2},
        {"beyond the right end pins to the top", 150, 100, 2, 8, std::nullopt, 8},
        {"beyond the left end pins to the bottom", -40, 100, 2, 8, std::nullopt, 2},
        {"0.46 of a 0...1 slider with step 0.1", 46, 100, 0, 1, 0.1, 0.5},
        {"halfway between steps rounds away from zero", 25, 100, 0, 1, 0.5, 0.5},
        {"halfway below zero rounds away from zero", 25, 100, -1, 0, 0.5, -1},
        {"1...10 step 4 at the left end rounds after clamping", 0, 100, 1, 10, 4, 0},
        {"1...10 step 4 at the right end", 100, 100, 1, 10, 4, 12},
        {"a pointer position that is not a number", nan, 100, 3, 5, std::nullopt, 3},
    };
    // The case with a NaN position expects the lower bound, here 3.
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(R::valueAt(c.x, c.width, c.lower, c.upper, c.step), c.expected) << c.what;

    // fraction maps a value onto 0...1 for drawing. It clamps, and it draws empty both for NaN and
    // for equal bounds, where the division would be 0/0.
    EXPECT_EQ(R::fraction(nan, 0, 1), 0) << "a value that is not a number draws empty";
    EXPECT_EQ(R::fraction(3, 3, 3), 0) << "equal bounds (0/0) draw empty";
    EXPECT_EQ(R::fraction(-1, 0, 1), 0);
    EXPECT_EQ(R::fraction(1, 0, 1), 1);
    EXPECT_EQ(R::fraction(0.25, 0, 1), 0.25);

    // Without a step, one adjustment moves a fiftieth of the range: 10 / 50 = 0.2, so 0.5 becomes
    // 0.7. With step 2, it moves one step, and from 9.5 it stops at the upper bound 10.
    HUDSliderModel m{.value = 0.5, .lower = 0, .upper = 10};
    EXPECT_DOUBLE_EQ(R::adjusted(m, +1), 0.7) << "a fiftieth of the range without a step";
    m.step = 2;
    m.value = 4;
    EXPECT_DOUBLE_EQ(R::adjusted(m, +1), 6);
    EXPECT_DOUBLE_EQ(R::adjusted(m, -1), 2);
    m.value = 9.5;
    EXPECT_DOUBLE_EQ(R::adjusted(m, +1), 10);
}

TEST(HUDSlider, ADragBegunOnTheTrackStaysWithItAndADisabledOneIgnoresThePointer)
{
    HUDHarness h;
    // `valueText` is what the element reports as its value; the numeric value is not formatted
    // here.
    HUDSliderModel m{.id = hudId("volume"), .label = "Volume", .value = 0.5, .lower = 0, .upper = 1};
    m.valueText = "50%";
    std::optional<double> written;
    const auto draw = [&](HUDFrame& f) { written = hudSlider(f, {100, 100}, 200, m); };
    const HUDTree& tree = h.frame(draw);
    const HUDElement* e = tree.find("Volume");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->role, HUDRole::adjustable);
    EXPECT_EQ(e->value, "50%");
    EXPECT_TRUE(e->traits & hudAdjustable);
    // The element's rect is the track itself: the full 200-point width passed in, and 12 points
    // tall.
    EXPECT_FLOAT_EQ(e->rect.width, 200);
    EXPECT_FLOAT_EQ(e->rect.height, 12);

    // A plain press sets the value; the drag goes on past the end and far below the track.
    h.press({e->rect.x + 50, e->rect.y + 6});
    h.frame(draw);
    ASSERT_TRUE(written);
    EXPECT_DOUBLE_EQ(*written, 0.25);
    // Button mask 1 means the left button is still held. Dragging 400 points right and 300 below
    // keeps the slider and clamps at 1.
    h.move({e->rect.x + 400, e->rect.y + 300}, 1);
    h.frame(draw);
    ASSERT_TRUE(written);
    EXPECT_DOUBLE_EQ(*written, 1);
    h.release({e->rect.x + 400, e->rect.y + 300});
    h.frame(draw);
    // Once released, a move over the track writes nothing, so `written` is empty.
    h.move({e->rect.x + 10, e->rect.y + 6});
    h.frame(draw);
    EXPECT_FALSE(written) << "after the release the pointer moves freely";

    // A disabled slider draws at 0.3 opacity, and a press on its centre writes nothing.
    m.disabled = true;
    h.frame(draw);
    const HUDElement* d = h.last->find("Volume");
    EXPECT_FLOAT_EQ(d->opacity, 0.3f);
    h.press(d->rect.centre());
    h.frame(draw);
    EXPECT_FALSE(written);
}

TEST(HUDSlider, NoNumberThatIsNotFiniteReachesAVertex)
{
    HUDHarness h;
    // The three models are a NaN value, equal bounds (whose fraction would be 0/0) and a NaN lower
    // bound. Every vertex in every ImGui draw list of the frame must have finite coordinates.
    for (const auto& [value, lower, upper] :
         {std::tuple{nan, 0.0, 1.0}, std::tuple{2.0, 2.0, 2.0}, std::tuple{1.0, nan, 2.0}}) {
        HUDSliderModel m{.id = hudId("s"), .label = "S", .value = value, .lower = lower, .upper = upper};
        h.frame([&](HUDFrame& f) { hudSlider(f, {10, 10}, 100, m); });
        const ImDrawData* data = h.ui.drawData();
        ASSERT_TRUE(data);
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y)) << value << " " << lower << " " << upper;
    }
}

TEST(HUDKnob, DragsFromWhereItStartedAndPointsWhereTheRangeSays)
{
    namespace R = HUDKnobRules;
    // Unlike the slider's rule, the knob's fraction puts a NaN at 1, so a NaN shows at the top.
    EXPECT_EQ(R::fraction(nan, 0, 1), 1) << "the knob keeps its own rule: no number as 1";
    EXPECT_EQ(R::fraction(-5, 0, 1), 0);
    // The pointer angle is linear over a 270-degree sweep: 0 gives -225, 0.5 gives -90 and 1 gives
    // 45.
    EXPECT_DOUBLE_EQ(R::pointerDegrees(0), -225);
    EXPECT_DOUBLE_EQ(R::pointerDegrees(0.5), -90);
    EXPECT_DOUBLE_EQ(R::pointerDegrees(1), 45);
    // dragged takes the start value and the vertical pointer travel, where up is negative. 150
    // points cover the whole range: -75 from 0.5 adds 0.5 and reaches 1. 30 points down subtracts
    // 0.2, giving 0.3. Travel beyond the range clamps.
    EXPECT_DOUBLE_EQ(R::dragged(0.5, -75, 0, 1), 1) << "75 points up from the middle reach the top";
    EXPECT_DOUBLE_EQ(R::dragged(0.5, -300, 0, 1), 1);
    EXPECT_DOUBLE_EQ(R::dragged(0.5, 30, 0, 1), 0.3);
    HUDKnobModel m{.value = 0.99, .lower = 0, .upper = 1};
    EXPECT_DOUBLE_EQ(R::adjusted(m, +1), 1);
    // A stored value that is not finite (a preset's, a take's) is dragged from where the knob shows
    // it, never kept: a NaN dragged stays NaN and the knob could not be turned off it.
    const double inf = std::numeric_limits<double>::infinity();
    // NaN and +inf start from the top, 20000. Thirty points down is 0.2 of the 19980 range. -inf
    // starts from the bottom, 20, and 15 points up adds 0.1 of the range.
    EXPECT_DOUBLE_EQ(R::dragged(nan, 30, 20, 20000), 20000 - 19980 * 0.2) << "shown at the top";
    EXPECT_DOUBLE_EQ(R::dragged(inf, 30, 20, 20000), 20000 - 19980 * 0.2);
    EXPECT_DOUBLE_EQ(R::dragged(-inf, -15, 20, 20000), 20 + 19980 * 0.1) << "shown at the bottom";

    HUDHarness h;
    m = {.id = hudId("cutoff"), .label = "Cutoff", .value = 0.5, .lower = 0, .upper = 1, .size = 36};
    std::optional<double> written;
    const auto draw = [&](HUDFrame& f) {
        written = hudKnob(f, {50, 50}, m);
        if (written) m.value = *written; // the model takes the value, as the state does
    };
    const HUDElement* e = h.frame(draw).find("Cutoff");
    ASSERT_TRUE(e);
    // Hovering the knob sets the vertical-resize pointer shape.
    h.move(e->rect.centre());
    h.frame(draw);
    EXPECT_EQ(h.ui.pointerShape(), UiPointer::resizeVertical);
    const UiPoint start = e->rect.centre();
    h.press(start);
    h.frame(draw);
    // The 40 points sideways do not count; only the 75 points up do, taking 0.5 to 1. The further
    // drag to 200 up stays clamped at 1.
    h.move({start.x + 40, start.y - 75}, 1);
    h.frame(draw);
    EXPECT_DOUBLE_EQ(m.value, 1);
    h.move({start.x, start.y - 200}, 1);
    h.frame(draw);
    EXPECT_DOUBLE_EQ(m.value, 1);
    h.release({start.x, start.y - 200});
    h.frame(draw);
    // A new drag starts from the value it finds.
    h.press(start);
    h.frame(draw);
    h.move({start.x, start.y + 15}, 1);
    h.frame(draw);
    EXPECT_DOUBLE_EQ(m.value, 0.9);
}

TEST(HUDToggleAndSection, FlipOnClickAnimateAndDescribeThemselves)
{
    HUDHarness h;
    HUDToggleModel t{hudId("loop"), "Loop", false};
    bool flipped = false;
    // The header's element is labelled with " section" appended to the title. It reports
    // "collapsed" or "expanded" as its value, and the fifth field makes it disabled.
    HUDSectionModel s{hudId("filter"), "Filter", false, "LP 24", true};
    bool opened = false;
    const auto draw = [&](HUDFrame& f) {
        if (hudToggle(f, {10, 10}, t)) {
            flipped = true;
            t.isOn = !t.isOn;
        }
        if (hudSectionHeader(f, {10, 50}, 200, s).toggled) {
            opened = true;
            s.open = !s.open;
        }
    };
    const HUDTree& tree = h.frame(draw);
    const HUDElement* toggle = tree.find("Loop");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->value, "off");
    const HUDElement* header = tree.find("Filter section");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->value, "collapsed");
    EXPECT_TRUE(header->traits & hudHeader);
    EXPECT_FLOAT_EQ(header->opacity, 0.4f) << "disabled and collapsed";

    // A click on the caption flips the toggle.
    h.click({toggle->rect.right() - 2, toggle->rect.centre().y});
    h.frame(draw);
    EXPECT_TRUE(flipped);
    // The toggle element is added before `draw` flips `isOn`, so "on" shows only on the frame
    // after the click.
    h.frame(draw);
    EXPECT_EQ(h.last->find("Loop")->value, "on");
    // The disabled section still opens; open, it is at full opacity.
    h.click(header->rect.centre());
    h.frame(draw);
    EXPECT_TRUE(opened);
    h.frame(draw);
    EXPECT_EQ(h.last->find("Filter section")->value, "expanded");
    // A disabled section dims only while collapsed; open, it is back at opacity 1.
    EXPECT_FLOAT_EQ(h.last->find("Filter section")->opacity, 1.0f);
}

TEST(HUDTree, ScrolledElementsTakeThePointerOnlyWhereTheyShowAndUnseenOnesGo)
{
    HUDTree tree;
    HUDElement& row = tree.add(HUDRole::button, 1, "tab", {0, 0, 100, 30});
    row.takesPointer = true;
    // Elements added from index `first` onward are the scrolled content. clip cuts only those, to
    // y 30...80, and leaves the tab row before them alone.
    const std::size_t first = tree.size();
    for (const auto& [id, rect] : {std::pair{2, UiRect{0, 10, 100, 40}}, std::pair{3, UiRect{0, -50, 100, 40}},
                                   std::pair{4, UiRect{0, 60, 100, 40}}}) {
        HUDElement& e = tree.add(HUDRole::button, std::uint64_t(id), "content", rect);
        e.takesPointer = true;
    }
    tree.clip(first, {0, 30, 100, 50});
    // Element 2 spans y 10...50 but is cut to 30...50. The point at y 20 therefore falls on the
    // tab row, while y 40 is still element 2's.
    ASSERT_TRUE(tree.hitTest({50, 20}));
    EXPECT_EQ(tree.hitTest({50, 20})->id, 1u) << "what scrolled under the row leaves it its clicks";
    EXPECT_EQ(tree.hitTest({50, 40})->id, 2u);
    EXPECT_EQ(tree.findId(2)->rect, (UiRect{0, 30, 100, 20}));
    // Element 3 lies wholly above the clip. It stops taking the pointer, but its rect is kept
    // uncut.
    EXPECT_FALSE(tree.findId(3)->takesPointer) << "wholly out of sight";
    EXPECT_EQ(tree.findId(3)->rect, (UiRect{0, -50, 100, 40}));
    // Element 4 at y 60...100 is cut to 60...80, which is why y 90 hits nothing.
    EXPECT_EQ(tree.findId(4)->rect, (UiRect{0, 60, 100, 20}));
    EXPECT_FALSE(tree.hitTest({50, 90})) << "cut at the bottom too";

    // truncate drops the elements from index `first` on. An index past the end leaves the size as
    // it is.
    tree.truncate(first);
    EXPECT_EQ(tree.size(), first);
    EXPECT_FALSE(tree.findId(2));
    tree.truncate(10);
    EXPECT_EQ(tree.size(), first) << "never grows";
}

TEST(HUDAnimation, EasesFromWhereItStandsOverItsDuration)
{
    HUDHarness h;
    double value = -1;
    double target = 0;
    // animate returns the eased value for this id, moving from where the value stands toward
    // `target` over 0.5 seconds on the harness's manual clock.
    const auto draw = [&](HUDFrame& f) { value = f.animate(hudId("a"), target, 0.5, HUDCurve::easeInOut); };
    h.frame(draw);
    EXPECT_EQ(value, 0) << "first seen: at its target";
    target = 1;
    // A new target starts its ease from the current value at this frame's time. The value is still
    // 0 until the clock advances.
    h.frame(draw);
    EXPECT_EQ(value, 0);
    h.clock.advance(0.25);
    h.frame(draw);
    // At 0.25 of the 0.5-second duration, an ease in and out is at 0.5. At 0.35 it lies between
    // 0.5 and 1. At 0.55, past the duration, it is exactly 1.
    EXPECT_NEAR(value, 0.5, 1e-6) << "an ease in and out is halfway at half time";
    h.clock.advance(0.1);
    h.frame(draw);
    EXPECT_GT(value, 0.5);
    EXPECT_LT(value, 1);
    h.clock.advance(0.2);
    h.frame(draw);
    EXPECT_EQ(value, 1);
    EXPECT_NEAR(hudEase(HUDCurve::easeOut, 0.5), 0.6851, 1e-3);
}

TEST(HUDFlowRow, WrapsAtTheWidthAndNeverBeforeARowsFirstItem)
{
    // Arguments are item sizes, a gap of 6 between items, 4 between lines and a width of 200. Two
    // items take 90 + 6 + 90 = 186 points. A third would need 282, so it wraps. The height is the
    // first line's tallest item plus the second line: 24 + 4 + 20. The places follow: x 10 + 96 =
    // 106, then y 10 + 24 + 4 = 38.
    const std::vector<UiSize> three{{90, 20}, {90, 24}, {90, 20}};
    EXPECT_EQ(hudFlowRowSize(three, 6, 4, 200), (UiSize{186, 24 + 4 + 20}));
    std::vector<UiPoint> at;
    hudFlowRowPlace(three, 6, 4, {10, 10, 200, 100}, at);
    EXPECT_EQ(at, (std::vector<UiPoint>{{10, 10}, {106, 10}, {10, 38}}));

    EXPECT_EQ(hudFlowRowSize({}, 6, 4, 200), (UiSize{0, 0}));
    const float infinite = std::numeric_limits<float>::infinity();
    EXPECT_EQ(hudFlowRowSize(three, 6, 4, infinite), (UiSize{282, 24}));

    // The 300-point item starts a row alone and is not wrapped before it. The reported width is
    // 200, not 300. The next item goes on a second line at y 20 + 4 = 24.
    const std::vector<UiSize> wide{{300, 20}, {50, 20}};
    EXPECT_EQ(hudFlowRowSize(wide, 6, 4, 200), (UiSize{200, 44}));
    hudFlowRowPlace(wide, 6, 4, {0, 0, 200, 100}, at);
    EXPECT_EQ(at, (std::vector<UiPoint>{{0, 0}, {0, 24}})) << "the wide item overflows alone";
}

TEST(UiPainter, PolylinesBreakAtPointsThatAreNotFiniteAndGradientsShadeDownOrAcross)
{
    HUDHarness h;
    // The NaN point splits the polyline into a line of two points and a line of three. The NaN
    // point draws nothing.
    const std::vector<UiPoint> points{{10, 10}, {20, 15}, {float(nan), 5}, {30, 10}, {40, 12}, {50, 10}};
    const auto drawn = [&](auto&& draw) {
        h.frame([&](HUDFrame& f) { draw(f.paint()); });
        std::vector<ImDrawVert> v;
        const ImDrawData* data = h.ui.drawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            v.insert(v.end(), data->CmdLists[l]->VtxBuffer.begin(), data->CmdLists[l]->VtxBuffer.end());
        return v;
    };
    // `two` is the vertex count for one two-point line, two / 2 vertices per point. The split
    // line's five finite points should give five times that.
    const std::size_t two =
        drawn([&](UiPainter& p) { p.polyline(std::span(points).first(2), UiColour::white(), 1.4f); }).size();
    ASSERT_GT(two, 0u);
    // A line of two points and one of three, as many vertices a point as the first alone.
    const std::vector<ImDrawVert> split = drawn([&](UiPainter& p) { p.polyline(points, UiColour::white(), 1.4f); });
    EXPECT_EQ(split.size(), two / 2 * 5);
    for (const ImDrawVert& v : split) ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
    EXPECT_TRUE(drawn([&](UiPainter& p) { p.polyline(std::span(points).subspan(2, 1), UiColour::white(), 1); }).empty())
        << "a lone point draws nothing";

    // pushOpacity scales each colour's alpha: red's 255 becomes 128, and blue's 0.5 becomes 0.25,
    // or 64. A downward gradient gives the top edge (y 20) the first colour. The gradient across
    // gives the left edge (x 10) the first colour, unscaled.
    const std::vector<ImDrawVert> shaded = drawn([&](UiPainter& p) {
        p.pushOpacity(0.5f);
        p.fillRectGradient({10, 20, 4, 10}, UiColour::rgb(255, 0, 0), UiColour::rgb(0, 0, 255, 0.5));
        p.popOpacity();
    });
    ASSERT_EQ(shaded.size(), 4u);
    for (const ImDrawVert& v : shaded)
        EXPECT_EQ(v.col, v.pos.y == 20 ? IM_COL32(255, 0, 0, 128) : IM_COL32(0, 0, 255, 64)) << v.pos.y;
    const std::vector<ImDrawVert> across = drawn([&](UiPainter& p) {
        p.fillRectGradientAcross({10, 20, 4, 10}, UiColour::rgb(255, 0, 0), UiColour::rgb(0, 0, 255, 0.5));
    });
    ASSERT_EQ(across.size(), 4u);
    for (const ImDrawVert& v : across)
        EXPECT_EQ(v.col, v.pos.x == 10 ? IM_COL32(255, 0, 0, 255) : IM_COL32(0, 0, 255, 128)) << v.pos.x;
}

// A glass panel's drop shadow (black at 0.35, 16 points of blur, 8 down) reads as a shadow: darkest
// just under the panel and fading smoothly, with no flat ledge where the offset uncovers it, half as
// dark beside the panel as under it, and gone a blur's width past the moved shape.
TEST(UiPainter, APanelsShadowFallsOffSmoothlyFromUnderItsEdge)
{
    HUDHarness h({300, 260});
    auto device = GpuDevice::create({.preferCpu = true});
    UiRenderer renderer(device);
    const UiContext::FontAtlas atlas = h.ui.fontAtlas();
    h.ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                              atlas.width, atlas.height, atlas.whitePixel));
    const UiRect panel{50, 50, 200, 100};
    h.frame([&](HUDFrame& f) { hudPanelBackground(f, hudId("panel"), "Panel", panel, 10); });
    const Image image = renderer.renderOffscreen(*h.ui.drawData(), 300, 260);
    // `full` is the shadow colour's alpha in pixels, lround(0.35 * 255) = 89. Just under the
    // panel, the shadow must lie between 59 (two thirds of 89) and 89.
    const int full = int(std::lround(0.35 * 255));
    // Down the middle from the panel's bottom edge.
    const int x = 150, bottom = int(panel.bottom());
    EXPECT_LE(image.alpha(x, bottom + 1), full) << "never darker than its colour";
    EXPECT_GE(image.alpha(x, bottom + 1), full * 2 / 3) << "dark right under the panel";
    // For 20 rows down from the bottom edge, alpha must fall at every row and by no more than 8
    // per row. After 26 rows (8 of offset plus 18) it must be at most 3.
    for (int y = bottom + 2; y <= bottom + 20; ++y) {
        EXPECT_LT(image.alpha(x, y), image.alpha(x, y - 1)) << "fading at every row, " << y - bottom << " below";
        EXPECT_LE(image.alpha(x, y - 1) - image.alpha(x, y), 8) << "without a step, " << y - bottom << " below";
    }
    EXPECT_LE(image.alpha(x, bottom + 8 + 18), 3) << "gone past the blur";
    // Beside the panel, halfway down: the moved shape's edge, half the colour.
    EXPECT_NEAR(image.alpha(int(panel.right()), 100), full / 2, 6);
    EXPECT_LE(image.alpha(int(panel.right()) + 18, 100), 3);
}

TEST(UiFonts, MissingFilesFallBackToTheBuiltInFontWithOneLine)
{
    std::vector<std::string> log;
    // A font directory that does not exist makes the context use its built-in font. It logs
    // exactly one line naming it, and text still measures.
    UiContext ui(UiContext::Desc{1, hudFonts(), "/nonexistent/fonts", [&](const std::string& l) { log.push_back(l); }});
    EXPECT_TRUE(ui.usingBuiltInFont());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("built-in font"), std::string::npos);
    ui.beginFrame(1, {100, 100});
    EXPECT_GT(ui.painter().measure("Rec", hudLabelStyle(11, 0.55f)).width, 10);
    ui.endFrame();

    HUDHarness h;
    // The harness reads the fonts from the build's resource directory, so it uses them and logs
    // nothing.
    EXPECT_FALSE(h.ui.usingBuiltInFont()) << "the build copies the fonts";
    EXPECT_TRUE(h.log.empty());
    h.frame([](HUDFrame& f) {
        // Every symbol the HUD shows is in the atlas, the crossing arrows included.
        const ImFont* font = f.ui().font({UiFace::system, UiWeight::regular, 11}).font;
        // Each code point must be in the atlas without falling back to a replacement glyph.
        for (const ImWchar c : {0x25B6, 0x00D7, 0x292E, 0x266F, 0x2715})
            EXPECT_TRUE(font->FindGlyphNoFallback(c)) << std::hex << c;
    });
}

} // namespace
} // namespace veltrane::test

namespace veltrane::test {
namespace {

// 1e300 written out: the double's exact value.
constexpr const char* kTen300 =
    "100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137508044786404370444383288"
    "387817694252323536043057564479218478670698284838720092657580373783023379478809005936895323497079994508111903896764"
    "0880074652742780142494579258788820056842838115669472196386865459400540160";

TEST(HUDFormat, NoNumberMakesATextFailAndHalvesRoundAwayFromZero)
{
    const double inf = std::numeric_limits<double>::infinity();
    // `out` is one buffer passed to every call. Each expected text is the whole result, so no
    // call's text carries over into the next.
    std::string out;
    struct Case {
        double value;
        int decimals;
        const char* suffix;
        const char* expected;
    } cases[] = {
        {92.5, 0, " BPM", "93 BPM"}, {-92.5, 0, "", "-93"},          {0.125, 2, "", "0.13"},
        {-0.4, 0, " st", "0 st"},    {nan, 0, " BPM", "\u2013 BPM"}, {inf, 1, "", "\u2013"},
        {-inf, 0, "%", "\u2013%"},   {1e300, 0, "", kTen300},        {999.96, 1, "k", "1000.0k"},
    };
    for (const Case& c : cases) EXPECT_EQ(HUDFormat::fixed(out, c.value, c.decimals, c.suffix), c.expected) << c.value;
    // percent takes a fraction: 0.005 is half a percent and rounds away from zero to 1%, while
    // 0.004 gives 0%.
    EXPECT_EQ(HUDFormat::percent(out, 0.005), "1%");
    EXPECT_EQ(HUDFormat::percent(out, 0.004), "0%");
    // signedFixed writes a "+" before a result that rounds to zero, so -0.4 shows as "+0 st".
    EXPECT_EQ(HUDFormat::signedFixed(out, -0.4, 0, " st"), "+0 st");
    EXPECT_EQ(HUDFormat::signedFixed(out, -5, 0, " st"), "-5 st");
    EXPECT_EQ(HUDFormat::signedFixed(out, nan, 0, " st"), "\u2013 st");

    // Stored integers as they are, beyond what a double holds exactly too.
    EXPECT_EQ(HUDFormat::integer(out, 1'000'000'000'000), "1000000000000");
    EXPECT_EQ(HUDFormat::integer(out, std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(HUDFormat::integer(out, std::numeric_limits<std::int64_t>::min(), " steps"),
              "-9223372036854775808 steps");
    // scientific writes a two-digit exponent at least (2.5e+03) and three when needed (e+300).
    // Negative zero loses its sign, and a value that is not finite gives the dash.
    EXPECT_EQ(HUDFormat::scientific(out, 2500, 1, " times"), "2.5e+03 times");
    EXPECT_EQ(HUDFormat::scientific(out, 1e300, 1), "1.0e+300");
    EXPECT_EQ(HUDFormat::scientific(out, -0.0, 1), "0.0e+00");
    EXPECT_EQ(HUDFormat::scientific(out, inf, 1, " times"), "\u2013 times");
    EXPECT_EQ(HUDFormat::scientific(out, nan, 1), "\u2013");
}

} // namespace
} // namespace veltrane::test
