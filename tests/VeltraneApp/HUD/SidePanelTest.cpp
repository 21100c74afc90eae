// The side panel on a head-less interface context over a real instrument state, read through the
// semantic tree: its tab row, its size around a short and a tall tab, tab clicks and changes from
// elsewhere, and which tab view exists when.
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/HUD/SidePanel.h"
#include "VeltraneApp/HUD/SoundTab.h"

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using Tab = InstrumentState::Tab;

void expectNear(UiRect a, UiRect b)
{
    EXPECT_NEAR(a.x, b.x, 1e-3);
    EXPECT_NEAR(a.y, b.y, 1e-3);
    EXPECT_NEAR(a.width, b.width, 1e-3);
    EXPECT_NEAR(a.height, b.height, 1e-3);
}

// A tab of a set height that counts how often it is made.
class FixedTab final : public SidePanelTab {
public:
    static inline float height = 100;
    static inline int made = 0;
    static constexpr std::uint64_t id = hudId("fixed tab");

    FixedTab() { ++made; }
    void update(const InstrumentState&) override {}
    float build(HUDFrame& f, HUDDispatcher&, UiRect column) override
    {
        f.interact(f.tree().add(HUDRole::group, id, "fixed", {column.x, column.y, column.width, height}));
        return height;
    }
    static std::unique_ptr<SidePanelTab> make() { return std::make_unique<FixedTab>(); }
};

class SidePanelTest : public StateFixture {
protected:
    SidePanelTest()
    {
        FixedTab::height = 100;
        FixedTab::made = 0;
    }

    // One frame of the panel where the root puts it in a 1440 x 880 window, then its clicks.
    const HUDTree& frame(float maxHeight = 662)
    {
        const HUDTree& tree = h.frame([&](HUDFrame& f) {
            panel.update(*state);
            drawn = panel.build(f, dispatcher, {1112, 74}, maxHeight);
        });
        dispatcher.apply({*state, openMenu});
        return tree;
    }
    void frames(float maxHeight = 662)
    {
        frame(maxHeight);
        frame(maxHeight);
    }
    const HUDElement& element(std::uint64_t id) const { return h.element(id); }
    void click(std::uint64_t id)
    {
        h.click(element(id).rect.centre());
        frames();
    }
    Tab selected() const
    {
        Tab s = Tab::sound;
        int n = 0;
        for (const Tab t : allCases<Tab>)
            if (element(SidePanelIds::tab(t)).traits & hudSelected) s = t, ++n;
        EXPECT_EQ(n, 1);
        return s;
    }

    HUDHarness h{{1440, 880}};
    SidePanel panel;
    HUDDispatcher dispatcher;
    std::optional<TopBarMenu> openMenu;
    UiRect drawn;
};

TEST_F(SidePanelTest, IsItsTabRowOverItsTabAtTheTabsOwnHeightUpToTheCap)
{
    panel.setTabView(Tab::sound, FixedTab::make);
    frame();
    const float row = SidePanel::tabRowHeight(h.ui.painter());
    EXPECT_EQ(drawn, (UiRect{1112, 74, 320, row + 1})) << "the first frame has measured nothing";
    frame();
    EXPECT_EQ(drawn, (UiRect{1112, 74, 320, row + 14 + 100 + 14})) << "exactly the tab and its insets";
    expectNear(element(FixedTab::id).rect, {1112 + 14, 74 + row + 14, 292, 100});
    EXPECT_EQ(element(SidePanelIds::panel).rect, drawn);
    EXPECT_EQ(element(SidePanelIds::panel).label, "Side panel");
    EXPECT_TRUE(element(SidePanelIds::panel).hover) << "resting on it keeps the HUD up";

    // Three equal buttons across the row, labelled by their tab, the selected one marked.
    const char* labels[] = {"sound tab", "movement tab", "visual tab"};
    for (const Tab t : allCases<Tab>) {
        const HUDElement& b = element(SidePanelIds::tab(t));
        const float i = float(caseIndex(t));
        EXPECT_EQ(b.label, labels[caseIndex(t)]);
        EXPECT_EQ(b.role, HUDRole::button);
        EXPECT_FLOAT_EQ(b.rect.x, 1112 + i * 320 / 3);
        EXPECT_FLOAT_EQ(b.rect.width, 320.0f / 3);
        EXPECT_EQ(b.rect.y, 74);
        EXPECT_EQ(b.rect.height, row);
    }
    EXPECT_EQ(selected(), Tab::sound);

    // A tall tab: the content is the cap tall, maxHeight - 40, and its bottom scrolls up under the row.
    FixedTab::height = 2000;
    frames();
    EXPECT_EQ(drawn.height, row + 662 - 40);
    EXPECT_TRUE(panel.scroll().barShown());
    h.ui.handle({.kind = WindowEvent::Kind::wheel, .x = 1200, .y = 400, .dy = -3});
    frame();
    EXPECT_EQ(element(SidePanelIds::tab(Tab::sound)).rect.y, 74) << "the row stays";
    EXPECT_EQ(element(FixedTab::id).rect.y, 74 + row) << "the tab, cut where it passes under the row";
    // A panel given less than 100 still has a content area of 60.
    frames(30);
    EXPECT_EQ(drawn.height, row + 60);
}

TEST_F(SidePanelTest, TabsSwitchAtOnceAndTheSoundTabComesBackAsNew)
{
    frames();
    // The selected tab again: the same value, nobody told.
    EXPECT_EQ(notifications(state->hudTab, [&] { click(SidePanelIds::tab(Tab::sound)); }), 0);
    EXPECT_EQ(selected(), Tab::sound);

    // Open Noise, close Voice; leave and come back: the sections as the tab starts.
    click(SoundTabIds::section(SoundSection::noise));
    click(SoundTabIds::section(SoundSection::voice));
    auto* sound = dynamic_cast<SoundTab*>(panel.tabView());
    ASSERT_TRUE(sound);
    EXPECT_TRUE(sound->isOpen("noise"));
    const float rowHeight = element(SidePanelIds::tab(Tab::sound)).rect.height;

    EXPECT_EQ(notifications(state->hudTab, [&] { click(SidePanelIds::tab(Tab::movement)); }), 1);
    EXPECT_EQ(state->hudTab.get(), Tab::movement);
    EXPECT_EQ(selected(), Tab::movement);
    EXPECT_EQ(element(SidePanelIds::tab(Tab::movement)).rect.height, rowHeight) << "the row keeps its height";
    EXPECT_FALSE(h.last->findId(SoundTabIds::section(SoundSection::voice))) << "only the selected tab is built";
    EXPECT_FALSE(dynamic_cast<SoundTab*>(panel.tabView()));

    click(SidePanelIds::tab(Tab::sound));
    sound = dynamic_cast<SoundTab*>(panel.tabView());
    ASSERT_TRUE(sound);
    for (const auto& [key, label] : soundSections)
        EXPECT_EQ(sound->isOpen(key), key == "voice" || key == "filter") << key;
    EXPECT_EQ(element(SoundTabIds::section(SoundSection::noise)).value, "collapsed");
}

TEST_F(SidePanelTest, FollowsTheStateAndMakesAViewOnlyWhenATabIsShownAnew)
{
    for (const Tab t : allCases<Tab>) panel.setTabView(t, FixedTab::make);
    frames();
    EXPECT_EQ(FixedTab::made, 1);
    // Changed from elsewhere (a key, a take's HUD state): followed on the next frame, with a new view.
    state->hudTab.set(Tab::visual);
    frame();
    EXPECT_EQ(selected(), Tab::visual);
    EXPECT_EQ(FixedTab::made, 2);
    frames();
    EXPECT_EQ(FixedTab::made, 2) << "the same tab keeps its view";
    // Hidden and shown again: a new view, and the area measures it anew (one point first).
    panel.hide();
    EXPECT_FALSE(panel.tabView());
    frame();
    EXPECT_EQ(FixedTab::made, 3);
    EXPECT_EQ(panel.scroll().height(), 1);
    frame();
    EXPECT_EQ(panel.scroll().height(), 128);
    // Across a change of tab the area keeps its height until the new tab is measured.
    FixedTab::height = 300;
    state->hudTab.set(Tab::movement);
    frame();
    EXPECT_EQ(panel.scroll().height(), 128);
    frame();
    EXPECT_EQ(panel.scroll().height(), 328);
}

TEST_F(SidePanelTest, InAMovieFrameItIsWholeFromItsFirstFrameAndCutAtTheCap)
{
    h.environment.recording = true;
    panel.setTabView(Tab::sound, FixedTab::make);
    frame();
    const float row = SidePanel::tabRowHeight(h.ui.painter());
    EXPECT_EQ(drawn.height, row + 128) << "no one-point frame in a movie";
    FixedTab::height = 2000;
    frame();
    EXPECT_EQ(drawn.height, row + 622);
    EXPECT_FALSE(panel.scroll().barShown());
    EXPECT_EQ(element(FixedTab::id).rect.y, 74 + row + 14) << "from its top";
    EXPECT_EQ(FixedTab::made, 1);
}

} // namespace
} // namespace veltrane::test
