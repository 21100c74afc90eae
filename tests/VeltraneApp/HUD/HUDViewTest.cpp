// The HUD's root on a head-less interface context: where it places things for a state, the idle
// fade and its clock, the menu-dismiss layers and Escape.
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "../../Support/CpuDevice.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/HUD/MelodyMenu.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUD/SoundTab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace veltrane::test {
namespace {

class HUDViewTest : public StateFixture {
protected:
    std::unique_ptr<HUDHost> host()
    {
        HUDHost::Desc desc;
        desc.clock = &clock;
        desc.queue = &queue;
        desc.fontDir = testFontDir();
        state->introVisible.set(false); // the intro card would catch every click
        return std::make_unique<HUDHost>(*state, desc);
    }
    // Two frames: the first tree is what the second's input is routed by.
    void frames(HUDHost& hud, int n = 2)
    {
        for (int i = 0; i < n; ++i) hud.build(clock.now(), size);
    }
    void idle(HUDHost& hud, double seconds)
    {
        const double until = clock.now() + seconds;
        while (clock.now() + 1e-9 < until) {
            clock.advance(std::min(0.05, until - clock.now()));
            queue.pump();
            hud.build(clock.now(), size);
        }
    }

    // What the views measure for the layout, with the program's fonts.
    HUDPanelSizes measured()
    {
        auto hud = host();
        frames(*hud, 1);
        return hud->view().sizes();
    }

    MainQueue queue{clock};
    UiSize size{1440, 880};
};

TEST_F(HUDViewTest, PlacesThePanelsForTheState)
{
    const UiRect area{0, 22, 1440, 858};
    const HUDPanelSizes sizes = measured();
    struct Case {
        const char* what;
        bool locked, hud, intro, presetMenu;
        bool recording;
        float k, sideMax;
        bool readout, keyboard, layer, introShown, dismiss;
    } cases[] = {
        {"plain", false, true, false, false, false, 0, 858 - 196, true, false, true, false, false},
        {"locked: keyboard room, readout hidden", true, true, false, false, false, 172, 858 - 196 - 172, false, true,
         true, false, false},
        {"hidden HUD keeps the keyboard and the intro", true, false, true, false, false, 172, 858 - 196 - 172, false,
         true, false, true, false},
        {"a movie draws the panels whatever, never the intro", false, false, true, false, true, 0, 858 - 196, true,
         false, true, false, false},
        {"an open preset menu lays the dismiss layer", false, true, false, true, false, 0, 858 - 196, true, false, true,
         false, true},
    };
    for (const Case& c : cases) {
        state->toneLocked.set(c.locked);
        state->hudVisible.set(c.hud);
        state->introVisible.set(c.intro);
        state->presetMenuOpen.set(c.presetMenu);
        const HUDRootModel m = HUDRootModel::make(*state, area, c.recording, false, sizes);
        EXPECT_EQ(m.k, c.k) << c.what;
        EXPECT_EQ(m.sidePanelMaxHeight, c.sideMax) << c.what;
        EXPECT_TRUE(m.scopes) << c.what;
        EXPECT_EQ(m.readout, c.readout) << c.what;
        EXPECT_EQ(m.keyboard, c.keyboard) << c.what;
        EXPECT_EQ(m.hudLayer, c.layer) << c.what;
        EXPECT_EQ(m.intro, c.introShown) << c.what;
        EXPECT_EQ(m.dismissLayer, c.dismiss) << c.what;
        EXPECT_EQ(m.topBarLeadingInset, 0) << c.what;
    }
    state->toneLocked.set(false);
    EXPECT_EQ(HUDRootModel::make(*state, area, false, true, sizes).dismissLayer, true) << "an open dropdown";
    state->setPalette(Palette::ember);
    EXPECT_EQ(HUDRootModel::make(*state, area, false, false, sizes).accent, UiColour::hex(0xff9d45));

    // Where everything fits, every panel is where its own place says: the help panel 480 wide, ending
    // above the readout (or the keyboard's room), the scopes in the corner 12 up (172 more locked).
    const HUDRootModel plain = HUDRootModel::make(*state, area, false, false, sizes);
    EXPECT_EQ(plain.helpPanel.x, 8);
    EXPECT_EQ(plain.helpPanel.y, 22 + 52);
    EXPECT_EQ(plain.helpPanel.width, 480);
    EXPECT_FLOAT_EQ(plain.helpPanel.bottom(), area.bottom() - 12 - sizes.readoutHeight - 8);
    EXPECT_EQ(plain.scopesPanel.right(), 1440 - 8);
    EXPECT_EQ(plain.scopesPanel.bottom(), area.bottom() - 12);
    EXPECT_EQ(plain.readoutBottomLeading, (UiPoint{12, area.bottom() - 12}));
    EXPECT_EQ(plain.readoutMaxWidth, plain.scopesPanel.x - 8 - 12);
    EXPECT_EQ(plain.menuBottom, area.bottom());
    state->toneLocked.set(true);
    const HUDRootModel locked = HUDRootModel::make(*state, area, false, false, sizes);
    EXPECT_EQ(locked.scopesPanel.bottom(), area.bottom() - 12 - 172);
    EXPECT_EQ(locked.helpPanel.bottom(), area.bottom() - 12 - 172) << "the help panel stops above the keyboard";
    EXPECT_EQ(locked.menuBottom, area.bottom() - 12 - 172) << "and so does the preset menu";
}

// The yielding rule over a sweep of window sizes from the smallest up: no two panels overlap (the
// top bar, the side panel at the tallest it may take, the scopes, the help panel, the readout at
// the widest it may take, the keyboard with its melody bar), each lies inside the area, and the
// panels that scroll keep room to show something. Where every panel fits at its usual place (52
// below the bar, 12 above the bottom, the side panel as tall as H - 196 - k), nothing yields.
TEST_F(HUDViewTest, NoTwoPanelsOverlapFromTheSmallestWindowUp)
{
    const HUDPanelSizes sizes = measured();
    state->helpOpen.set(true);
    int scopesHidden = 0;
    for (const float width : {640.f, 647.f, 653.f, 660.f, 700.f, 823.f, 824.f, 1000.f, 1440.f, 2560.f})
        for (const float height : {400.f, 417.f, 418.f, 450.f, 589.f, 590.f, 620.f, 760.f, 880.f, 1600.f})
            for (const bool locked : {false, true}) {
                SCOPED_TRACE(std::to_string(int(width)) + " x " + std::to_string(int(height)) +
                             (locked ? ", locked" : ""));
                state->toneLocked.set(locked);
                const UiRect area{0, HUDHost::menuBarHeight, width, height - HUDHost::menuBarHeight};
                const HUDRootModel m = HUDRootModel::make(*state, area, false, false, sizes);
                const float sideTallest =
                    sizes.sideTabRow + FitScrollView::cap(m.sidePanelMaxHeight - SidePanel::tabRowAllowance);
                std::vector<std::pair<const char*, UiRect>> panels{
                    {"top bar", {area.x, area.y, area.width, TopBar::height}},
                    {"side panel", {m.sidePanel.x, m.sidePanel.y, SidePanel::width, sideTallest}},
                    {"help", m.helpPanel}};
                if (m.scopes) panels.push_back({"scopes", m.scopesPanel});
                if (m.readout)
                    panels.push_back({"readout",
                                      {m.readoutBottomLeading.x, m.readoutBottomLeading.y - sizes.readoutHeight,
                                       std::max(m.readoutMaxWidth, CoordinateReadout::minWidth), sizes.readoutHeight}});
                if (m.keyboard) {
                    const float keys = KeyboardRules::layout(60, area.width).width();
                    const float tall = VirtualKeyboard::panelHeight + VirtualKeyboard::stackSpacing + MelodyBar::height;
                    panels.push_back({"keyboard",
                                      {area.x + (area.width - keys) / 2,
                                       area.bottom() - VirtualKeyboard::bottomPadding - tall, keys, tall}});
                    EXPECT_LE(m.menuBottom, panels.back().second.y) << "the preset menu ends above the keyboard";
                }
                for (std::size_t i = 0; i < panels.size(); ++i) {
                    const UiRect& r = panels[i].second;
                    EXPECT_TRUE(r.x >= area.x && r.y >= area.y && r.right() <= area.right() &&
                                r.bottom() <= area.bottom())
                        << panels[i].first << " outside the area";
                    for (std::size_t j = i + 1; j < panels.size(); ++j)
                        EXPECT_TRUE(r.intersection(panels[j].second).empty())
                            << panels[i].first << " over " << panels[j].first;
                }
                EXPECT_GE(m.sidePanelMaxHeight - SidePanel::tabRowAllowance, 60) << "the side panel shows its controls";
                EXPECT_GE(m.helpPanel.height, 120);
                EXPECT_GE(m.helpPanel.width, 280);
                const bool fits = width >= 824 && height - HUDHost::menuBarHeight >= 396 + (locked ? 172 : 0);
                if (fits) {
                    EXPECT_TRUE(m.scopes);
                    EXPECT_EQ(m.sidePanelMaxHeight, height - HUDHost::menuBarHeight - 196 - m.k);
                    EXPECT_EQ(m.helpPanel.width, 480);
                }
                scopesHidden += !m.scopes;
            }
    EXPECT_GT(scopesHidden, 0) << "the sweep reaches windows where the scopes give way";
}

// The intro card's backdrop only dims what lies under it: the panels its column would lie over give
// way while it shows, so that under the column the drawing is the card's alone, as it is with the
// HUD hidden. At 640 x 400 the column reaches over the top bar, the side panel and the readout; at
// 1440 x 880 it leaves them their places, and they stay.
TEST_F(HUDViewTest, NoPanelShowsThroughTheIntroCardsColumn)
{
    UiRenderer renderer(testsupport::sharedCpuDevice());
    // With the program's logo, whose row takes the column up to the bar in the smallest window.
    const std::optional<std::filesystem::path> logoFile = IntroCard::logoFile();
    ASSERT_TRUE(logoFile);
    const std::optional<Image> picture = IntroCard::loadLogo(*logoFile);
    ASSERT_TRUE(picture);
    const IntroLogo logo = IntroCard::logoFor(renderer.addImage(*picture), *picture);
    const struct {
        UiSize window;
        bool panelsStay;
    } cases[] = {{{640, 400}, false}, {{1440, 880}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.window.width)) + " x " + std::to_string(int(c.window.height)));
        size = c.window;
        // The card over the HUD, then over a hidden one; each drawn off screen.
        const auto draw = [&](bool hudShown, std::vector<std::uint64_t>* ids, UiRect* column) {
            auto hud = host();
            state->introVisible.set(true);
            state->hudVisible.set(hudShown);
            hud->view().introLogo = logo;
            const UiContext::FontAtlas atlas = hud->ui().fontAtlas();
            hud->ui().setFontTexture(
                renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                      atlas.width, atlas.height, atlas.whitePixel));
            frames(*hud, 3);
            if (ids)
                for (const HUDElement& e : hud->tree()) ids->push_back(e.id);
            if (column) *column = hud->view().sizes().introCard;
            return renderer.renderOffscreen(*hud->ui().drawData(), int(size.width), int(size.height));
        };
        std::vector<std::uint64_t> ids;
        UiRect column;
        const Image over = draw(true, &ids, &column);
        const Image alone = draw(false, nullptr, nullptr);
        ASSERT_FALSE(column.empty());
        const auto shows = [&](std::uint64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
        EXPECT_EQ(shows(TopBarIds::bar), c.panelsStay) << "the top bar";
        EXPECT_EQ(shows(SidePanelIds::panel), c.panelsStay) << "the side panel";
        EXPECT_EQ(shows(hudId("coordinate readout")), c.panelsStay) << "the readout";
        int differing = 0;
        for (int y = int(column.y); y < int(std::ceil(column.bottom())); ++y)
            for (int x = int(column.x); x < int(std::ceil(column.right())); ++x)
                for (int channel = 0; channel < 4; ++channel) {
                    const std::size_t at =
                        (std::size_t(y) * std::size_t(over.width) + std::size_t(x)) * 4 + std::size_t(channel);
                    differing += std::abs(int(over.bgrx[at]) - int(alone.bgrx[at])) > 1;
                }
        EXPECT_EQ(differing, 0) << "what lies under the column shows through it";
    }
}

TEST_F(HUDViewTest, PlacesTheSidePanelTopTrailingAndStartsItAfreshWhenShownAgain)
{
    auto hud = host();
    frames(*hud);
    const HUDElement* panel = hud->tree().find("Side panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->rect.x, 1440 - 8 - 320);
    EXPECT_EQ(panel->rect.y, HUDHost::menuBarHeight + 52);
    EXPECT_EQ(panel->rect.width, 320);
    EXPECT_EQ(hud->view().model().sidePanel, panel->rect) << "the place as drawn";
    EXPECT_EQ(hud->view().sidePanel().scroll().height() + SidePanel::tabRowHeight(hud->ui().painter()),
              panel->rect.height);
    EXPECT_TRUE(hud->tree().find("sound tab"));

    // Every section open: the panel is as tall as the root lets it be, less the 40 of the row.
    const auto openAll = [&] {
        auto* sound = dynamic_cast<SoundTab*>(hud->view().sidePanel().tabView());
        ASSERT_TRUE(sound);
        for (const auto& [key, label] : soundSections) sound->setOpen(key, true);
        frames(*hud);
        clock.advance(0.2); // the sections unroll over 0.15 s
        frames(*hud);
    };
    openAll();
    EXPECT_EQ(hud->view().sidePanel().scroll().height(), 858 - 196 - 40);
    state->toneLocked.set(true);
    frames(*hud);
    EXPECT_EQ(hud->view().sidePanel().scroll().height(), 858 - 196 - 172 - 40) << "room for the keyboard";

    // Hidden and shown again: the Sound tab as it starts.
    state->hudVisible.set(false);
    frames(*hud, 1);
    EXPECT_FALSE(hud->tree().find("Side panel"));
    state->hudVisible.set(true);
    frames(*hud);
    auto* sound = dynamic_cast<SoundTab*>(hud->view().sidePanel().tabView());
    ASSERT_TRUE(sound);
    EXPECT_FALSE(sound->isOpen("noise"));
    EXPECT_TRUE(sound->isOpen("voice"));
}

TEST_F(HUDViewTest, WhichEventsKeepTheHUDAwake)
{
    using Kind = WindowEvent::Kind;
    struct Case {
        const char* what;
        WindowEvent event;
        bool counts;
    } cases[] = {
        {"left button down", {.kind = Kind::mouseDown, .button = MouseButton::left}, true},
        {"right button down", {.kind = Kind::mouseDown, .button = MouseButton::right}, true},
        {"middle button down", {.kind = Kind::mouseDown, .button = MouseButton::middle}, false},
        {"button up", {.kind = Kind::mouseUp}, false},
        {"plain motion", {.kind = Kind::mouseMoved}, true},
        {"a left drag", {.kind = Kind::mouseMoved, .buttons = 1u << unsigned(MouseButton::left)}, true},
        {"a right drag", {.kind = Kind::mouseMoved, .buttons = 1u << unsigned(MouseButton::right)}, false},
        {"a key", {.kind = Kind::keyDown, .key = {.key = KeyInput::Key::other, .characters = "a"}}, true},
        {"a function key", {.kind = Kind::keyDown, .key = {.key = KeyInput::Key::other}}, true},
        {"Shift alone",
         {.kind = Kind::keyDown, .key = {.key = KeyInput::Key::modifier, .modifiers = KeyInput::shift}},
         false},
        {"a key going up", {.kind = Kind::keyUp, .key = {.characters = "a"}}, false},
        {"the wheel", {.kind = Kind::wheel, .dy = 1}, true},
        {"a resize", {.kind = Kind::resized}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(ActivityMonitor::counts(c.event), c.counts) << c.what;
}

TEST_F(HUDViewTest, FadesStrictlyAfterFiveIdleSecondsAndComesBackOnInput)
{
    auto hud = host();
    frames(*hud);
    ActivityMonitor& activity = hud->activity();
    EXPECT_TRUE(activity.active().get());
    // Exactly 5.0 s idle: still shown (the check wants strictly more).
    clock.advance(5.0);
    activity.tick();
    EXPECT_TRUE(activity.active().get());
    clock.advance(0.01);
    activity.tick();
    EXPECT_FALSE(activity.active().get());
    // The layer eases out over half a second and takes no pointer meanwhile.
    frames(*hud, 1);
    clock.advance(0.25);
    frames(*hud, 1);
    EXPECT_GT(hud->view().layerOpacity(), 0.0);
    EXPECT_LT(hud->view().layerOpacity(), 1.0);
    const HUDElement* side = hud->tree().find("Side panel");
    ASSERT_TRUE(side);
    EXPECT_FALSE(side->takesPointer);
    clock.advance(0.3);
    frames(*hud, 1);
    EXPECT_EQ(hud->view().layerOpacity(), 0.0);
    EXPECT_FALSE(hud->claimsPointer(side->rect.centre())) << "a faded HUD lets clicks through";

    // A lone Shift does not wake it; a pointer move does.
    hud->note({.kind = WindowEvent::Kind::keyDown, .key = {.key = KeyInput::Key::modifier}});
    EXPECT_FALSE(activity.active().get());
    hud->note({.kind = WindowEvent::Kind::mouseMoved, .x = 5, .y = 500});
    EXPECT_TRUE(activity.active().get());
    frames(*hud, 1);
    clock.advance(0.6);
    frames(*hud);
    EXPECT_EQ(hud->view().layerOpacity(), 1.0);
    EXPECT_TRUE(hud->claimsPointer(side->rect.centre()));
}

TEST_F(HUDViewTest, TheIdleCheckRunsOnTheQueueAndHoverOrKeepVisibleHoldIt)
{
    auto hud = host();
    frames(*hud);
    idle(*hud, 5.3);
    EXPECT_FALSE(hud->activity().active().get()) << "faded between 5.0 and 5.25 s";
    hud->note({.kind = WindowEvent::Kind::wheel, .dy = 1});

    // Resting on a panel keeps it up; leaving it starts the idle time again from there.
    const UiPoint onPanel = hud->view().model().sidePanel.centre();
    hud->handle({.kind = WindowEvent::Kind::mouseMoved, .x = onPanel.x, .y = onPanel.y});
    idle(*hud, 8);
    EXPECT_TRUE(hud->activity().active().get());
    hud->handle({.kind = WindowEvent::Kind::mouseMoved, .x = 10, .y = 600});
    idle(*hud, 4.5);
    EXPECT_TRUE(hud->activity().active().get());
    idle(*hud, 1);
    EXPECT_FALSE(hud->activity().active().get());

    ActivityMonitor::keepVisible = true;
    hud->activity().wake();
    idle(*hud, 30);
    EXPECT_TRUE(hud->activity().active().get());
    ActivityMonitor::keepVisible = false;

    // Opening the help or the preset menu brings a faded HUD back.
    idle(*hud, 6);
    EXPECT_FALSE(hud->activity().active().get());
    state->helpOpen.set(true);
    EXPECT_TRUE(hud->activity().active().get());
}

TEST_F(HUDViewTest, AClickOutsideThePanelsClosesAnOpenMenuAndStaysInTheHUD)
{
    auto hud = host();
    state->presetMenuOpen.set(true);
    frames(*hud);
    const UiPoint empty{400, 400};
    EXPECT_TRUE(hud->claimsPointer(empty)) << "the dismiss layer catches it, the canvas never sees it";
    const HUDElement* layer = hud->tree().find("Dismiss menus");
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->role, HUDRole::layer);
    // A click on a panel goes to the panel and leaves the menu open.
    const UiPoint onPanel = hud->view().model().sidePanel.centre();
    hud->handle({.kind = WindowEvent::Kind::mouseDown, .x = onPanel.x, .y = onPanel.y});
    hud->handle({.kind = WindowEvent::Kind::mouseUp, .x = onPanel.x, .y = onPanel.y});
    frames(*hud, 1);
    EXPECT_TRUE(state->presetMenuOpen.get());
    hud->handle({.kind = WindowEvent::Kind::mouseDown, .x = empty.x, .y = empty.y});
    hud->handle({.kind = WindowEvent::Kind::mouseUp, .x = empty.x, .y = empty.y});
    frames(*hud, 1);
    EXPECT_FALSE(state->presetMenuOpen.get());
    frames(*hud, 1);
    EXPECT_FALSE(hud->claimsPointer(empty)) << "closed: the canvas gets its clicks again";
}

// Escape before the canvas's keys: an open dropdown closes first, with every other open overlay, and
// only with nothing open does Escape (the canvas's) hide the HUD.
TEST_F(HUDViewTest, EscapeClosesAnOpenDropdownBeforeItHidesTheHUD)
{
    auto hud = host();
    KeyEvent escape;
    escape.key = KeyEvent::Key::escape;
    // What the window does with a key-down: the HUD's claim first, then the canvas's keys.
    const auto press = [&](const KeyEvent& key) {
        if (!hud->keyDown(key)) state->handleKey(key);
        frames(*hud);
    };
    frames(*hud);
    for (const TopBarMenu menu : {TopBarMenu::fractal, TopBarMenu::theme, TopBarMenu::key}) {
        hud->view().openMenu = menu;
        state->helpOpen.set(true);
        frames(*hud);
        EXPECT_TRUE(hud->tree().find("Dismiss menus"));
        press(escape);
        EXPECT_FALSE(hud->view().openMenu);
        EXPECT_FALSE(state->helpOpen.get()) << "closed with it";
        EXPECT_TRUE(state->hudVisible.get());
        EXPECT_FALSE(hud->tree().find("Dismiss menus"));
    }
    KeyEvent ctrlEscape = escape;
    ctrlEscape.modifiers = KeyEvent::ctrl;
    hud->view().openMenu = TopBarMenu::key;
    EXPECT_FALSE(hud->keyDown(ctrlEscape));
    press(escape);
    press(escape);
    EXPECT_FALSE(state->hudVisible.get()) << "nothing open: the second hides the HUD";

    // Hiding the HUD (H) with a dropdown open forgets it: showing it again brings no menu back.
    state->hudVisible.set(true);
    hud->view().openMenu = TopBarMenu::fractal;
    frames(*hud);
    KeyEvent h;
    h.characters = "h";
    press(h);
    EXPECT_FALSE(hud->view().openMenu);
    press(h);
    EXPECT_TRUE(state->hudVisible.get());
    EXPECT_FALSE(hud->tree().findId(TopBarIds::fractalMenu));
}

// The melody menu sits on the keyboard, outside the fading layer: a click beside it (on the canvas,
// whether the HUD shows, has faded or is hidden) closes it and goes no further; a click on a panel
// is the panel's. Escape closes it only while it shows.
TEST_F(HUDViewTest, AClickBesideTheMelodyMenuClosesIt)
{
    auto hud = host();
    state->lockedTone.set(LockedTone{});
    state->toneLocked.set(true);
    const UiPoint empty{800, 300};
    const auto clickAt = [&](UiPoint at) {
        hud->handle({.kind = WindowEvent::Kind::mouseDown, .x = at.x, .y = at.y});
        hud->handle({.kind = WindowEvent::Kind::mouseUp, .x = at.x, .y = at.y});
        frames(*hud, 1);
    };
    for (const bool shown : {true, false}) {
        state->hudVisible.set(shown);
        state->melodyMenuOpen.set(true);
        frames(*hud);
        ASSERT_TRUE(hud->tree().findId(MelodyMenuIds::menu));
        if (shown) {
            clickAt(hud->view().model().sidePanel.centre());
            EXPECT_TRUE(state->melodyMenuOpen.get()) << "a click on a panel leaves it open";
        }
        EXPECT_TRUE(hud->claimsPointer(empty)) << "the canvas never sees the click";
        clickAt(empty);
        EXPECT_FALSE(state->melodyMenuOpen.get()) << shown;
        frames(*hud);
        EXPECT_FALSE(hud->claimsPointer(empty)) << "closed: the canvas gets its clicks again";
    }

    // Unlocked, the menu's flag waits for the keyboard: Escape goes on to hide the HUD.
    state->hudVisible.set(true);
    state->melodyMenuOpen.set(true);
    state->toneLocked.set(false);
    frames(*hud);
    EXPECT_FALSE(hud->claimsPointer(empty));
    KeyEvent escape;
    escape.key = KeyEvent::Key::escape;
    EXPECT_TRUE(state->handleKey(escape));
    EXPECT_FALSE(state->hudVisible.get());
    EXPECT_TRUE(state->melodyMenuOpen.get());
}

TEST_F(HUDViewTest, ThePresetMenuHangsBelowItsChipAndATileClosesIt)
{
    auto hud = host();
    Dialogs::ScriptedPresenter dialogs{queue};
    PresetLibrary presets({folder / "data", folder / "thumbnails"}, &dialogs, &queue);
    PresetMenu menu(presets, dialogs, nullptr);
    hud->view().presetMenu = &menu;
    frames(*hud);
    EXPECT_FALSE(hud->tree().findId(PresetMenuIds::menu)) << "closed";
    state->presetMenuOpen.set(true);
    frames(*hud, 3);
    const HUDElement* panel = hud->tree().findId(PresetMenuIds::menu);
    const HUDElement* chip = hud->tree().findId(TopBarIds::presets);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(chip);
    EXPECT_EQ(panel->rect.x, chip->rect.x);
    EXPECT_EQ(panel->rect.y, chip->rect.y + PresetMenu::drop);
    EXPECT_EQ(panel->rect.width, PresetMenu::width);
    EXPECT_LE(panel->rect.bottom(), 880);
    // A tile loads its preset (after the frame) and the menu goes.
    const HUDElement* tile = hud->tree().find(menu.tiles().at(2).label);
    ASSERT_TRUE(tile);
    const UiPoint at = tile->rect.centre();
    hud->handle({.kind = WindowEvent::Kind::mouseDown, .x = at.x, .y = at.y});
    hud->handle({.kind = WindowEvent::Kind::mouseUp, .x = at.x, .y = at.y});
    frames(*hud, 1);
    EXPECT_EQ(state->activePresetId.get(), menu.tiles().at(2).id);
    EXPECT_FALSE(state->presetMenuOpen.get());
    frames(*hud, 1);
    EXPECT_FALSE(hud->tree().findId(PresetMenuIds::menu));
    hud->view().presetMenu = nullptr;
}

TEST_F(HUDViewTest, TheKeyboardSitsAtTheBottomCentreAndNeverFades)
{
    auto hud = host();
    state->toneLocked.set(true);
    LockedTone tone;
    tone.baseMidiNote = 72;
    state->lockedTone.set(tone);
    frames(*hud);
    const HUDElement* panel = hud->tree().find("Keyboard");
    ASSERT_TRUE(panel);
    const UiRect area = hud->area(size);
    EXPECT_FLOAT_EQ(panel->rect.bottom(), area.bottom() - 12);
    EXPECT_FLOAT_EQ(panel->rect.x + panel->rect.width / 2, area.x + area.width / 2);
    EXPECT_FLOAT_EQ(panel->rect.width, 1276) << "four octaves of 44-point keys at 1440";

    // Resting on it keeps the HUD up; once faded otherwise, it still takes its clicks.
    hud->handle({.kind = WindowEvent::Kind::mouseMoved, .x = panel->rect.centre().x, .y = panel->rect.centre().y});
    idle(*hud, 8);
    EXPECT_TRUE(hud->activity().active().get());
    hud->handle({.kind = WindowEvent::Kind::mouseMoved, .x = 10, .y = 300});
    idle(*hud, 6);
    EXPECT_FALSE(hud->activity().active().get());
    EXPECT_EQ(hud->view().layerOpacity(), 0.0);
    const HUDElement* key = hud->tree().findId(KeyboardIds::key(60));
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->takesPointer);
    EXPECT_EQ(key->opacity, 1.0f);
    EXPECT_TRUE(hud->claimsPointer(key->rect.centre()));

    // Unlocked, it is gone; the HUD hidden, it stays.
    state->hudVisible.set(false);
    frames(*hud);
    EXPECT_TRUE(hud->tree().find("Keyboard"));
    state->toneLocked.set(false);
    frames(*hud);
    EXPECT_FALSE(hud->tree().find("Keyboard"));
}

} // namespace
} // namespace veltrane::test
