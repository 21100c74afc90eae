#pragma once
// The welcome card over the whole HUD area while the instrument starts: the logo, a tagline, a short
// paragraph on how to play, START, a hint line with the three basic gestures and a quieter "Explore
// without sound". It shows while `introVisible` is true (never in a movie: the root decides), above
// every panel, at full opacity whatever the idle fade does and even with the HUD hidden.
//
// Back to front: one flat fill over the whole area (a dark stand-in for the translucent material with
// the dimming black at 0.55 over it, blended into one colour: a second full-area fill would cost a CPU
// device another whole frame), then a column at most 480 points wide (32 of them padding on each
// side) centred in the area; the hint line and "Explore without sound", the faintest texts, stand on
// a dark backing of their own that keeps them legible over any picture. The fill is a hit area: a
// click anywhere outside the two buttons stays in the HUD and never reaches the canvas. The fill
// only dims what is under it, so the root leaves out the panels the column would lie over
// (`footprint`): in the smallest windows the column reaches over the top bar, the side panel and
// the readout.
//
// START hides the card and starts the sound, but only when none plays: the play action toggles, and
// START must never stop what is already playing. "Explore without sound" only hides the card.
// Return is START while the card shows (`keyDown`, which the window's content asks before the
// canvas); Escape is the canvas's own, which closes the card with the other panels.
//
// The logo is a picture the window's content uploads to its interface renderer and hands in as a
// texture id; without one (the file is missing or unreadable) its row and the gap under it are left
// out and the tagline comes first.
#include "Platform/Image/Image.h"
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/KeyEvent.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrane {

// The logo as the interface renderer holds it.
struct IntroLogo {
    std::uint64_t texture = 0; // the renderer's id; 0: no logo
    float aspect = 0;          // the picture's height over its width

    bool present() const { return texture != 0 && aspect > 0 && aspect < 1e4f; }
    friend bool operator==(const IntroLogo&, const IntroLogo&) = default;
};

// What the card shows and does for a state: computed once per frame, allocates nothing.
struct IntroCardModel {
    bool shown = false; // while introVisible (the root leaves the card out of movies)
    IntroLogo logo;
    HUDAction start, explore;

    static IntroCardModel make(const InstrumentState& state, IntroLogo logo);
};

class IntroCard {
public:
    static constexpr float maxColumnWidth = 480, columnPadding = 32;
    static constexpr float logoWidth = 300, logoGap = 32;
    static constexpr float paragraphMaxWidth = 400;

    static constexpr std::string_view tagline = "A visual instrument where fractal geometry becomes sound.";
    static constexpr std::string_view paragraph =
        "Drag to navigate the fractal plane \u2014 every position creates a unique tone. Scroll to dive deeper than "
        "the eye can follow. The visuals breathe with the music they create. There are no wrong moves \u2014 just "
        "explore.";
    static constexpr std::string_view exploreTitle = "Explore without sound";
    // The hint line's pieces; the odd ones are the gestures, drawn brighter.
    static constexpr std::string_view hintPieces[] = {
        "Press ", "Space", " to play \u00b7 ", "Drag", " to explore \u00b7 ", "Scroll", " to zoom"};

    // Draws the card over `area` (the HUD's, below the menu bar) and posts the action of a button
    // clicked. The root calls it last, outside the fading layer, while `model.shown`.
    void build(HUDFrame& frame, HUDDispatcher& dispatcher, const IntroCardModel& model, UiRect area);
    // Where the card's column draws over `area` (its texts, START and the hint's backing): the root
    // leaves out the panels under it, which would show through the backdrop between its lines.
    UiRect footprint(const UiPainter& painter, const IntroCardModel& model, UiRect area);

    // A key going down, asked before the canvas: Return (or the keypad's Enter) with no modifier
    // while the card shows posts START and is used; everything else is left to the canvas.
    static bool keyDown(const InstrumentState& state, const KeyEvent& event, HUDDispatcher& dispatcher);

    // The buttons' actions.
    static void start(HUDTarget& target, const HUDAction&);
    static void exploreWithoutSound(HUDTarget& target, const HUDAction&);

    // The logo among the resources ("logo.png" at their root); nothing when there is none.
    static std::optional<std::filesystem::path> logoFile();
    // The picture as the renderer takes it (colours premultiplied by the file's own alpha); nothing
    // when the file is missing or is no readable PNG (the card then goes without, and says nothing).
    static std::optional<Image> loadLogo(const std::filesystem::path& file);
    // The logo for a picture uploaded as `texture`.
    static IntroLogo logoFor(std::uint64_t texture, const Image& picture);

private:
    struct Layout {
        float columnWidth = 0, centreX = 0;
        float logoHeight = 0, taglineHeight = 0, paragraphHeight = 0, hintHeight = 0;
        UiSize startWord, startSize, exploreSize;
        UiRect column, hintBacking;
    };
    Layout layout(const UiPainter& painter, const IntroCardModel& model, UiRect area);

    HUDWrappedText tagline_, paragraph_, hint_;
};

} // namespace veltrane
