#pragma once
// The on-screen piano at the bottom of the HUD while a tone is locked: it plays the locked tone with
// the mouse, lights every note that sounds (held on either keyboard, the melody's and its bass's),
// labels the keys the computer keyboard plays, shifts the octaves, and shows the MIDI inputs and the
// locked frequency. Above its panel sit the melody bar and, while open, the melody menu.
//
// The range: 4 octaves from an octave below the computer keyboard's start note where 44-point keys
// fit in the width offered less 48, else 3 and else 2 octaves from the start note; moved by whole
// octaves into MIDI 0...127; white keys 24 to 44 points wide. Black keys take the click where they lie
// over white ones.
//
// Mouse play: a press on a key plays its note (velocity 0.8) unless it is held already, and so does
// every move while the button is down; the note stays the pressed key's wherever the pointer goes
// (no glissando). The keyboard, not the key, holds the pressed note, and the button going up ends it
// with exactly one note-off, also when the key has left the keyboard meanwhile (Z or X, a new base
// note, a narrower window) or the window lost the button.
//
// The root builds it only while a tone is locked, outside the HUD's fading layer, at the bottom
// centre of the HUD area 12 points above its bottom edge; it is empty while no tone is held. It
// never talks to the sound side: its clicks post actions that call InstrumentState::noteOn/noteOff
// or shift the octave offset. The keys' lighting may change every frame while a melody plays: the
// keys are drawn unlit in the painter's cached layer, and the lit ones over them in the live layer.
// Main thread only.
#include "Platform/Queues/MainQueue.h"
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUD/MelodyBar.h"
#include "VeltraneApp/HUD/MelodyMenu.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"
#include "VeltraneApp/InstrumentState.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

struct KeyboardLayout {
    std::int64_t first = 0; // the lowest key, always a C
    int octaves = 2;        // 2, 3 or 4
    float whiteW = 24;      // a white key's width

    int whiteKeys() const { return 7 * octaves + 1; }
    float width() const { return whiteW * float(whiteKeys()); }
    std::int64_t last() const { return first + 12 * octaves; }
    friend bool operator==(const KeyboardLayout&, const KeyboardLayout&) = default;
};

// How a key is lit.
enum class KeyLit : std::uint8_t { none, played, bassPlayed };

struct KeyColours {
    UiColour fill, name, letter;
    friend bool operator==(const KeyColours&, const KeyColours&) = default;
};

namespace KeyboardRules {
inline constexpr float sideRoom = 48, minWhite = 24, maxWhite = 44;
inline constexpr float fourOctaves = 29 * maxWhite, threeOctaves = 22 * maxWhite; // 1276 and 968

KeyboardLayout layout(std::int64_t qwertyStart, float width);
bool isBlack(std::int64_t note);
// Played (held on a keyboard, or a melody note) over bass over none.
KeyLit lit(std::int64_t note, const std::set<std::int64_t>& active, const std::set<std::int64_t>& melody,
           const std::set<std::int64_t>& bass);
// A key's colours; `baseNote` (the locked tone's note, white keys only) counts only while unlit.
KeyColours colours(bool black, KeyLit lit, bool baseNote, UiColour accent);
// The computer key that plays `offset` semitones above the start note: 'A' ... 'L'; 0 for none.
char letter(std::int64_t offset);
// The x of a black key's left edge from the keyboard's left: centred on the boundary of the white
// keys below and above it.
float blackLeft(std::int64_t note, const KeyboardLayout& layout);
// The name a key shows: a white C with its octave ("C4"), other white keys bare ("D"), black keys
// bare ("C#").
void shownName(std::int64_t note, std::string& out);
} // namespace KeyboardRules

struct KeyboardKey {
    std::int64_t note = 0;
    bool black = false;
    UiRect rect; // from the key area's top-left corner
    std::uint64_t id = 0;
    std::string name;  // shown
    std::string label; // accessibility: "C4", "C#4"
    std::string hint;  // "Computer key A", or empty
    char letter = 0;
    bool baseNote = false;
    KeyLit lit = KeyLit::none;
    // Accessibility value: "playing", "bass playing" or empty.
    std::string_view value() const
    {
        return lit == KeyLit::played ? "playing" : lit == KeyLit::bassPlayed ? "bass playing" : "";
    }
};

struct VirtualKeyboardModel {
    bool shown = false; // a tone is held
    KeyboardLayout layout;
    std::int64_t start = 0; // the computer keyboard's start note
    std::int64_t baseNote = 0;
    std::vector<KeyboardKey> keys; // the white keys left to right, then the black ones
    std::string range;             // "C3–C7"
    std::string rangeLabel;        // "Keys C3 to C7"
    std::string midi, midiLabel;   // empty without MIDI inputs
    std::string lock;              // "LOCKED — 262 Hz"
    bool menuOpen = false;

    const KeyboardKey* key(std::int64_t note) const;
};

namespace KeyboardIds {
inline constexpr std::uint64_t panel = hudId("keyboard"), octaveDown = hudId("keyboard.octave.down"),
                               octaveUp = hudId("keyboard.octave.up"), range = hudId("keyboard.range"),
                               midi = hudId("keyboard.midi"), lock = hudId("keyboard.lock");
std::uint64_t key(std::int64_t note);
} // namespace KeyboardIds

class VirtualKeyboard {
public:
    static constexpr float keyHeight = 110, blackHeight = 68.2f, blackRatio = 7.0f / 11.0f;
    static constexpr float headerHeight = 18, headerPadding = 10, headerSpacing = 6;
    static constexpr float octaveHeight = 14, octavePadding = 4, octaveRadius = 3;
    static constexpr float radius = 10, keyRadius = 4, stackSpacing = 6, bottomPadding = 12, menuInset = 24;
    static constexpr float panelHeight = headerHeight + keyHeight;
    static constexpr float menuTopRoom = 52, menuMinHeight = 60; // the menu's top stays this far below the HUD's
    static constexpr double velocity = InstrumentState::keyVelocity, actionRelease = 0.4;

    VirtualKeyboard();

    // Reads the state into the model (and the bar's and menu's) for a HUD area `available` wide.
    void update(const InstrumentState& state, float available);
    // Draws the keyboard, its bar and its open menu at the bottom centre of `area` (the HUD's area,
    // whose top bounds the menu) and posts what was clicked and played.
    void build(HUDFrame& frame, HUDDispatcher& dispatcher, UiRect area);
    // The root does not show the keyboard (no tone is locked): a press in progress is forgotten,
    // unlocking having released every note.
    void hidden();

    const VirtualKeyboardModel& model() const { return model_; }
    const MelodyBar& bar() const { return bar_; }
    const MelodyMenu& menu() const { return menu_; }
    // The note the mouse holds, if any.
    std::optional<std::int64_t> pressedNote() const { return pressed_; }
    // As last drawn: the keyboard panel, the key area, and the menu's greatest height.
    UiRect panelRect() const { return panel_; }
    UiRect keyArea() const { return keys_; }
    float menuMaxHeight() const { return menuMax_; }

    // A key's default accessibility action: the note now, its release 0.4 s later on `queue`.
    static void playKey(InstrumentState& state, std::int64_t note, MainQueue& queue = MainQueue::main());

    // The actions posted; index: the note, or the octave step.
    static void press(HUDTarget& target, const HUDAction& action); // plays the note unless it is held
    static void release(HUDTarget& target, const HUDAction& action);
    static void shiftOctave(HUDTarget& target, const HUDAction& action);

private:
    void layKeys();
    void buildPanel(HUDFrame& frame, HUDDispatcher& dispatcher);
    void buildKeys(HUDFrame& frame, HUDDispatcher& dispatcher);
    // One key as lit; `opaque`: a white key painted over what lies under it.
    void drawWhite(HUDFrame& frame, const KeyboardKey& key, KeyLit lit, bool opaque);
    void drawBlack(HUDFrame& frame, const KeyboardKey& key, KeyLit lit);

    VirtualKeyboardModel model_;
    MelodyBar bar_;
    MelodyMenu menu_;
    std::optional<std::int64_t> pressed_;
    UiPoint pressedPointer_;
    UiRect panel_, keys_;
    float menuMax_ = 0;
    std::string number_; // scratch for formatting
};

} // namespace veltrane
