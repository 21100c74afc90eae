#pragma once
// The window's menus: File, Sound, View, Fractal and Help. What each item is called, whether it is
// enabled or checked and which shortcut it shows are read from the state whenever a menu is asked
// for (`menu`), and nothing is kept from one evaluation to the next. Choosing an item writes state
// properties, calls the SoundActions slot the state holds at that moment, or one of the few
// operations the window lends the menus (`CommandServices`: the stage output, quitting, the panels);
// the menus never reach the sound engine themselves.
//
// Shortcuts: Ctrl stands for Command and Alt for Option, shown the Linux way ("Ctrl+Shift+E").
// Those with a modifier are carried out from key-downs by `handleKey`, before the canvas sees them,
// and only while their item is enabled. The bare keys an item shows (1 to 4, P, G, H, R, =, -, [, ],
// M) stay with the canvas's own key handling (InstrumentState::handleKey); the items do the same
// through the same operations of the state when chosen.
//
// Main thread only.
#include "Platform/Dialogs/Dialogs.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/KeyEvent.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

enum class MenuId : std::uint8_t { file, sound, view, fractal, help };
// The menus as the bar shows them, left to right.
inline constexpr std::array<MenuId, 5> menuBarOrder{MenuId::file, MenuId::sound, MenuId::view, MenuId::fractal,
                                                    MenuId::help};
std::string_view menuTitle(MenuId menu);

enum class Command : std::uint8_t {
    // File
    savePreset,
    presets,
    exportMovie,
    importMIDI,
    quit,
    // Sound
    togglePlay,
    voice, // index: the synth mode
    toggleLock,
    resetTone,
    toggleMelody,
    melodyPicker, // the sub-menu
    chooseMelody, // index: the melody's place in InstrumentState::allMelodies
    loopMelody,
    bassLine,
    flyWithMelody,
    newFlightRoute,
    cycleColours,
    melodyCapture,
    record,
    take,
    microphone,
    midiOut,
    midiClockOut,
    midiClockIn,
    exportMIDI,
    exportRack,
    movement,
    // Help
    help,
    // View
    hud,
    flyHome,
    zoomIn,
    zoomOut,
    moreIterations,
    fewerIterations,
    stage,
    extendedRange,
    supersample,
    adaptiveResolution,
    // Fractal
    fractalType, // index: the type
    toggleJulia,
    palette, // index: the palette
};

// A key that chooses an item. The modifiers are KeyEvent::Modifier bits (ctrl, alt, shift); a
// shortcut without them is a bare key, left to the canvas.
struct Shortcut {
    Command command;
    std::int32_t index = 0;
    std::uint32_t modifiers = 0;
    char character = 0;                       // lower case for letters; 0: the key below
    KeyEvent::Key key = KeyEvent::Key::other; // Return
    std::string_view text;                    // as the item shows it
};
// Every shortcut the menus show, the bare keys included.
std::span<const Shortcut> menuShortcuts();
// The shortcut a key-down is, if any (bare keys never match: they are the canvas's).
const Shortcut* matchShortcut(const KeyEvent& event);

struct MenuRow {
    enum class Kind : std::uint8_t { item, toggle, submenu, separator };
    Kind kind = Kind::item;
    Command command = Command::quit;
    std::int32_t index = 0;
    std::string_view title;
    std::string_view shortcut; // its text; empty for none
    bool enabled = true;
    bool checked = false;
};

// What the menus need of the window besides the state.
struct CommandServices {
    // Whether a display other than the main window's is there for the stage output.
    std::function<bool()> secondDisplay;
    // Opens the stage output on it, or closes it when it is open.
    std::function<void(InstrumentState&)> toggleStage;
    std::function<void()> quit;
    Dialogs::Presenter* dialogs = nullptr; // the import panel's; null: the system's
};

class VeltraneCommands {
public:
    VeltraneCommands(InstrumentState& state, CommandServices services);
    VeltraneCommands(const VeltraneCommands&) = delete;
    VeltraneCommands& operator=(const VeltraneCommands&) = delete;

    // The rows of a menu as the state stands now; valid until the next call for any menu.
    std::span<const MenuRow> menu(MenuId id);
    // The melody picker's rows: every melody in InstrumentState::allMelodies order, titled with its
    // name, the chosen one checked. Their titles are the melody lists' own: valid until these change
    // or the picker is asked for again.
    std::span<const MenuRow> melodyPicker();
    // Whether an item can be chosen now, and choosing it (nothing when it cannot).
    bool enabled(Command command) const;
    void choose(Command command, std::int32_t index = 0);
    // A key-down before the canvas: true when it was a shortcut of the menus with a modifier, which
    // is then carried out if its item is enabled (a disabled one does nothing, and the key goes no
    // further).
    bool handleKey(const KeyEvent& event);

    InstrumentState& state() { return state_; }

private:
    void add(MenuRow::Kind kind, Command command, std::int32_t index = 0);
    std::string_view title(Command command, std::int32_t index);
    bool checked(Command command) const;
    void newFlightRoute();

    InstrumentState& state_;
    CommandServices services_;
    std::vector<MenuRow> rows_, picker_;
    std::string resetToneTitle_;
};

} // namespace veltrane
