#pragma once
// The strip across the top of the HUD: the logo (hides the HUD), help, the fractal, palette, key and
// preset choosers, the recording, take and movie-render chips, play, lock, the exports of a locked
// tone, the output level and the volume.
//
// The bar never talks to the sound engine: a click posts an action that writes the state or calls
// one of `state.actions`' slots, read when the action is carried out (right after the frame that saw
// the click). The open dropdown is the root's (`HUDView::openMenu`); the bar reads it each frame and
// its chips post the changes. At most one of the fractal, palette and key dropdowns is open, and
// they and the preset menu exclude each other: any of the three chips closes the preset menu, the
// Presets chip closes the three.
//
// A chip that was clicked keeps its place: the trailing group (Rec to the volume) is flush right, the
// exports of a locked tone appear before Lock rather than after it, and whether the bar fits is
// judged on the room the chips' other faces take (Stop, Locked, a running time), the exports
// included, so a click never makes anything give way or come back.
//
// In a window too narrow for everything, chips that are also reachable from the menu bar or a key
// give way, in this order, until the bar fits: the logo's word, the level meter, Help with its
// divider, Presets, Palette, Fractal, MIDI and ADG, Take; then the volume slider narrows to 60;
// what still does not fit is clipped at the trailing edge. A hidden chip takes no clicks and closes
// the dropdown it had open.
//
// The running times of the Rec and Take chips, and the time left of the movie's, move on a
// quarter-second schedule of the frame's clock that starts when the time first shows; everything
// else follows the state of the frame.
//
// Usage, once per frame while the HUD layer is shown, last of its panels:
//   topBar.update(state, openMenu, frame.now());
//   topBar.build(frame, dispatcher, area);  // the HUD's area; the bar takes its top 44 points
// Main thread only.
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUDToolkit/HUDControls.h"
#include "VeltraneApp/HUD/TopBarMenus.h"
#include "VeltraneApp/InstrumentState.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane {

// One chip of the bar: the chip's frame and look (its title stays empty; `chip.label` is what a
// screen reader says) and its label in parts, each in its own font: a symbol in front, the text,
// a chevron behind when the chip opens a dropdown.
struct TopBarChip {
    enum class Lead : std::uint8_t { none, glyph, dot, padlock, openPadlock };
    HUDChipModel chip;
    Lead lead = Lead::none;
    std::string_view glyph; // Lead::glyph
    float glyphSize = 11;
    std::string text;     // shown in capitals
    bool mono = false;    // monospaced digits: running times and the movie's percent
    bool chevron = false; // "▾"
    float minWidth = 0;   // the least room it takes; the chip is centred in it
};

// What the bar shows for a state: computed by TopBar::update, read by its drawing and by tests.
struct TopBarModel {
    TopBarChip help, fractal, palette, key, presets, rec, take, movie, play, lock, midi, adg;
    // Every chip, leading to trailing (shown or not).
    std::array<const TopBarChip*, 12> chips() const
    {
        return {&help, &fractal, &palette, &key, &presets, &rec, &take, &movie, &play, &midi, &adg, &lock};
    }
    bool takeShown = false, movieShown = false, exportShown = false;
    bool recording = false;
    std::optional<TopBarMenu> openMenu;
    bool presetMenuOpen = false;
    HUDSliderModel volume;
    AmplitudeMeterModel meter;
};

namespace TopBarIds {
inline constexpr std::uint64_t bar = hudId("topbar"), logo = hudId("topbar.logo"), help = hudId("topbar.help"),
                               fractal = hudId("topbar.fractal"), palette = hudId("topbar.palette"),
                               key = hudId("topbar.key"), presets = hudId("topbar.presets"), rec = hudId("topbar.rec"),
                               take = hudId("topbar.take"), movie = hudId("topbar.movie"), play = hudId("topbar.play"),
                               lock = hudId("topbar.lock"), midi = hudId("topbar.midi"), adg = hudId("topbar.adg"),
                               volume = hudId("topbar.volume"), fractalMenu = hudId("topbar.fractal.menu"),
                               paletteMenu = hudId("topbar.palette.menu");
} // namespace TopBarIds

class TopBar {
public:
    using Date = InstrumentState::Date;
    // The wall clock the running times are measured on (start dates are wall dates); tests fix it.
    using WallClock = std::function<Date()>;

    static constexpr float height = 44, spacing = 12, padding = 14;
    // The logo: its glyph, and the word beside it.
    static constexpr std::string_view logoGlyph = "\u2299", logoWord = "VELTRANE";
    static constexpr float volumeWidth = 100, narrowVolumeWidth = 60, recordingMinWidth = 86, dividerHeight = 20;
    static constexpr double tick = 0.25;

    explicit TopBar(WallClock wallClock = {}); // none: the system clock

    // Reads the state into the model, once per frame; `now` is the frame's clock.
    void update(const InstrumentState& state, std::optional<TopBarMenu> openMenu, double now);
    // Draws the bar across the top of `area` with its open dropdown, and posts what was clicked.
    void build(HUDFrame& frame, HUDDispatcher& dispatcher, UiRect area);

    // Room on the leading side before the first child's padding (none on Linux: the bar sits below
    // the window's own menu bar).
    float leadingInset = 0;

    const TopBarModel& model() const { return model_; }
    const KeyMenu& keyMenu() const { return keyMenu_; }
    const RecordDot& recordDot() const { return recDot_; }
    // Where the preset menu hangs: the Presets chip's rectangle as last drawn; none while the chip is
    // hidden or before the first frame.
    std::optional<UiRect> presetsAnchor() const { return presetsAnchor_; }
    // The chips hidden in the last frame to make the bar fit, and whether the volume was narrowed.
    bool logoWordHidden() const { return logoWordHidden_; }
    bool volumeNarrowed() const { return volumeNarrowed_; }

private:
    struct Timeline {
        std::optional<double> since; // frame time its label first showed
        Date wallAtStart;
    };
    std::int64_t elapsed(Timeline& timeline, const std::optional<Date>& start, double now);
    // Seconds from `date` to the timeline's tick of `now` (negative before it).
    double secondsSince(Timeline& timeline, const Date& date, double now);
    void buildDropdowns(HUDFrame& frame, HUDDispatcher& dispatcher);

    WallClock wallClock_;
    TopBarModel model_;
    KeyMenu keyMenu_;
    std::array<HUDMenuItemModel, allCases<FractalType>.size()> fractalRows_;
    std::array<HUDMenuItemModel, allCases<Palette>.size()> paletteRows_;
    Timeline recTimeline_, takeTimeline_, movieTimeline_;
    RecordDot recDot_, takeDot_;
    std::optional<UiRect> fractalAnchor_, paletteAnchor_, keyAnchor_, presetsAnchor_;
    bool logoWordHidden_ = false, volumeNarrowed_ = false;
};

} // namespace veltrane
