#pragma once
// The small views of the top bar: the dropdown panel that hangs below a chip while its menu is open,
// the rows of a dropdown, the key chooser (root note and scale), the record dot at the front of the
// Rec and Take chips, and the output level meter.
//
// None of them opens or closes a dropdown: the bar does that. Choices in the key chooser leave it
// open, so that root and scale can be set one after the other. Sizes are in points.
#include "Music/Scale.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace veltrane {

class HUDDispatcher;
class InstrumentState;

// ---- dropdown panel ----
struct HUDDropdownPlace {
    UiRect panel;   // the whole panel, padding included
    UiRect content; // where the rows go
};

namespace HUDDropdown {
inline constexpr float drop = 36; // the panel's top below the top of the chip that opens it
inline constexpr float bottomRadius = 8;
// The panel at its ideal size for rows of `content` size, its left edge on the chip's (`anchor` is
// the chip's top-left corner). A `padding` of 0 still leaves 4 above and below the rows.
HUDDropdownPlace place(UiPoint anchor, float minWidth, float padding, UiSize content);
} // namespace HUDDropdown

// The panel's shadow and background, added to the tree as a hit area that keeps the HUD awake (a
// click on its padding stays in the panel); the rows come after it.
void hudDropdownBackground(HUDFrame& frame, std::uint64_t id, std::string_view label, UiRect panel);
// The border, drawn over the rows.
void hudDropdownBorder(HUDFrame& frame, UiRect panel);

// ---- menu row ----
struct HUDMenuItemModel {
    std::uint64_t id = 0;
    std::string title;
    bool active = false;
    bool uppercase = true; // capitals with letter spacing 0.55; false: the title as it stands
};
// The row's ideal size: its text with 12 points at each side and 6 above and below.
UiSize hudMenuItemSize(HUDFrame& frame, const HUDMenuItemModel& item);
// Draws the row over the whole of `row` (every part of it takes clicks) with its corners rounded by
// `radius`; true when clicked.
bool hudMenuItem(HUDFrame& frame, UiRect row, const HUDMenuItemModel& item, float radius = 0);

// ---- key chooser ----
// Twelve root chips in two rows of six, then the fourteen scales in menu order in two columns.
class KeyMenu {
public:
    static constexpr float width = 260, padding = 10;
    static constexpr std::uint64_t id = hudId("topbar.key.menu");

    KeyMenu();
    // Reads the root and scale to mark. A root outside 0...11 marks no root chip.
    void update(std::int64_t rootNote, Scale scale);
    UiSize size(HUDFrame& frame) const;
    // Draws the panel hanging from the key chip's top-left corner; a choice posts its action.
    void build(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint anchor);

    std::optional<int> markedRoot() const { return root_; }

private:
    std::optional<int> root_;
    std::array<HUDMenuItemModel, scaleOrder.size()> scales_;
};

// ---- record dot ----
// An 8-point dot: red with a glow while recording, white at 0.5 otherwise. It pulses (down to 0.8 of
// its size and 0.45 opacity and back, 0.5 s each way, eased in and out) only when recording begins
// while it is on screen; a dot that comes on screen already recording stays steady. When recording
// stops it is at once plain white, full size.
struct RecordDotLook {
    UiColour fill;
    bool glow = false;
    float scale = 1;
    float opacity = 1;
    friend bool operator==(const RecordDotLook&, const RecordDotLook&) = default;
};

class RecordDot {
public:
    static constexpr float size = 8;
    static constexpr double halfPeriod = 0.5;

    // The dot for this frame: `shownBefore` says whether it was on screen in the last frame.
    void update(bool recording, bool shownBefore, double now);
    RecordDotLook look(double now) const;
    void draw(HUDFrame& frame, UiPoint topLeft) const;
    bool pulsing() const { return pulseSince_.has_value(); }

private:
    bool recording_ = false;
    std::optional<double> pulseSince_;
};

// ---- level meter ----
// A level bar (6 by 24) and a 2 by 2 block of dots that light while the drone plays.
struct AmplitudeMeterModel {
    static constexpr UiSize size{22, 28};
    static constexpr UiColour hot = UiColour::rgb(255, 68, 68);

    double level = 0; // min(amplitude, 1), never below 0; an amplitude that is not a number counts as 1
    bool red = false; // above 0.8
    bool playing = false;
    std::string value; // "N percent"

    void update(double amplitude, bool isPlaying);
};
void hudAmplitudeMeter(HUDFrame& frame, const AmplitudeMeterModel& meter, UiPoint topLeft);

} // namespace veltrane
