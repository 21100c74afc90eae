// The top bar on a head-less interface context, read through the semantic tree: its chips over the
// states that change them, the dropdowns and how they exclude each other, the key chooser, the
// running times on their quarter-second schedule, the movie's and the volume's percent, the level
// meter, the record dot, and what gives way in a narrow window.
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUD/TopBar.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

namespace veltrane::test {
namespace {

// NaN and the infinities are fed in as progress, volume and amplitude. The cases expect the movie
// and volume percents to read NaN as 0, while the meter reads NaN as full and red.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Builds and reads the bar against the state that StateFixture provides, in a 1440 by 880 harness.
// Every check of the bar needs a frame() after the state change it looks at, because the bar only
// reads the state in update.
class TopBarTest : public StateFixture {
protected:
    // Every test starts with all seven sound slots filled and counting into calls, so an
    // unexpected click shows up as a count.
    TopBarTest() { installActions(); }

    // Sound callbacks that count their calls by name.
    void installActions(std::map<std::string, int>* counts = nullptr)
    {
        // The lambdas hold a reference to whichever map is chosen. A map passed in must therefore
        // outlive every click that can still reach these callbacks, as later does in its test.
        std::map<std::string, int>& c = counts ? *counts : calls;
        SoundActions a;
        a.togglePlay = [&c] { ++c["play"]; };
        a.toggleRecord = [&c] { ++c["record"]; };
        a.toggleLock = [&c] { ++c["lock"]; };
        a.exportMIDI = [&c] { ++c["midi"]; };
        a.exportAbleton = [&c] { ++c["adg"]; };
        a.toggleTake = [&c] { ++c["take"]; };
        a.cancelMovie = [&c] { ++c["movie"]; };
        // Replaces the whole callback set in one write. A later test installs a new set between
        // building the bar and clicking it, to show that the set in place at the click is the one
        // used.
        state->actions.set(a);
    }

    // One frame of the bar over the HUD's area of the window, then what its clicks asked for.
    const HUDTree& frame()
    {
        // update comes before build, so the frame lays out what this frame's state, open menu and
        // frame time say. The HUD area starts under the menu bar and is shorter by its height.
        const HUDTree& tree = h.frame([&](HUDFrame& f) {
            bar.update(*state, openMenu, f.now());
            bar.build(f, dispatcher, {0, HUDHost::menuBarHeight, h.size.width, h.size.height - HUDHost::menuBarHeight});
        });
        // Clicks are only recorded while the tree is built and are carried out here, after it,
        // against the state and the open menu. Their effect is therefore first visible in the
        // following frame.
        dispatcher.apply({*state, openMenu});
        return tree;
    }
    const HUDElement& element(std::uint64_t id) { return h.element(id); }
    const HUDElement& element(std::string_view label) { return h.element(label); }
    // Clicks the element's centre, builds the frame that sees it and one more with what it did.
    void click(const HUDElement& e)
    {
        // The first frame sees the press and dispatches it. The second rebuilds from the changed
        // state, so h.last then shows the result of the click.
        h.click(e.rect.centre());
        frame();
        frame();
    }
    void click(std::uint64_t id) { click(element(id)); }
    void click(std::string_view label) { click(element(label)); }

    // Tests resize the window by writing h.size before a frame; the next frame() lays out across
    // the new width.
    HUDHarness h{{1440, 880}};
    // A fixed wall time well past the clock's zero, so subtracting an hour or more still gives a
    // valid start. The bar never reads the system clock for its running times, which keeps texts
    // such as 1:15 exact.
    InstrumentState::Date wall = InstrumentState::Date{} + std::chrono::hours(480000);
    // The lambda captures this, so the bar sees any change to wall on its next update.
    TopBar bar{[this] { return wall; }};
    HUDDispatcher dispatcher;
    // Held by the test rather than the bar: update reads it and the dispatcher writes it, which is
    // how a click opens, switches or closes a dropdown.
    std::optional<TopBarMenu> openMenu;
    std::map<std::string, int> calls;
};

// Each case starts from a fresh state, applies one change and builds one frame. It then checks the
// chip texts, whether Rec and Lock take the pointer (full opacity when they do, 0.4 when dimmed),
// and which optional chips exist at all.
TEST_F(TopBarTest, ChipsFollowTheState)
{
    // keyActive is the key chip's selected trait; take, movie and exports say whether those chips
    // are in the tree at all, not whether they are enabled.
    struct Case {
        const char* what;
        std::function<void(InstrumentState&)> set;
        const char* key;
        bool keyActive, recEnabled, lockEnabled, take, movie, exports;
        const char* rec;
        const char* play;
    } cases[] = {
        {"at rest", [](InstrumentState&) {}, "Free", false, false, false, false, false, false, "Record", "Play"},
        {"a scale set", [](InstrumentState& s) { s.scale.set(Scale::major); }, "C Major", true, false, false, false,
         false, false, "Record", "Play"},
        {"playing", [](InstrumentState& s) { s.isPlaying.set(true); }, "Free", false, true, true, false, false, false,
         "Record", "Stop"},
        {"locked without a tone held", [](InstrumentState& s) { s.toneLocked.set(true); }, "Free", false, true, true,
         false, false, false, "Record", "Play"},
        {"locked with a tone",
         [](InstrumentState& s) {
             // Only a lock together with a held tone brings the two export chips; the cases just
             // before and after each set only one of the two.
             s.toneLocked.set(true);
             s.lockedTone.set(LockedTone{});
         },
         "Free", false, true, true, false, false, true, "Record", "Play"},
        {"a tone held but not locked", [](InstrumentState& s) { s.lockedTone.set(LockedTone{}); }, "Free", false, false,
         false, false, false, false, "Record", "Play"},
        {"recording, drone stopped and unlocked: still stoppable", [](InstrumentState& s) { s.isRecording.set(true); },
         "Free", false, true, false, false, false, false, "Stop recording", "Play"},
        {"a take and a movie",
         [](InstrumentState& s) {
             // Any start time and any progress make the take and movie chips appear; this case
             // checks only that they are present, not their text.
             s.takeStarted.set(std::chrono::system_clock::now());
             s.movieProgress.set(0.5);
         },
         "Free", false, false, false, true, true, false, "Record", "Play"},
        {"a root past B names its pitch class",
         [](InstrumentState& s) {
             // Root 14 is taken modulo 12: 14 − 12 = 2, the third name, D.
             s.scale.set(Scale::minor);
             s.rootNote.set(14);
         },
         "D Minor", true, false, false, false, false, false, "Record", "Play"},
        {"a negative root",
         [](InstrumentState& s) {
             s.scale.set(Scale::blues);
             // The wrap stays non-negative: −1 becomes 11, the last name, B.
             s.rootNote.set(-1);
         },
         "B Blues", true, false, false, false, false, false, "Record", "Play"},
    };
    for (const Case& c : cases) {
        // A new state per case, so nothing set by an earlier case carries into this one.
        state = std::make_unique<InstrumentState>(*library, clock);
        c.set(*state);
        frame();
        const HUDElement& key = element(TopBarIds::key);
        EXPECT_EQ(key.label, c.key) << c.what;
        EXPECT_EQ(bool(key.traits & hudSelected), c.keyActive) << c.what;
        const HUDElement& rec = element(TopBarIds::rec);
        EXPECT_EQ(rec.label, c.rec) << c.what;
        EXPECT_EQ(rec.takesPointer, c.recEnabled) << c.what;
        EXPECT_FLOAT_EQ(rec.opacity, c.recEnabled ? 1.0f : 0.4f) << c.what;
        const HUDElement& lock = element(TopBarIds::lock);
        EXPECT_EQ(lock.takesPointer, c.lockEnabled) << c.what;
        EXPECT_FLOAT_EQ(lock.opacity, c.lockEnabled ? 1.0f : 0.4f) << c.what;
        EXPECT_EQ(element(TopBarIds::play).label, c.play) << c.what;
        EXPECT_TRUE(element(TopBarIds::play).takesPointer) << c.what;
        // findId returns null for an element absent from the last tree, which is how the optional
        // chips' presence is read.
        EXPECT_EQ(h.last->findId(TopBarIds::take) != nullptr, c.take) << c.what;
        EXPECT_EQ(h.last->findId(TopBarIds::movie) != nullptr, c.movie) << c.what;
        EXPECT_EQ(h.last->findId(TopBarIds::midi) != nullptr, c.exports) << c.what;
        EXPECT_EQ(h.last->findId(TopBarIds::adg) != nullptr, c.exports) << c.what;
    }

    // A root outside the octave draws and marks no root in the key chooser.
    EXPECT_FALSE(bar.keyMenu().markedRoot());

    // The texts and tooltips of the rest, and the order of the running chips.
    state = std::make_unique<InstrumentState>(*library, clock);
    // Recording with no recordingStarted set, plus a take and a movie, puts all three running
    // chips in the bar at once.
    state->fractalType.set(FractalType::julia);
    state->isRecording.set(true);
    state->takeStarted.set(std::chrono::system_clock::now());
    state->movieProgress.set(0.1);
    frame();
    EXPECT_EQ(element(TopBarIds::fractal).label, "Fractal: Julia");
    EXPECT_EQ(element(TopBarIds::palette).label, "Colour palette: Obsidian");
    EXPECT_EQ(element(TopBarIds::rec).help, "Stop and save the recording");
    EXPECT_TRUE(element(TopBarIds::rec).traits & hudSelected);
    // Without a start time the Rec chip shows the plain word, not a running time.
    EXPECT_EQ(bar.model().rec.text, "Rec") << "recording without a start time";
    EXPECT_EQ(element(TopBarIds::take).help, "Stop the take (Ctrl+Shift+T)");
    EXPECT_EQ(element(TopBarIds::take).label, "Stop the take");
    EXPECT_EQ(element("Veltrane. Hide the HUD").help, "Hide HUD (H)");
    // Rec, Take, Movie and Play are laid out left to right in that order when all of them are
    // shown.
    const float recX = element(TopBarIds::rec).rect.x, takeX = element(TopBarIds::take).rect.x,
                movieX = element(TopBarIds::movie).rect.x, playX = element(TopBarIds::play).rect.x;
    EXPECT_LT(recX, takeX);
    EXPECT_LT(takeX, movieX);
    EXPECT_LT(movieX, playX);
    // The bar is 44 high across the area, its first child 14 in, the volume 14 from the end.
    const HUDElement& back = element(TopBarIds::bar);
    // The background spans the full HUD width at the top of the HUD area, 44 points high.
    EXPECT_EQ(back.rect, (UiRect{0, HUDHost::menuBarHeight, 1440, 44}));
    EXPECT_TRUE(back.hover);
    EXPECT_FLOAT_EQ(element("Veltrane. Hide the HUD").rect.x, 14);
    // At full width the volume slider is 100 wide and ends 14 from the right edge, so it ends at
    // 1426. The narrow-window test shows it shrinking to 60.
    EXPECT_FLOAT_EQ(element(TopBarIds::volume).rect.right(), 1440 - 14);
    EXPECT_FLOAT_EQ(element(TopBarIds::volume).rect.width, 100);
}

// Checks that dimmed chips drop their clicks, that each enabled chip calls its own slot once, and
// that a null slot is skipped.
TEST_F(TopBarTest, ClicksCarryOutTheirActionsWithTheCallbacksOfTheMoment)
{
    // Not playing and not locked, so Rec and Lock are both dimmed and inert.
    state->isPlaying.set(false);
    frame();
    click(TopBarIds::rec);
    click(TopBarIds::lock);
    EXPECT_TRUE(calls.empty()) << "dimmed Rec and Lock ignore clicks";
    click(TopBarIds::play);
    EXPECT_EQ(calls["play"], 1);

    // Playing enables Rec and Lock; a lock with a held tone brings the exports; the take and the
    // movie bring their chips. Every action chip is now clickable.
    state->isPlaying.set(true);
    state->toneLocked.set(true);
    state->lockedTone.set(LockedTone{});
    state->takeStarted.set(std::chrono::system_clock::now());
    state->movieProgress.set(0.3);
    frame();
    // The callbacks are read when the click is carried out, not when the bar was built.
    std::map<std::string, int> later;
    // Installed after the bar was built and before any click. Counts landing in later and not in
    // calls show that the dispatcher looks the callbacks up when it applies a click.
    installActions(&later);
    // The counting callbacks leave the state untouched, so every chip in this list is still
    // present when its turn to be clicked comes.
    for (const std::uint64_t id :
         {TopBarIds::rec, TopBarIds::lock, TopBarIds::midi, TopBarIds::adg, TopBarIds::take, TopBarIds::movie})
        click(id);
    EXPECT_EQ(later, (std::map<std::string, int>{
                         {"record", 1}, {"lock", 1}, {"midi", 1}, {"adg", 1}, {"take", 1}, {"movie", 1}}));
    // The cancel callback here only counts, so movieProgress stays set and the chip is still
    // built.
    EXPECT_TRUE(h.last->findId(TopBarIds::movie)) << "the movie chip stays until the render clears its progress";

    // Empty slots are skipped rather than thrown on.
    state->actions.modify([](SoundActions& a) { a.togglePlay = nullptr; });
    // Passes as long as nothing throws; with the slot null, the play count cannot change.
    click(TopBarIds::play);

    // Help and the logo act on the state directly rather than through the sound callbacks.
    click(TopBarIds::help);
    EXPECT_TRUE(state->helpOpen.get());
    click(TopBarIds::help);
    EXPECT_FALSE(state->helpOpen.get());
    click("Veltrane. Hide the HUD");
    EXPECT_FALSE(state->hudVisible.get());
}

// Walks the open, switch and close transitions between the two dropdowns, and their exclusion with
// the preset menu, which lives in the state rather than in openMenu.
TEST_F(TopBarTest, DropdownsExcludeEachOtherAndThePresetMenu)
{
    frame();
    click(TopBarIds::fractal);
    EXPECT_EQ(openMenu, TopBarMenu::fractal);
    const HUDElement& chip = element(TopBarIds::fractal);
    const HUDElement& menu = element(TopBarIds::fractalMenu);
    EXPECT_TRUE(chip.traits & hudSelected);
    EXPECT_FLOAT_EQ(menu.rect.x, chip.rect.x) << "hangs from the chip's left edge";
    // The dropdown's top is 36 below the chip's top.
    EXPECT_FLOAT_EQ(menu.rect.y, chip.rect.y + 36);
    EXPECT_GE(menu.rect.width, 150);
    // Padding 0: the chosen row reaches both sides and starts 4 below the top.
    const HUDElement& mandelbrot = element("Mandelbrot");
    EXPECT_TRUE(mandelbrot.traits & hudSelected);
    EXPECT_FLOAT_EQ(mandelbrot.rect.x, menu.rect.x);
    EXPECT_FLOAT_EQ(mandelbrot.rect.width, menu.rect.width);
    EXPECT_FLOAT_EQ(mandelbrot.rect.y, menu.rect.y + 4);
    EXPECT_FLOAT_EQ(element("Multibrot 4").rect.bottom(), menu.rect.bottom() - 4);

    // openMenu holds only one value, so opening the palette replaces the fractal dropdown rather
    // than stacking on it.
    click(TopBarIds::palette);
    EXPECT_EQ(openMenu, TopBarMenu::theme);
    EXPECT_FALSE(h.last->findId(TopBarIds::fractalMenu));
    EXPECT_GE(element(TopBarIds::paletteMenu).rect.width, 130);
    // Clicking the chip of the open dropdown closes it.
    click(TopBarIds::palette);
    EXPECT_FALSE(openMenu);
    EXPECT_FALSE(h.last->findId(TopBarIds::paletteMenu));

    // The preset menu is a state flag. Opening it closes any dropdown, and opening a dropdown
    // clears the flag, as the clicks below show.
    click(TopBarIds::presets);
    EXPECT_TRUE(state->presetMenuOpen.get());
    EXPECT_TRUE(element(TopBarIds::presets).traits & hudSelected);
    // The anchor is the presets chip's rectangle, for the preset menu to hang from. It is empty
    // once that chip is hidden, as the narrow-window test shows.
    ASSERT_TRUE(bar.presetsAnchor());
    EXPECT_EQ(*bar.presetsAnchor(), element(TopBarIds::presets).rect);
    click(TopBarIds::fractal);
    EXPECT_FALSE(state->presetMenuOpen.get());
    EXPECT_EQ(openMenu, TopBarMenu::fractal);
    click(TopBarIds::presets);
    EXPECT_TRUE(state->presetMenuOpen.get());
    EXPECT_FALSE(openMenu);
    click(TopBarIds::presets);
    EXPECT_FALSE(state->presetMenuOpen.get());

    // A row chooses and closes; the palette's own row still returns the colour shift to 0.
    click(TopBarIds::fractal);
    click("Julia");
    EXPECT_EQ(state->fractalType.get(), FractalType::julia);
    EXPECT_FALSE(openMenu);
    // A nonzero shift makes the current palette's row worth clicking: choosing it again resets the
    // shift to 0.
    state->colourShift.set(0.4);
    click(TopBarIds::palette);
    click("Obsidian");
    EXPECT_EQ(state->colourShift.get(), 0);
    EXPECT_FALSE(openMenu);
}

// The key menu stays open through choices and only the key chip closes it. The chip is marked
// while the menu is open or a scale is set.
TEST_F(TopBarTest, TheKeyChooserSetsRootAndScaleAndStaysOpen)
{
    frame();
    click(TopBarIds::key);
    ASSERT_EQ(openMenu, TopBarMenu::key);
    EXPECT_TRUE(element(TopBarIds::key).traits & hudSelected) << "open, though no scale is set";
    const HUDElement& menu = element(KeyMenu::id);
    // 260 wide with a 10-point inset on each side leaves 240 inside. Six roots of (240 − 20) / 6 ≈
    // 36.67 leave 20 for the gaps in a row.
    EXPECT_FLOAT_EQ(menu.rect.width, 260);
    EXPECT_FLOAT_EQ(menu.rect.x, element(TopBarIds::key).rect.x);
    // Two rows of six roots.
    const char* names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    for (int i = 0; i < 12; ++i) {
        const HUDElement& chip = element(std::string("Root ") + names[i]);
        // i / 6 * 6 is the first index of i's row: for i = 7 (G), it is 6, F#.
        const HUDElement& first = element(std::string("Root ") + names[i / 6 * 6]);
        EXPECT_FLOAT_EQ(chip.rect.y, first.rect.y) << names[i];
        EXPECT_NEAR(chip.rect.width, (240 - 20) / 6.0, 1e-4) << names[i];
    }
    EXPECT_GT(element("Root F#").rect.y, element("Root C").rect.bottom());
    EXPECT_FLOAT_EQ(element("Root C").rect.x, menu.rect.x + 10);
    EXPECT_FLOAT_EQ(element("Root B").rect.right(), menu.rect.right() - 10);
    // The defaults mark C and Free; the scales come in two columns 119 wide.
    const auto row = [&](Scale s) -> const HUDElement& { return element(hudId(toText(s), KeyMenu::id)); };
    EXPECT_TRUE(element("Root C").traits & hudSelected);
    EXPECT_TRUE(row(Scale::off).traits & hudSelected);
    EXPECT_EQ(row(Scale::off).label, "Free");
    EXPECT_FLOAT_EQ(row(Scale::off).rect.width, 119);
    // Two columns of 119 with a gap of 2 make 240, the full inner width, so the right column ends
    // 10 from the menu's right edge.
    EXPECT_FLOAT_EQ(row(Scale::chromatic).rect.x, row(Scale::off).rect.right() + 2);
    EXPECT_FLOAT_EQ(row(Scale::fifths).rect.right(), menu.rect.right() - 10);

    click("Root A");
    // A is the tenth name, so its root number is 9.
    EXPECT_EQ(state->rootNote.get(), 9);
    click("Minor");
    EXPECT_EQ(state->scale.get(), Scale::minor);
    EXPECT_EQ(openMenu, TopBarMenu::key) << "choices leave it open";
    EXPECT_TRUE(element("Root A").traits & hudSelected);
    EXPECT_FALSE(element("Root C").traits & hudSelected);
    EXPECT_TRUE(row(Scale::minor).traits & hudSelected);
    EXPECT_FALSE(row(Scale::off).traits & hudSelected);
    EXPECT_EQ(element(TopBarIds::key).label, "A Minor");
    // Clicking the current root or scale must not write the value again, so nothing observing it
    // is notified.
    EXPECT_EQ(notifications(state->rootNote, [&] { click("Root A"); }), 0) << "the current root again";
    EXPECT_EQ(notifications(state->scale, [&] { click("Minor"); }), 0);

    click(TopBarIds::key);
    EXPECT_FALSE(openMenu);
    EXPECT_TRUE(element(TopBarIds::key).traits & hudSelected) << "closed, but a scale is set";
}

// Checks the Rec and Take time formats, the clamping of odd start times, the width Rec reserves
// while recording, and the quarter-second schedule on which the texts move.
TEST_F(TopBarTest, RunningTimesTickEveryQuarterSecond)
{
    using std::chrono::milliseconds;
    struct Case {
        milliseconds ago;
        const char* rec;
    } cases[] = {
        {milliseconds(0), "0:00"},          {milliseconds(75'000), "1:15"},  {milliseconds(3'600'000), "60:00"},
        {milliseconds(3'725'000), "62:05"}, {milliseconds(-10'000), "0:00"}, {milliseconds(59'999), "0:59"},
    };
    state->isRecording.set(true);
    for (const Case& c : cases) {
        // Rec and Take get the same start, so one expected text serves both, Take only adding its
        // word.
        state->recordingStarted.set(wall - c.ago);
        state->takeStarted.set(wall - c.ago);
        frame();
        EXPECT_EQ(bar.model().rec.text, c.rec) << c.ago.count();
        EXPECT_EQ(bar.model().take.text, std::string("Take ") + c.rec) << c.ago.count();
    }
    // While recording the chip takes at least 86 points and sits in their middle.
    const UiRect rec = element(TopBarIds::rec).rect, take = element(TopBarIds::take).rect;
    // While recording, the chip reserves 86 points and centres in them, so the gap to Take is 12
    // plus half the slack. For a 70-wide chip: 12 + 8 = 20.
    ASSERT_LT(rec.width, 86);
    EXPECT_NEAR(take.x - rec.right(), 12 + (86 - rec.width) / 2, 1e-3);

    // A start far outside the clock's range neither overflows nor goes negative.
    state->recordingStarted.set(InstrumentState::Date::min());
    frame();
    // Date::min makes the elapsed time huge. The text must neither fall back to 0:00 nor show a
    // sign from a wrapped subtraction.
    EXPECT_NE(bar.model().rec.text, "0:00");
    EXPECT_EQ(bar.model().rec.text.find('-'), std::string::npos);
    state->recordingStarted.set(InstrumentState::Date::max());
    frame();
    // A start at the far end of the clock is in the future and clamps to 0:00.
    EXPECT_EQ(bar.model().rec.text, "0:00");

    // A new timeline: 75.9 s at its start. The text moves only on the quarter-second ticks of the
    // frame clock, not with every frame.
    state->isRecording.set(false);
    frame();
    state->isRecording.set(true);
    state->recordingStarted.set(wall - milliseconds(75'900));
    frame();
    EXPECT_EQ(bar.model().rec.text, "1:15");
    // wall never moves here, so any change of text comes from the frame clock. At 0.26 s the first
    // tick at 0.25 s has passed: 75.9 + 0.25 = 76.15 s, shown as 1:16.
    h.clock.advance(0.2);
    frame();
    EXPECT_EQ(bar.model().rec.text, "1:15") << "75.9 s + 0.2 s, but no tick yet";
    h.clock.advance(0.06);
    frame();
    EXPECT_EQ(bar.model().rec.text, "1:16") << "the first tick, 0.25 s in";
}

// Percents round halves up and clamp non-finite values. The movie's time left follows the frame
// clock's quarter-second ticks, and dragging the volume slider writes the volume.
TEST_F(TopBarTest, MovieAndVolumePercentRoundHalvesUpAndStayFinite)
{
    struct Movie {
        double progress;
        const char* text;
        const char* label;
    } movies[] = {
        {0.424, "Movie 42%", "Rendering movie, 42 percent. Cancel"},
        {0.425, "Movie 43%", "Rendering movie, 43 percent. Cancel"},
        {1, "Movie 100%", "Rendering movie, 100 percent. Cancel"},
        {0, "Movie 0%", "Rendering movie, 0 percent. Cancel"},
        {nan, "Movie 0%", "Rendering movie, 0 percent. Cancel"},
        {inf, "Movie 100%", "Rendering movie, 100 percent. Cancel"},
        {-inf, "Movie 0%", "Rendering movie, 0 percent. Cancel"},
    };
    for (const Movie& m : movies) {
        state->movieProgress.set(m.progress);
        frame();
        EXPECT_EQ(bar.model().movie.text, m.text) << m.progress;
        EXPECT_EQ(element(TopBarIds::movie).label, m.label) << m.progress;
    }

    // Once the pace is set, the time left, counted down on the frame clock's quarter-second ticks.
    state->movieProgress.set(0.424);
    struct Left {
        std::chrono::milliseconds until;
        const char* text;
        const char* label;
    } lefts[] = {
        {std::chrono::milliseconds(75'400), "Movie 42% \u00b7 1:15 left",
         "Rendering movie, 42 percent, 1:15 left. Cancel"},
        {std::chrono::hours(19) + std::chrono::seconds(62), "Movie 42% \u00b7 19:01:02 left",
         "Rendering movie, 42 percent, 19:01:02 left. Cancel"},
        {std::chrono::milliseconds(-5000), "Movie 42% \u00b7 0:00 left",
         "Rendering movie, 42 percent, 0:00 left. Cancel"},
    };
    for (const Left& l : lefts) {
        // One frame without a finish time starts a fresh countdown, so a previous case's tick
        // schedule cannot shift this one.
        state->movieFinishes.set(std::nullopt);
        frame(); // a new countdown
        state->movieFinishes.set(wall + l.until);
        frame();
        EXPECT_EQ(bar.model().movie.text, l.text);
        EXPECT_EQ(element(TopBarIds::movie).label, l.label);
    }
    state->movieFinishes.set(wall + std::chrono::milliseconds(75'400));
    // 1.1 s is past the tick at 1.0 s but not the one at 1.25 s, so 75.4 − 1.0 = 74.4 s is shown,
    // as 1:14.
    h.clock.advance(1.1);
    frame();
    EXPECT_EQ(bar.model().movie.text, "Movie 42% \u00b7 1:14 left") << "a second later, on the last tick";
    state->movieFinishes.set(std::nullopt);
    // With the finish cleared, the text drops its time-left part and shows only the percent.
    frame();
    EXPECT_EQ(bar.model().movie.text, "Movie 42%");

    struct Volume {
        double volume;
        const char* text;
    } volumes[] = {{0.005, "1%"}, {0.004, "0%"}, {0.8, "80%"}, {1, "100%"}, {nan, "0%"}, {inf, "100%"}, {-1, "0%"}};
    for (const Volume& v : volumes) {
        state->audioParams.modify([&](AudioParams& p) { p.volume = v.volume; });
        frame();
        EXPECT_EQ(element(TopBarIds::volume).value, v.text) << v.volume;
        // Every vertex drawn this frame must be finite, so a NaN or infinite volume never reaches
        // the slider's geometry.
        const ImDrawData* data = h.ui.drawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer)
                ASSERT_TRUE(std::isfinite(vertex.pos.x) && std::isfinite(vertex.pos.y)) << v.volume;
    }

    // Dragging the slider writes the volume.
    state->audioParams.modify([](AudioParams& p) { p.volume = 0.5; });
    frame();
    const UiRect track = element(TopBarIds::volume).rect;
    // A press and release a quarter of the way along the track set the volume to 0.25, so the
    // value follows the pointer linearly from the track's left edge.
    h.press({track.x + track.width / 4, track.centre().y});
    frame();
    h.release({track.x + track.width / 4, track.centre().y});
    frame();
    EXPECT_DOUBLE_EQ(state->audioParams.get().volume, 0.25);
}

// The level is clamped to 0 to 1 and turns red only above 0.8. Its spoken percent is cut, not
// rounded: 0.999 reads 99.
TEST_F(TopBarTest, TheMeterShowsTheLevelRedAboveFourFifths)
{
    struct Case {
        double amplitude;
        double level;
        bool red;
        const char* value;
    } cases[] = {
        {0, 0, false, "0 percent"},    {0.8, 0.8, false, "80 percent"},    {0.81, 0.81, true, "81 percent"},
        {1.7, 1, true, "100 percent"}, {0.999, 0.999, true, "99 percent"}, {nan, 1, true, "100 percent"},
        {-0.5, 0, false, "0 percent"}, {-inf, 0, false, "0 percent"},
    };
    for (const Case& c : cases) {
        // Only the amplitude is set; the other visual fields take their defaults.
        state->audioVisuals.set({.amplitude = c.amplitude});
        frame();
        EXPECT_DOUBLE_EQ(bar.model().meter.level, c.level) << c.amplitude;
        EXPECT_EQ(bar.model().meter.red, c.red) << c.amplitude;
        const HUDElement& meter = element("Output level");
        EXPECT_EQ(meter.value, c.value) << c.amplitude;
        // The meter only displays and takes no pointer.
        EXPECT_FALSE(meter.takesPointer);
        const ImDrawData* data = h.ui.drawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
                ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y)) << c.amplitude;
    }
    EXPECT_FLOAT_EQ(element("Output level").rect.width, 22);
    EXPECT_FLOAT_EQ(element("Output level").rect.height, 28);
}

// Drives the dot directly, without a bar. When its first flag is false the dot is off. A pulse
// starts only when that flag turns on while the second flag is already true, as at 13 after 12.
TEST(RecordDot, PulsesOnlyWhenRecordingBeginsWhileShown)
{
    const RecordDotLook steady{HUD::record, true, 1, 1}, off{UiColour::white(0.5), false, 1, 1};
    RecordDot dot;
    dot.update(true, false, 10);
    EXPECT_EQ(dot.look(10.25), steady) << "came on screen recording";
    // The first flag was already on at 10, so nothing begins here and no pulse starts.
    dot.update(true, true, 11);
    EXPECT_FALSE(dot.pulsing());

    dot.update(false, true, 12);
    EXPECT_EQ(dot.look(12), off);
    dot.update(true, true, 13);
    EXPECT_TRUE(dot.pulsing());
    EXPECT_EQ(dot.look(13), steady);
    // look depends only on the time given. The pulse shrinks to scale 0.8 and opacity 0.45 at half
    // a second and is back to full at one second, repeating each second.
    const RecordDotLook half = dot.look(13.25);
    EXPECT_GT(half.scale, 0.8f);
    EXPECT_LT(half.scale, 1.0f);
    EXPECT_FLOAT_EQ(dot.look(13.5).scale, 0.8f);
    EXPECT_FLOAT_EQ(dot.look(13.5).opacity, 0.45f);
    EXPECT_FLOAT_EQ(dot.look(14.0).scale, 1.0f) << "back over the next half second";
    EXPECT_FLOAT_EQ(dot.look(14.5).opacity, 0.45f) << "and again";
    // The time goes back from 14.5 to 13.6. Turning off takes effect at the update's own time,
    // whatever look was last asked.
    dot.update(false, true, 13.6);
    EXPECT_EQ(dot.look(13.6), off) << "stops at once, full size";

    // Hidden and shown again during a recording: steady.
    dot.update(true, true, 20);
    EXPECT_TRUE(dot.pulsing());
    dot.update(true, false, 30);
    EXPECT_FALSE(dot.pulsing());
}

// The same rule through the bar: recording turned on between two frames of a bar already built
// starts the pulse.
TEST_F(TopBarTest, TheRecDotPulsesWhenRecordingBeginsUnderTheEyes)
{
    state->isPlaying.set(true);
    frame();
    state->isRecording.set(true);
    frame();
    EXPECT_TRUE(bar.recordDot().pulsing());
    state->isRecording.set(false);
    frame();
    EXPECT_FALSE(bar.recordDot().pulsing());

    // A bar built anew during a recording (the HUD hidden and shown again) shows it steady.
    state->isRecording.set(true);
    // A bar built while recording is already on sees no beginning in its first update, so its dot
    // stays steady.
    TopBar fresh;
    h.frame([](HUDFrame&) {});
    h.frame([&](HUDFrame& f) {
        fresh.update(*state, openMenu, f.now());
        fresh.build(f, dispatcher, {0, 0, 1440, 858});
    });
    EXPECT_FALSE(fresh.recordDot().pulsing());
}

// Checks which chips give way as the window narrows and in what order, that the rest stay whole
// and clickable, and that the volume narrows and then the end is clipped.
TEST_F(TopBarTest, ANarrowWindowHidesWhatElseReachesAndKeepsTheRestWhole)
{
    // Locked with a tone, playing, keyed and recording with a start time: every optional chip is
    // present, so the bar is as wide as it gets.
    state->toneLocked.set(true);
    state->lockedTone.set(LockedTone{});
    state->isPlaying.set(true);
    state->scale.set(Scale::major);
    state->isRecording.set(true);
    state->recordingStarted.set(wall - std::chrono::seconds(5));

    // The chips give way in their order as the window narrows: what is hidden is always a prefix of it.
    const std::vector<std::uint64_t> order{hudId("topbar.meter"), TopBarIds::help,    TopBarIds::presets,
                                           TopBarIds::palette,    TopBarIds::fractal, TopBarIds::midi};
    // 45 widths, from 1440 down to 560 in steps of 20.
    for (float width = 1440; width >= 560; width -= 20) {
        h.size = {width, 600};
        frame();
        std::size_t hidden = 0;
        while (hidden < order.size() && !h.last->findId(order[hidden])) ++hidden;
        for (std::size_t i = hidden; i < order.size(); ++i)
            EXPECT_TRUE(h.last->findId(order[i])) << width << ": " << i << " shown after one hidden before it";
        if (hidden > 0) EXPECT_TRUE(bar.logoWordHidden()) << width << ": the logo's word goes first";
        // The two export chips hide and show together.
        EXPECT_EQ(h.last->findId(TopBarIds::adg) != nullptr, h.last->findId(TopBarIds::midi) != nullptr) << width;
    }

    h.size = {640, 600};
    // Both the presets and the fractal chip are hidden at 640 and each has its menu open, to show
    // how a hidden chip treats its menu.
    state->presetMenuOpen.set(true);
    openMenu = TopBarMenu::fractal;
    frame();
    EXPECT_FALSE(h.last->findId(TopBarIds::presets));
    EXPECT_FALSE(h.last->findId(TopBarIds::fractal));
    EXPECT_FALSE(openMenu) << "a hidden chip closes its dropdown";
    EXPECT_TRUE(state->presetMenuOpen.get()) << "but the preset menu, which P opens too, hangs from the bar";
    // With its chip gone the preset menu has no anchor to hang from.
    EXPECT_FALSE(bar.presetsAnchor());
    state->presetMenuOpen.set(false);
    frame();

    // Key, Rec, Play, Lock and the volume are whole, clickable, and nothing overlaps.
    for (const std::uint64_t id :
         {TopBarIds::key, TopBarIds::rec, TopBarIds::play, TopBarIds::lock, TopBarIds::volume}) {
        // At 640, hit-testing each essential chip's centre must return that chip, so nothing is
        // drawn over it.
        const HUDElement& e = element(id);
        EXPECT_TRUE(e.takesPointer) << e.label;
        EXPECT_GE(e.rect.x, 0) << e.label;
        EXPECT_LE(e.rect.right(), 640) << e.label;
        EXPECT_EQ(h.last->hitTest(e.rect.centre()), &e) << e.label;
    }
    // Every pair of elements other than the background must be disjoint.
    std::vector<const HUDElement*> parts;
    for (const HUDElement& e : *h.last)
        if (e.id != TopBarIds::bar) parts.push_back(&e);
    for (std::size_t i = 0; i < parts.size(); ++i)
        for (std::size_t j = i + 1; j < parts.size(); ++j)
            EXPECT_TRUE(parts[i]->rect.intersection(parts[j]->rect).empty())
                << parts[i]->label << " and " << parts[j]->label;

    // The essential chips still carry out their actions at 640; the counting callbacks leave the
    // state as it is.
    click(TopBarIds::key);
    EXPECT_EQ(openMenu, TopBarMenu::key);
    click(TopBarIds::rec);
    click(TopBarIds::play);
    click(TopBarIds::lock);
    EXPECT_EQ(calls, (std::map<std::string, int>{{"record", 1}, {"play", 1}, {"lock", 1}}));

    // Narrower still: the volume narrows to 60, then the trailing end is clipped.
    h.size = {460, 600};
    frame();
    EXPECT_TRUE(bar.volumeNarrowed());
    EXPECT_FLOAT_EQ(element(TopBarIds::volume).rect.width, 60);
    h.size = {0, 600};
    frame();
    EXPECT_TRUE(h.last->findId(TopBarIds::bar)) << "a window with no room still draws the bar";
}

// A chip that was clicked keeps its place in the next frame, whatever the click brought (Stop,
// Locked, the exports, a running time) and however narrow the window: a second click on the same
// spot reaches the same chip. The sound side is stood in for by callbacks that do to the state what
// the real ones do.
TEST_F(TopBarTest, AClickedChipKeepsItsPlace)
{
    // These callbacks flip the state as the real sound side would, so each click changes the
    // chip's label, enabled state or running time before the next frame.
    InstrumentState& s = *state;
    SoundActions a;
    a.togglePlay = [&s] { s.isPlaying.set(!s.isPlaying.get()); };
    a.toggleLock = [&s] {
        const bool lock = !s.toneLocked.get();
        s.lockedTone.set(lock ? std::optional<LockedTone>(LockedTone{}) : std::nullopt);
        s.toneLocked.set(lock);
    };
    a.toggleRecord = [&s, this] {
        const bool record = !s.isRecording.get();
        // A new recording starts at wall, so its running time reads 0:00 in the frame after the
        // click.
        s.recordingStarted.set(record ? std::optional<InstrumentState::Date>(wall) : std::nullopt);
        s.isRecording.set(record);
    };
    s.actions.set(a);
    // Play, lock, record and stop, unlock and lock again, stop the drone, unlock (Lock goes inert),
    // play and stop.
    const std::uint64_t sequence[] = {TopBarIds::play, TopBarIds::lock, TopBarIds::rec,  TopBarIds::rec,
                                      TopBarIds::lock, TopBarIds::lock, TopBarIds::play, TopBarIds::lock,
                                      TopBarIds::play, TopBarIds::play};
    // Each sequence ends stopped, unlocked and not recording, so every width starts from the same
    // state.
    for (const float width : {1440.f, 1180.f, 1000.f, 860.f, 720.f, 600.f}) {
        h.size = {width, 600};
        frame();
        for (const std::uint64_t id : sequence) {
            // Taken before the click, because the click changes the label (Play to Stop) and the
            // chip's position must be compared against the spot it had.
            const UiPoint spot = element(id).rect.centre();
            const std::string label = element(id).label;
            click(id);
            EXPECT_TRUE(element(id).rect.contains(spot)) << width << ": after " << label;
            // Nothing else is there (a chip that became inert lets the bar have it).
            const HUDElement* there = h.last->hitTest(spot);
            ASSERT_TRUE(there) << width << ": " << label;
            EXPECT_TRUE(there->id == id || there->id == TopBarIds::bar)
                << width << ": after " << label << " the spot is " << there->label;
        }
        EXPECT_FALSE(s.toneLocked.get());
        EXPECT_FALSE(s.isPlaying.get());
    }
}

TEST_F(TopBarTest, TheBarsSymbolsAreInTheFontAtlas)
{
    // Builds one frame only to reach the interface's fonts; no bar is drawn.
    h.frame([](HUDFrame& f) {
        for (const float size : {8.f, 10.f, 11.f, 12.f, 16.f}) {
            // Each size the bar uses must carry every one of its symbols itself;
            // FindGlyphNoFallback returns null for a glyph the font lacks.
            const ImFont* font = f.ui().font({UiFace::system, UiWeight::regular, size}).font;
            // ⊙ ▾ ♩ ♫ ⚙ ▮ ▶
            for (const ImWchar c : {0x2299, 0x25BE, 0x2669, 0x266B, 0x2699, 0x25AE, 0x25B6})
                EXPECT_TRUE(font->FindGlyphNoFallback(c)) << size << " " << std::hex << c;
        }
    });
}

} // namespace
} // namespace veltrane::test
