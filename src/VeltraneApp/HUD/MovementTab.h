#pragma once
// The side panel's Movement tab: the movement engine on or off, its clock (tempo and ticks per beat),
// which of the four engines moves the view with that engine's own settings, and the glide with which
// the view follows. Entries 14 points apart: the ACTIVE/OFF button, the BPM knob beside the
// subdivision chips, the mode chips, the current engine's block (its titled chip rows and its sliders,
// each slider an entry of its own), and the Glide slider.
//
// It reads `state.movement` once per frame and reads nothing else: never disabled, never dimmed, not
// by a locked tone, a paused movement or an outside clock. Every control writes one field of the
// movement settings in place (`movement.modify`: one notification per write, also when the value
// is the same), exactly as delivered but for the whole-number settings, which take the delivered
// value rounded half away from zero (the tempo too). An L-system preset chip writes the preset, its
// axiom, rules and angle as four writes and leaves the iterations, step and rate alone. The tab clamps
// nothing and writes nothing unless a control is used: stored values outside a control's range are
// drawn as they are.
//
// Usage, once per frame while the side panel shows the tab:
//   model.update(state);
//   const float height = tab.build(frame, dispatcher, model, column);
// `column` is the panel's scrolling content inside its insets; the tab draws from its top down and
// returns the height it used.
#include "Movement/MovementSettings.h"
#include "VeltraneApp/HUD/EuclideanDots.h"
#include "VeltraneApp/HUD/TabSection.h"
#include "VeltraneApp/InstrumentState.h"

#include <array>
#include <string>
#include <string_view>

namespace veltrane {

namespace MovementTabIds {
inline constexpr std::uint64_t tab = hudId("movement"), enabled = hudId("enabled", tab), bpm = hudId("bpm", tab);
} // namespace MovementTabIds

// The chip titles of the L-system presets by id; a preset without one is titled with its name.
std::string_view lsystemLabel(const LSystemConfig::Preset& preset);

// What the tab shows for a state, read once per frame; updated in place, so that after the first
// frames reading it allocates nothing.
struct MovementTabModel {
    MovementTabModel();
    void update(const InstrumentState& state);

    bool enabled = false;
    std::string_view buttonTitle; // ACTIVE or OFF
    HUDAction toggle;

    HUDKnobModel bpm;
    HUDAction bpmAction;
    std::array<TabChip, 5> subdivisions;
    std::array<TabChip, 4> modes;
    MovementMode mode = MovementMode::arpeggiator;

    // The engine blocks; only the current mode's is read and drawn.
    std::array<TabChip, 4> patterns;
    std::array<TabChip, 3> arpAxes;
    TabSlider arpSteps, arpRadius, arpRate;

    EuclideanDotsModel dots;
    TabSlider pulses, euclideanSteps, offset, stepSize;
    std::array<TabChip, 5> euclideanAxes;

    TabSlider drift, jump, boundary;
    std::array<TabChip, 4> memory;

    std::array<TabChip, 4> presets;
    TabSlider iterations, lsystemStep, angle, lsystemRate;

    TabSlider glide;
};

class MovementTab {
public:
    static constexpr float knobSize = 48, clockSpacing = 12, buttonPadding = 5, buttonRadius = 4;

    // Draws the tab from the top of `column`, posts what the user asked for, and returns its height.
    float build(HUDFrame& frame, HUDDispatcher& dispatcher, const MovementTabModel& model, UiRect column);
    const EuclideanDots& dots() const { return dots_; }

private:
    TabFlow flow_;
    EuclideanDots dots_;
};

} // namespace veltrane
