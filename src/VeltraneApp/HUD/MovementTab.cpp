/*
 * Builds the side panel's Movement tab as a model filled from the movement settings each frame and
 * a drawing pass that lays its controls down a column. The constructor wires every knob, slider
 * and chip once to an action (setNumber with a Field index, toggleMovement, a choose instance over
 * a value table, or choosePreset), so a click posts only a function and an index. update copies
 * the settings into the model, marking chips and formatting value texts, and touches only the
 * current mode's block besides the shared controls. build draws from that model top down,
 * advancing y by each entry's height plus the spacing, and returns the height used.
 */
#include "VeltraneApp/HUD/MovementTab.h"

#include "VeltraneApp/HUDToolkit/HUDFormat.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace veltrane {

namespace {

// Every control id is hashed from its key under this tab id, so the same key elsewhere in the HUD
// gives a different id.
constexpr std::uint64_t tabId = MovementTabIds::tab;

// ---- actions: each one write of one field, in place ----

// The numbers the sliders and the knob write, by the action's index.
enum Field : std::int64_t {
    // The enumerators' order is the action index (bpm is 0, glide 15): the constructor stores a
    // Field in each action and setNumber casts it back, so both places must name the same field.
    bpm,
    arpSteps,
    arpRadius,
    arpRate,
    pulses,
    euclideanSteps,
    offset,
    stepSize,
    drift,
    jump,
    boundary,
    iterations,
    lsystemStep,
    angle,
    lsystemRate,
    glide,
};

// Writes the delivered value to the one field the index names, inside a single modify; an index
// outside the enum matches no case, so the modify runs and changes nothing.
void setNumber(HUDTarget& t, const HUDAction& a)
{
    const double v = a.value;
    t.state.movement.modify([&](MovementSettings& m) {
        switch (Field(a.index)) {
        case bpm: m.bpm = std::round(v); break; // the tempo only takes whole values
        case arpSteps: m.arp.stepCount = tabWholeNumber(v); break;
        case arpRadius: m.arp.radius = v; break;
        case arpRate: m.arp.rate = v; break;
        case pulses: m.euclidean.pulses = tabWholeNumber(v); break;
        case euclideanSteps: m.euclidean.steps = tabWholeNumber(v); break;
        case offset: m.euclidean.rotationOffset = tabWholeNumber(v); break;
        case stepSize: m.euclidean.stepSize = v; break;
        case drift: m.markov.driftAmount = v; break;
        case jump: m.markov.jumpProbability = v; break;
        case boundary: m.markov.boundaryAttraction = v; break;
        case iterations: m.lsystem.iterations = tabWholeNumber(v); break;
        case lsystemStep: m.lsystem.stepSize = v; break;
        case angle: m.lsystem.angle = v; break;
        case lsystemRate: m.lsystem.rate = v; break;
        case glide: m.lerpSpeed = v; break;
        }
    });
}

void toggleMovement(HUDTarget& t, const HUDAction& a)
{
    // Any nonzero value turns movement on; update sets the posted value to the opposite of the
    // current state, so each click flips it.
    t.state.movement.modify([&](MovementSettings& m) { m.enabled = a.value != 0; });
}

// Bounds-checks the index against the table before reading it; an index of 5 into the five
// subdivisions, or any negative one, returns false and the caller writes nothing.
template <class T, std::size_t N>
bool pick(const std::array<T, N>& cases, const HUDAction& a, T& out)
{
    if (a.index < 0 || a.index >= std::int64_t(N)) return false;
    out = cases[std::size_t(a.index)];
    return true;
}

// The chips' order: index 2 writes a subdivision of 4, and a stored value missing from the table
// (say 3) lights no chip.
constexpr std::array<std::int64_t, 5> subdivisionValues{1, 2, 4, 8, 16};
constexpr std::array modeValues{MovementMode::arpeggiator, MovementMode::euclidean, MovementMode::markov,
                                MovementMode::lsystem};
// The type's own order; the N of 3 given to choose for it must equal this table's size for the
// template's array reference to bind.
constexpr auto& arpAxisValues = allCases<ArpeggiatorConfig::Axis>;
constexpr std::array patternValues{ArpeggiatorConfig::Pattern::up, ArpeggiatorConfig::Pattern::down,
                                   ArpeggiatorConfig::Pattern::random, ArpeggiatorConfig::Pattern::pendulum};
// Parallel to patternValues, index for index.
constexpr std::array<std::string_view, 4> patternTitles{"UP", "DN", "RND", "PND"};
// The combined axis first, unlike the type's own order.
constexpr std::array euclideanAxisValues{EuclideanConfig::Axis::combined, EuclideanConfig::Axis::x,
                                         EuclideanConfig::Axis::y, EuclideanConfig::Axis::zoom,
                                         EuclideanConfig::Axis::rotation};
// Parallel to euclideanAxisValues, so the first chip, ALL, writes the combined axis.
constexpr std::array<std::string_view, 5> euclideanAxisTitles{"ALL", "X", "Y", "Z", "R"};
constexpr std::array<std::int64_t, 4> memoryValues{1, 2, 3, 4};

// Each writes the chosen value, the one in force too.
template <class T, std::size_t N, const std::array<T, N>& values, auto write>
void choose(HUDTarget& t, const HUDAction& a)
{
    // Stays default only when pick rejects the index, and then no modify runs at all.
    T value{};
    if (pick(values, a, value)) t.state.movement.modify([&](MovementSettings& m) { write(m, value); });
}

void setSubdivision(MovementSettings& m, std::int64_t v) { m.subdivision = v; }
void setMode(MovementSettings& m, MovementMode v) { m.mode = v; }
void setPattern(MovementSettings& m, ArpeggiatorConfig::Pattern v) { m.arp.pattern = v; }
void setArpAxis(MovementSettings& m, ArpeggiatorConfig::Axis v) { m.arp.axis = v; }
void setEuclideanAxis(MovementSettings& m, EuclideanConfig::Axis v) { m.euclidean.axis = v; }
void setMemory(MovementSettings& m, std::int64_t v) { m.markov.memory = v; }

// The preset and what makes it up, as four writes; the iterations, step and rate stay.
void choosePreset(HUDTarget& t, const HUDAction& a)
{
    // Indexed in the same order the constructor used for the preset chips, so a chip's index names
    // its preset.
    const std::span<const LSystemConfig::Preset> presets = LSystemConfig::presets();
    if (a.index < 0 || a.index >= std::int64_t(presets.size())) return;
    const LSystemConfig::Preset& p = presets[std::size_t(a.index)];
    Observable<MovementSettings>& movement = t.state.movement;
    // Each write is its own modify, so between the first and the last the settings hold the new
    // preset id with the old axiom, rules and angle.
    movement.modify([&](MovementSettings& m) { m.lsystem.preset = p.id; });
    movement.modify([&](MovementSettings& m) { m.lsystem.axiom = p.axiom; });
    movement.modify([&](MovementSettings& m) { m.lsystem.rules = p.ruleMap(); });
    movement.modify([&](MovementSettings& m) { m.lsystem.angle = p.angle; });
}

// ---- model ----

TabSlider slider(std::string_view key, std::string_view label, double lower, double upper, Field field,
                 std::optional<double> step = std::nullopt)
{
    // The action carries setNumber, a value of 0 and the field as its index; the slider's range
    // and optional step are set only here.
    TabSlider s;
    s.slider.id = hudId(key, tabId);
    s.slider.label = label;
    s.slider.lower = lower;
    s.slider.upper = upper;
    s.slider.width = TabLayout::sliderWidth;
    s.slider.step = step;
    s.action = {setNumber, 0, field};
    return s;
}
TabSlider integerSlider(std::string_view key, std::string_view label, double lower, double upper, Field field)
{
    // A step of 1 keeps the slider on whole positions; setNumber still passes the value through
    // tabWholeNumber for these fields.
    return slider(key, label, lower, upper, field, 1);
}

// The action's index is the chip's place in its value table, which is how choose and choosePreset
// find the value to write.
void chip(TabChip& c, std::string_view key, std::string_view title, HUDAction::Apply apply, std::size_t index)
{
    c.chip.id = hudId(key, tabId);
    c.chip.title = title;
    c.action = {apply, 0, std::int64_t(index)};
}

// Sets the slider's position and its text together, the text written into the slider's existing
// string.
void showDouble(TabSlider& s, double v, int decimals, std::string_view suffix = {})
{
    s.slider.value = v;
    HUDFormat::fixed(s.slider.valueText, v, decimals, suffix);
}
void showInteger(TabSlider& s, std::int64_t v)
{
    s.slider.value = double(v);
    HUDFormat::integer(s.slider.valueText, v);
}

template <class Chips, class Values, class T>
void activate(Chips& chips, const Values& values, const T& current)
{
    // Each chip is active exactly when its parallel value equals current, so several can be active
    // on duplicate values and none when nothing matches; values must hold at least as many entries
    // as chips.
    for (std::size_t i = 0; i < chips.size(); ++i) chips[i].chip.active = values[i] == current;
}

// The on/off button's label style; its font also sets the button's height in build.
const UiTextStyle buttonStyle{{UiFace::system, UiWeight::regular, 11}, 0.55f};

} // namespace

std::string_view lsystemLabel(const LSystemConfig::Preset& preset)
{
    // Ids missing from this table fall back to the preset's own name as the chip title.
    constexpr std::pair<std::string_view, std::string_view> labels[]{
        {"hilbert", "HIL"}, {"dragon", "DRG"}, {"sierpinski", "SRP"}, {"koch", "KCH"}};
    for (const auto& [id, label] : labels)
        if (id == preset.id) return label;
    return preset.name;
}

// The ranges here bound the controls only; nothing clamps stored values, and the angle slider
// steps by 1 while setNumber writes its value unrounded.
MovementTabModel::MovementTabModel()
    : arpSteps(integerSlider("arp.steps", "Steps", 3, 16, Field::arpSteps)),
      arpRadius(slider("arp.radius", "Radius", 0.01, 1, Field::arpRadius)),
      arpRate(slider("arp.rate", "Rate", 0.25, 4, Field::arpRate)),
      pulses(integerSlider("euclidean.pulses", "Pulses", 1, 16, Field::pulses)),
      euclideanSteps(integerSlider("euclidean.steps", "Steps", 2, 16, Field::euclideanSteps)),
      offset(integerSlider("euclidean.offset", "Offset", 0, 15, Field::offset)),
      stepSize(slider("euclidean.size", "Size", 0.01, 0.5, Field::stepSize)),
      drift(slider("markov.drift", "Drift", 0, 1, Field::drift)),
      jump(slider("markov.jump", "Jump %", 0, 1, Field::jump)),
      boundary(slider("markov.boundary", "Boundary", 0, 1, Field::boundary)),
      iterations(integerSlider("lsystem.iterations", "Iter", 1, 6, Field::iterations)),
      lsystemStep(slider("lsystem.step", "Step", 0.005, 0.1, Field::lsystemStep)),
      angle(slider("lsystem.angle", "Angle", 15, 180, Field::angle, 1)),
      lsystemRate(slider("lsystem.rate", "Rate", 0.5, 8, Field::lsystemRate)),
      glide(slider("glide", "Glide", 0.01, 1, Field::glide))
{
    // Only the function is set; update fills in the value the click posts.
    toggle = {toggleMovement};
    bpm.id = MovementTabIds::bpm;
    bpm.label = "BPM";
    bpm.lower = 40;
    bpm.upper = 300;
    bpm.size = MovementTab::knobSize;
    bpmAction = {setNumber, 0, Field::bpm};

    // For i = 3 the title is "/8" and the id key "subdivision/8", and the chip's index 3 writes a
    // subdivision of 8.
    for (std::size_t i = 0; i < subdivisions.size(); ++i) {
        std::string title = "/" + std::to_string(subdivisionValues[i]);
        chip(subdivisions[i], "subdivision" + title, title, choose<std::int64_t, 5, subdivisionValues, setSubdivision>,
             i);
    }
    for (std::size_t i = 0; i < modes.size(); ++i)
        chip(modes[i], toText(modeValues[i]), shortLabel(modeValues[i]), choose<MovementMode, 4, modeValues, setMode>,
             i);
    for (std::size_t i = 0; i < patterns.size(); ++i)
        chip(patterns[i], std::string("arp.pattern.") + std::string(toText(patternValues[i])), patternTitles[i],
             choose<ArpeggiatorConfig::Pattern, 4, patternValues, setPattern>, i);
    // The axis name upper-cased serves as both the chip title and the id key.
    for (std::size_t i = 0; i < arpAxes.size(); ++i) {
        std::string title(toText(arpAxisValues[i]));
        for (char& c : title) c = char(std::toupper(static_cast<unsigned char>(c)));
        chip(arpAxes[i], "arp.axis." + title, title, choose<ArpeggiatorConfig::Axis, 3, arpAxisValues, setArpAxis>, i);
    }
    for (std::size_t i = 0; i < euclideanAxes.size(); ++i)
        chip(euclideanAxes[i], std::string("euclidean.axis.") + std::string(toText(euclideanAxisValues[i])),
             euclideanAxisTitles[i], choose<EuclideanConfig::Axis, 5, euclideanAxisValues, setEuclideanAxis>, i);
    for (std::size_t i = 0; i < memory.size(); ++i)
        chip(memory[i], "markov.memory." + std::to_string(memoryValues[i]), std::to_string(memoryValues[i]),
             choose<std::int64_t, 4, memoryValues, setMemory>, i);
    const std::span<const LSystemConfig::Preset> all = LSystemConfig::presets();
    // Stops at the shorter of the two, so with fewer library presets than chips the remaining
    // chips stay as constructed.
    for (std::size_t i = 0; i < presets.size() && i < all.size(); ++i)
        chip(presets[i], std::string("lsystem.preset.") + std::string(all[i].id), lsystemLabel(all[i]), choosePreset,
             i);
}

void MovementTabModel::update(const InstrumentState& state)
{
    const MovementSettings& s = state.movement.get();
    enabled = s.enabled;
    buttonTitle = enabled ? "ACTIVE" : "OFF";
    // Posts 0 while enabled and 1 while off, so the toggle action always writes the opposite
    // state.
    toggle.value = enabled ? 0 : 1;

    bpm.value = s.bpm;
    HUDFormat::whole(bpm.valueText, s.bpm);
    activate(subdivisions, subdivisionValues, s.subdivision);
    mode = s.mode;
    activate(modes, modeValues, s.mode);

    // Only the current mode's block is refreshed; the other blocks keep the values from when their
    // mode was last shown, and build never draws them.
    switch (s.mode) {
    case MovementMode::arpeggiator:
        activate(patterns, patternValues, s.arp.pattern);
        activate(arpAxes, arpAxisValues, s.arp.axis);
        showInteger(arpSteps, s.arp.stepCount);
        showDouble(arpRadius, s.arp.radius, 2);
        showDouble(arpRate, s.arp.rate, 2, "x");
        break;
    case MovementMode::euclidean:
        dots.update(s.euclidean.pulses, s.euclidean.steps, s.euclidean.rotationOffset);
        showInteger(pulses, s.euclidean.pulses);
        showInteger(euclideanSteps, s.euclidean.steps);
        showInteger(offset, s.euclidean.rotationOffset);
        showDouble(stepSize, s.euclidean.stepSize, 2);
        activate(euclideanAxes, euclideanAxisValues, s.euclidean.axis);
        break;
    case MovementMode::markov:
        showDouble(drift, s.markov.driftAmount, 2);
        // Formatted as a percentage rather than through showDouble, although the stored value lies
        // between 0 and 1 like the other Markov sliders.
        jump.slider.value = s.markov.jumpProbability;
        HUDFormat::percent(jump.slider.valueText, s.markov.jumpProbability);
        activate(memory, memoryValues, s.markov.memory);
        showDouble(boundary, s.markov.boundaryAttraction, 2);
        break;
    case MovementMode::lsystem: {
        const std::span<const LSystemConfig::Preset> all = LSystemConfig::presets();
        // Matched by id, so a stored preset id absent from the library leaves every preset chip
        // inactive.
        for (std::size_t i = 0; i < presets.size() && i < all.size(); ++i)
            presets[i].chip.active = all[i].id == s.lsystem.preset;
        showInteger(iterations, s.lsystem.iterations);
        showDouble(lsystemStep, s.lsystem.stepSize, 3);
        angle.slider.value = s.lsystem.angle;
        HUDFormat::whole(angle.slider.valueText, s.lsystem.angle, "\u00b0");
        showDouble(lsystemRate, s.lsystem.rate, 1, "x");
        break;
    }
    }
    showDouble(glide, s.lerpSpeed, 2);
}

// ---- drawing ----

float MovementTab::build(HUDFrame& frame, HUDDispatcher& dispatcher, const MovementTabModel& m, UiRect column)
{
    UiPainter& p = frame.paint();
    const UiColour accent = frame.environment().accent;
    const float x = column.x, width = column.width;
    float y = column.y;
    // Draws a section title at the current y and moves y to just below it.
    const auto section = [&](std::string_view title) {
        y = tabSectionTitle(frame, hudId(title, tabId), title, {x, y});
    };
    // Advances past an entry of the given height plus the fixed gap between entries.
    const auto entry = [&](float height) { y += height + TabLayout::entrySpacing; };
    const auto slider = [&](const TabSlider& s) { entry(tabSlider(frame, dispatcher, s, {x, y})); };
    const auto chipRow = [&](std::string_view title, std::span<const TabChip> chips, float spacing, float lineSpacing,
                             float rowWidth) {
        section(title);
        entry(tabChips(frame, dispatcher, chips, {x, y}, rowWidth, spacing, lineSpacing, flow_).height);
    };
    // An unbounded row width for the chip rows that are meant to stay on one line.
    constexpr float oneRow = std::numeric_limits<float>::infinity();

    // The on/off button across the whole column.
    section("Movement");
    {
        // The button spans the whole column and is the label's line height plus padding above and
        // below.
        const float textHeight = p.lineHeight(buttonStyle.font);
        const UiRect button{x, y, width, textHeight + 2 * buttonPadding};
        p.fillRect(button, m.enabled ? accent.opacity(0.12) : UiColour::clear(), buttonRadius);
        p.strokeRect(button, m.enabled ? accent : UiColour::white(0.15), buttonRadius, 1);
        const float textWidth = p.measure(m.buttonTitle, buttonStyle).width;
        p.text({x + (width - textWidth) / 2, y + buttonPadding}, m.buttonTitle, buttonStyle,
               m.enabled ? accent : UiColour::white(0.5));
        HUDElement& e = frame.tree().add(HUDRole::button, MovementTabIds::enabled, "Movement", button);
        e.value.assign(m.enabled ? "active" : "off");
        e.help.assign("Toggle movement (G)");
        // A click posts the toggle action with the value update prepared.
        if (frame.interact(e).clicked) dispatcher.post(m.toggle);
        entry(button.height);
    }

    // The tempo knob and the subdivision chips beside it, on one bottom line.
    section("Clock");
    {
        // The knob sits at the left and the chips take whatever width remains, never less than
        // zero.
        const UiSize knob = hudKnobSize(frame, m.bpm);
        const float chipsX = x + knob.width + clockSpacing,
                    chipsWidth = std::max(width - knob.width - clockSpacing, 0.0f);
        const UiSize chips = tabChipsSize(frame, m.subdivisions, chipsWidth, 3, 4, flow_);
        // Both are bottom-aligned within the taller of the two: with a 48-point knob and 30-point
        // chips, the chips start 18 points below y.
        const float height = std::max(knob.height, chips.height);
        // Posts only when the knob reports a value that differs from the model's, so an untouched
        // knob writes nothing; setNumber then rounds it to a whole tempo.
        if (const std::optional<double> v = hudKnob(frame, {x, y + height - knob.height}, m.bpm);
            v && *v != m.bpm.value)
            dispatcher.post(m.bpmAction.apply, *v, m.bpmAction.index);
        tabChips(frame, dispatcher, m.subdivisions, {chipsX, y + height - chips.height}, chipsWidth, 3, 4, flow_);
        entry(height);
    }

    chipRow("Mode", m.modes, 4, 4, oneRow);

    switch (m.mode) {
    case MovementMode::arpeggiator:
        chipRow("Pattern", m.patterns, 4, 4, oneRow);
        chipRow("Axis", m.arpAxes, 4, 4, oneRow);
        slider(m.arpSteps);
        slider(m.arpRadius);
        slider(m.arpRate);
        break;
    case MovementMode::euclidean:
        section("Rhythm");
        entry(dots_.build(frame, m.dots, {x, y}, width).height);
        slider(m.pulses);
        slider(m.euclideanSteps);
        slider(m.offset);
        slider(m.stepSize);
        chipRow("Axis", m.euclideanAxes, 3, 4, width);
        break;
    case MovementMode::markov:
        slider(m.drift);
        slider(m.jump);
        chipRow("Memory", m.memory, 4, 4, oneRow);
        slider(m.boundary);
        break;
    case MovementMode::lsystem:
        chipRow("Preset", m.presets, 4, 4, oneRow);
        slider(m.iterations);
        slider(m.lsystemStep);
        slider(m.angle);
        slider(m.lsystemRate);
        break;
    }

    section("Smooth");
    // The last slider adds its height without the entry gap, so the returned height, y minus the
    // column's top, ends flush with it.
    y += tabSlider(frame, dispatcher, m.glide, {x, y});
    return y - column.y;
}

} // namespace veltrane
