#pragma once
// The pop-up list of melodies over the melody bar: the built-in tunes, the classical pieces under
// "MORE CLASSICS", the user's imported MIDI files under "YOUR TUNES" (each with a × that removes it;
// the header only when there is one), and at the foot the import row.
//
// A melody row selects its melody at its own tempo and closes the menu; × removes the import and
// leaves the menu open; the import row closes the menu, then opens the file panel. The menu neither
// starts nor stops playback: that follows the selection on the sound side.
//
// The list is 340 points wide and as tall as its rows up to a maximum, scrolling (with the wheel)
// beyond it. Only the rows in view are drawn and added to the tree, so a library of hundreds of tunes
// costs a frame no more than a full menu. The imported tunes are listed by name alone: reading their
// credits would mean parsing every file, which the library does only for the one chosen.
//
// Each frame `update` reads the state (the rows are made again only when the library changes), and
// `build` draws the menu at a place. Main thread only.
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"
#include "VeltraneApp/InstrumentState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace veltrane {

// One line of the menu: a melody (`MelodyRow`), a section header, the divider or the import row.
struct MelodyMenuRow {
    enum class Kind : std::uint8_t { melody, header, divider, import };
    Kind kind = Kind::melody;
    std::uint64_t id = 0;
    std::int64_t index = 0; // a melody's place in the menu's order of melodies, the action's index
    std::string melodyID;
    std::string title, detail;
    std::string label; // "title, detail", or the title alone when the detail is empty
    bool active = false;
    bool removable = false;
    std::int64_t importIndex = 0; // a removable row's place among the imports
    std::string removeLabel, removeHelp;
    float height = 0; // set by the first frame that draws the row
};

// A row's colours: the fill under the whole row, the title's and the remove button's.
struct MelodyRowLook {
    UiColour fill, title, remove;
    friend bool operator==(const MelodyRowLook&, const MelodyRowLook&) = default;
};

namespace MelodyMenuIds {
inline constexpr std::uint64_t menu = hudId("melodymenu");
inline constexpr std::uint64_t importRow = hudId("import", menu);
std::uint64_t row(std::string_view melodyID);
std::uint64_t remove(std::string_view melodyID);
} // namespace MelodyMenuIds

class MelodyMenu {
public:
    static constexpr float width = 340, maxHeight = 460, radius = 8, padding = 4;
    static constexpr float rowPaddingX = 12, rowPaddingY = 6, removeSide = 24, removeTrailing = 6;
    static constexpr float wheelPointsPerNotch = 40; // the canvas's own measure of a notch

    // Reads the selection and, when the library changed, the list.
    void update(const InstrumentState& state);
    // The menu's size when it may be at most `maxHeight` tall (never more than 460).
    UiSize size(HUDFrame& frame, float maxHeight);
    // Draws the menu with its top-left corner at `at`, at most `maxHeight` tall, scrolled by the wheel
    // while the pointer is over it; posts what was clicked.
    void build(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint at, float maxHeight);
    // The menu closed: it opens again scrolled to the top.
    void closed() { scroll_ = 0; }

    const std::vector<MelodyMenuRow>& rows() const { return rows_; }
    float contentHeight() const { return contentHeight_; }
    float scroll() const { return scroll_; }

    // Active rows in the accent whether hovered or not; the hovered row brighter.
    static MelodyRowLook look(bool active, bool hover, UiColour accent);

    // The clicks' actions, also for tests. index: the melody's place in the menu's order.
    static void choose(HUDTarget& target, const HUDAction& action);
    // index: the place among the imports.
    static void remove(HUDTarget& target, const HUDAction& action);
    static void importFiles(HUDTarget& target, const HUDAction&);

private:
    void rebuild(const InstrumentState& state);
    void measure(HUDFrame& frame);
    void drawRow(HUDFrame& frame, HUDDispatcher& dispatcher, MelodyMenuRow& row, UiRect rect, UiRect view);

    std::vector<MelodyMenuRow> rows_;
    bool stale_ = true, measured_ = false;
    float contentHeight_ = 0;
    float scroll_ = 0;
    const MelodyLibrary* watched_ = nullptr;
    ObservationToken libraryWatch_;
};

} // namespace veltrane
