// The menu bar drawn on a head-less interface context and driven by scripted pointer input, read
// through the HUD's tree: its height, its titles and open menus as hit areas, items chosen by a click
// whose press and release fall in one frame, a click outside an open menu, Escape, and the melody
// picker cut to the window, scrolling, opening on the chosen melody.
#include "../HUDToolkit/HUDHarness.h"
#include "../StateFixture.h"
#include "Music/Classics.h"
#include "Music/Melodies.h"
#include "VeltraneApp/Commands/MenuBar.h"

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

class MenuBarTest : public StateFixture {
protected:
    // One frame of the bar over the window, then what its clicks chose.
    const HUDTree& frame()
    {
        const HUDTree& tree = h.frame([&](HUDFrame& f) { bar.build(f, h.size); });
        bar.apply();
        return tree;
    }
    const HUDElement* find(std::string_view label, HUDRole role) const
    {
        for (const HUDElement& e : *h.last)
            if (e.label == label && e.role == role) return &e;
        return nullptr;
    }
    // Clicks (press and release in one frame) at the element's centre, then builds two frames: the
    // widgets see the press in one and the release in the next.
    void click(UiPoint at)
    {
        h.click(at);
        frame();
        frame();
        frame();
    }
    void click(std::string_view label, HUDRole role = HUDRole::button)
    {
        const HUDElement* e = find(label, role);
        ASSERT_TRUE(e) << label;
        click(e->rect.centre());
    }

    HUDHarness h{{900, 600}};
    VeltraneCommands commands{*state, {}};
    MenuBar bar{commands};
};

TEST_F(MenuBarTest, TheBarFillsTheRoomTheHUDLeavesAndTakesItsClicks)
{
    frame();
    frame();
    const HUDElement* b = find("Menu bar", HUDRole::panel);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->rect, (UiRect{0, 0, 900, HUDHost::menuBarHeight}));
    EXPECT_TRUE(b->takesPointer);
    float x = 0;
    for (const MenuId menu : menuBarOrder) {
        const HUDElement* title = find(menuTitle(menu), HUDRole::button);
        ASSERT_TRUE(title) << menuTitle(menu);
        EXPECT_GT(title->rect.x, x) << "left to right";
        EXPECT_LE(title->rect.bottom(), HUDHost::menuBarHeight);
        x = title->rect.x;
    }
    // Anywhere on the bar the bar is in front; below it nothing of the bar is.
    EXPECT_EQ(h.last->hitTest({880, 10})->label, "Menu bar");
    EXPECT_EQ(h.last->hitTest({450, 300}), nullptr);
    EXPECT_FALSE(bar.menuOpen());
}

TEST_F(MenuBarTest, AClickWithinOneFrameChoosesAnItem)
{
    frame();
    frame();
    click("Fractal");
    ASSERT_TRUE(bar.menuOpen());
    const HUDElement* menu = find("Fractal menu", HUDRole::panel);
    ASSERT_TRUE(menu);
    EXPECT_GE(menu->rect.y, HUDHost::menuBarHeight);
    // The whole window takes the pointer while a menu is open.
    EXPECT_TRUE(h.last->hitTest({850, 550}));
    click("Burning Ship");
    EXPECT_EQ(state->fractalType.get(), FractalType::burningship);
    EXPECT_FALSE(bar.menuOpen());
    EXPECT_FALSE(find("Burning Ship", HUDRole::button));
    EXPECT_EQ(h.last->hitTest({850, 550}), nullptr);

    // A disabled item keeps its menu open and does nothing.
    click("Sound");
    const HUDElement* lock = find("Lock Tone", HUDRole::button);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->enabled);
    click("Lock Tone");
    EXPECT_TRUE(bar.menuOpen());
    EXPECT_FALSE(state->toneLocked.get());
    // A toggle shows its check mark and flips.
    const HUDElement* loop = find("Loop Melody", HUDRole::toggle);
    ASSERT_TRUE(loop);
    EXPECT_TRUE(loop->traits & hudSelected);
    click("Loop Melody", HUDRole::toggle);
    EXPECT_FALSE(state->melodyLoop.get());
}

TEST_F(MenuBarTest, AClickOutsideAnOpenMenuOnlyClosesItAndSoDoesEscape)
{
    frame();
    frame();
    click("View");
    ASSERT_TRUE(bar.menuOpen());
    const HUDElement* shortcut = find("Zoom In", HUDRole::button);
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->value, "=");
    const double zoom = state->zoom.get();
    click({700, 500});
    EXPECT_FALSE(bar.menuOpen());
    EXPECT_EQ(state->zoom.get(), zoom);

    click("View");
    ASSERT_TRUE(bar.menuOpen());
    EXPECT_TRUE(bar.closeMenus());
    frame();
    frame();
    EXPECT_FALSE(bar.menuOpen());
    EXPECT_FALSE(bar.closeMenus()) << "nothing left to close";
}

TEST_F(MenuBarTest, ThePickerIsCutToTheWindowScrollsAndOpensOnTheChosenMelody)
{
    h.size = {900, 400};
    // A melody near the end of the hundred.
    const Melody& late = Classics::all().back();
    state->melodyID.set(late.id());
    frame();
    frame();
    click("Sound");
    const HUDElement* row = find("Melody", HUDRole::button);
    ASSERT_TRUE(row);
    // Resting on the row opens the picker.
    h.move(row->rect.centre());
    for (int i = 0; i < 4; ++i) frame();
    const HUDElement* picker = find("Melody menu", HUDRole::panel);
    ASSERT_TRUE(picker);
    EXPECT_GE(picker->rect.y, HUDHost::menuBarHeight);
    EXPECT_LE(picker->rect.bottom(), h.size.height);
    // Only what shows is in the tree, and the chosen melody shows, checked.
    const HUDElement* chosen = find(late.name(), HUDRole::toggle);
    ASSERT_TRUE(chosen) << "the chosen melody is scrolled into sight";
    EXPECT_TRUE(chosen->traits & hudSelected);
    EXPECT_GE(chosen->rect.y, picker->rect.y);
    EXPECT_LE(chosen->rect.bottom(), picker->rect.bottom());
    EXPECT_FALSE(find(Melodies::all().front().name(), HUDRole::toggle)) << "the top of the list is scrolled away";

    // The wheel over the picker scrolls it; choosing a row sets the melody.
    const UiPoint inside = chosen->rect.centre();
    h.move({inside.x, inside.y});
    for (int i = 0; i < 20; ++i) {
        h.ui.handle({.kind = WindowEvent::Kind::wheel, .x = inside.x, .y = inside.y, .dy = 5});
        frame();
    }
    const HUDElement* first = find(Melodies::all().front().name(), HUDRole::toggle);
    ASSERT_TRUE(first) << "scrolled back to the top";
    state->melodyBPM.set(99);
    click(first->rect.centre());
    EXPECT_EQ(state->melodyID.get(), Melodies::all().front().id());
    EXPECT_FALSE(state->melodyBPM.get());
}

} // namespace
} // namespace veltrane::test
