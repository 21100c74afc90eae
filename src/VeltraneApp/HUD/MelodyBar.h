#pragma once
// The melody's transport strip over the virtual keyboard: the chosen melody (its chip opens the
// melody menu), play and stop, loop, bass line and melody flight, a new flight route, recording the
// melody as a movie, the tempo nudged by 4 beats a minute, the position in the melody and its credit.
//
// The bar never talks to the sound side: its clicks post actions that flip a flag of the state,
// draw a new flight seed, nudge the tempo or call `toggleMelodyCapture`. Below 800 points it is
// compact: the name is cut at 130 points instead of 300, and the route button, the position and the
// credit give way.
//
// A chip that was clicked keeps its place: the name keeps to a slot that depends only on the bar's
// width (at most 300 or 130 points, less where the bar is short of room) and is cut to it with an
// ellipsis, the play chip is as wide as its wider face, and the route button appears after Fly.
//
// Each frame `update` reads the state into the model (the melody itself only when another is chosen
// or the library changes), and `build` draws the bar at a place. The position's fill moves every
// frame while a melody plays, so it alone is drawn in the painter's live layer.
// Main thread only.
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"
#include "VeltraneApp/InstrumentState.h"

#include <string>
#include <string_view>

namespace veltrane {

// A chip of the bar: its frame and look (the title stays empty; `chip.label` is what a screen reader
// says) and its label in parts: a glyph or the record dot in front, the text, the menu caret behind.
struct MelodyBarChip {
    HUDChipModel chip;
    std::string_view glyph; // empty: none
    float glyphSize = 10;
    bool dot = false;  // the record dot
    std::string text;  // in the chip's capitals
    float textMax = 0; // the text is cut to this width with an ellipsis; 0: never cut
    bool caret = false;
};

struct MelodyBarModel {
    float width = 0;
    bool compact = false;
    std::string name, credit;
    double tempo = 0;       // the override, else the melody's own
    std::string tempoText;  // "93 BPM"
    std::string tempoLabel; // "Tempo, 93 beats per minute"
    double progress = 0;
    std::string progressValue; // "13 percent"
    MelodyBarChip melody, play, loop, bass, fly, rec;
    bool newRoute = false; // the route button is shown
    bool recEnabled = true;
};

namespace MelodyBarIds {
inline constexpr std::uint64_t bar = hudId("melodybar"), melody = hudId("melodybar.melody"),
                               play = hudId("melodybar.play"), loop = hudId("melodybar.loop"),
                               bass = hudId("melodybar.bass"), fly = hudId("melodybar.fly"),
                               route = hudId("melodybar.route"), rec = hudId("melodybar.rec"),
                               tempo = hudId("melodybar.tempo"), slower = hudId("melodybar.slower"),
                               faster = hudId("melodybar.faster"), progress = hudId("melodybar.progress"),
                               credit = hudId("melodybar.credit");
} // namespace MelodyBarIds

class MelodyBar {
public:
    static constexpr float height = 30, padding = 10, spacing = 6, radius = 8;
    static constexpr float compactBelow = 800, nameMax = 300, compactNameMax = 130;
    static constexpr float buttonSide = 24, tempoTextWidth = 56, progressWidth = 70, progressHeight = 3;
    static constexpr double tempoStep = 4;
    // The bar's and the keyboard panel's fill: (10, 10, 15) at 0.92 over the stand-in material.
    static constexpr UiColour fill = HUD::over(UiColour::rgb(10, 10, 15, 0.92), HUD::material);

    MelodyBar();

    // Reads the state into the model for a bar `width` points wide.
    void update(const InstrumentState& state, float width);
    // Draws the bar with its top-left corner at `at`, `width` wide and 30 high, and posts what was
    // clicked.
    void build(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint at);

    const MelodyBarModel& model() const { return model_; }
    // The width the melody's name keeps to in the last frame drawn (its text is cut to it).
    float nameSlot() const { return nameSlot_; }
    // The position's fill in a track `width` long: the fraction of it played, kept within the track
    // (a progress that is not a number fills nothing).
    static float progressFill(double progress, float width);

    // The clicks' actions, also for tests.
    static void toggleMenu(HUDTarget& target, const HUDAction&);
    static void togglePlaying(HUDTarget& target, const HUDAction&);
    static void toggleLoop(HUDTarget& target, const HUDAction&);
    static void toggleBass(HUDTarget& target, const HUDAction&);
    static void toggleFly(HUDTarget& target, const HUDAction&);
    static void newRoute(HUDTarget& target, const HUDAction&);
    static void capture(HUDTarget& target, const HUDAction&);
    static void nudgeTempo(HUDTarget& target, const HUDAction& action); // value: the step

private:
    MelodyBarModel model_;
    float nameSlot_ = 0;
    // The melody's name, credit and tempo are read again only when another melody is chosen or the
    // library changes: reading an imported melody copies all its notes. An imported melody still
    // being parsed shows its listed name and credit, and its tempo once the parse is back.
    std::string melodyID_;
    bool melodyStale_ = true;
    double melodyBPM_ = 0;
    const MelodyLibrary* watched_ = nullptr;
    ObservationToken libraryWatch_;
    ObservationToken parsedWatch_;
};

} // namespace veltrane
