#pragma once
// What every HUD view draws with during one frame: the painter, the semantic tree it adds to, the
// frame's input and time, the environment (accent colour, movie flag), and the interaction and
// animation state that lives from frame to frame (`HUDMemory`).
//
// Input follows the tree of the previous frame: an element is under the pointer when the last tree
// says so (HUDTree::hitTest), a press on it captures the pointer until the button goes up (a drag
// begun on a control stays with it wherever the pointer goes), and a click is a press and a release
// on the same element. While the HUD takes no input (faded out) nothing is hovered or pressed.
//
// Animations are functions of the frame's time, which the owner takes from an injected clock: a
// value moving to a new target eases from where it stands over the given duration.
#include "Platform/Ui/UiContext.h"
#include "Platform/Ui/UiPainter.h"
#include "VeltraneApp/HUDToolkit/HUDTree.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace veltrane {

// Values every HUD view reads.
struct HUDEnvironment {
    UiColour accent = UiColour::hex(0x00ffb2); // the palette's accent
    bool recording = false;                    // the HUD is drawn into a movie frame
};

// The HUD's stacking levels, back to front (the painter's levels): the panels; what hangs over them
// (the top bar's dropdowns, the preset and melody menus, a context menu); the intro card over
// everything. What a level draws live lies under every level above it, as what it caches does.
enum class HUDLevel : std::uint8_t { panels, menus, card };
static_assert(int(HUDLevel::card) < uiLevelCount);

// Timing curves of the HUD's animations (cubic Béziers, as the platform's standard ones).
enum class HUDCurve : std::uint8_t { linear, easeOut, easeInOut };
double hudEase(HUDCurve curve, double t);

// What lives between frames: the captured element, per-element scratch values and animations.
class HUDMemory {
public:
    std::uint64_t captured() const { return captured_; }
    // Ends a capture whose element went away (called when a frame ends with the button up).
    void releaseCapture() { captured_ = 0; }

private:
    friend class HUDFrame;
    struct Animation {
        std::uint64_t id;
        double from, to, start, duration;
        HUDCurve curve;
        bool seen;
    };
    struct Scratch {
        std::uint64_t id;
        std::optional<double> value;
    };
    std::uint64_t captured_ = 0;
    UiPoint capturedAt_;
    std::vector<Animation> animations_;
    // A deque: a reference handed out stays valid while later ids are added (a view may hold two).
    std::deque<Scratch> scratch_;
};

// One element's dealings with the pointer in this frame.
struct HUDInteraction {
    bool hovered = false;  // under the pointer (and nothing in front of it)
    bool pressed = false;  // the left button went down on it this frame
    bool held = false;     // it has the pointer: pressed on it and the button not yet up
    bool released = false; // the button went up while it had the pointer
    bool clicked = false;  // released over it
    bool rightClicked = false;
    UiPoint pointer;   // where the pointer is now
    UiPoint pressedAt; // where the capturing press was
};

class HUDFrame {
public:
    HUDFrame(UiContext& ui, HUDTree& tree, const HUDTree& previous, HUDMemory& memory, HUDEnvironment environment);

    UiPainter& paint() { return ui_.painter(); }
    HUDTree& tree() { return tree_; }
    // The last frame's tree: what input is routed by, and what was on screen a frame ago.
    const HUDTree& previous() const { return previous_; }
    const UiInput& input() const { return ui_.input(); }
    UiContext& ui() { return ui_; }
    double now() const { return ui_.now(); }
    const HUDEnvironment& environment() const { return environment_; }

    // Drawing at a stacking level until the matching popLevel (they nest).
    void pushLevel(HUDLevel level) { paint().pushLevel(int(level)); }
    void popLevel() { paint().popLevel(); }

    // Whether the views drawn now take the pointer (false inside a faded layer).
    void pushInput(bool enabled);
    void popInput();
    bool takesInput() const { return inputEnabled_; }

    // Adds the element to the tree, with the painter's present opacity, as a hit area when
    // `enabled` and input is on; and says what the pointer does to it.
    HUDInteraction interact(HUDElement& element, bool enabled = true);

    // A value easing to `target` over `seconds`; a value seen for the first time is at its target.
    double animate(std::uint64_t id, double target, double seconds, HUDCurve curve);
    // A value kept for an element from frame to frame (a knob's value at the start of its drag). The
    // reference stays valid for the memory's life, other ids' scratch calls included.
    std::optional<double>& scratch(std::uint64_t id);

    // Ends the frame's bookkeeping: a capture whose button is up is released.
    void finish();

private:
    UiContext& ui_;
    HUDTree& tree_;
    const HUDTree& previous_;
    HUDMemory& memory_;
    HUDEnvironment environment_;
    bool inputEnabled_ = true;
    // Layers nest a few deep at most; a fixed stack keeps a frame from allocating.
    std::array<bool, 16> inputStack_{};
    int inputDepth_ = 0;
    std::uint64_t hoveredId_ = 0;
};

} // namespace veltrane
