#pragma once
// The help panel: the whole built-in manual (HelpContent) as one scrolling column in a dark glass panel
// on the left of the window, below the top bar, shown while `InstrumentState.helpOpen` is true.
//
// There is no navigation: the sections follow one another and the reader scrolls with the wheel over
// the panel (the panel is a hit area, so the window gives the wheel to the HUD, never to the canvas).
// The scroll position lives in the frame's memory; a panel that was not on screen in the last frame
// opens at the top. The panel only closes the help (its ✕); Escape is the canvas keys' (it closes
// every open panel).
//
// Text is laid out once per column width: the wrapped lines, key caps and boxes are kept, and a frame
// only emits the ones inside the visible part of the column (the manual is many screens long).
//
// Texts of paragraphs, notes and parameter names carry two inline marks, rendered by `HelpRich`:
// `code` (monospaced, two points smaller, on a faint box) and **strong** (semibold, full white). Every
// other text is shown as stored.
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUDToolkit/HUDFrame.h"
#include "VeltraneApp/Help/HelpContent.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

namespace HelpRich {

enum class Style : std::uint8_t { plain, code, strong };

// A stretch of a text with one style; its characters as shown (markers consumed).
struct Run {
    std::string_view text;
    Style style = Style::plain;
    friend bool operator==(const Run&, const Run&) = default;
};

// The runs of `text`, in order. A backtick opens code that the next backtick closes (its inside is
// literal, double asterisks included); a double asterisk opens strong text that the next one outside
// code closes; code inside strong text is code. A marker without a partner, and a pair with nothing
// between, are shown as they stand. Runs are views into `text`; empty runs are left out.
std::vector<Run> runs(std::string_view text);

// How a run of a rich text at `size` points in `colour` is drawn: code in monospaced regular at
// size - 2, white 0.8, on white 0.1; strong in system semibold at size, white; plain in system
// regular at size in `colour`.
struct Look {
    UiTextStyle style;
    UiColour colour;
    UiColour background; // clear: none
};
Look look(Style style, float size, UiColour colour);

} // namespace HelpRich

// What the panel shows for the state.
struct HelpPanelModel {
    bool open = false;
    HUDAction close; // what ✕ does: helpOpen false

    static HelpPanelModel make(const InstrumentState& state);
};

class HelpPanel {
public:
    static constexpr float width = 480;
    static constexpr float leading = 8; // from the HUD area's left edge
    static constexpr float top = 52;    // from the HUD area's top, below the top bar

    // The panel's place in the HUD area: anchored top-leading, 480 wide and max(height - 120, 200) tall.
    static UiRect place(UiRect area);

    // Draws the panel at `place` (its width laid out afresh when it changes) while the model says
    // it is open; nothing otherwise.
    void build(HUDFrame& frame, HUDDispatcher& dispatcher, const HelpPanelModel& model, UiRect place);

    static void close(HUDTarget& target, const HUDAction&);

    // How many times the manual has been laid out (once per column width).
    std::size_t layouts() const { return layouts_; }

    // Ids of the panel's elements in the tree.
    static constexpr std::uint64_t panelId = hudId("help");
    static constexpr std::uint64_t closeId = hudId("close", panelId);
    static constexpr std::uint64_t contentsId = hudId("contents", panelId);

    // What the layout is made of, in column coordinates (x from the column's leading edge, y from the
    // top of its first section). Public for the tests' sake; views draw through build().
    struct Item {
        enum class Kind : std::uint8_t { text, fill, stroke };
        Kind kind = Kind::text;
        bool accent = false; // the colour is the accent at this colour's opacity
        UiRect rect;         // text: its top-left corner and size
        UiColour colour;
        float radius = 0;
        std::string_view text;
        UiTextStyle style;
    };
    struct Element {
        HUDRole role = HUDRole::text;
        std::uint8_t traits = 0;
        std::uint64_t id = 0;
        std::string label, value;
        UiRect rect;
    };
    struct Layout {
        float width = -1; // the column's; below zero: not laid out yet
        const UiContext* context = nullptr;
        float height = 0;
        std::vector<Item> items;
        std::vector<Element> elements;
    };
    const Layout& layout() const { return layout_; }

private:
    void layOut(HUDFrame& frame, float columnWidth);

    Layout layout_;
    std::size_t layouts_ = 0;
};

} // namespace veltrane
