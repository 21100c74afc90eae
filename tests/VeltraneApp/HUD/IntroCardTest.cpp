// The intro card on a head-less interface context: its column in narrow and wide windows, the logo
// row with and without a picture, what START, "Explore without sound" and the keys do to the sound
// and the card, and that it keeps clicks from the canvas.
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "Platform/Resources/Resources.h"
#include "VeltraneApp/HUD/IntroCard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace veltrane::test {
namespace {

class IntroCardTest : public StateFixture {
protected:
    IntroCardTest()
    {
        // What the sound bridge's play action does, counted: it toggles, starts no drone while a tone
        // is locked, and hides the card too.
        sound.togglePlay = [this] {
            ++toggles;
            const bool play = !state->isPlaying.get();
            // The drone only starts when turning play on, and never while a tone is locked.
            drone = play && !state->toneLocked.get();
            state->isPlaying.set(play);
            state->introVisible.set(false);
        };
        // Putting the actions on the state is how the card's START reaches the lambda above.
        state->actions.set(sound);
    }

    // The area below a 22-point strip, as wide as the window.
    static UiRect areaOf(UiSize window) { return {0, 22, window.width, window.height - 22}; }

    // One frame of the card alone in the harness's window; what it posted is carried out after.
    const HUDTree& frame(HUDHarness& hud, IntroLogo logo = {})
    {
        const HUDTree& tree = hud.frame(
            [&](HUDFrame& f) { card.build(f, dispatcher, IntroCardModel::make(*state, logo), areaOf(hud.size)); });
        std::optional<TopBarMenu> menu;
        // Applying right after the build means an action the frame posted has changed the state
        // before the next frame reads it.
        dispatcher.apply({*state, menu});
        return tree;
    }

    static UiRect rectOf(const HUDTree& tree, std::string_view label)
    {
        const HUDElement* e = tree.find(label);
        // A missing label records a failure naming it, but returns an empty rect, so the remaining
        // checks still run.
        EXPECT_TRUE(e) << label;
        return e ? e->rect : UiRect{};
    }

    static KeyEvent key(KeyEvent::Key k, std::uint32_t modifiers = 0)
    {
        KeyEvent e;
        e.key = k;
        e.modifiers = modifiers;
        return e;
    }

    SoundActions sound;
    int toggles = 0;
    bool drone = false;
    IntroCard card;
    HUDDispatcher dispatcher;
    // The aspect is height over width, so at the logo's 300-point width it is 300 × 136 / 600 = 68
    // tall.
    const IntroLogo logo{7, 136.0f / 600.0f};
};

TEST_F(IntroCardTest, TheColumnIsAtMost480WideCentredWithItsRowsAndGaps)
{
    for (const UiSize window : {UiSize{400, 700}, UiSize{640, 600}, UiSize{1440, 880}}) {
        SCOPED_TRACE(testing::Message() << window.width << " x " << window.height);
        HUDHarness hud(window);
        const HUDTree& tree = frame(hud, logo);
        const UiRect area = areaOf(window);
        const UiRect column = rectOf(tree, "Welcome");
        // The column is the window's width capped at 480, with 32 of padding on each side. The 400
        // window gives a 400 column and 336 of content. The two wider windows give 480 and 416.
        const float content = std::min(window.width, 480.0f) - 64;
        EXPECT_FLOAT_EQ(column.width, std::min(window.width, 480.0f));
        EXPECT_NEAR(column.centre().x, area.centre().x, 0.01);
        EXPECT_NEAR(column.centre().y, area.centre().y, 0.01);

        const UiRect logoRect = rectOf(tree, "Veltrane");
        const UiRect tagline = rectOf(tree, IntroCard::tagline);
        const UiRect paragraph = rectOf(tree, IntroCard::paragraph);
        const UiRect start = rectOf(tree, "Start playing");
        const UiRect hint = rectOf(tree, "Press Space to play \u00b7 Drag to explore \u00b7 Scroll to zoom");
        const UiRect explore = rectOf(tree, "Explore without sound");
        EXPECT_EQ(tree.find("Veltrane")->role, HUDRole::image);
        EXPECT_FLOAT_EQ(logoRect.width, 300);
        EXPECT_FLOAT_EQ(logoRect.height, 300 * logo.aspect);
        EXPECT_FLOAT_EQ(logoRect.y, column.y);
        // Top to bottom, each gap as wide as its row asks, and nothing below the last.
        EXPECT_FLOAT_EQ(tagline.y - logoRect.bottom(), 32);
        EXPECT_FLOAT_EQ(paragraph.y - tagline.bottom(), 12);
        EXPECT_FLOAT_EQ(start.y - paragraph.bottom(), 36);
        EXPECT_FLOAT_EQ(hint.y - start.bottom(), 16);
        EXPECT_FLOAT_EQ(explore.y - hint.bottom(), 10);
        EXPECT_NEAR(explore.bottom(), column.bottom(), 0.01);
        // The texts wrap within the column's padding, the paragraph within 400 as well; all centred.
        EXPECT_LE(tagline.width, content);
        EXPECT_LE(paragraph.width, std::min(content, 400.0f));
        // At above 80% of its limit, the widest line shows words fill each line before it breaks.
        // With the 336 content width, the paragraph's limit is 336, not 400.
        EXPECT_GT(paragraph.width, std::min(content, 400.0f) * 0.8f) << "lines filled before they break";
        EXPECT_LE(hint.width, content);
        for (const UiRect& r : {logoRect, tagline, paragraph, start, hint, explore})
            EXPECT_NEAR(r.centre().x, column.centre().x, 0.01);
        EXPECT_EQ(tree.find("Start playing")->role, HUDRole::button);
        EXPECT_EQ(tree.find("Explore without sound")->role, HUDRole::button);
    }
}

TEST_F(IntroCardTest, TheTextsWrapIntoWholeLinesWithTheirSpacing)
{
    // Lines of the tagline and the paragraph in a block of `height`: a whole number, or -1.
    const auto lines = [](float height, float lineHeight, float spacing) {
        // A block of n lines is n × line + (n − 1) × spacing tall, so n = (height + spacing) /
        // (line + spacing). A line of 15 with spacing 5 in a block 35 tall gives 40 / 20 = 2. A
        // non-whole result gives −1, which fails every check below.
        const float n = (height + spacing) / (lineHeight + spacing);
        return std::abs(n - std::round(n)) < 1e-3f ? int(std::round(n)) : -1;
    };
    int paragraphLines[2] = {};
    int i = 0;
    for (const UiSize window : {UiSize{1440, 880}, UiSize{400, 880}}) {
        SCOPED_TRACE(window.width);
        HUDHarness hud(window);
        const HUDTree& tree = frame(hud);
        const UiPainter& p = hud.ui.painter();
        const float taglineLine = p.lineHeight({UiFace::system, UiWeight::regular, 15});
        const float paragraphLine = p.lineHeight({UiFace::system, UiWeight::regular, 12});
        EXPECT_GE(lines(rectOf(tree, IntroCard::tagline).height, taglineLine, 5), 1);
        paragraphLines[i++] = lines(rectOf(tree, IntroCard::paragraph).height, paragraphLine, 4);
    }
    EXPECT_GE(paragraphLines[0], 2);
    // The 1440 window allows the paragraph 400 and the 400 window only 336, so the same words need
    // more lines.
    EXPECT_GT(paragraphLines[1], paragraphLines[0]) << "a narrower column breaks the paragraph into more lines";
}

TEST_F(IntroCardTest, WithoutALogoItsRowAndGapAreLeftOut)
{
    HUDHarness hud({1440, 880});
    const float withLogo = rectOf(frame(hud, logo), "Welcome").height;
    // A default logo, one with zero aspect and one with zero id each count as no logo.
    for (const IntroLogo none : {IntroLogo{}, IntroLogo{7, 0}, IntroLogo{0, 0.5f}}) {
        const HUDTree& tree = frame(hud, none);
        EXPECT_FALSE(tree.find("Veltrane"));
        const UiRect column = rectOf(tree, "Welcome");
        EXPECT_FLOAT_EQ(rectOf(tree, IntroCard::tagline).y, column.y) << "the tagline comes first";
        // The column loses the logo's 68 and the 32 gap below it: 100 in all.
        EXPECT_FLOAT_EQ(withLogo - column.height, 300 * logo.aspect + 32);
    }
}

TEST_F(IntroCardTest, TheLogoFileLoadsPremultipliedOrNotAtAll)
{
    // The process id in the folder name keeps concurrent runs from sharing files.
    const auto folder = std::filesystem::path(testing::TempDir()) / ("veltrane-logo-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    // A missing file and a file that is not an image both give an empty result, not an error.
    EXPECT_FALSE(IntroCard::loadLogo(folder / "missing.png"));
    std::ofstream(folder / "text.png") << "not a picture";
    EXPECT_FALSE(IntroCard::loadLogo(folder / "text.png"));

    // White at one half and an opaque red: the renderer wants the colours multiplied by alpha.
    Image picture{2, 1, {128, 128, 128, 128, 0, 0, 255, 255}, true};
    writePNG(picture, folder / "half.png");
    const auto loaded = IntroCard::loadLogo(folder / "half.png");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->premultipliedAlpha);
    // The pixel bytes come back exactly as written, with the premultiplied flag set.
    EXPECT_EQ(loaded->bgrx, picture.bgrx);
    // The 2 by 1 picture gives an aspect of 1 / 2 = 0.5, carried with the id passed in.
    EXPECT_EQ(IntroCard::logoFor(9, *loaded), (IntroLogo{9, 0.5f}));
    std::filesystem::remove_all(folder);

    // The logo the program ships.
    Resources::setRoot(std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources");
    const auto file = IntroCard::logoFile();
    ASSERT_TRUE(file);
    const auto shipped = IntroCard::loadLogo(*file);
    Resources::setRoot({});
    ASSERT_TRUE(shipped);
    EXPECT_GE(shipped->width, 300) << "sharp at 300 points wide";
    EXPECT_TRUE(IntroCard::logoFor(1, *shipped).present());
}

TEST_F(IntroCardTest, StartNeverStopsTheSoundAndExploreLeavesItAlone)
{
    enum class Sound { stopped, playing, locked, noBridge };
    enum class Use { start, explore, returnKey };
    const struct Case {
        const char* what;
        Sound sound;
        Use use;
        int toggles;
        bool playing, drone;
    } cases[] = {
        {"START, stopped: the drone starts", Sound::stopped, Use::start, 1, true, true},
        {"START, playing: no toggle, it keeps playing", Sound::playing, Use::start, 0, true, true},
        {"START, locked: playing without a drone", Sound::locked, Use::start, 1, true, false},
        {"START before the bridge is wired: only hides", Sound::noBridge, Use::start, 0, false, false},
        {"Return, stopped", Sound::stopped, Use::returnKey, 1, true, true},
        {"Return, playing", Sound::playing, Use::returnKey, 0, true, true},
        {"Explore, stopped", Sound::stopped, Use::explore, 0, false, false},
        {"Explore, playing", Sound::playing, Use::explore, 0, true, true},
        {"Explore, locked", Sound::locked, Use::explore, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The no-bridge case installs empty actions, and every other case installs the counting
        // ones.
        state->actions.set(c.sound == Sound::noBridge ? SoundActions{} : sound);
        state->toneLocked.set(c.sound == Sound::locked);
        state->isPlaying.set(c.sound == Sound::playing);
        // `drone` starts matching the playing state, so cases the action never touches can still
        // be checked.
        drone = c.sound == Sound::playing;
        state->introVisible.set(true);
        toggles = 0;

        // A fresh harness for each case keeps pointer state from carrying between cases.
        HUDHarness hud({1440, 880});
        const HUDTree& shown = frame(hud);
        if (c.use == Use::returnKey) {
            EXPECT_TRUE(IntroCard::keyDown(*state, key(KeyEvent::Key::returnKey), dispatcher));
        } else {
            hud.click(rectOf(shown, c.use == Use::start ? "Start playing" : "Explore without sound").centre());
        }
        // This frame sees the click and carries out the action it posted.
        frame(hud);
        EXPECT_FALSE(state->introVisible.get());
        EXPECT_EQ(toggles, c.toggles);
        EXPECT_EQ(state->isPlaying.get(), c.playing);
        EXPECT_EQ(drone, c.drone);
        // The card is gone from the very next frame after that.
        EXPECT_FALSE(frame(hud).find("Welcome")) << "gone at once";
    }
}

TEST_F(IntroCardTest, ReturnIsStartOnlyWhileTheCardShowsAndEscapeIsTheCanvas)
{
    const struct Case {
        const char* what;
        bool shown;
        KeyEvent event;
        bool used;
    } cases[] = {
        {"Return", true, key(KeyEvent::Key::returnKey), true},
        {"the keypad's Enter", true, key(KeyEvent::Key::keypadEnter), true},
        {"Return with the card gone", false, key(KeyEvent::Key::returnKey), false},
        {"Ctrl+Return is the menus'", true, key(KeyEvent::Key::returnKey, KeyEvent::ctrl), false},
        {"Shift+Return", true, key(KeyEvent::Key::returnKey, KeyEvent::shift), false},
        {"Escape", true, key(KeyEvent::Key::escape), false},
        {"Space", true, KeyEvent{.characters = " "}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state->introVisible.set(c.shown);
        // `keyDown` posts an action exactly when it reports the key as used, so the dispatcher is
        // empty just when it is not.
        EXPECT_EQ(IntroCard::keyDown(*state, c.event, dispatcher), c.used);
        EXPECT_EQ(dispatcher.empty(), !c.used);
        std::optional<TopBarMenu> menu;
        // Applying after each case leaves the dispatcher empty for the next case.
        dispatcher.apply({*state, menu});
    }

    // With a tone locked the canvas would take Return for the melody; the card takes it first.
    state->toneLocked.set(true);
    state->isPlaying.set(false);
    state->introVisible.set(true);
    // Even with a tone locked, the card takes Return, and the melody does not start.
    EXPECT_TRUE(IntroCard::keyDown(*state, key(KeyEvent::Key::returnKey), dispatcher));
    EXPECT_FALSE(state->melodyPlaying.get());

    // Escape goes on to the canvas, whose Escape closes the card and leaves the sound as it was.
    dispatcher = {};
    state->isPlaying.set(true);
    toggles = 0;
    // Escape goes to the state's own key handling, not to `keyDown`.
    EXPECT_TRUE(state->handleKey(key(KeyEvent::Key::escape)));
    EXPECT_FALSE(state->introVisible.get());
    EXPECT_TRUE(state->isPlaying.get());
    EXPECT_EQ(toggles, 0);
    EXPECT_TRUE(state->hudVisible.get()) << "closing the card is all this Escape does";
}

TEST_F(IntroCardTest, ClicksOutsideTheButtonsStayInTheCard)
{
    HUDHarness hud({1440, 880});
    const HUDTree& tree = frame(hud, logo);
    const HUDElement* layer = tree.find("Intro card");
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->role, HUDRole::layer);
    // The layer covers the whole area, so a click anywhere on the card lands on it rather than on
    // the canvas.
    EXPECT_EQ(layer->rect, areaOf(hud.size)) << "the whole area below the menu bar";
    // A corner of the window, the gap above START, and the tagline: all the card's, none a button's.
    const UiRect start = rectOf(tree, "Start playing");
    // The three points are the window's bottom-left corner, 18 above START (inside the 36 gap
    // above it), and the tagline's centre.
    const UiPoint empty[] = {{5, 870}, {start.centre().x, start.y - 18}, rectOf(tree, IntroCard::tagline).centre()};
    for (const UiPoint p : empty) {
        const HUDElement* hit = tree.hitTest(p);
        ASSERT_TRUE(hit) << p.x << ", " << p.y << ": would reach the canvas";
        EXPECT_EQ(hit->id, layer->id);
        hud.click(p);
        // One frame sees the click, and a second shows what it did.
        frame(hud, logo);
        frame(hud, logo);
    }
    EXPECT_TRUE(state->introVisible.get());
    EXPECT_EQ(toggles, 0);
    // START's centre still reaches the button, so the layer lies beneath the buttons.
    EXPECT_EQ(tree.hitTest(start.centre())->label, "Start playing");
}

} // namespace
} // namespace veltrane::test
