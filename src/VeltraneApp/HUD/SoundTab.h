#pragma once
// The side panel's Sound tab: every control of the synthesizer's sound. Nine collapsible sections
// (Voice, Filter, Noise, Drive, Delay, Reverb, Modulation, Spatial, Pitch) hold the synth mode, the
// pitch mapping, the waveform, the filter's type and slope, the noise colour, 9 knobs and 14 sliders;
// while a tone is locked a header on top says so and offers Reset, and everything else is disabled.
//
// The tab never talks to the sound engine. A knob or slider writes its one field of `audioParams`
// in place (one notification per write, with no clamping or rounding of its own: the control keeps
// within its range, the slider rounds to its step); the chips write the mode, filter, slope and noise
// fields the same way, the waveform through setWaveform (which also marks it chosen, whatever it
// was) and the mapping as "web" or "depth"; Reset calls resetTone. What the synth mode hides (the
// orbit note, the waveform chips, Ratio, Mod Idx) follows the state of the frame.
//
// Which sections are open is the tab's own look: Voice and Filter open, the rest closed, each time
// the tab is made (the side panel makes it afresh whenever the tab is shown anew). A section's header
// opens and closes it even while the tab is frozen.
//
// Every number goes through the HUD's formatter (HUDFormat): a value that is not finite shows as "–"
// and a huge one in full, whatever a preset, a take or MIDI stored.
#include "VeltraneApp/HUD/SidePanelTab.h"
#include "VeltraneApp/HUDToolkit/HUDControls.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane {

enum class SoundSection : std::uint8_t { voice, filter, noise, drive, delay, reverb, modulation, spatial, pitch };

// The sections in the tab's order: the key their open state is kept under, and the header's label.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> soundSections{{
    {"voice", "Voice"},
    {"filter", "Filter"},
    {"noise", "Noise"},
    {"drive", "Drive"},
    {"delay", "Delay"},
    {"reverb", "Reverb"},
    {"modulation", "Modulation"},
    {"spatial", "Spatial"},
    {"pitch", "Pitch"},
}};

// The texts of the tab's numbers.
namespace SoundTabFormat {

enum class Kind : std::uint8_t {
    percent,     // pct: the value times 100, whole, then "%"
    whole,       // the value, whole, then the suffix
    thousandths, // the value times 1000, whole, then the suffix
    fixed,       // `decimals` places, then the suffix
    cutoff,      // from 1000 on thousands with one place and "k", below whole with no unit
    semitones,   // whole, signed ("+0 st", "-5 st")
};

struct Format {
    Kind kind = Kind::percent;
    int decimals = 0;
    std::string_view suffix;
};

std::string& format(std::string& out, const Format& format, double value);
// The side panel's percent: 0.3 gives "30%".
std::string& pct(std::string& out, double value);
std::string& cutoff(std::string& out, double value);
std::string& semitones(std::string& out, double value);

} // namespace SoundTabFormat

// One knob or slider of the tab: what it shows and which field it writes.
struct SoundControl {
    enum class Shown : std::uint8_t { always, notOrbit, modIndex };
    std::string_view label;
    double AudioParams::*field;
    double lower, upper;
    std::optional<double> step; // sliders only; none: continuous
    SoundTabFormat::Format format;
    Shown shown = Shown::always;
};

namespace SoundControls {
using F = SoundTabFormat::Format;
using K = SoundTabFormat::Kind;
using S = SoundControl::Shown;
// Every knob is 48 points; Freq, Sub, Glide, Ratio, LFO and Mod Idx are Voice's, the rest Filter's.
inline constexpr float knobSize = 48;
inline constexpr std::array<SoundControl, 9> knobs{{
    {"Freq", &AudioParams::frequency, 20, 2000, {}, F{K::whole, 0, " Hz"}},
    {"Sub", &AudioParams::subLevel, 0, 1, {}, F{K::percent}},
    {"Glide", &AudioParams::glide, 0.005, 1, {}, F{K::thousandths, 0, "ms"}},
    {"Ratio", &AudioParams::harmonicRatio, 0.5, 8, {}, F{K::fixed, 2, ""}, S::notOrbit},
    {"LFO", &AudioParams::lfoRate, 0.1, 20, {}, F{K::fixed, 1, " Hz"}},
    {"Mod Idx", &AudioParams::fmModIndex, 0.5, 12, {}, F{K::fixed, 1, ""}, S::modIndex},
    {"Cutoff", &AudioParams::filterCutoff, 20, 20000, {}, F{K::cutoff}},
    {"Reso", &AudioParams::filterQ, 0.5, 15, {}, F{K::fixed, 1, ""}},
    {"Glue", &AudioParams::glue, 0, 1, {}, F{K::percent}},
}};
inline constexpr std::size_t firstFilterKnob = 6;
inline constexpr std::array<SoundControl, 14> sliders{{
    {"Level", &AudioParams::noiseLevel, 0, 1, {}, F{K::percent}},
    {"Distortion", &AudioParams::distortionAmount, 0, 1, {}, F{K::percent}},
    {"BitCrush", &AudioParams::bitCrushDepth, 1, 16, 1.0, F{K::whole, 0, " bit"}},
    {"Time", &AudioParams::delayTime, 0, 1, {}, F{K::thousandths, 0, " ms"}},
    {"Feedback", &AudioParams::delayFeedback, 0, 0.95, {}, F{K::percent}},
    {"Wet", &AudioParams::delayWet, 0, 1, {}, F{K::percent}},
    {"Wet", &AudioParams::reverbWet, 0, 1, {}, F{K::percent}},
    {"Decay", &AudioParams::reverbDecay, 0.1, 10, {}, F{K::fixed, 1, "s"}},
    {"Chorus", &AudioParams::chorusAmount, 0, 1, {}, F{K::percent}},
    {"Phaser Rate", &AudioParams::phaserRate, 0.1, 8, {}, F{K::fixed, 1, " Hz"}},
    {"Phaser Depth", &AudioParams::phaserDepth, 0, 1, {}, F{K::percent}},
    {"Width", &AudioParams::stereoWidth, 0, 1, {}, F{K::percent}},
    {"Shift", &AudioParams::pitchShift, -12, 12, 1.0, F{K::semitones}},
    {"Freq Shift", &AudioParams::freqShift, 0, 500, {}, F{K::whole, 0, " Hz"}},
}};
// The sliders of each section, as [first, end) into `sliders`; Voice and Filter have none.
inline constexpr std::array<std::pair<std::size_t, std::size_t>, 9> sliderSpans{{
    {0, 0},
    {0, 0},
    {0, 1},
    {1, 3},
    {3, 6},
    {6, 8},
    {8, 11},
    {11, 12},
    {12, 14},
}};
} // namespace SoundControls

// A section's summary for the sound (shown in its header while it is closed); empty: none.
std::string& soundSectionSummary(std::string& out, SoundSection section, const AudioParams& params);

namespace SoundTabIds {
inline constexpr std::uint64_t reset = hudId("sound.reset"), lockHeader = hudId("sound.locked"),
                               orbitNote = hudId("sound.orbit-note");
constexpr std::uint64_t section(SoundSection s) { return hudId("sound.section", std::uint64_t(s) + 1); }
constexpr std::uint64_t knob(std::size_t i) { return hudId("sound.knob", i + 1); }
constexpr std::uint64_t slider(std::size_t i) { return hudId("sound.slider", i + 1); }
constexpr std::uint64_t mode(std::size_t i) { return hudId("sound.mode", i + 1); }
constexpr std::uint64_t mapping(std::size_t i) { return hudId("sound.map", i + 1); }
constexpr std::uint64_t waveform(std::size_t i) { return hudId("sound.waveform", i + 1); }
constexpr std::uint64_t filter(std::size_t i) { return hudId("sound.filter", i + 1); }
constexpr std::uint64_t rolloff(std::size_t i) { return hudId("sound.rolloff", i + 1); }
constexpr std::uint64_t noise(std::size_t i) { return hudId("sound.noise", i + 1); }
} // namespace SoundTabIds

// What the tab shows for a state and its open sections: computed once per frame, in place.
struct SoundTabModel {
    static constexpr std::string_view lockText = "Tone locked \u2014 controls frozen";
    static constexpr std::string_view orbitText =
        "The orbit of the point under the crosshair is the waveform: each orbit step becomes one harmonic. "
        "Inside the set the tone is stable and rich; near the boundary it evolves as you move.";

    bool locked = false;
    HUDChipModel reset;
    std::array<HUDSectionModel, 9> sections;
    std::array<HUDChipModel, 4> modes;
    std::array<HUDChipModel, 2> mapping; // Web, Depth
    bool orbitNote = false;
    bool waveforms = false; // the waveform chips show
    std::array<HUDChipModel, 6> waveformChips;
    std::array<HUDChipModel, 4> filterTypes;
    std::array<HUDChipModel, 3> rolloffs;
    std::array<HUDChipModel, 3> noiseTypes;
    std::array<HUDKnobModel, 9> knobs;
    std::array<bool, 9> knobShown{};
    std::array<HUDSliderModel, 14> sliders;

    void update(const InstrumentState& state, const std::array<bool, 9>& open);
};

class SoundTab final : public SidePanelTab {
public:
    SoundTab();

    void update(const InstrumentState& state) override;
    float build(HUDFrame& frame, HUDDispatcher& dispatcher, UiRect column) override;

    // Open or closed by its key; a key of no section reads as closed and keeps nothing.
    bool isOpen(std::string_view key) const;
    void setOpen(std::string_view key, bool open);
    const SoundTabModel& model() const { return model_; }

private:
    float buildHeader(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint at, float width);
    float buildBody(HUDFrame& frame, HUDDispatcher& dispatcher, SoundSection section, UiPoint at, float width);
    float buildVoice(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint at, float width);
    float buildFilter(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint at, float width);
    float buildNote(HUDFrame& frame, UiPoint at, float width);
    template <std::size_t N>
    float chipFlow(HUDFrame& frame, HUDDispatcher& dispatcher, const std::array<HUDChipModel, N>& chips,
                   HUDAction::Apply action, UiPoint at, float width);
    template <std::size_t N>
    float chipRow(HUDFrame& frame, HUDDispatcher& dispatcher, const std::array<HUDChipModel, N>& chips,
                  HUDAction::Apply action, UiPoint at, float rowHeight);
    void knob(HUDFrame& frame, HUDDispatcher& dispatcher, std::size_t i, UiPoint at);
    float slider(HUDFrame& frame, HUDDispatcher& dispatcher, std::size_t i, UiPoint at, float width);

    std::array<bool, 9> open_{};
    SoundTabModel model_;
    // Scratch of the layout, kept so that a frame allocates nothing.
    std::vector<UiSize> sizes_;
    std::vector<UiPoint> places_;
    std::vector<std::pair<std::size_t, std::size_t>> noteLines_; // [start, length) of each line
    float noteWidth_ = -1;                                       // the width the lines were broken for
};

} // namespace veltrane
