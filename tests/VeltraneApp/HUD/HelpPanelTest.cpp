// The help panel on a head-less interface context, read through the HUD's tree: its inline marks,
// where it stands, what it shows, closing, scrolling with the wheel, and laying the manual out once.
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/HUD/HelpPanel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace veltrane {
namespace {

using HelpRich::Style;

// Backtick pairs make code runs and double-asterisk pairs make strong runs. An unpaired or empty
// mark stays as plain text, and a single asterisk is never a mark. Code inside strong splits the
// strong run around it. Marks inside code are literal. In "**a `b** c`" the strong mark's closing
// pair falls inside a code span, so no strong run forms and the opening asterisks stay plain.
TEST(HelpRich, RunsOfCodeAndStrongText)
{
    const struct {
        std::string_view text;
        std::vector<HelpRich::Run> runs;
    } cases[] = {
        {"", {}},
        {"plain words", {{"plain words", Style::plain}}},
        {"Press `Space` or click **PLAY**",
         {{"Press ", Style::plain}, {"Space", Style::code}, {" or click ", Style::plain}, {"PLAY", Style::strong}}},
        {"`1` **Subtractive**", {{"1", Style::code}, {" ", Style::plain}, {"Subtractive", Style::strong}}},
        {"a ` b", {{"a ` b", Style::plain}}},
        {"a ** b", {{"a ** b", Style::plain}}},
        {"**a** and ** b", {{"a", Style::strong}, {" and ** b", Style::plain}}},
        {"**a****b**", {{"a", Style::strong}, {"b", Style::strong}}},
        {"`a``b`", {{"a", Style::code}, {"b", Style::code}}},
        {"**`x`**", {{"x", Style::code}}},
        {"**see `x` here**", {{"see ", Style::strong}, {"x", Style::code}, {" here", Style::strong}}},
        {"`**not strong**`", {{"**not strong**", Style::code}}},
        {"**a `b** c`", {{"**a ", Style::plain}, {"b** c", Style::code}}},
        {"****", {{"****", Style::plain}}},
        {"``", {{"``", Style::plain}}},
        {"*single* stays", {{"*single* stays", Style::plain}}},
        {"→ ⌘ × ±", {{"→ ⌘ × ±", Style::plain}}},
    };
    // Each failing row prints its source text, so it can be found among the cases.
    for (const auto& c : cases) EXPECT_EQ(HelpRich::runs(c.text), c.runs) << c.text;
}

// Code runs switch to the mono face two points smaller (11 becomes 9) and get their own colour and
// a faint background. Strong runs keep the size, go semibold and full white. Only plain runs keep
// the colour that was passed in.
TEST(HelpRich, LooksOfARunAtASize)
{
    // A note: 11 points, white 0.5.
    const HelpRich::Look code = HelpRich::look(Style::code, 11, UiColour::white(0.5));
    EXPECT_EQ(code.style.font, (UiFontKey{UiFace::mono, UiWeight::regular, 9}));
    EXPECT_EQ(code.colour, UiColour::white(0.8));
    EXPECT_EQ(code.background, UiColour::white(0.1));
    const HelpRich::Look strong = HelpRich::look(Style::strong, 11, UiColour::white(0.5));
    EXPECT_EQ(strong.style.font, (UiFontKey{UiFace::system, UiWeight::semibold, 11}));
    EXPECT_EQ(strong.colour, UiColour::white());
    EXPECT_TRUE(strong.background.isClear());
    const HelpRich::Look plain = HelpRich::look(Style::plain, 12, UiColour::white(0.75));
    EXPECT_EQ(plain.style.font, (UiFontKey{UiFace::system, UiWeight::regular, 12}));
    EXPECT_EQ(plain.colour, UiColour::white(0.75));
    EXPECT_TRUE(plain.background.isClear());
}

// The panel sits 8 right of the area's left edge and 52 below its top, and is always 480 wide. Its
// height is the area's height less 120, but never under 200. For example, 880 gives 760, 320 gives
// 200 and 200 is held at 200.
TEST(HelpPanelPlace, TopLeadingBelowTheTopBar)
{
    EXPECT_EQ(HelpPanel::place({0, 22, 1440, 880}), (UiRect{8, 74, 480, 760}));
    EXPECT_EQ(HelpPanel::place({0, 22, 1440, 320}), (UiRect{8, 74, 480, 200}));
    EXPECT_EQ(HelpPanel::place({0, 22, 1440, 200}), (UiRect{8, 74, 480, 200})) << "never below 200";
    EXPECT_EQ(HelpPanel::place({10, 0, 700, 500}), (UiRect{18, 52, 480, 380}));
}

class HelpPanelTest : public test::StateFixture {
protected:
    // Every test starts with the panel open.
    HelpPanelTest() { state->helpOpen.set(true); }

    // Builds the panel alone in the window area below a 22-point strip, from a model made fresh
    // from the state on each frame.
    const HUDTree& frame()
    {
        return hud.frame([&](HUDFrame& f) {
            const UiRect area{0, 22, hud.size.width, hud.size.height - 22};
            panel.build(f, dispatcher, HelpPanelModel::make(*state), HelpPanel::place(area));
        });
    }
    // Returns the last of `n` frames, so anything a frame keeps from the one before it is already
    // in place.
    const HUDTree& frames(int n = 2)
    {
        for (int i = 1; i < n; ++i) frame();
        return frame();
    }
    void wheel(UiPoint at, double notches)
    {
        // The event reaches the interface context now; its effect on the scroll shows in the next
        // frame built.
        hud.ui.handle({.kind = WindowEvent::Kind::wheel, .x = at.x, .y = at.y, .dy = notches});
    }
    float top(const HUDTree& tree, std::string_view label)
    {
        const HUDElement* e = tree.find(label);
        // A missing label gives NaN, so a near-comparison against it fails instead of
        // dereferencing null.
        return e ? e->rect.y : NAN;
    }
    // The panel's column: below the header, to the panel's bottom.
    UiRect view(const HUDTree& tree)
    {
        const HUDElement* contents = tree.findId(HelpPanel::contentsId);
        return contents ? contents->rect : UiRect{};
    }

    test::HUDHarness hud{{1440, 880}};
    HelpPanel panel;
    HUDDispatcher dispatcher;
    // The area here matches the one `frame` uses, because 880 - 22 = 858. `over` lies 200 in and
    // 300 down from the panel's corner, inside its 480 by 738 rect and below the header.
    const UiRect place = HelpPanel::place({0, 22, 1440, 858});
    const UiPoint over{place.x + 200, place.y + 300};
};

TEST_F(HelpPanelTest, ShowsTheManualThroughTheTree)
{
    const HUDTree& tree = frames();
    const HUDElement* p = tree.findId(HelpPanel::panelId);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->role, HUDRole::panel);
    EXPECT_EQ(p->label, "Help");
    EXPECT_EQ(p->rect, place);
    EXPECT_TRUE(p->hover) << "resting on it keeps the HUD awake";

    const HUDElement* title = tree.find("Help & Documentation");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->role, HUDRole::header);
    EXPECT_EQ(title->traits & hudHeader, hudHeader);
    const HUDElement* close = tree.find("Close help");
    ASSERT_TRUE(close);
    EXPECT_EQ(close->role, HUDRole::button);
    EXPECT_TRUE(close->takesPointer);
    // The close button's right edge is inset 16 from the panel's right edge.
    EXPECT_NEAR(close->rect.right(), place.right() - 16, 0.01);

    const HUDElement* section = tree.find("What is Veltrane?");
    ASSERT_TRUE(section);
    EXPECT_EQ(section->traits & hudHeader, hudHeader);
    EXPECT_NEAR(section->rect.y, view(tree).y + 14, 0.01) << "opened at the top";
    EXPECT_NEAR(section->rect.x, place.x + 16, 0.01);

    // Rich texts speak without their marks; a parameter row holds its name and detail.
    EXPECT_TRUE(tree.find("1. Press Space or click PLAY in the top bar to begin the drone."));
    const HUDElement* logo = tree.find("⊙ VELTRANE logo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->value, "Click to hide the HUD (Esc brings it back, or H while no tone is locked)");

    // Only what the column shows is drawn: nothing below its bottom, the last section not at all.
    const UiRect column = view(tree);
    // Rows scrolled past the column's bottom are left out of the tree, not merely clipped.
    for (const HUDElement& e : tree) EXPECT_LT(e.rect.y, column.bottom()) << e.label;
    EXPECT_FALSE(tree.find("Requirements"));

    state->helpOpen.set(false);
    // A closed panel adds no elements at all to the tree.
    EXPECT_EQ(frame().size(), 0u) << "closed: nothing";
}

TEST_F(HelpPanelTest, CloseButtonClosesIt)
{
    const HUDTree& tree = frames();
    const UiPoint at = tree.find("Close help")->rect.centre();
    // The click is only seen while the next frame is built, which posts the close action to the
    // dispatcher. `apply` then carries it out on the state. The empty menu optional is there only
    // because the apply call takes one.
    hud.click(at);
    frame();
    ASSERT_FALSE(dispatcher.empty());
    std::optional<TopBarMenu> menu;
    dispatcher.apply({*state, menu});
    EXPECT_FALSE(state->helpOpen.get());
    EXPECT_FALSE(frame().findId(HelpPanel::panelId));
}

TEST_F(HelpPanelTest, TheWheelScrollsItAndNotTheCanvas)
{
    hud.move(over);
    const HUDTree& tree = frames();
    const float start = top(tree, "Top Bar Controls");
    // Over the panel the HUD takes the pointer, so the window gives it the wheel and not the canvas.
    ASSERT_TRUE(tree.hitTest(over));
    EXPECT_TRUE(tree.hovering(over));

    // Three notches at 40 each move the rows up 120.
    wheel(over, -3); // towards the user: down the page, 40 points a notch
    EXPECT_NEAR(top(frame(), "Top Bar Controls"), start - 120, 0.01);
    // One notch back leaves a net shift of 80.
    wheel(over, 1);
    EXPECT_NEAR(top(frame(), "Top Bar Controls"), start - 80, 0.01);
    // Ten notches up would go 320 past the top, so the offset is clamped at zero.
    wheel(over, 10);
    EXPECT_NEAR(top(frame(), "Top Bar Controls"), start, 0.01) << "not above the top";

    // The wheel elsewhere leaves it.
    const UiPoint outside{1000, 400};
    hud.move(outside);
    frame();
    // A wheel event away from the panel does not change its scroll.
    wheel(outside, -3);
    EXPECT_NEAR(top(frame(), "Top Bar Controls"), start, 0.01);
    EXPECT_FALSE(frame().hitTest(outside));

    // All the way down: the last row ends the padding's height above the panel's bottom, and stays.
    hud.move(over);
    frame();
    // This far overshoots the end, and the scroll clamps at the last row.
    wheel(over, -10000);
    const HUDTree& end = frame();
    EXPECT_FALSE(end.find("What is Veltrane?"));
    ASSERT_TRUE(end.find("Requirements"));
    const HUDElement& last = end[end.size() - 1];
    EXPECT_EQ(last.label, "Mic input");
    EXPECT_NEAR(last.rect.bottom(), place.bottom() - 22, 0.01);
    // Scrolling further past the end leaves the last row where it is.
    wheel(over, -5);
    EXPECT_NEAR(frame().find("Mic input")->rect.bottom(), place.bottom() - 22, 0.01);
}

TEST_F(HelpPanelTest, KeyRowsAreOneElementEach)
{
    hud.move(over);
    frames();
    const HUDElement* space = nullptr;
    // The panel scrolls one notch at a time, at most 200 times, until the Space row comes into
    // view.
    for (int i = 0; i < 200 && !space; ++i) {
        wheel(over, -1);
        space = frame().find("Space: Play / stop audio");
    }
    ASSERT_TRUE(space);
    EXPECT_EQ(space->role, HUDRole::text);
    EXPECT_FALSE(space->takesPointer);
}

TEST_F(HelpPanelTest, OpensAtTheTopAgainAndLaysTheManualOutOnce)
{
    hud.move(over);
    const float start = top(frames(), "What is Veltrane?");
    wheel(over, -20);
    EXPECT_FALSE(frame().find("What is Veltrane?"));

    state->helpOpen.set(false);
    frames();
    // Reopening resets the scroll, so the first section is back at its unscrolled top.
    state->helpOpen.set(true);
    EXPECT_NEAR(top(frame(), "What is Veltrane?"), start, 0.01);

    // Many frames, scrolled, closed and opened again, and a window of another height: one layout.
    for (int i = 0; i < 10; ++i) {
        wheel(over, -1);
        frame();
    }
    // The panel stays 480 wide in any window, so only the column's height changes. A count still
    // at one shows the manual's layout does not depend on that height.
    hud.size = {1200, 700};
    frames();
    EXPECT_EQ(panel.layouts(), 1u);
}

} // namespace
} // namespace veltrane
