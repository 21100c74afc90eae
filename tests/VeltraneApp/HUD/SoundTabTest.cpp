// The Sound tab on a head-less interface context over a real instrument state, read through the
// semantic tree: its number texts and section summaries, what each synth mode shows, how its controls
// write the state (one field in place, one notification per write), the frozen tab of a locked tone
// with its Reset, and the glyphs it draws.
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/HUD/SoundTab.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrane::test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using Mode = AudioParams::SynthMode;

const SoundControl& control(std::string_view label)
{
    for (const SoundControl& c : SoundControls::knobs)
        if (c.label == label) return c;
    for (const SoundControl& c : SoundControls::sliders)
        if (c.label == label) return c;
    ADD_FAILURE() << label;
    return SoundControls::knobs[0];
}

std::size_t knobIndex(std::string_view label)
{
    for (std::size_t i = 0; i < SoundControls::knobs.size(); ++i)
        if (SoundControls::knobs[i].label == label) return i;
    ADD_FAILURE() << label;
    return 0;
}

std::size_t sliderIndex(std::string_view label)
{
    for (std::size_t i = 0; i < SoundControls::sliders.size(); ++i)
        if (SoundControls::sliders[i].label == label) return i;
    ADD_FAILURE() << label;
    return 0;
}

TEST(SoundTabFormat, EveryControlsTextAndNoNumberThatFails)
{
    std::string out;
    struct Case {
        const char* control;
        double value;
        const char* text;
    } cases[] = {
        {"Cutoff", 999.6, "1000"}, // the thousands begin at 1000 itself, not at what rounds to it
        {"Cutoff", 1000, "1.0k"},
        {"Cutoff", 20000, "20.0k"},
        {"Cutoff", 880, "880"},
        {"Shift", 0, "+0 st"},
        {"Shift", -5, "-5 st"},
        {"Shift", -0.4, "+0 st"},
        {"Shift", 7, "+7 st"},
        {"Shift", -3.7, "-4 st"},
        {"Glide", 0.06, "60ms"},
        {"Time", 0.25, "250 ms"},
        {"Freq", 220, "220 Hz"},
        {"Freq", 220.5, "221 Hz"},
        {"Sub", 0.25, "25%"},
        {"Glue", 0.005, "1%"},
        {"BitCrush", 16, "16 bit"},
        {"Ratio", 1, "1.00"},
        {"LFO", 0.25, "0.3 Hz"},
        {"Mod Idx", 2, "2.0"},
        {"Decay", 2.5, "2.5s"},
        {"Phaser Rate", 0.5, "0.5 Hz"},
        {"Freq Shift", 12.4, "12 Hz"},
        // What presets, takes or MIDI may store: never undefined, never "nan" or "inf".
        {"Cutoff", nan, "\u2013"},
        {"Cutoff", inf, "\u2013"},
        {"Cutoff", -inf, "\u2013"},
        {"Shift", nan, "\u2013 st"},
        {"Shift", -inf, "\u2013 st"},
        {"Shift", 1e300, nullptr},
        {"Glide", inf, "\u2013ms"},
        {"Sub", nan, "\u2013%"},
        {"Freq", 1e300, nullptr},
        {"Cutoff", 1e300, nullptr},
        {"BitCrush", -inf, "\u2013 bit"},
        {"Decay", 1e300, nullptr},
    };
    for (const Case& c : cases) {
        SoundTabFormat::format(out, control(c.control).format, c.value);
        if (c.text) {
            EXPECT_EQ(out, c.text) << c.control << " " << c.value;
        } else {
            EXPECT_GT(out.size(), 290u) << c.control << ": written in full";
            EXPECT_EQ(out.find_first_of("ein"), std::string::npos) << out;
        }
    }
    EXPECT_EQ(SoundTabFormat::pct(out, 0.3), "30%");
    EXPECT_EQ(SoundTabFormat::pct(out, -0.005), "-1%");
}

TEST(SoundTabFormat, SectionSummariesAtTheirStrictThresholds)
{
    struct Case {
        const char* what;
        SoundSection section;
        void (*set)(AudioParams&);
        const char* summary; // empty: none
    } cases[] = {
        {"voice never", SoundSection::voice, [](AudioParams&) {}, ""},
        {"filter never", SoundSection::filter, [](AudioParams& p) { p.filterCutoff = 100; }, ""},
        {"no noise", SoundSection::noise, [](AudioParams& p) { p.noiseLevel = 0; }, ""},
        {"noise", SoundSection::noise, [](AudioParams& p) { p.noiseLevel = 0.2; }, "20%"},
        {"no drive", SoundSection::drive, [](AudioParams& p) { p.bitCrushDepth = 16; }, ""},
        {"crushed", SoundSection::drive, [](AudioParams& p) { p.bitCrushDepth = 8; }, "0% / 8b"},
        {"distorted", SoundSection::drive, [](AudioParams& p) { p.distortionAmount = 0.25; }, "25% / 16b"},
        {"delay at exactly 0.01", SoundSection::delay, [](AudioParams& p) { p.delayWet = 0.01; }, ""},
        {"delay", SoundSection::delay, [](AudioParams& p) { p.delayWet = 0.2; }, "20%"},
        {"reverb at exactly 0.01", SoundSection::reverb, [](AudioParams& p) { p.reverbWet = 0.01; }, ""},
        {"reverb", SoundSection::reverb, [](AudioParams& p) { p.reverbWet = 0.3; }, "30%"},
        {"chorus", SoundSection::modulation, [](AudioParams& p) { p.chorusAmount = 0.3; }, "C 30% P 0%"},
        {"modulation at exactly 0.01", SoundSection::modulation,
         [](AudioParams& p) {
             p.chorusAmount = 0.01;
             p.phaserDepth = 0.01;
         },
         ""},
        {"phaser", SoundSection::modulation,
         [](AudioParams& p) {
             p.chorusAmount = 0;
             p.phaserDepth = 0.5;
         },
         "C 0% P 50%"},
        {"spatial always", SoundSection::spatial, [](AudioParams&) {}, "70%"},
        {"spatial at 0", SoundSection::spatial, [](AudioParams& p) { p.stereoWidth = 0; }, "0%"},
        {"no pitch", SoundSection::pitch, [](AudioParams&) {}, ""},
        {"frequency shift", SoundSection::pitch, [](AudioParams& p) { p.freqShift = 12.4; }, "+0st 12Hz"},
        {"down", SoundSection::pitch, [](AudioParams& p) { p.pitchShift = -3; }, "-3st 0Hz"},
        {"up", SoundSection::pitch, [](AudioParams& p) { p.pitchShift = 12; }, "+12st 0Hz"},
        {"both", SoundSection::pitch,
         [](AudioParams& p) {
             p.pitchShift = -3;
             p.freqShift = 40;
         },
         "-3st 40Hz"},
        // The summary cuts the shift towards zero (the slider rounds it: "-4 st").
        {"cut, not rounded", SoundSection::pitch, [](AudioParams& p) { p.pitchShift = -3.7; }, "-3st 0Hz"},
        {"a negative shift cut to zero", SoundSection::pitch, [](AudioParams& p) { p.pitchShift = -0.4; }, "0st 0Hz"},
        {"a shift that is not a number", SoundSection::pitch, [](AudioParams& p) { p.pitchShift = nan; },
         "\u2013st 0Hz"},
        {"a huge shift", SoundSection::pitch, [](AudioParams& p) { p.pitchShift = 1e300; }, nullptr},
        {"wet that is not a number", SoundSection::delay, [](AudioParams& p) { p.delayWet = nan; }, ""},
        {"infinite wet", SoundSection::reverb, [](AudioParams& p) { p.reverbWet = inf; }, "\u2013%"},
    };
    std::string out;
    for (const Case& c : cases) {
        AudioParams p = AudioParams::defaults();
        c.set(p);
        soundSectionSummary(out, c.section, p);
        if (c.summary)
            EXPECT_EQ(out, c.summary) << c.what;
        else
            EXPECT_TRUE(out.starts_with("+10000000000000000525") && out.ends_with("st 0Hz") && out.size() > 300)
                << c.what << ": " << out;
    }
}

class SoundTabTest : public StateFixture {
protected:
    // One frame of the tab in its column, then what it asked for.
    const HUDTree& frame()
    {
        const HUDTree& tree = h.frame([&](HUDFrame& f) {
            tab->update(*state);
            height = tab->build(f, dispatcher, {14, 14, 292, 0});
        });
        dispatcher.apply({*state, openMenu});
        return tree;
    }
    // Two frames, and one more once a section's opening or closing (0.15 s) is over.
    void frames()
    {
        frame();
        frame();
        h.clock.advance(0.2);
        frame();
    }
    const HUDElement* find(std::uint64_t id) const { return h.last->findId(id); }
    const HUDElement& element(std::uint64_t id) const { return h.element(id); }
    void click(std::uint64_t id)
    {
        h.click(element(id).rect.centre());
        frames();
    }
    // A vertical drag of `dy` points from the element's centre, a frame for each step.
    void drag(std::uint64_t id, UiPoint by)
    {
        const UiPoint from = element(id).rect.centre();
        h.press(from);
        frame();
        h.move({from.x + by.x, from.y + by.y}, 1);
        frame();
        h.release({from.x + by.x, from.y + by.y});
        frames();
    }
    void openAll()
    {
        for (const auto& [key, label] : soundSections) tab->setOpen(key, true);
        frames();
    }

    HUDHarness h{{320, 1600}};
    std::unique_ptr<SoundTab> tab = std::make_unique<SoundTab>();
    HUDDispatcher dispatcher;
    std::optional<TopBarMenu> openMenu;
    float height = 0;
};

TEST_F(SoundTabTest, StartsWithVoiceAndFilterOpenAndOtherKeysClosed)
{
    frames();
    for (std::size_t i = 0; i < soundSections.size(); ++i) {
        const bool open = i < 2;
        EXPECT_EQ(tab->isOpen(soundSections[i].first), open) << soundSections[i].first;
        const HUDElement& header = element(SoundTabIds::section(SoundSection(i)));
        EXPECT_EQ(header.label, std::string(soundSections[i].second) + " section");
        EXPECT_EQ(header.value, open ? "expanded" : "collapsed");
    }
    EXPECT_FALSE(tab->isOpen("Voice")) << "keys, not labels";
    EXPECT_FALSE(tab->isOpen("bogus"));
    tab->setOpen("bogus", true);
    EXPECT_FALSE(tab->isOpen("bogus")) << "an unknown key keeps nothing";
    // The summaries of the closed sections with the default sound; the open ones show none.
    EXPECT_EQ(tab->model().sections[std::size_t(SoundSection::spatial)].summary, "70%");
    EXPECT_EQ(tab->model().sections[std::size_t(SoundSection::delay)].summary, "20%");
    EXPECT_FALSE(find(SoundTabIds::slider(0))) << "a closed section builds no controls";

    // Its header opens a section, here Noise, and closes Voice: the tab grows and shrinks with it.
    const float before = height;
    click(SoundTabIds::section(SoundSection::noise));
    EXPECT_TRUE(tab->isOpen("noise"));
    EXPECT_TRUE(find(SoundTabIds::slider(sliderIndex("Level"))));
    EXPECT_GT(height, before);
    click(SoundTabIds::section(SoundSection::voice));
    EXPECT_FALSE(tab->isOpen("voice"));
    EXPECT_FALSE(find(SoundTabIds::knob(knobIndex("Freq"))));
}

// A section's body unrolls from under its header over 0.15 s, and rolls up again as it closes;
// meanwhile what is rolled up is cut off and takes no pointer.
TEST_F(SoundTabTest, ASectionOpensAndClosesOverItsTime)
{
    frames();
    const float closed = height;
    h.click(element(SoundTabIds::section(SoundSection::noise)).rect.centre());
    frame();
    frame(); // opening from here
    EXPECT_LT(height, closed + 1) << "nothing of the body yet";
    const auto midway = [&] {
        h.clock.advance(0.05);
        frame();
        EXPECT_TRUE(find(SoundTabIds::slider(sliderIndex("Level")))) << "drawn while it moves";
        // Nothing of the body takes the pointer over the header that follows it.
        const HUDElement& below = element(SoundTabIds::section(SoundSection::drive));
        for (const HUDElement& e : *h.last)
            if (e.id != below.id && e.takesPointer) EXPECT_TRUE(e.rect.intersection(below.rect).empty()) << e.label;
        EXPECT_EQ(h.last->hitTest(below.rect.centre()), h.last->findId(below.id));
    };
    midway();
    const float partly = height;
    EXPECT_GT(partly, closed);
    h.clock.advance(0.2);
    frame();
    const float open = height;
    EXPECT_GT(open, partly);
    EXPECT_TRUE(find(SoundTabIds::slider(sliderIndex("Level")))->takesPointer);

    h.click(element(SoundTabIds::section(SoundSection::noise)).rect.centre());
    frame();
    frame(); // closing from here
    EXPECT_FLOAT_EQ(height, open);
    midway();
    EXPECT_LT(height, open);
    EXPECT_GT(height, closed);
    h.clock.advance(0.2);
    frame();
    EXPECT_FLOAT_EQ(height, closed);
    EXPECT_FALSE(find(SoundTabIds::slider(sliderIndex("Level"))));
}

TEST_F(SoundTabTest, EachSynthModeShowsItsOwnControls)
{
    struct Case {
        Mode mode;
        bool waveforms, ratio, modIndex, note;
    } cases[] = {
        {Mode::subtractive, true, true, false, false},
        {Mode::fm, false, true, true, false},
        {Mode::am, true, true, true, false},
        {Mode::orbit, false, false, false, true},
    };
    for (const Case& c : cases) {
        state->audioParams.modify([&](AudioParams& p) { p.synthMode = c.mode; });
        frames();
        const std::string what(toText(c.mode));
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(bool(find(SoundTabIds::waveform(i))), c.waveforms) << what;
        EXPECT_EQ(bool(find(SoundTabIds::knob(knobIndex("Ratio")))), c.ratio) << what;
        EXPECT_EQ(bool(find(SoundTabIds::knob(knobIndex("Mod Idx")))), c.modIndex) << what;
        EXPECT_EQ(bool(find(SoundTabIds::orbitNote)), c.note) << what;
        for (const char* always : {"Freq", "Sub", "Glide", "LFO", "Cutoff", "Reso", "Glue"})
            EXPECT_TRUE(find(SoundTabIds::knob(knobIndex(always)))) << what << " " << always;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(bool(element(SoundTabIds::mode(i)).traits & hudSelected), i == std::size_t(c.mode)) << what;
    }
    // The note wraps and keeps its whole height inside the column.
    const HUDElement& note = element(SoundTabIds::orbitNote);
    EXPECT_EQ(note.label, SoundTabModel::orbitText);
    EXPECT_GT(note.rect.height, 3 * 9);
    EXPECT_LE(note.rect.right(), 14 + 292);
}

TEST_F(SoundTabTest, ControlsWriteTheirOneFieldInPlace)
{
    frames();
    // Cutoff dragged up 150 points: the top of its range, in one write; a knob held still writes nothing.
    int writes = notifications(state->audioParams, [&] { drag(SoundTabIds::knob(knobIndex("Cutoff")), {0, -150}); });
    EXPECT_EQ(state->audioParams.get().filterCutoff, 20000);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(element(SoundTabIds::knob(knobIndex("Cutoff"))).value, "20.0k");
    // What the controller writes between frames is kept: the knob wrote its field alone.
    state->audioParams.modify([](AudioParams& p) { p.frequency = 330; });
    drag(SoundTabIds::knob(knobIndex("Reso")), {0, 10});
    EXPECT_EQ(state->audioParams.get().frequency, 330);
    EXPECT_NEAR(state->audioParams.get().filterQ, 2 - 14.5 * 10 / 150, 1e-12);

    // The Shift slider writes whole semitones only.
    openAll();
    const HUDElement& shift = element(SoundTabIds::slider(sliderIndex("Shift")));
    h.click({shift.rect.x + shift.rect.width * 0.43f, shift.rect.centre().y});
    frames();
    EXPECT_EQ(state->audioParams.get().pitchShift, -2) << "-12 + 24 x 0.43 = -1.68";
    // Feedback stops at 0.95.
    drag(SoundTabIds::slider(sliderIndex("Feedback")), {400, 0});
    EXPECT_EQ(state->audioParams.get().delayFeedback, 0.95);

    // The chips: each a write in place (notifying even when it is the value already there).
    writes = notifications(state->audioParams, [&] { click(SoundTabIds::mode(1)); });
    EXPECT_EQ(state->audioParams.get().synthMode, Mode::fm);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(notifications(state->audioParams, [&] { click(SoundTabIds::mode(1)); }), 1);
    click(SoundTabIds::mode(0));
    click(SoundTabIds::filter(1));
    EXPECT_EQ(state->audioParams.get().filterType, AudioParams::FilterType::highpass);
    click(SoundTabIds::rolloff(2));
    EXPECT_EQ(state->audioParams.get().filterRolloff, AudioParams::Rolloff::db48);
    click(SoundTabIds::noise(1));
    EXPECT_EQ(state->audioParams.get().noiseType, AudioParams::NoiseType::pink);
    click(SoundTabIds::mapping(1));
    EXPECT_EQ(state->mappingMode.get(), "depth");
    EXPECT_EQ(element(SoundTabIds::mapping(1)).help,
              "Depth-aware: deep down, pitch follows the position within the view, the filter keeps opening to "
              "10\u00b3\u2070 (and holds beyond), and the orbit voice plays the orbit's tail");
    // The waveform chip already chosen still marks the waveform chosen.
    EXPECT_FALSE(state->waveformChosen.get());
    click(SoundTabIds::waveform(0));
    EXPECT_EQ(state->waveform().get(), Waveform::sawtooth);
    EXPECT_TRUE(state->waveformChosen.get());
    click(SoundTabIds::waveform(5));
    EXPECT_EQ(state->waveform().get(), Waveform::pwm);
    EXPECT_TRUE(element(SoundTabIds::waveform(5)).traits & hudSelected);
}

TEST_F(SoundTabTest, ALockedToneFreezesEverythingButReset)
{
    AudioParams preset = AudioParams::defaults();
    preset.filterCutoff = 640;
    preset.volume = 0.9;
    state->presetSound.set(preset);
    state->presetSoundName.set("Glass Harp");
    state->audioParams.modify([](AudioParams& p) {
        p.filterCutoff = 5000;
        p.volume = 0.3;
    });
    state->toneLocked.set(true);
    state->lockedTone.set(LockedTone{});
    openAll();

    const HUDElement& reset = element(SoundTabIds::reset);
    EXPECT_TRUE(reset.takesPointer);
    EXPECT_EQ(reset.label, "Reset tone to Glass Harp");
    EXPECT_EQ(reset.help, "Back to the sound of Glass Harp (Ctrl+Alt+R)");
    EXPECT_EQ(element(SoundTabIds::lockHeader).label, "Tone locked \u2014 controls frozen");
    int controls = 0;
    for (const HUDElement& e : *h.last) {
        if (e.id == SoundTabIds::reset) continue;
        if (e.role == HUDRole::header) {
            EXPECT_TRUE(e.takesPointer) << e.label << ": a section still opens and closes";
        } else if (e.role == HUDRole::button || e.role == HUDRole::adjustable) {
            ++controls;
            EXPECT_FALSE(e.enabled) << e.label;
            EXPECT_FALSE(e.takesPointer) << e.label;
        }
    }
    EXPECT_EQ(controls, 4 + 2 + 6 + 4 + 3 + 3 + 5 + 3 + 14) << "every chip, knob and slider of the tab";
    // A drag on a frozen knob, a click on a frozen chip: nothing is written.
    EXPECT_EQ(notifications(state->audioParams,
                            [&] {
                                drag(SoundTabIds::knob(knobIndex("Cutoff")), {0, -150});
                                click(SoundTabIds::mode(2));
                            }),
              0);

    // Reset: the preset's sound at the present volume, locked anew; the tab shows it.
    const auto lockedBefore = state->lockedTone.get();
    click(SoundTabIds::reset);
    AudioParams expected = preset;
    expected.volume = 0.3;
    EXPECT_EQ(state->audioParams.get(), expected);
    EXPECT_NE(state->lockedTone.get(), lockedBefore);
    EXPECT_EQ(element(SoundTabIds::knob(knobIndex("Cutoff"))).value, "640");

    // Without a preset: the starting sound, and the texts say so.
    state->presetSound.set(std::nullopt);
    state->presetSoundName.set(std::nullopt);
    frames();
    EXPECT_EQ(element(SoundTabIds::reset).label, "Reset tone");
    EXPECT_EQ(element(SoundTabIds::reset).help, "Back to the starting sound (Ctrl+Alt+R)");
    click(SoundTabIds::reset);
    expected = AudioParams::defaults();
    expected.volume = 0.3;
    EXPECT_EQ(state->audioParams.get(), expected);

    // Unlocked: no header, no room kept for it, every control live.
    state->toneLocked.set(false);
    frames();
    EXPECT_FALSE(find(SoundTabIds::reset));
    EXPECT_FALSE(find(SoundTabIds::lockHeader));
    EXPECT_FLOAT_EQ(element(SoundTabIds::section(SoundSection::voice)).rect.y, 14);
    EXPECT_TRUE(element(SoundTabIds::knob(knobIndex("Cutoff"))).takesPointer);
}

TEST_F(SoundTabTest, StoredValuesThatAreNotFiniteOrHugeDrawAndRead)
{
    state->audioParams.modify([](AudioParams& p) {
        p.frequency = nan;
        p.filterCutoff = inf;
        p.pitchShift = -inf;
        p.freqShift = 1e300;
        p.glide = -0.4;
        p.noiseLevel = nan;
    });
    openAll();
    EXPECT_EQ(element(SoundTabIds::knob(knobIndex("Freq"))).value, "\u2013 Hz");
    EXPECT_EQ(element(SoundTabIds::knob(knobIndex("Cutoff"))).value, "\u2013");
    EXPECT_EQ(element(SoundTabIds::slider(sliderIndex("Shift"))).value, "\u2013 st");
    EXPECT_EQ(element(SoundTabIds::knob(knobIndex("Glide"))).value, "-400ms");
    EXPECT_GT(element(SoundTabIds::slider(sliderIndex("Freq Shift"))).value.size(), 300u);
    // A knob turned off a value that is not a number starts from where it shows it (the top).
    drag(SoundTabIds::knob(knobIndex("Freq")), {0, 75});
    EXPECT_DOUBLE_EQ(state->audioParams.get().frequency, 2000 - 1980 * 0.5);
}

// Every text the tab draws, in the faces and sizes it draws it in, has its own glyph in the atlas.
TEST_F(SoundTabTest, EveryGlyphItDrawsIsInTheFontAtlas)
{
    std::vector<std::string> texts{std::string(SoundTabModel::lockText), std::string(SoundTabModel::orbitText)};
    std::vector<std::string> numbers;
    const auto collect = [&] {
        openAll();
        for (const HUDElement& e : *h.last) {
            texts.push_back(e.label);
            texts.push_back(e.help);
            numbers.push_back(e.value);
        }
        for (const HUDSectionModel& s : tab->model().sections) numbers.push_back(s.summary);
    };
    state->presetSoundName.set("Glass Harp");
    collect();
    state->toneLocked.set(true);
    state->audioParams.modify([](AudioParams& p) {
        p.synthMode = Mode::orbit;
        p.filterCutoff = nan;
    });
    tab = std::make_unique<SoundTab>();
    collect();
    h.frame([&](HUDFrame& f) {
        const auto check = [&](const std::vector<std::string>& list, UiFontKey key, bool upper) {
            const ImFont* font = f.ui().font(key).font;
            for (const std::string& text : list)
                for (std::size_t i = 0; i < text.size();) {
                    const char32_t c = uiNextCodePoint(text, i);
                    EXPECT_TRUE(font->FindGlyphNoFallback(ImWchar(upper ? uiUpperCase(c) : c)))
                        << text << ": U+" << std::hex << std::uint32_t(c) << " at " << std::dec << key.size;
                }
        };
        for (const float size : {9.f, 10.f, 11.f}) {
            check(texts, {UiFace::system, UiWeight::regular, size}, false);
            check(texts, {UiFace::system, UiWeight::regular, size}, true);
            check(numbers, {UiFace::mono, UiWeight::regular, size}, false);
        }
    });
}

} // namespace
} // namespace veltrane::test
