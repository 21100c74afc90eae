// The coordinate readout: its zoom and coordinate formats at every depth, the rows it shows for a
// state, its accessibility label, and its panel on a head-less interface context.
#include "../StateFixture.h"
#include "Music/Notes.h"
#include "Music/Scale.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/HUD/CoordinateReadout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace veltrane::test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Every literal here is expected to parse, and the value() call takes the result for granted.
BigFixed exact(const char* decimal, int fracLimbs) { return BigFixed::fromDecimal(decimal, fracLimbs).value(); }

// Every digit of an integral double.
std::string whole(double value)
{
    // 400 characters hold any finite double printed in full: the largest, about 1.8e308, has 309
    // integer digits.
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// There are four ranges: below 10, two decimals; up to 1000, a whole number; up to a million,
// thousands with one decimal and k; beyond that, a two-decimal mantissa with its exponent. The
// range is picked before rounding, so 9.999 reads 10.00× and 999999 reads 1000.0k×. Zero falls in
// the first range, and non-finite values read nan, inf or -inf before the sign.
TEST(CoordinateReadoutFormat, ZoomByRange)
{
    const struct {
        double zoom;
        const char* text;
    } cases[] = {
        {0.1, "0.10×"},       {1, "1.00×"},
        {9.999, "10.00×"}, // rounds up in the first range's format
        {10, "10×"},          {250, "250×"},
        {999.4, "999×"},      {1000, "1.0k×"},
        {2500, "2.5k×"},      {999999, "1000.0k×"},
        {1e6, "1.00e6×"},     {1.5e12, "1.50e12×"},
        {1e23, "1.00e23×"}, // the double just below 10^23
        {1e300, "1.00e300×"}, {std::numeric_limits<double>::max(), "1.80e308×"},
        {0, "0.00×"},         {nan, "nan×"},
        {inf, "inf×"},        {-inf, "-inf×"},
    };
    for (const auto& c : cases) EXPECT_EQ(CoordinateReadout::formatZoom(c.zoom), c.text) << c.zoom;
}

// The decimals grow with the zoom: six up to zoom 100, seven at 101, ten at 1e6, and sixteen at
// 1e12 and beyond. A zoom that is NaN or negative falls back to six, and an infinite one takes
// sixteen. The minus sign of -0.0, and of a value that rounds to zero, stays.
TEST(CoordinateReadoutFormat, CoordinateFromADouble)
{
    const struct {
        double value, zoom;
        const char* text;
    } cases[] = {
        {-0.5, 1, "-0.500000"},
        {-0.5, 1e6, "-0.5000000000"},
        {0.25, 100, "0.250000"},
        {0.25, 101, "0.2500000"},
        {0.25, 0.1, "0.250000"},
        {-0.0, 1, "-0.000000"},
        {-1e-9, 1, "-0.000000"},
        {1 - 0x1p-30, 1, "1.000000"}, // the carry runs into the integer digit
        {1 - 0x1p-30, 1e6, "0.9999999991"},
        {0.5 + 0x1p-53, 1e12, "0.5000000000000001"},
        {0.5 + 0x3p-54, 1e12, "0.5000000000000002"},
        {0.5 + 0x3p-54, 1e300, "0.5000000000000002"}, // never more than 16 digits
        {0.25, nan, "0.250000"},
        {0.25, inf, "0.2500000000000000"},
        {0.25, -5, "0.250000"},
        {nan, 1, "nan"},
        {inf, 1e6, "inf"},
        {-inf, 1, "-inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoordinateReadout::formatCoord(c.value, c.zoom), c.text) << c.value << " at " << c.zoom;
}

// With the exact value, up to zoom 1e12 the text is the double's, rounded. Past that, the digits
// come from the exact decimal, cut and never rounded. There are as many as the zoom's power of
// ten, rounded up, plus four: 17 at 1e13 and at 1.0000001e12, 24 at 1e20, 34 at 1e30. A shorter
// exact text is shown whole, as -0.5 and 3.0 are.
TEST(CoordinateReadoutFormat, CoordinateFromTheExactValue)
{
    const char* nines = "0.99999999999999999999999";
    const char* longValue = "-1.2345678901234567890123456789012345678901";
    const struct {
        const char* value;
        int limbs;
        double zoom;
        const char* text;
    } cases[] = {
        {"-0.5", 2, 1, "-0.500000"},
        {"-0.5", 2, 1e12, "-0.5000000000000000"},
        {"-0.5", 2, 1e13, "-0.5"},                       // a shorter text stays whole
        {nines, 2, 1e12, "1.0000000000000000"},          // still the double, rounded
        {nines, 2, 1.0000001e12, "0.99999999999999999"}, // cut, never rounded
        {nines, 2, 1e13, "0.99999999999999999"},
        {longValue, 3, 1e20, "-1.234567890123456789012345"},
        {longValue, 3, 1e30, "-1.2345678901234567890123456789012345"},
        {"3", 2, 1e20, "3.0"},
        {"-0.00000000000000000001", 2, 1e13, "-0.00000000000000000"},
        {"-0.5", 2, nan, "-0.500000"},
        {"-0.5", 2, inf, "-0.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoordinateReadout::formatCoord(exact(c.value, c.limbs), c.zoom), c.text)
            << c.value << " at " << c.zoom;

    // At the deepest zoom the text grows to d + 4 = 304 digits, and to 313 for a zoom past every double.
    const BigFixed third = BigFixed(1.0, BigFixed::maxFracLimbs).divided(3);
    // The expansion must outrun the longest text asked for, so the 304 and 313 lengths below come
    // from the zoom alone.
    ASSERT_GT(third.decimal().size(), 400u);
    EXPECT_EQ(CoordinateReadout::formatCoord(third, 1e300), "0." + std::string(304, '3'));
    EXPECT_EQ(CoordinateReadout::formatCoord(third, inf), "0." + std::string(313, '3'));
}

class CoordinateReadoutTest : public StateFixture {
protected:
    // Refreshes the readout from the fixture's state before each read. The returned reference is
    // the readout's own model, so it shows the state as set just before the call.
    const CoordinateReadoutModel& model()
    {
        readout.update(*state);
        return readout.model();
    }
    CoordinateReadout readout;
};

// At the start the centre is -0.5, 0 at zoom 1 and the sound is 220 Hz (A3). There is no scale and
// no movement, so their texts are empty.
TEST_F(CoordinateReadoutTest, TheStartingViewReads)
{
    const CoordinateReadoutModel& m = model();
    EXPECT_EQ(m.x, "-0.500000");
    EXPECT_EQ(m.y, "0.000000");
    EXPECT_EQ(m.zoom, "1.00×");
    EXPECT_EQ(m.iterations, "128");
    EXPECT_EQ(m.frequency, "220");
    EXPECT_EQ(m.note, "A3");
    EXPECT_EQ(m.scale, "");
    EXPECT_EQ(m.movement, "");
    EXPECT_EQ(m.fps, "60 fps");
    EXPECT_EQ(m.resolution, "100% res");
    EXPECT_EQ(m.supersampling, "");
    EXPECT_FALSE(m.perturbation);
    // The accent follows the palette: switching to ember changes it at the next update.
    EXPECT_EQ(m.accent, UiColour::hex(accentRGB(Palette::obsidian)));
    state->setPalette(Palette::ember);
    EXPECT_EQ(model().accent, UiColour::hex(0xff9d45));
}

// Frequencies round to whole hertz, halves away from zero. A tiny positive one reads 0 yet still
// names its note far below any keyboard: 5e-324, the smallest positive double, gives C-1078. Zero,
// negative and non-finite values read a dash and no note. The text is full white while playing and
// white at 0.4 when stopped.
TEST_F(CoordinateReadoutTest, TheSoundGroup)
{
    const struct {
        double frequency;
        bool playing;
        std::string text;
        const char* note;
    } cases[] = {
        {220, false, "220", "A3"}, {261.63, true, "262", "C4"},   {440.5, true, "441", "A4"}, // halves away from zero
        {0.4, true, "0", "G#-6"},  {5e-324, true, "0", "C-1078"}, {1e300, true, whole(1e300), "G992"},
        {0, true, "–", ""},        {-220, false, "–", ""},        {nan, true, "–", ""},
        {inf, true, "–", ""},      {-inf, true, "–", ""},
    };
    for (const auto& c : cases) {
        AudioParams sound = AudioParams::defaults();
        sound.frequency = c.frequency;
        state->audioParams.set(sound);
        state->isPlaying.set(c.playing);
        const CoordinateReadoutModel& m = model();
        EXPECT_EQ(m.frequency, c.text) << c.frequency;
        EXPECT_EQ(m.note, c.note) << c.frequency;
        EXPECT_EQ(m.frequencyColour, c.playing ? UiColour::white() : UiColour::white(0.4)) << c.frequency;
    }
}

// The stored root is narrowed to an int, as the quantiser check below does, then wrapped into 0 to
// 11. So 2^32 + 2 becomes 2 (D), and the int64 minimum becomes 0 (C). The int64 maximum becomes
// -1, which, like -13, wraps to 11 (B). With the scale off the text is empty whatever the root.
TEST_F(CoordinateReadoutTest, TheScaleNamesTheRootTheQuantiserPlays)
{
    const struct {
        Scale scale;
        std::int64_t root;
        const char* text;
    } cases[] = {
        {Scale::off, 2, ""},
        {Scale::off, 99, ""},
        {Scale::dorian, 2, "D Dorian"},
        {Scale::major, 0, "C Major"},
        {Scale::pentMajor, 11, "B Pent. Major"},
        {Scale::dorian, 14, "D Dorian"},
        {Scale::dorian, -1, "B Dorian"},
        {Scale::dorian, -13, "B Dorian"},
        {Scale::dorian, (std::int64_t{1} << 32) + 2, "D Dorian"},
        {Scale::dorian, std::numeric_limits<std::int64_t>::min(), "C Dorian"},
        {Scale::dorian, std::numeric_limits<std::int64_t>::max(), "B Dorian"},
    };
    for (const auto& c : cases) {
        state->scale.set(c.scale);
        state->rootNote.set(c.root);
        const std::string& text = model().scale;
        EXPECT_EQ(text, c.text) << c.root;
        if (c.scale == Scale::off) continue;
        // The named root and its fifth are the two pitches the fifths scale keeps, as the sound
        // bridge quantises on this root; the semitone above is moved.
        const std::string name = text.substr(0, text.find(' '));
        // The root's pitch class is its place in the note names, and the pitches below are counted
        // from MIDI 60.
        const auto pc = std::find(Notes::names.begin(), Notes::names.end(), name) - Notes::names.begin();
        const int root = static_cast<int>(c.root);
        for (const int step : {0, 7, 1}) {
            const double f = Notes::midiToFrequency(static_cast<int>(60 + pc + step));
            // Landing within 1e-9 of its own pitch means the quantiser kept it. That holds for the
            // root and its fifth and fails for the semitone.
            EXPECT_EQ(std::abs(quantize(Scale::fifths, f, root) - f) < 1e-9, step != 1) << c.root << " +" << step;
        }
    }
}

// Each enabled mode shows a three-letter tag: red (255, 107, 107) while paused, and the accent
// otherwise. A disabled movement shows nothing, so its colour is left unchecked.
TEST_F(CoordinateReadoutTest, TheMovementLabel)
{
    // Read once from the starting palette, which the cases never change.
    const UiColour accent = model().accent;
    const struct {
        bool enabled;
        MovementMode mode;
        bool paused;
        const char* text;
        UiColour colour;
    } cases[] = {
        {false, MovementMode::euclidean, false, "", accent},
        {true, MovementMode::arpeggiator, false, "ARP", accent},
        {true, MovementMode::euclidean, false, "EUC", accent},
        {true, MovementMode::markov, true, "MKV", UiColour::rgb(255, 107, 107)},
        {true, MovementMode::lsystem, false, "LSY", accent},
        {true, MovementMode::lsystem, true, "LSY", UiColour::rgb(255, 107, 107)},
    };
    for (const auto& c : cases) {
        MovementSettings settings;
        settings.enabled = c.enabled;
        settings.mode = c.mode;
        state->movement.set(settings);
        state->movementPaused.set(c.paused);
        const CoordinateReadoutModel& m = model();
        EXPECT_EQ(m.movement, c.text);
        if (c.enabled) {
            EXPECT_EQ(m.movementColour, c.colour) << c.text;
        }
    }
}

// Fps round to a whole number (117.6 gives 118, 59.5 gives 60); -0.2 reads 0 and infinity reads a
// dash. The render scale becomes a rounded percentage: 0.854 gives 85, 0.125 gives 13, 0.001 gives
// 0, and NaN gives a dash. Supersampling shows only for more than one sample, and deep sets the
// perturbation flag.
TEST_F(CoordinateReadoutTest, TheRendererRow)
{
    const struct {
        double fps, renderScale;
        std::int64_t samples;
        bool deep;
        const char *fpsText, *resolution, *supersampling;
    } cases[] = {
        {117.6, 0.854, 4, true, "118 fps", "85% res", "4× ss"}, {60, 1, 1, false, "60 fps", "100% res", ""},
        {59.5, 0.125, 2, false, "60 fps", "13% res", "2× ss"},  {0, 0.5, 0, false, "0 fps", "50% res", ""},
        {-0.2, 0.001, -3, false, "0 fps", "0% res", ""},        {inf, nan, 16, true, "– fps", "–% res", "16× ss"},
    };
    for (const auto& c : cases) {
        RenderStats stats;
        stats.fps = c.fps;
        stats.renderScale = c.renderScale;
        stats.samples = c.samples;
        stats.deep = c.deep;
        state->renderStats.set(stats);
        const CoordinateReadoutModel& m = model();
        EXPECT_EQ(m.fps, c.fpsText) << c.fps;
        EXPECT_EQ(m.resolution, c.resolution) << c.renderScale;
        EXPECT_EQ(m.supersampling, c.supersampling) << c.samples;
        EXPECT_EQ(m.perturbation, c.deep);
    }
}

// The label speaks the coordinates in the double format, at most 16 decimals, even where the row
// shows the exact value longer. The deep centre at 1e20 is labelled with 16 digits while x shows
// 24. The label's frequency rounds like the row's (440.4 gives 440), and NaN reads a dash.
TEST_F(CoordinateReadoutTest, TheAccessibilityLabelSpeaksTheDoubles)
{
    const BigComplex deep(exact("-1.25000000000000000000000001", 2), exact("0.1", 2));
    const struct {
        BigComplex centre;
        double zoom, frequency;
        const char *label, *x;
    } cases[] = {
        {BigComplex(-0.5, 0, 1), 1, 220, "Position -0.500000, 0.000000, zoom 1.00×, 220 hertz", "-0.500000"},
        {BigComplex(-0.75, 0.1, 1), 1e6, 440.4, "Position -0.7500000000, 0.1000000000, zoom 1.00e6×, 440 hertz",
         "-0.7500000000"},
        {deep, 1e20, 220, "Position -1.2500000000000000, 0.1000000000000000, zoom 1.00e20×, 220 hertz",
         "-1.250000000000000000000000"},
        {BigComplex(-0.5, 0, 1), 1, nan, "Position -0.500000, 0.000000, zoom 1.00×, – hertz", "-0.500000"},
    };
    for (const auto& c : cases) {
        state->setView(c.centre, c.zoom, 0, false);
        AudioParams sound = AudioParams::defaults();
        sound.frequency = c.frequency;
        state->audioParams.set(sound);
        const CoordinateReadoutModel& m = model();
        EXPECT_EQ(m.accessibilityLabel, c.label);
        EXPECT_EQ(m.x, c.x);
    }
}

// A NaN zoom keeps x at six decimals. An infinite one shows the exact text whole, while the label
// still uses the double format at sixteen.
TEST_F(CoordinateReadoutTest, AZoomThatIsNoNumberStillReads)
{
    state->zoom.set(nan);
    EXPECT_EQ(model().zoom, "nan×");
    EXPECT_EQ(model().x, "-0.500000");
    state->zoom.set(inf);
    EXPECT_EQ(model().zoom, "inf×");
    EXPECT_EQ(model().x, "-0.5") << "the exact text, whole";
    EXPECT_EQ(model().accessibilityLabel, "Position -0.5000000000000000, 0.0000000000000000, zoom inf×, 220 hertz");
}

class CoordinateReadoutPanelTest : public CoordinateReadoutTest {
protected:
    // Two frames, the readout's bottom-left corner at `at`; its element in the second tree.
    const HUDElement& draw(UiPoint at, float maxWidth)
    {
        const HUDTree* tree = nullptr;
        for (int i = 0; i < 2; ++i)
            tree = &hud.frame([&](HUDFrame& f) {
                readout.update(*state);
                drawn = readout.build(f, at, maxWidth);
            });
        EXPECT_EQ(tree->size(), 1u) << "one element for the whole panel";
        return (*tree)[0];
    }
    // Measures text in the mono face with the harness's own painter, so the widths compare with
    // the panel's.
    float width(const std::string& text) { return hud.ui.painter().measure(text, {{UiFace::mono}}).width; }

    HUDHarness hud{{800, 600}};
    UiRect drawn;
};

TEST_F(CoordinateReadoutPanelTest, OneTextElementThatLetsThePointerThrough)
{
    // The bottom-left corner sits at 12, 588, and the plain rows fit in the minimum width.
    const HUDElement e = draw({12, 588}, 776);
    EXPECT_EQ(e.role, HUDRole::text);
    EXPECT_EQ(e.label, readout.model().accessibilityLabel);
    EXPECT_FALSE(e.takesPointer);
    EXPECT_FALSE(e.hover);
    EXPECT_EQ(e.rect, drawn);
    EXPECT_EQ(e.rect.x, 12);
    EXPECT_FLOAT_EQ(e.rect.bottom(), 588);
    EXPECT_EQ(e.rect.width, CoordinateReadout::minWidth);

    // A click on it is the canvas's.
    hud.click(e.rect.centre());
    // A fresh frame after the click: the hit test at the centre finds nothing and nothing is
    // captured, because the element takes no pointer.
    hud.frame([&](HUDFrame& f) { readout.build(f, {12, 588}, 776); });
    EXPECT_EQ(hud.last->hitTest(e.rect.centre()), nullptr);
    EXPECT_EQ(hud.memory.captured(), 0u);
}

TEST_F(CoordinateReadoutPanelTest, GrowsWithItsRowsAndGivesUpTheCoordinatesMiddleDigits)
{
    const float plain = draw({12, 588}, 776).rect.width;
    state->scale.set(Scale::mixolydian);
    MovementSettings settings;
    settings.enabled = true;
    state->movement.set(settings);
    RenderStats stats;
    stats.samples = 4;
    stats.deep = true;
    state->renderStats.set(stats);
    // Scale, movement, supersampling and the deep flag together widen the panel but leave its
    // height.
    const UiRect full = draw({12, 588}, 776).rect;
    EXPECT_GT(full.width, plain);
    EXPECT_EQ(full.height, drawn.height) << "the rows keep their heights";

    // A thirty-two-limb centre at the deepest zoom: 313 digits each, more than the window holds.
    const BigFixed third = BigFixed(1.0, BigFixed::maxFracLimbs).divided(3);
    state->setView(BigComplex(-third, third), 1e300, 0, false);
    for (const float maxWidth : {500.0f, 100.0f, std::numeric_limits<float>::quiet_NaN()}) {
        const UiRect rect = draw({12, 588}, maxWidth).rect;
        // A NaN maxWidth fails the test against zero and counts as 0, so the limit is minWidth, as
        // it is wherever maxWidth is smaller.
        const float limit = std::max(maxWidth > 0 ? maxWidth : 0, CoordinateReadout::minWidth);
        EXPECT_LE(rect.width, limit) << maxWidth;
        EXPECT_GE(rect.width, limit - 14) << maxWidth << ": a character short at most on either side";
        // Both shown coordinates, with the 14 between them, must fit inside the limit less 24.
        EXPECT_LE(width(readout.shownX()) + 14 + width(readout.shownY()), limit - 24) << maxWidth;
        const std::string& x = readout.shownX();
        const std::string& model = readout.model().x;
        // The shown x keeps its label and leading digits, gives up the middle to an ellipsis, and
        // ends with the model's own last digits.
        EXPECT_EQ(x.substr(0, 6), "X -0.3") << maxWidth;
        ASSERT_NE(x.find("…"), std::string::npos) << maxWidth;
        const std::string tail = x.substr(x.find("…") + std::string("…").size());
        EXPECT_EQ(model.substr(model.size() - tail.size()), tail) << maxWidth;
    }
}

} // namespace
} // namespace veltrane::test
