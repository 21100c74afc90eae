// The Movement tab on a head-less interface context over a real instrument state, read through the
// semantic tree: the default settings, what each kind of control writes (one in-place write, whole
// numbers rounded half away from zero), the L-system presets, stored values outside the controls'
// ranges, and the G key.
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/HUD/MovementTab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrane::test {
namespace {

// Builds the tab in a fixed column each frame, with its own dispatcher and model, over the
// fixture's state.
class MovementTabTest : public StateFixture {
protected:
    static constexpr UiRect column{1126, 114, 292, 0};

    // The model is read from the state, the tab is built from the model, and then the dispatcher's
    // queued actions are applied. A click in this frame therefore writes to the state after the
    // build, and the next frame shows the result.
    const HUDTree& frame()
    {
        const HUDTree& tree = h.frame([&](HUDFrame& f) {
            model.update(*state);
            tab.build(f, dispatcher, model, column);
        });
        apply();
        return tree;
    }
    void apply()
    {
        // This fixture has no top bar menu, so an empty one is passed.
        std::optional<TopBarMenu> menu;
        dispatcher.apply({*state, menu});
    }
    const HUDElement& element(std::string_view label)
    {
        // The button shares its label with its section's title.
        return label == "Movement" ? h.element(MovementTabIds::enabled) : h.element(label);
    }
    // A chip counts as lit when its element carries the hudSelected trait.
    bool selected(std::string_view label) { return element(label).traits & hudSelected; }
    // Clicks the element and builds the frame that sees it; how many times the settings were told.
    int click(std::string_view label)
    {
        // The point is taken from the last built tree, before the click changes anything.
        const UiPoint at = element(label).rect.centre();
        return notifications(state->movement, [&] {
            h.click(at);
            frame();
        });
    }
    // Posts the control's action directly with a value, skipping the pointer, and applies it; the
    // result is how many times the movement settings notified.
    int deliver(const HUDAction& action, double value)
    {
        return notifications(state->movement, [&] {
            dispatcher.post(action.apply, value, action.index);
            apply();
        });
    }
    void settings(auto&& change)
    {
        state->movement.modify(change);
        frame();
    }

    // 1126 + 292 = 1418 keeps the column inside the 1440-wide window.
    HUDHarness h{{1440, 1400}};
    HUDDispatcher dispatcher;
    MovementTabModel model;
    MovementTab tab;
};

TEST_F(MovementTabTest, TheDefaultSettingsReadAsStoredAndALockedToneDisablesNothing)
{
    // The tone is locked to check that no control in the tab is disabled by it.
    state->toneLocked.set(true);
    frame();
    EXPECT_EQ(model.buttonTitle, "OFF");
    EXPECT_EQ(element("Movement").value, "off");
    EXPECT_EQ(element("Movement").help, "Toggle movement (G)");
    EXPECT_EQ(element("BPM").value, "120");
    for (const char* chip : {"/1", "/2", "/4", "/8", "/16"})
        EXPECT_EQ(selected(chip), std::string(chip) == "/4") << chip;
    for (const char* chip : {"ARP", "EUC", "MKV", "LSY"}) EXPECT_EQ(selected(chip), std::string(chip) == "ARP") << chip;
    EXPECT_TRUE(selected("UP"));
    EXPECT_TRUE(selected("XY"));
    EXPECT_EQ(element("Steps").value, "8");
    EXPECT_EQ(element("Radius").value, "0.10");
    EXPECT_EQ(element("Rate").value, "1.00x");
    EXPECT_EQ(element("Glide").value, "0.15");
    for (const HUDElement& e : *h.last) EXPECT_TRUE(e.enabled) << e.label;
}

TEST_F(MovementTabTest, EachControlWritesOneFieldOnceAndWholeNumbersRoundHalvesAway)
{
    frame();
    // Halves round away from zero: 7.5 gives 8, 2.5 gives 3 and 4.5 gives 5, where rounding half
    // to even would give 8, 2 and 4.
    EXPECT_EQ(deliver(model.arpSteps.action, 7.5), 1);
    EXPECT_EQ(state->movement.get().arp.stepCount, 8);
    EXPECT_EQ(deliver(model.bpmAction, 119.5), 1);
    EXPECT_EQ(state->movement.get().bpm, 120);
    EXPECT_EQ(deliver(model.offset.action, 2.5), 1);
    EXPECT_EQ(state->movement.get().euclidean.rotationOffset, 3);
    EXPECT_EQ(deliver(model.iterations.action, 4.5), 1);
    EXPECT_EQ(state->movement.get().lsystem.iterations, 5);
    // Continuous settings take the value as delivered.
    EXPECT_EQ(deliver(model.jump.action, 0.123456), 1);
    EXPECT_EQ(state->movement.get().markov.jumpProbability, 0.123456);
    EXPECT_EQ(deliver(model.glide.action, 0.015), 1);
    EXPECT_EQ(state->movement.get().lerpSpeed, 0.015);

    // A chip in force writes its value again: told once, nothing changed.
    frame();
    const MovementSettings before = state->movement.get();
    EXPECT_EQ(click("/4"), 1);
    EXPECT_EQ(click("ARP"), 1);
    EXPECT_EQ(state->movement.get(), before);

    // A drag on a slider writes where the pointer is, in place.
    const UiRect track = element("Radius").rect;
    // Pressing one point in from the right end of the Radius track sets the radius to about 1, the
    // value the right end stands for.
    h.press({track.right() - 1, track.centre().y});
    frame();
    h.release({track.right() - 1, track.centre().y});
    frame();
    EXPECT_NEAR(state->movement.get().arp.radius, 1, 0.01);
}

TEST_F(MovementTabTest, ModeChipsSwapTheEngineBlock)
{
    frame();
    const struct {
        const char* chip;
        MovementMode mode;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"EUC", MovementMode::euclidean, {"Rhythm", "Pulses", "Offset", "Size", "ALL", "Z", "R"}, {"Radius", "UP"}},
        {"MKV", MovementMode::markov, {"Drift", "Jump %", "Memory", "Boundary"}, {"Pulses"}},
        {"LSY", MovementMode::lsystem, {"Preset", "Iter", "Step", "Angle", "Rate", "HIL"}, {"Drift"}},
        {"ARP", MovementMode::arpeggiator, {"Pattern", "Axis", "Steps", "Radius", "Rate"}, {"Iter"}},
    };
    for (const auto& c : cases) {
        // The extra frame rebuilds the model with the new mode, so the tree shows the new engine's
        // controls.
        EXPECT_EQ(click(c.chip), 1);
        frame();
        EXPECT_EQ(state->movement.get().mode, c.mode);
        for (const std::string& label : c.shown) EXPECT_TRUE(h.last->find(label)) << c.chip << " " << label;
        for (const std::string& label : c.hidden) EXPECT_FALSE(h.last->find(label)) << c.chip << " " << label;
        EXPECT_TRUE(h.last->find("Glide"));
    }
    // The Euclidean axes put the combined one first.
    click("EUC");
    frame();
    const std::vector<std::string> axes{"ALL", "X", "Y", "Z", "R"};
    std::vector<std::string> drawn;
    // Collects the axis buttons in tree order, so the comparison checks both which axes are drawn
    // and their order.
    for (const HUDElement& e : *h.last)
        if (e.role == HUDRole::button && std::find(axes.begin(), axes.end(), e.label) != axes.end())
            drawn.push_back(e.label);
    EXPECT_EQ(drawn, axes);
    EXPECT_TRUE(selected("ALL"));
    click("Z");
    EXPECT_EQ(state->movement.get().euclidean.axis, EuclideanConfig::Axis::zoom);
}

TEST_F(MovementTabTest, APresetChipIsFourWritesAndTheAngleFollows)
{
    // Sets L-system values that differ from the preset's, to show that a preset keeps them.
    settings([](MovementSettings& m) {
        m.mode = MovementMode::lsystem;
        m.lsystem.iterations = 5;
        m.lsystem.stepSize = 0.05;
        m.lsystem.rate = 3;
    });
    EXPECT_TRUE(selected("HIL"));
    EXPECT_EQ(element("Angle").value, "90\u00b0");

    // Choosing a preset notifies four times: the preset, axiom, rules and angle change, while
    // iterations, step size and rate stay as set.
    EXPECT_EQ(click("SRP"), 4);
    const LSystemConfig& l = state->movement.get().lsystem;
    EXPECT_EQ(l.preset, "sierpinski");
    EXPECT_EQ(l.axiom, "F-G-G");
    EXPECT_EQ(l.rules, (LSystemConfig::Rules{{"F", "F-G+F+G-F"}, {"G", "GG"}}));
    EXPECT_EQ(l.angle, 120);
    EXPECT_EQ(l.iterations, 5);
    EXPECT_EQ(l.stepSize, 0.05);
    EXPECT_EQ(l.rate, 3);
    frame();
    EXPECT_EQ(element("Angle").value, "120\u00b0");
    for (const char* chip : {"HIL", "DRG", "SRP", "KCH"}) EXPECT_EQ(selected(chip), std::string(chip) == "SRP");

    // A preset that names none of the four: no chip is lit, the sliders still show what is stored.
    settings([](MovementSettings& m) { m.lsystem.preset = "Sierpinski"; });
    for (const char* chip : {"HIL", "DRG", "SRP", "KCH"}) EXPECT_FALSE(selected(chip)) << chip;
    EXPECT_EQ(element("Iter").value, "5");
    EXPECT_EQ(element("Step").value, "0.050");
    EXPECT_EQ(element("Rate").value, "3.0x");
}

TEST_F(MovementTabTest, StoredValuesOutsideTheRangesAreDrawnAndNeverRewritten)
{
    const auto stored = [](MovementSettings& m) {
        m.bpm = 1000;
        m.subdivision = 3;
        m.arp.stepCount = 40;
        m.arp.radius = -1;
        m.lerpSpeed = 5;
        m.euclidean.pulses = -2;
        m.euclidean.steps = 1'000'000'000'000;
        m.euclidean.rotationOffset = -7;
        m.markov.memory = 9;
        m.markov.jumpProbability = 2.5;
    };
    // The same function fills expected, so the state can be compared whole after the frames.
    state->movement.modify(stored);
    MovementSettings expected;
    stored(expected);
    const std::vector<std::pair<MovementMode, std::vector<std::pair<std::string, std::string>>>> modes{
        {MovementMode::arpeggiator, {{"BPM", "1000"}, {"Steps", "40"}, {"Radius", "-1.00"}, {"Glide", "5.00"}}},
        {MovementMode::euclidean, {{"Pulses", "-2"}, {"Steps", "1000000000000"}, {"Offset", "-7"}}},
        {MovementMode::markov, {{"Jump %", "250%"}}},
    };
    for (const auto& [mode, texts] : modes) {
        state->movement.modify([&](MovementSettings& m) { m.mode = mode; });
        expected.mode = mode;
        // Three frames with no notification: the controls draw the stored values without clamping
        // or writing them back.
        EXPECT_EQ(notifications(state->movement,
                                [&] {
                                    for (int i = 0; i < 3; ++i) frame();
                                }),
                  0);
        EXPECT_EQ(state->movement.get(), expected);
        for (const auto& [label, text] : texts) EXPECT_EQ(element(label).value, text) << label;
        // A subdivision of 3 matches no chip, in each mode.
        for (const char* chip : {"/1", "/2", "/4", "/8", "/16"}) EXPECT_FALSE(selected(chip)) << chip;
    }
    // After the loop the tree shows the Markov controls, where a stored memory of 9 lights none of
    // the chips 1 to 4.
    for (const char* chip : {"1", "2", "3", "4"}) EXPECT_FALSE(selected(chip)) << chip;
}

TEST_F(MovementTabTest, TheButtonAndTheGKeyTurnTheMovementOnAndOff)
{
    frame();
    KeyEvent g;
    g.characters = "g";
    // handleKey returns true for "g", and the key turns movement on from its default of off.
    ASSERT_TRUE(state->handleKey(g));
    frame();
    EXPECT_EQ(model.buttonTitle, "ACTIVE");
    EXPECT_EQ(element("Movement").value, "active");

    // Each click on the button toggles enabled with a single write.
    EXPECT_EQ(click("Movement"), 1);
    EXPECT_FALSE(state->movement.get().enabled);
    frame();
    EXPECT_EQ(element("Movement").value, "off");
    EXPECT_EQ(click("Movement"), 1);
    EXPECT_TRUE(state->movement.get().enabled);
}

} // namespace
} // namespace veltrane::test
