// The melody bar over the virtual keyboard on a head-less interface context: compact below 800
// points, its chips over the states that change them and the flags they flip, the tempo's text and
// nudges, the position, the Rec chip's enablement, and texts for tempos that are no number.
#include "KeyboardFixture.h"

#include "../../Music/MIDIBuilder.h"
#include "Music/Classics.h"
#include "Music/Melodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

namespace veltrane::test {
namespace {

class MelodyBarTest : public KeyboardFixture {
protected:
    // One frame of the bar alone, `width` wide.
    const HUDTree& barFrame(float width)
    {
        const HUDTree& tree = h.frame([&](HUDFrame& f) {
            bar.update(*state, width);
            bar.build(f, dispatcher, {20, 700});
        });
        dispatcher.apply({*state, openMenu, &dialogs});
        return tree;
    }
    void clickBar(std::uint64_t id, float width = 1276)
    {
        h.click(element(id).rect.centre());
        barFrame(width);
        barFrame(width);
    }

    MelodyBar bar;
};

TEST_F(MelodyBarTest, CompactBelow800)
{
    state->melodyFly.set(true);
    for (const float width : {799.99f, 800.0f}) {
        const bool compact = width < 800;
        barFrame(width);
        EXPECT_EQ(bar.model().compact, compact) << width;
        EXPECT_EQ(bar.model().melody.textMax, compact ? 130 : 300) << width;
        EXPECT_EQ(h.last->findId(MelodyBarIds::route) != nullptr, !compact) << width;
        EXPECT_EQ(h.last->findId(MelodyBarIds::progress) != nullptr, !compact) << width;
        EXPECT_EQ(h.last->findId(MelodyBarIds::credit) != nullptr, !compact) << width;
        EXPECT_TRUE(h.last->findId(MelodyBarIds::tempo)) << width;
        EXPECT_FLOAT_EQ(element(MelodyBarIds::bar).rect.width, width);
        EXPECT_FLOAT_EQ(element(MelodyBarIds::bar).rect.height, 30);
    }
    state->melodyFly.set(false);
    barFrame(800);
    EXPECT_FALSE(h.last->findId(MelodyBarIds::route)) << "the route button only while flying";
    // The credit sits at the trailing end.
    const HUDElement& credit = element(MelodyBarIds::credit);
    EXPECT_EQ(credit.label, Melodies::all().front().credit());
    EXPECT_NEAR(credit.rect.right(), 20 + 800 - MelodyBar::padding, 0.5);
}

// The name keeps to a slot that depends on the bar's width alone, cut with an ellipsis: choosing
// another melody, however long its name, or playing it, never moves the chips after it.
TEST_F(MelodyBarTest, TheNameKeepsToItsSlotAndNothingAfterItMoves)
{
    const Melody* longest = &Melodies::all().front();
    for (const auto* list : {&Melodies::all(), &Classics::all()})
        for (const Melody& m : *list)
            if (m.name().size() > longest->name().size()) longest = &m;
    const Melody& shortest =
        *std::min_element(Melodies::all().begin(), Melodies::all().end(),
                          [](const Melody& a, const Melody& b) { return a.name().size() < b.name().size(); });
    const std::uint64_t after[] = {MelodyBarIds::play, MelodyBarIds::loop, MelodyBarIds::bass,
                                   MelodyBarIds::fly,  MelodyBarIds::rec,  MelodyBarIds::tempo};
    for (const float width : {1276.f, 968.f, 800.f, 799.f, 528.f}) {
        state->melodyID.set(shortest.id());
        barFrame(width);
        std::vector<UiRect> places;
        for (const std::uint64_t id : after) places.push_back(element(id).rect);
        const UiRect chip = element(MelodyBarIds::melody).rect;
        EXPECT_LE(bar.nameSlot(), width < 800 ? 130 : 300) << width;
        for (const bool playing : {true, false})
            for (const Melody* m : {longest, &shortest}) {
                state->melodyID.set(m->id());
                state->melodyPlaying.set(playing);
                barFrame(width);
                EXPECT_EQ(element(MelodyBarIds::melody).rect, chip) << width << " " << m->name();
                for (std::size_t i = 0; i < std::size(after); ++i)
                    EXPECT_EQ(element(after[i]).rect, places[i]) << width << " " << m->name() << " " << i;
            }
        EXPECT_LE(element(MelodyBarIds::tempo).rect.right(), 20 + width - MelodyBar::padding) << width;
    }
    // The longest name does not fit its slot at 800: it is cut, not the bar pushed.
    state->melodyID.set(longest->id());
    barFrame(800);
    EXPECT_GT(
        h.ui.painter().measure(longest->name(), hudLabelStyle(hudChipMetrics(HUDChipSize::panel).fontSize, 0.5f)).width,
        bar.nameSlot());
    EXPECT_TRUE(h.last->findId(MelodyBarIds::credit)) << "the credit keeps its room";
}

TEST_F(MelodyBarTest, TheTempoIsShownRoundedAndNudgedByFour)
{
    struct Case {
        double tempo;
        const char* shown;
        std::uint64_t button;
        double after;
    } cases[] = {
        {92.5, "93 BPM", MelodyBarIds::faster, 97},  {238, "238 BPM", MelodyBarIds::faster, 240},
        {240, "240 BPM", MelodyBarIds::faster, 240}, {42, "42 BPM", MelodyBarIds::slower, 40},
        {40, "40 BPM", MelodyBarIds::slower, 40},
    };
    for (const Case& c : cases) {
        state->melodyBPM.set(c.tempo);
        barFrame(1276);
        EXPECT_EQ(bar.model().tempoText, c.shown);
        clickBar(c.button);
        EXPECT_EQ(state->melodyBPM.get(), c.after) << c.tempo;
    }
    EXPECT_EQ(element(MelodyBarIds::tempo).label, "Tempo, 40 beats per minute");
    EXPECT_EQ(element(MelodyBarIds::slower).help, "Slower");

    // Without an override, the melody's own tempo.
    state->melodyBPM.set(std::nullopt);
    barFrame(1276);
    EXPECT_EQ(bar.model().tempo, Melodies::all().front().bpm());

    // A tempo that is no number (from a MIDI file, say) still makes its texts.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        state->melodyBPM.set(bad);
        state->melodyProgress.set(bad);
        barFrame(1276);
        EXPECT_EQ(bar.model().tempoText, "\u2013 BPM");
        EXPECT_EQ(bar.model().tempoLabel, "Tempo, \u2013 beats per minute");
        EXPECT_EQ(element(MelodyBarIds::progress).value, "\u2013 percent");
    }
}

// An imported melody is parsed off the frame's thread when chosen: the bar names it from the listing
// at once (not as the built-in tune that stands in for it meanwhile), its tempo comes with the parse,
// and a nudge waits for it.
TEST_F(MelodyBarTest, AnImportedMelodyIsNamedAtOnceAndTimedWhenParsed)
{
    TrackBuilder flute;
    flute.name("Flute").tempo(600000).melody({72, 74}, 480).end(); // 100 beats a minute
    const Bytes bytes = smf(0, 480, {flute});
    storeMelody("Air.mid", bytes);

    state->melodyID.set("midi:Air.mid");
    barFrame(1276);
    EXPECT_EQ(bar.model().name, "Air");
    EXPECT_EQ(bar.model().credit, "Flute");
    state->nudgeMelodyTempo(4);
    EXPECT_FALSE(state->melodyBPM.get()) << "nudged from a tempo not yet known";

    library->settle();
    barFrame(1276);
    EXPECT_EQ(bar.model().name, "Air");
    EXPECT_EQ(bar.model().tempo, 100);
    state->nudgeMelodyTempo(4);
    EXPECT_EQ(state->melodyBPM.get(), 104);
}

TEST_F(MelodyBarTest, ThePosition)
{
    state->melodyProgress.set(0.125);
    barFrame(1276);
    EXPECT_EQ(element(MelodyBarIds::progress).value, "13 percent");
    EXPECT_FLOAT_EQ(element(MelodyBarIds::progress).rect.width, 70);
    EXPECT_FLOAT_EQ(MelodyBar::progressFill(0.125, 70), 70.0f / 8);
    EXPECT_FLOAT_EQ(MelodyBar::progressFill(0, 70), 0);
    EXPECT_FLOAT_EQ(MelodyBar::progressFill(1.5, 70), 70);
    EXPECT_FLOAT_EQ(MelodyBar::progressFill(std::numeric_limits<double>::quiet_NaN(), 70), 0);
}

TEST_F(MelodyBarTest, RecIsEnabledWhileCapturingOrWithNoTakeAndNoMovie)
{
    struct Case {
        bool capture, take, movie;
        bool enabled;
        const char* help;
        const char* label;
    } cases[] = {
        {false, false, false, true, "Record the melody once from the top as a movie with sound (Ctrl+Shift+M)",
         "Record the melody as a movie"},
        {false, true, false, false, "Finish the take or movie in progress first", "Record the melody as a movie"},
        {false, false, true, false, "Finish the take or movie in progress first", "Record the melody as a movie"},
        {true, true, false, true, "Stop recording; the movie export opens once the last notes ring out (Ctrl+Shift+M)",
         "Stop recording the melody"},
    };
    for (const Case& c : cases) {
        state->melodyCapture.set(c.capture);
        state->takeStarted.set(c.take ? std::optional(InstrumentState::Date{}) : std::nullopt);
        state->movieProgress.set(c.movie ? std::optional(0.3) : std::nullopt);
        barFrame(1276);
        const HUDElement& rec = element(MelodyBarIds::rec);
        EXPECT_EQ(rec.enabled, c.enabled) << c.help;
        EXPECT_EQ(rec.help, c.help);
        EXPECT_EQ(rec.label, c.label);
        EXPECT_EQ((rec.traits & hudSelected) != 0, c.capture) << c.help;
        const int before = captures;
        clickBar(MelodyBarIds::rec);
        EXPECT_EQ(captures - before, c.enabled ? 1 : 0) << c.help;
    }
}

TEST_F(MelodyBarTest, TheChipsFollowTheStateAndFlipIt)
{
    barFrame(1276);
    EXPECT_EQ(element(MelodyBarIds::melody).label, "Melody: " + Melodies::all().front().name() + ". Choose another");
    EXPECT_EQ(element(MelodyBarIds::play).label, "Play the melody");
    EXPECT_EQ(element(MelodyBarIds::play).help, "Play the melody on the locked tone (Return)");
    clickBar(MelodyBarIds::play);
    EXPECT_TRUE(state->melodyPlaying.get());
    EXPECT_EQ(element(MelodyBarIds::play).label, "Stop the melody");
    EXPECT_EQ(bar.model().play.text, "Stop");
    // Whoever stops it, the chip follows.
    state->melodyPlaying.set(false);
    barFrame(1276);
    EXPECT_EQ(bar.model().play.text, "Play");

    struct Flag {
        std::uint64_t id;
        Observable<bool>& flag;
        const char* label;
    } flags[] = {
        {MelodyBarIds::loop, state->melodyLoop, "Loop"},
        {MelodyBarIds::bass, state->melodyBass, "Bass line"},
        {MelodyBarIds::fly, state->melodyFly, "Fly with the melody"},
        {MelodyBarIds::melody, state->melodyMenuOpen, nullptr},
    };
    for (const Flag& f : flags) {
        for (int i = 0; i < 2; ++i) {
            const bool before = f.flag.get();
            barFrame(1276);
            if (f.label) {
                EXPECT_EQ(element(f.id).label, f.label);
                EXPECT_EQ(element(f.id).value, before ? "on" : "off") << f.label;
            }
            EXPECT_EQ((element(f.id).traits & hudSelected) != 0, before);
            clickBar(f.id);
            EXPECT_EQ(f.flag.get(), !before) << std::hex << f.id;
        }
    }

    // A new route: a new seed, told once.
    state->melodyFly.set(true);
    barFrame(1276);
    const std::uint32_t seed = state->flightSeed.get();
    EXPECT_EQ(notifications(state->flightSeed, [&] { clickBar(MelodyBarIds::route); }), 1);
    EXPECT_NE(state->flightSeed.get(), seed);
    EXPECT_EQ(element(MelodyBarIds::route).help, "New route");
}

} // namespace
} // namespace veltrane::test
