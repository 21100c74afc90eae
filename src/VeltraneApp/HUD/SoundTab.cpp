/*
 * Builds and draws the Sound tab. It has a model read from the audio parameters every frame and a
 * view that stacks collapsible sections of chips, knobs and sliders. `SoundTabModel::update` fills
 * each control's model from the state and from the view's open flags. `SoundTab::build` then draws
 * the lock header while the tone is locked, then each section, handing its body to the builder for
 * its kind. Controls never write the state: they post a free action function with an index (and a
 * value for knobs and sliders), and each action checks the index against its table before changing
 * anything. The view itself keeps only the open flags, the note's cached lines and scratch size
 * and place vectors.
 */
#include "VeltraneApp/HUD/SoundTab.h"

#include "VeltraneApp/HUDToolkit/HUDFormat.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

using Mode = AudioParams::SynthMode;

namespace {

// Position i must match the mode at position i in setMode's and update's mode tables (subtractive,
// FM, AM, orbit), since a chip posts its position.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> modeChips{{
    {"Sub", "Subtractive \u2014 fat unison oscillator into the filter"},
    {"FM", "FM \u2014 modulation index follows region complexity"},
    {"AM", "AM \u2014 ring-modulated harmonics"},
    {"Orbit", "Orbit \u2014 the center point\u2019s orbit becomes the waveform\u2019s harmonics"},
}};
// Chip i selects mappingModes[i], and update marks it active when the state's mapping string
// equals that entry.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> mappingChips{{
    {"Web", "The web app's mapping: pitch from the position across the whole set"},
    {"Depth", "Depth-aware: deep down, pitch follows the position within the view, the filter keeps opening to "
              "10\u00b3\u2070 (and holds beyond), and the orbit voice plays the orbit's tail"},
}};
constexpr std::array<std::string_view, 2> mappingModes{"web", "depth"};
// Labels and cases pair by position: chip i is drawn with waveformLabels[i] and posts i, which
// setWaveform reads from waveformCases.
constexpr std::array<std::string_view, 6> waveformLabels{"SAW", "SIN", "SQU", "TRI", "PLS", "PWM"};
constexpr std::array<Waveform, 6> waveformCases{Waveform::sawtooth, Waveform::sine,  Waveform::square,
                                                Waveform::triangle, Waveform::pulse, Waveform::pwm};
// Matched by position to allCases<FilterType>, as are the rolloff labels to rolloffCases and the
// noise labels to allCases<NoiseType>.
constexpr std::array<std::string_view, 4> filterLabels{"LP", "HP", "BP", "NT"};
constexpr std::array<std::string_view, 3> rolloffLabels{"-12", "-24", "-48"};
constexpr std::array<std::string_view, 3> noiseLabels{"WHT", "PNK", "BRN"};
// Appended to the Reset chip's help text in both of its forms.
constexpr std::string_view shortcut = " (Ctrl+Alt+R)";

// The layout of the tab (points).
constexpr float stackSpacing = 4, chipSpacing = 4, chipRowBottom = 2;
constexpr float knobSpacing = 12, knobLineSpacing = 8, filterKnobSpacing = 14;
constexpr float separatorWidth = 1, separatorHeight = 18;
constexpr float headerPaddingX = 8, headerPaddingY = 5, headerSpacing = 6, padlockSize = 10;
constexpr float noteSize = 9, noteLineSpacing = 3, notePaddingX = 8, notePaddingY = 6;
constexpr float mapLabelWidth = 30;

// ---- actions ----

template <class T, std::size_t N>
bool inRange(const HUDAction& a, const std::array<T, N>&)
{
    // Only the table's size is used. A negative or too-large index makes the calling action do
    // nothing.
    return a.index >= 0 && a.index < std::int64_t(N);
}

void setMode(HUDTarget& t, const HUDAction& a)
{
    constexpr std::array<Mode, 4> modes{Mode::subtractive, Mode::fm, Mode::am, Mode::orbit};
    if (inRange(a, modes))
        t.state.audioParams.modify([&](AudioParams& p) { p.synthMode = modes[std::size_t(a.index)]; });
}

void setMapping(HUDTarget& t, const HUDAction& a)
{
    // The mapping is stored as the string from mappingModes, not as an index.
    if (inRange(a, mappingModes)) t.state.mappingMode.set(std::string(mappingModes[std::size_t(a.index)]));
}

void setWaveform(HUDTarget& t, const HUDAction& a)
{
    // Goes through the state's own setter rather than a field of audioParams.
    if (inRange(a, waveformCases)) t.state.setWaveform(waveformCases[std::size_t(a.index)]);
}

void setFilter(HUDTarget& t, const HUDAction& a)
{
    constexpr auto& types = allCases<AudioParams::FilterType>;
    if (inRange(a, types))
        t.state.audioParams.modify([&](AudioParams& p) { p.filterType = types[std::size_t(a.index)]; });
}

void setRolloff(HUDTarget& t, const HUDAction& a)
{
    constexpr auto& slopes = AudioParams::rolloffCases;
    if (inRange(a, slopes))
        t.state.audioParams.modify([&](AudioParams& p) { p.filterRolloff = slopes[std::size_t(a.index)]; });
}

void setNoise(HUDTarget& t, const HUDAction& a)
{
    constexpr auto& types = allCases<AudioParams::NoiseType>;
    if (inRange(a, types))
        t.state.audioParams.modify([&](AudioParams& p) { p.noiseType = types[std::size_t(a.index)]; });
}

// One field written in place: every write notifies, also of an equal value.
template <const auto& table>
void setControl(HUDTarget& t, const HUDAction& a)
{
    // Instantiated once per control table (knobs or sliders). A value that is not finite is
    // dropped, just like an index out of range.
    if (!inRange(a, table) || !std::isfinite(a.value)) return;
    // The table row names the AudioParams member to write, so one action serves every knob or
    // every slider.
    double AudioParams::*const field = table[std::size_t(a.index)].field;
    t.state.audioParams.modify([&](AudioParams& p) { p.*field = a.value; });
}

// The action's index and value are ignored.
void resetTone(HUDTarget& t, const HUDAction&) { t.state.resetTone(); }

// ---- model ----

void chip(HUDChipModel& c, std::uint64_t id, std::string_view title, bool active, bool disabled,
          std::string_view help = {})
{
    // Overwrites every field it covers so a model reused across frames carries nothing over. The
    // colour is cleared, so a caller that wants one sets it afterwards, as the Reset chip does;
    // the label is left alone.
    c.id = id;
    c.title.assign(title);
    c.active = active;
    c.colour.reset();
    c.size = HUDChipSize::panel;
    c.disabled = disabled;
    c.help.assign(help);
}

bool shown(SoundControl::Shown rule, Mode mode)
{
    switch (rule) {
    case SoundControl::Shown::always: return true;
    case SoundControl::Shown::notOrbit: return mode != Mode::orbit;
    case SoundControl::Shown::modIndex: return mode == Mode::fm || mode == Mode::am;
    }
    // Reached only by a value outside the three rules, which is then shown.
    return true;
}

} // namespace

// ---- formats ----

std::string& SoundTabFormat::pct(std::string& out, double value) { return HUDFormat::percent(out, value); }

std::string& SoundTabFormat::cutoff(std::string& out, double value)
{
    // A value that is not finite goes to the whole-number format rather than to the thousands
    // branch.
    if (!std::isfinite(value)) return HUDFormat::whole(out, value);
    // The thousands begin at 1000 itself, not at what rounds to it: 999.6 shows as "1000".
    return value >= 1000 ? HUDFormat::fixed(out, value / 1000, 1, "k") : HUDFormat::whole(out, value);
}

std::string& SoundTabFormat::semitones(std::string& out, double value)
{
    // No decimals with a sign and " st", for example -4 gives "-4 st".
    return HUDFormat::signedFixed(out, value, 0, " st");
}

std::string& SoundTabFormat::format(std::string& out, const Format& f, double value)
{
    switch (f.kind) {
    case Kind::percent: return pct(out, value);
    case Kind::whole: return HUDFormat::whole(out, value, f.suffix);
    // The stored value is shown times 1000, for example 0.25 gives "250" followed by the suffix.
    case Kind::thousandths: return HUDFormat::whole(out, value * 1000, f.suffix);
    case Kind::fixed: return HUDFormat::fixed(out, value, f.decimals, f.suffix);
    case Kind::cutoff: return cutoff(out, value);
    case Kind::semitones: return semitones(out, value);
    }
    return out;
}

std::string& soundSectionSummary(std::string& out, SoundSection section, const AudioParams& p)
{
    // An empty result means nothing to summarise: voice and filter always, and the other sections,
    // except spatial, while at their neutral settings.
    out.clear();
    std::string piece; // a number's text: short enough to need no allocation
    const auto percent = [&](double v) { out.append(HUDFormat::percent(piece, v)); };
    const auto whole = [&](double v, std::string_view suffix) { out.append(HUDFormat::whole(piece, v, suffix)); };
    switch (section) {
    case SoundSection::voice:
    case SoundSection::filter: break;
    case SoundSection::noise:
        if (p.noiseLevel > 0) percent(p.noiseLevel);
        break;
    case SoundSection::drive:
        // A bit depth below 16 counts as active even with no distortion, and both numbers are then
        // shown, for example "0% / 8b".
        if (p.distortionAmount > 0 || p.bitCrushDepth < 16) {
            percent(p.distortionAmount);
            out.append(" / ");
            whole(p.bitCrushDepth, "b");
        }
        break;
    case SoundSection::delay:
        if (p.delayWet > 0.01) percent(p.delayWet);
        break;
    case SoundSection::reverb:
        if (p.reverbWet > 0.01) percent(p.reverbWet);
        break;
    case SoundSection::modulation:
        if (p.chorusAmount > 0.01 || p.phaserDepth > 0.01) {
            out.append("C ");
            percent(p.chorusAmount);
            out.append(" P ");
            percent(p.phaserDepth);
        }
        break;
    // Spatial always shows its width, with no neutral case.
    case SoundSection::spatial: percent(p.stereoWidth); break;
    case SoundSection::pitch:
        // The shift's whole part is cut towards zero here, while its slider rounds it: a stored -3.7
        // reads "-3st" in the summary and "-4 st" on the slider.
        if (p.pitchShift != 0 || p.freqShift > 0) {
            // Only a non-negative shift needs a "+" added; a negative one carries its own minus
            // sign from the number.
            if (p.pitchShift >= 0) out.append("+");
            whole(std::trunc(p.pitchShift), "st ");
            whole(p.freqShift, "Hz");
        }
        break;
    }
    return out;
}

void SoundTabModel::update(const InstrumentState& state, const std::array<bool, 9>& open)
{
    const AudioParams& p = state.audioParams.get();
    locked = state.toneLocked.get();
    const Mode mode = p.synthMode;
    // The orbit note appears only in the orbit mode, and the waveform chips only in subtractive
    // and AM.
    orbitNote = mode == Mode::orbit;
    waveforms = mode == Mode::subtractive || mode == Mode::am;

    chip(reset, SoundTabIds::reset, "Reset", false, false);
    reset.colour = HUD::lock;
    // With a preset name, the help and the spoken label both name it; without one they fall back
    // to generic text.
    if (const auto& name = state.presetSoundName.get()) {
        reset.help.assign("Back to the sound of ").append(*name).append(shortcut);
        reset.label.assign("Reset tone to ").append(*name);
    } else {
        reset.help.assign("Back to the starting sound").append(shortcut);
        reset.label.assign("Reset tone");
    }

    for (std::size_t i = 0; i < sections.size(); ++i) {
        HUDSectionModel& s = sections[i];
        s.id = SoundTabIds::section(SoundSection(i));
        s.label.assign(soundSections[i].second);
        s.open = open[i];
        // A locked tone disables every section, chip, knob and slider built below.
        s.disabled = locked;
        soundSectionSummary(s.summary, SoundSection(i), p);
    }

    constexpr std::array<Mode, 4> modeCases{Mode::subtractive, Mode::fm, Mode::am, Mode::orbit};
    for (std::size_t i = 0; i < modes.size(); ++i)
        chip(modes[i], SoundTabIds::mode(i), modeChips[i].first, mode == modeCases[i], locked, modeChips[i].second);
    for (std::size_t i = 0; i < mapping.size(); ++i)
        chip(mapping[i], SoundTabIds::mapping(i), mappingChips[i].first, state.mappingMode.get() == mappingModes[i],
             locked, mappingChips[i].second);
    for (std::size_t i = 0; i < waveformChips.size(); ++i)
        chip(waveformChips[i], SoundTabIds::waveform(i), waveformLabels[i], state.waveform().get() == waveformCases[i],
             locked);
    for (std::size_t i = 0; i < filterTypes.size(); ++i)
        chip(filterTypes[i], SoundTabIds::filter(i), filterLabels[i],
             p.filterType == allCases<AudioParams::FilterType>[i], locked);
    for (std::size_t i = 0; i < rolloffs.size(); ++i)
        chip(rolloffs[i], SoundTabIds::rolloff(i), rolloffLabels[i], p.filterRolloff == AudioParams::rolloffCases[i],
             locked);
    for (std::size_t i = 0; i < noiseTypes.size(); ++i)
        chip(noiseTypes[i], SoundTabIds::noise(i), noiseLabels[i], p.noiseType == allCases<AudioParams::NoiseType>[i],
             locked);

    // Covers the voice knobs and the filter knobs, which start at firstFilterKnob. Visibility is
    // decided per mode, and the view lays out only the shown ones.
    for (std::size_t i = 0; i < knobs.size(); ++i) {
        const SoundControl& c = SoundControls::knobs[i];
        HUDKnobModel& k = knobs[i];
        k.id = SoundTabIds::knob(i);
        k.label.assign(c.label);
        k.value = p.*c.field;
        k.lower = c.lower;
        k.upper = c.upper;
        k.size = SoundControls::knobSize;
        k.disabled = locked;
        SoundTabFormat::format(k.valueText, c.format, k.value);
        // The filter knobs also get a visibility flag, but buildFilter draws them all without
        // reading it.
        knobShown[i] = shown(c.shown, mode);
    }
    for (std::size_t i = 0; i < sliders.size(); ++i) {
        const SoundControl& c = SoundControls::sliders[i];
        HUDSliderModel& s = sliders[i];
        s.id = SoundTabIds::slider(i);
        s.label.assign(c.label);
        s.value = p.*c.field;
        s.lower = c.lower;
        s.upper = c.upper;
        // Width and accent are cleared each frame, so sliders take the default width and colour.
        s.width.reset();
        s.step = c.step;
        s.disabled = locked;
        s.accent.reset();
        SoundTabFormat::format(s.valueText, c.format, s.value);
    }
}

// ---- the view ----

SoundTab::SoundTab()
{
    // Voice and filter start open in every new view, since the panel makes the view afresh each
    // time the tab is shown.
    setOpen("voice", true);
    setOpen("filter", true);
}

bool SoundTab::isOpen(std::string_view key) const
{
    // A key that names no section reads as closed.
    for (std::size_t i = 0; i < soundSections.size(); ++i)
        if (soundSections[i].first == key) return open_[i];
    return false;
}

void SoundTab::setOpen(std::string_view key, bool open)
{
    // A key that names no section changes nothing.
    for (std::size_t i = 0; i < soundSections.size(); ++i)
        if (soundSections[i].first == key) open_[i] = open;
}

// The open flags are copied into the section models, so the headers show the state this view
// holds.
void SoundTab::update(const InstrumentState& state) { model_.update(state, open_); }

float SoundTab::build(HUDFrame& frame, HUDDispatcher& dispatcher, UiRect column)
{
    const float x = column.x, width = column.width;
    float y = column.y;
    // The lock header appears only while the tone is locked, followed by the usual stack spacing.
    if (model_.locked) y += buildHeader(frame, dispatcher, {x, y}, width) + stackSpacing;
    for (std::size_t i = 0; i < model_.sections.size(); ++i) {
        if (i > 0) y += stackSpacing;
        const HUDSectionModel& s = model_.sections[i];
        const HUDSectionHeader header = hudSectionHeader(frame, {x, y}, width, s);
        // The frame goes on with what it read; the flip shows from the next one.
        if (header.toggled) open_[i] = !open_[i];
        y += header.height;
        // A closed section's body is not built at all, so its controls are neither drawn nor
        // receive input.
        const HUDSectionBody body = hudSectionBodyBegin(frame, s, {x, y}, width);
        if (body.shown) {
            const float height = buildBody(frame, dispatcher, SoundSection(i), {x + hudSectionBodyLeading, y},
                                           width - hudSectionBodyLeading);
            y += hudSectionBodyEnd(frame, body, height);
        }
        hudSectionRule(frame, {x, y}, width);
        // The rule under each section adds one point.
        y += 1;
    }
    // Returns the height taken, which the panel uses as the content's height.
    return y - column.y;
}

float SoundTab::buildHeader(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint at, float width)
{
    UiPainter& p = frame.paint();
    const UiTextStyle label = hudLabelStyle(9, 0.45f);
    const UiSize chipSize = hudChipSize(frame, model_.reset);
    // The row is as tall as its tallest item (padlock, label line or Reset chip) plus 5 points
    // above and below.
    const float line = std::max({padlockSize, p.lineHeight(label.font), chipSize.height});
    const UiRect row{at.x, at.y, width, line + 2 * headerPaddingY};
    p.fillRect(row, HUD::lock.opacity(0.08), 4);
    p.strokeRect(row, HUD::lock.opacity(0.2), 4, 1);

    float x = row.x + headerPaddingX;
    const float middle = row.y + row.height / 2;
    hudPadlock(frame, {x, middle - padlockSize / 2}, padlockSize, HUD::lock);
    // The text starts 0.8 of the padlock size past the padlock's left edge, plus the header
    // spacing.
    x += padlockSize * 0.8f + headerSpacing;
    const UiSize text =
        p.text({x, middle - p.lineHeight(label.font) / 2}, SoundTabModel::lockText, label, HUD::lock.opacity(0.9));
    // The lock text gets its own text element in the tree, sized to the measured text.
    frame.tree().add(HUDRole::text, SoundTabIds::lockHeader, SoundTabModel::lockText,
                     {x, middle - text.height / 2, text.width, text.height});
    const UiPoint chipAt{row.right() - headerPaddingX - chipSize.width, middle - chipSize.height / 2};
    // Reset posts an action that calls the state's resetTone.
    if (hudChip(frame, chipAt, model_.reset).clicked) dispatcher.post(resetTone);
    return row.height;
}

float SoundTab::buildBody(HUDFrame& frame, HUDDispatcher& dispatcher, SoundSection section, UiPoint at, float width)
{
    // Voice and filter have their own layouts. The other sections are a run of sliders from their
    // span of the slider table, and noise has a chip row before them.
    if (section == SoundSection::voice) return buildVoice(frame, dispatcher, at, width);
    if (section == SoundSection::filter) return buildFilter(frame, dispatcher, at, width);
    float y = at.y;
    bool first = true;
    if (section == SoundSection::noise) {
        // A row height of 0 makes the row as tall as its tallest chip.
        y += chipRow(frame, dispatcher, model_.noiseTypes, setNoise, {at.x, y}, 0);
        first = false;
    }
    const auto [begin, end] = SoundControls::sliderSpans[std::size_t(section)];
    for (std::size_t i = begin; i < end; ++i) {
        // Spacing goes only between items, never before the first or after the last.
        if (!first) y += hudSectionBodySpacing;
        first = false;
        y += slider(frame, dispatcher, i, {at.x, y}, width);
    }
    return y - at.y;
}

float SoundTab::buildVoice(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint at, float width)
{
    float y = at.y;
    // The mode chips wrap to the width, and chipRowBottom adds 2 points under the row.
    y += chipFlow(frame, dispatcher, model_.modes, setMode, {at.x, y}, width) + chipRowBottom;

    // The mapping: its caption in a frame 30 wide, then the two chips.
    y += hudSectionBodySpacing;
    const float chipHeight = hudChipSize(frame, model_.mapping[0]).height;
    const UiTextStyle caption = hudLabelStyle(9, 0.9f);
    const float captionHeight = frame.paint().lineHeight(caption.font);
    // The caption and the chips are centred on the taller of the two, so neither sticks out of the
    // row.
    const float rowHeight = std::max(chipHeight, captionHeight);
    hudLabel(frame, {at.x, y + (rowHeight - captionHeight) / 2}, "Map", 9, UiColour::white(0.35), 0.9f);
    y += chipRow(frame, dispatcher, model_.mapping, setMapping, {at.x + mapLabelWidth + chipSpacing, y}, rowHeight) +
         chipRowBottom;

    // The gap goes above the note: the note is drawn one spacing down, and y advances by that
    // spacing plus the note's height.
    if (model_.orbitNote) y += hudSectionBodySpacing + buildNote(frame, {at.x, y + hudSectionBodySpacing}, width);
    if (model_.waveforms) {
        y += hudSectionBodySpacing;
        y += chipFlow(frame, dispatcher, model_.waveformChips, setWaveform, {at.x, y}, width) + chipRowBottom;
    }

    // The knobs in a wrapping row, the whole row centred in the width.
    y += hudSectionBodySpacing;
    sizes_.clear();
    // Only the voice knobs visible in this mode are sized, so the centred row closes up around
    // hidden ones.
    for (std::size_t i = 0; i < SoundControls::firstFilterKnob; ++i)
        if (model_.knobShown[i]) sizes_.push_back(hudKnobSize(frame, model_.knobs[i]));
    const UiSize flow = hudFlowRowSize(sizes_, knobSpacing, knobLineSpacing, width);
    hudFlowRowPlace(sizes_, knobSpacing, knobLineSpacing, {at.x + (width - flow.width) / 2, y, flow.width, flow.height},
                    places_);
    std::size_t placed = 0;
    for (std::size_t i = 0; i < SoundControls::firstFilterKnob; ++i)
        if (model_.knobShown[i]) knob(frame, dispatcher, i, places_[placed++]);
    y += flow.height;
    return y - at.y;
}

float SoundTab::buildFilter(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint at, float width)
{
    float y = at.y;
    // Types, a separator, slopes: one row, centred on its tallest item.
    const float chipHeight = hudChipSize(frame, model_.filterTypes[0]).height;
    // The row is at least as tall as the 18-point separator, and the chips are centred in it.
    const float rowHeight = std::max(chipHeight, separatorHeight);
    float x = at.x;
    for (std::size_t i = 0; i < model_.filterTypes.size(); ++i) {
        const HUDChipModel& c = model_.filterTypes[i];
        if (hudChip(frame, {x, y + (rowHeight - chipHeight) / 2}, c).clicked)
            dispatcher.post(setFilter, 0, std::int64_t(i));
        x += hudChipSize(frame, c).width + chipSpacing;
    }
    frame.paint().fillRect({x, y + (rowHeight - separatorHeight) / 2, separatorWidth, separatorHeight},
                           UiColour::white(0.08));
    x += separatorWidth + chipSpacing;
    // The height the rolloff chips report is not used; rowHeight alone sets the row's advance.
    chipRow(frame, dispatcher, model_.rolloffs, setRolloff, {x, y}, rowHeight);
    y += rowHeight + hudSectionBodySpacing;

    // Cutoff, Reso and Glue side by side, centred in the width.
    float knobsWidth = 0, knobsHeight = 0;
    for (std::size_t i = SoundControls::firstFilterKnob; i < model_.knobs.size(); ++i) {
        const UiSize s = hudKnobSize(frame, model_.knobs[i]);
        // Spacing is counted only between knobs, so three knobs add two gaps to their widths.
        knobsWidth += s.width + (i > SoundControls::firstFilterKnob ? filterKnobSpacing : 0);
        knobsHeight = std::max(knobsHeight, s.height);
    }
    x = at.x + (width - knobsWidth) / 2;
    for (std::size_t i = SoundControls::firstFilterKnob; i < model_.knobs.size(); ++i) {
        const UiSize s = hudKnobSize(frame, model_.knobs[i]);
        // Each knob is centred vertically on the tallest of them.
        knob(frame, dispatcher, i, {x, y + (knobsHeight - s.height) / 2});
        x += s.width + filterKnobSpacing;
    }
    y += knobsHeight;
    return y - at.y;
}

float SoundTab::buildNote(HUDFrame& frame, UiPoint at, float width)
{
    UiPainter& p = frame.paint();
    const UiTextStyle style{{UiFace::system, UiWeight::regular, noteSize}, 0, false};
    const std::string_view text = SoundTabModel::orbitText;
    const float textWidth = width - 2 * notePaddingX;
    // Broken into lines at spaces, once for a width: the note keeps its whole height.
    if (noteWidth_ != textWidth) {
        noteWidth_ = textWidth;
        noteLines_.clear();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = start, next = start;
            // Every space, and the end of the text, ends a candidate line. The line grows to the
            // last candidate that still fits, but its first word is always taken even when too
            // wide. For example, if "a b" fits and "a b c" does not, the line is "a b" and the
            // next line starts at "c".
            for (std::size_t space = start; space <= text.size(); ++space) {
                if (space != text.size() && text[space] != ' ') continue;
                if (end > start && p.measure(text.substr(start, space - start), style).width > textWidth) break;
                end = space;
                next = space + 1;
            }
            noteLines_.emplace_back(start, end - start);
            // next lies one past the space that ended the line, so the space itself belongs to
            // neither line.
            start = next;
        }
    }
    const float line = p.lineHeight(style.font);
    // Spacing goes only between lines: three lines take 3 × line + 2 × 3 points.
    const float textHeight =
        noteLines_.empty() ? 0 : line * float(noteLines_.size()) + noteLineSpacing * float(noteLines_.size() - 1);
    const UiRect box{at.x, at.y, width, textHeight + 2 * notePaddingY};
    p.fillRect(box, UiColour::white(0.03), 4);
    float y = box.y + notePaddingY;
    for (const auto& [start, length] : noteLines_) {
        p.text({box.x + notePaddingX, y}, text.substr(start, length), style, UiColour::white(0.45));
        y += line + noteLineSpacing;
    }
    // The whole note is one text element covering its box.
    frame.tree().add(HUDRole::text, SoundTabIds::orbitNote, text, box);
    return box.height;
}

template <std::size_t N>
float SoundTab::chipFlow(HUDFrame& frame, HUDDispatcher& dispatcher, const std::array<HUDChipModel, N>& chips,
                         HUDAction::Apply action, UiPoint at, float width)
{
    sizes_.clear();
    // sizes_ and places_ are shared scratch, so the places are valid only until the next flow
    // layout in this view.
    for (const HUDChipModel& c : chips) sizes_.push_back(hudChipSize(frame, c));
    const UiSize flow = hudFlowRowSize(sizes_, chipSpacing, chipSpacing, width);
    hudFlowRowPlace(sizes_, chipSpacing, chipSpacing, {at.x, at.y, width, flow.height}, places_);
    for (std::size_t i = 0; i < N; ++i)
        if (hudChip(frame, places_[i], chips[i]).clicked) dispatcher.post(action, 0, std::int64_t(i));
    return flow.height;
}

template <std::size_t N>
float SoundTab::chipRow(HUDFrame& frame, HUDDispatcher& dispatcher, const std::array<HUDChipModel, N>& chips,
                        HUDAction::Apply action, UiPoint at, float rowHeight)
{
    float x = at.x, height = rowHeight;
    // The row is as tall as the given height or its tallest chip, whichever is larger, and each
    // chip is centred vertically in it.
    for (const HUDChipModel& c : chips) height = std::max(height, hudChipSize(frame, c).height);
    for (std::size_t i = 0; i < N; ++i) {
        const UiSize s = hudChipSize(frame, chips[i]);
        if (hudChip(frame, {x, at.y + (height - s.height) / 2}, chips[i]).clicked)
            dispatcher.post(action, 0, std::int64_t(i));
        x += s.width + chipSpacing;
    }
    return height;
}

void SoundTab::knob(HUDFrame& frame, HUDDispatcher& dispatcher, std::size_t i, UiPoint at)
{
    const HUDKnobModel& k = model_.knobs[i];
    // Only a move writes: a knob held still leaves the sound and its observers alone.
    if (const auto v = hudKnob(frame, at, k); v && *v != k.value)
        dispatcher.post(setControl<SoundControls::knobs>, *v, std::int64_t(i));
}

float SoundTab::slider(HUDFrame& frame, HUDDispatcher& dispatcher, std::size_t i, UiPoint at, float width)
{
    const HUDSliderModel& s = model_.sliders[i];
    // As with knobs, the slider posts only when its value differs from the model's.
    if (const auto v = hudSlider(frame, at, width, s); v && *v != s.value)
        dispatcher.post(setControl<SoundControls::sliders>, *v, std::int64_t(i));
    // The height comes from the slider's size for this width, not from what the slider call
    // returned.
    return hudSliderSize(frame, s, width).height;
}

} // namespace veltrane
