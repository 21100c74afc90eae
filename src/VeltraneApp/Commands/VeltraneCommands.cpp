/*
 * Builds the rows of the menu bar's menus from the live InstrumentState, matches Ctrl key presses
 * against one shortcut table, and carries out a chosen command by writing the state or calling its
 * actions and services. `menu` and `melodyPicker` refill their own row vectors on each call and
 * return spans into them, so a span is valid only until the next call of the same function.
 * Titles, enabled and checked flags are read from the state at that moment, so rows follow it
 * frame by frame. Both menu clicks and shortcuts end in `choose`, which drops a command that is
 * disabled.
 */
#include "VeltraneApp/Commands/VeltraneCommands.h"

#include "Music/Classics.h"
#include "Music/Melodies.h"
#include "VeltraneApp/MelodyLibrary.h"

#include <cerrno>
#include <random>

#include <sys/random.h>

namespace veltrane {

namespace {

constexpr std::uint32_t ctrl = KeyEvent::ctrl, alt = KeyEvent::alt, shift = KeyEvent::shift;

// One entry per shortcut: command, index, modifiers, character or special key, and the text shown
// beside the menu row. Entries with no modifiers (P, 1–4, G, H, R and others) only label rows;
// `matchShortcut` skips them. The first entry that matches wins, so two entries with the same key
// must differ in their modifiers, as the three F entries do.
constexpr Shortcut shortcutTable[] = {
    {Command::savePreset, 0, ctrl, 's', KeyEvent::Key::other, "Ctrl+S"},
    {Command::presets, 0, 0, 'p', KeyEvent::Key::other, "P"},
    {Command::exportMovie, 0, ctrl | shift, 'e', KeyEvent::Key::other, "Ctrl+Shift+E"},
    {Command::importMIDI, 0, ctrl, 'o', KeyEvent::Key::other, "Ctrl+O"},
    {Command::quit, 0, ctrl, 'q', KeyEvent::Key::other, "Ctrl+Q"},
    {Command::voice, 0, 0, '1', KeyEvent::Key::other, "1"},
    {Command::voice, 1, 0, '2', KeyEvent::Key::other, "2"},
    {Command::voice, 2, 0, '3', KeyEvent::Key::other, "3"},
    {Command::voice, 3, 0, '4', KeyEvent::Key::other, "4"},
    {Command::resetTone, 0, ctrl | alt, 'r', KeyEvent::Key::other, "Ctrl+Alt+R"},
    {Command::toggleMelody, 0, ctrl, 0, KeyEvent::Key::returnKey, "Ctrl+Return"},
    {Command::flyWithMelody, 0, ctrl | alt, 'f', KeyEvent::Key::other, "Ctrl+Alt+F"},
    {Command::newFlightRoute, 0, ctrl | alt | shift, 'f', KeyEvent::Key::other, "Ctrl+Alt+Shift+F"},
    {Command::melodyCapture, 0, ctrl | shift, 'm', KeyEvent::Key::other, "Ctrl+Shift+M"},
    {Command::record, 0, ctrl | shift, 'r', KeyEvent::Key::other, "Ctrl+Shift+R"},
    {Command::take, 0, ctrl | shift, 't', KeyEvent::Key::other, "Ctrl+Shift+T"},
    {Command::movement, 0, 0, 'g', KeyEvent::Key::other, "G"},
    {Command::help, 0, ctrl, '?', KeyEvent::Key::other, "Ctrl+?"},
    {Command::hud, 0, 0, 'h', KeyEvent::Key::other, "H"},
    {Command::flyHome, 0, 0, 'r', KeyEvent::Key::other, "R"},
    {Command::zoomIn, 0, 0, '=', KeyEvent::Key::other, "="},
    {Command::zoomOut, 0, 0, '-', KeyEvent::Key::other, "-"},
    {Command::moreIterations, 0, 0, ']', KeyEvent::Key::other, "]"},
    {Command::fewerIterations, 0, 0, '[', KeyEvent::Key::other, "["},
    {Command::stage, 0, ctrl | shift, 'f', KeyEvent::Key::other, "Ctrl+Shift+F"},
    {Command::toggleJulia, 0, 0, 'm', KeyEvent::Key::other, "M"},
};

// A linear search on command and index; a command with no entry, such as togglePlay, gets an empty
// text.
std::string_view shortcutText(Command command, std::int32_t index)
{
    for (const Shortcut& s : shortcutTable)
        if (s.command == command && s.index == index) return s.text;
    return {};
}

// ASCII only, so that a letter typed with Shift held ("E") still matches its lower-case table
// entry.
char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool isLetter(char c) { return c >= 'a' && c <= 'z'; }

// Sets the opposite of the current value through `set`, so the observable's own notification runs.
template <class T>
void flip(Observable<T>& flag)
{
    flag.set(!flag.get());
}

// The action slot is picked at compile time by pointer to member; an empty action does nothing.
template <SoundActions::Action SoundActions::*slot>
void sound(InstrumentState& state)
{
    // A copy: the call may install other actions.
    const SoundActions::Action call = state.actions.get().*slot;
    if (call) call();
}

// The id of the melody at `index` of InstrumentState::allMelodies, without building that list.
const std::string* melodyIdAt(const InstrumentState& state, std::int32_t index)
{
    // The index counts built-in melodies first, then the classics, then the imported ones, the
    // same order in which `melodyPicker` numbers its rows. With 10 built-in and 5 classics, index
    // 12 is classics[2] and index 17 is imported[2]; anything past the end gives null.
    if (index < 0) return nullptr;
    std::size_t i = std::size_t(index);
    const std::vector<Melody>& builtIn = Melodies::all();
    if (i < builtIn.size()) return &builtIn[i].id();
    i -= builtIn.size();
    const std::vector<Melody>& classics = Classics::all();
    if (i < classics.size()) return &classics[i].id();
    i -= classics.size();
    const auto& imported = state.library.imported().get();
    return i < imported.size() ? &imported[i].id : nullptr;
}

} // namespace

// An unknown value falls through to an empty title.
std::string_view menuTitle(MenuId menu)
{
    switch (menu) {
    case MenuId::file: return "File";
    case MenuId::sound: return "Sound";
    case MenuId::view: return "View";
    case MenuId::fractal: return "Fractal";
    case MenuId::help: return "Help";
    }
    return {};
}

std::span<const Shortcut> menuShortcuts() { return shortcutTable; }

const Shortcut* matchShortcut(const KeyEvent& event)
{
    // Super is kept in the mask, so Ctrl+Super never matches an entry that asks for Ctrl alone.
    const std::uint32_t held = event.modifiers & (ctrl | alt | shift | KeyEvent::super);
    if (!(held & ctrl)) return nullptr; // bare keys, and Alt or Shift alone, are the canvas's
    const bool isReturn = event.key == KeyEvent::Key::returnKey || event.key == KeyEvent::Key::keypadEnter;
    // Only a single typed character is compared; a longer text or none leaves 0, which matches no
    // letter entry.
    const char c = event.characters.size() == 1 ? lowerCase(event.characters[0]) : 0;
    for (const Shortcut& s : shortcutTable) {
        // Bare entries are menu labels only and never match here.
        if (s.modifiers == 0) continue;
        // Return and keypad Enter both count, with the modifiers exactly as listed, so
        // Ctrl+Shift+Return matches nothing.
        if (s.key == KeyEvent::Key::returnKey) {
            if (isReturn && held == s.modifiers) return &s;
            continue;
        }
        if (c == 0 || c != s.character) continue;
        // A symbol's text already says whether Shift was needed to type it ("?" is Shift+/ here).
        const std::uint32_t ignore = isLetter(s.character) ? 0 : shift;
        // For "?" typed as Ctrl+Shift+/, held is Ctrl|Shift and Shift is ignored, leaving Ctrl on
        // both sides. For a letter, Ctrl+Shift+F matches stage and not flyWithMelody, which needs
        // Ctrl|Alt.
        if ((held & ~ignore) == (s.modifiers & ~ignore)) return &s;
    }
    return nullptr;
}

VeltraneCommands::VeltraneCommands(InstrumentState& state, CommandServices services)
    : state_(state), services_(std::move(services))
{
    // `rows_` holds only the rows of the menu asked for last, refilled by each `menu` call.
    rows_.reserve(64);
}

// Computed fresh from the state on every call; `choose` checks it again, so a row that was enabled
// when drawn can still be refused if the state changed since.
bool VeltraneCommands::enabled(Command command) const
{
    const InstrumentState& s = state_;
    const bool locked = s.toneLocked.get();
    switch (command) {
    // No second movie export while one is in progress.
    case Command::exportMovie: return !s.movieProgress.get();
    // A tone can only be locked while the drone plays; unlocking is always possible.
    case Command::toggleLock: return s.isPlaying.get() || locked;
    case Command::resetTone:
    case Command::toggleMelody:
    case Command::exportMIDI:
    // These act on the locked tone and need one.
    case Command::exportRack: return locked;
    // A new route only means something while flying with the melody.
    case Command::newFlightRoute: return s.melodyFly.get();
    // A capture can always be stopped; one starts only while nothing else records a movie.
    case Command::melodyCapture:
        // Example: with a tone locked and no capture, a take in progress disables the item; once a
        // capture runs it stays enabled so it can be stopped.
        return locked && (s.melodyCapture.get() || (!s.takeStarted.get() && !s.movieProgress.get()));
    // Enabled while recording so that recording can be stopped.
    case Command::record: return s.isPlaying.get() || locked || s.isRecording.get();
    case Command::movement: return !locked;
    // While a tone is locked H is a piano key and the item only shows a hidden HUD again: nothing
    // else on screen would bring it back.
    case Command::hud: return !locked || !s.hudVisible.get();
    // The menu never opens the stage on the main display.
    case Command::stage: return s.stageOutput.get() || (services_.secondDisplay && services_.secondDisplay());
    default: return true;
    }
}

// Only the flags behind toggle rows; every other command reads false, and `add` asks only for
// toggle rows.
bool VeltraneCommands::checked(Command command) const
{
    const InstrumentState& s = state_;
    switch (command) {
    case Command::loopMelody: return s.melodyLoop.get();
    case Command::bassLine: return s.melodyBass.get();
    case Command::flyWithMelody: return s.melodyFly.get();
    case Command::cycleColours: return s.melodyColours.get();
    case Command::midiOut: return s.midiOut.get();
    case Command::midiClockOut: return s.midiClockOut.get();
    case Command::midiClockIn: return s.midiClockIn.get();
    case Command::extendedRange: return s.extendedRange.get();
    case Command::supersample: return s.supersample.get();
    case Command::adaptiveResolution: return s.autoQuality.get();
    default: return false;
    }
}

// Most titles are string literals; the reset title with a preset name is built in
// `resetToneTitle_`, which is why this is not const and why that view lasts only until the next
// such call.
std::string_view VeltraneCommands::title(Command command, std::int32_t index)
{
    const InstrumentState& s = state_;
    switch (command) {
    case Command::savePreset: return "Save Preset";
    case Command::presets: return "Presets…";
    case Command::exportMovie: return "Export Take as Movie…";
    case Command::importMIDI: return "Import MIDI Tune…";
    case Command::quit: return "Quit";
    case Command::togglePlay: return s.isPlaying.get() ? "Stop" : "Play";
    case Command::voice: {
        static constexpr std::string_view voices[] = {"Subtractive Voice", "FM Voice", "AM Voice", "Orbit Voice"};
        // Indices 0 to 3 match the four voice rows and the 1–4 shortcut entries; anything else
        // gives an empty title.
        return index >= 0 && index < 4 ? voices[index] : std::string_view{};
    }
    case Command::toggleLock: return s.toneLocked.get() ? "Unlock Tone" : "Lock Tone";
    case Command::resetTone:
        if (!s.presetSoundName.get()) return "Reset Tone";
        resetToneTitle_.assign("Reset Tone to ");
        resetToneTitle_ += *s.presetSoundName.get();
        return resetToneTitle_;
    case Command::toggleMelody: return s.melodyPlaying.get() ? "Stop Melody" : "Play Melody";
    case Command::melodyPicker: return "Melody";
    // Picker rows carry their melody's name themselves, set in `melodyPicker`.
    case Command::chooseMelody: return {};
    case Command::loopMelody: return "Loop Melody";
    case Command::bassLine: return "Bass Line Under Melody";
    case Command::flyWithMelody: return "Fly with the Melody";
    case Command::newFlightRoute: return "New Flight Route";
    case Command::cycleColours: return "Cycle Colours While Flying";
    case Command::melodyCapture: return s.melodyCapture.get() ? "Stop Recording Melody" : "Record Melody as Movie…";
    case Command::record: return s.isRecording.get() ? "Stop Recording" : "Record";
    case Command::take: return s.takeStarted.get() ? "Stop Take" : "Record Take";
    case Command::microphone: return s.micEnabled.get() ? "Microphone Off" : "Microphone In";
    case Command::midiOut: return "MIDI Out (\"Veltrane\" port)";
    case Command::midiClockOut: return "Send MIDI Clock";
    case Command::midiClockIn: return "Follow External MIDI Clock";
    case Command::exportMIDI: return "Export Locked Tone as MIDI…";
    case Command::exportRack: return "Export Locked Tone as Ableton Rack…";
    case Command::movement: return s.movement.get().enabled ? "Stop Movement" : "Start Movement";
    case Command::help: return "Veltrane Help";
    case Command::hud: return s.hudVisible.get() ? "Hide HUD" : "Show HUD";
    case Command::flyHome: return "Fly Home";
    case Command::zoomIn: return "Zoom In";
    case Command::zoomOut: return "Zoom Out";
    case Command::moreIterations: return "More Iterations";
    case Command::fewerIterations: return "Fewer Iterations";
    case Command::stage: return s.stageOutput.get() ? "Close Stage Output" : "Stage Output on Second Display";
    case Command::extendedRange: return "Extended Range Highlights";
    case Command::supersample: return "Supersample When Still";
    case Command::adaptiveResolution: return "Adaptive Resolution";
    case Command::fractalType:
        // An index outside the enum's cases gives an empty title rather than reading past the
        // array.
        return index >= 0 && std::size_t(index) < allCases<FractalType>.size()
                   ? label(allCases<FractalType>[std::size_t(index)])
                   : std::string_view{};
    case Command::toggleJulia: return "Toggle Mandelbrot / Julia";
    case Command::palette:
        return index >= 0 && std::size_t(index) < allCases<Palette>.size()
                   ? label(allCases<Palette>[std::size_t(index)])
                   : std::string_view{};
    }
    return {};
}

// A separator keeps only kind, command and index; its title, shortcut and flags stay at their
// defaults.
void VeltraneCommands::add(MenuRow::Kind kind, Command command, std::int32_t index)
{
    MenuRow row;
    row.kind = kind;
    row.command = command;
    row.index = index;
    if (kind != MenuRow::Kind::separator) {
        row.title = title(command, index);
        row.shortcut = shortcutText(command, index);
        row.enabled = enabled(command);
        row.checked = kind == MenuRow::Kind::toggle && checked(command);
    }
    rows_.push_back(row);
}

std::span<const MenuRow> VeltraneCommands::menu(MenuId id)
{
    using K = MenuRow::Kind;
    // Clearing here invalidates the span handed out by the previous call.
    rows_.clear();
    const auto item = [this](Command c, std::int32_t index = 0) { add(K::item, c, index); };
    const auto toggle = [this](Command c) { add(K::toggle, c); };
    // The command given to a separator is only a filler, since `add` looks up nothing for it.
    const auto divider = [this] { add(K::separator, Command::quit); };
    switch (id) {
    case MenuId::file:
        item(Command::savePreset);
        item(Command::presets);
        divider();
        item(Command::exportMovie);
        item(Command::importMIDI);
        divider();
        item(Command::quit);
        break;
    case MenuId::sound:
        item(Command::togglePlay);
        divider();
        // One row per voice; the index is what `choose` uses to pick the synth mode.
        for (std::int32_t v = 0; v < 4; ++v) item(Command::voice, v);
        divider();
        item(Command::toggleLock);
        item(Command::resetTone);
        divider();
        item(Command::toggleMelody);
        // Its rows come from `melodyPicker`, which fills a separate vector so that building the
        // submenu does not disturb this menu's span while it is being walked.
        add(K::submenu, Command::melodyPicker);
        toggle(Command::loopMelody);
        toggle(Command::bassLine);
        toggle(Command::flyWithMelody);
        item(Command::newFlightRoute);
        toggle(Command::cycleColours);
        item(Command::melodyCapture);
        divider();
        item(Command::record);
        item(Command::take);
        item(Command::microphone);
        divider();
        toggle(Command::midiOut);
        toggle(Command::midiClockOut);
        toggle(Command::midiClockIn);
        divider();
        item(Command::exportMIDI);
        item(Command::exportRack);
        divider();
        item(Command::movement);
        break;
    case MenuId::view:
        item(Command::hud);
        item(Command::flyHome);
        divider();
        item(Command::zoomIn);
        item(Command::zoomOut);
        item(Command::moreIterations);
        item(Command::fewerIterations);
        divider();
        item(Command::stage);
        divider();
        toggle(Command::extendedRange);
        toggle(Command::supersample);
        toggle(Command::adaptiveResolution);
        break;
    case MenuId::fractal:
        // One row per enum case, its index being the case's place in allCases, which `title` and
        // `choose` map back.
        for (std::size_t t = 0; t < allCases<FractalType>.size(); ++t) item(Command::fractalType, std::int32_t(t));
        divider();
        item(Command::toggleJulia);
        divider();
        for (std::size_t p = 0; p < allCases<Palette>.size(); ++p) item(Command::palette, std::int32_t(p));
        break;
    case MenuId::help: item(Command::help); break;
    }
    return rows_;
}

std::span<const MenuRow> VeltraneCommands::melodyPicker()
{
    // A separate vector from `rows_`: the picker is built while the Sound menu's rows are still
    // being iterated.
    picker_.clear();
    const std::string& chosen = state_.melodyID.get();
    const auto row = [&](const std::string& id, const std::string& name) {
        MenuRow r;
        r.kind = MenuRow::Kind::toggle;
        r.command = Command::chooseMelody;
        // The row's place in this list, the same numbering `melodyIdAt` decodes when the row is
        // chosen.
        r.index = std::int32_t(picker_.size());
        r.title = name;
        // Ticked by comparing ids, so at most the rows sharing the current id are checked.
        r.checked = id == chosen;
        picker_.push_back(r);
    };
    for (const Melody& m : Melodies::all()) row(m.id(), m.name());
    for (const Melody& m : Classics::all()) row(m.id(), m.name());
    for (const MelodyLibrary::Entry& e : state_.library.imported().get()) row(e.id, e.name);
    return picker_;
}

void VeltraneCommands::newFlightRoute()
{
    // Eight bytes of the system's secure source, of which the low 32 bits are the seed.
    std::uint64_t bytes = 0;
    std::size_t got = 0;
    // Loops because `getrandom` may return fewer bytes than asked for.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(reinterpret_cast<char*>(&bytes) + got, sizeof bytes - got, 0);
        if (n < 0) {
            // An interrupted call is retried; any other error falls back to two 32-bit draws from
            // std::random_device.
            if (errno == EINTR) continue;
            bytes = (std::uint64_t(std::random_device{}()) << 32) | std::random_device{}();
            break;
        }
        got += std::size_t(n);
    }
    // Only the low 32 bits become the seed; setting it is the whole effect of the command.
    state_.flightSeed.set(std::uint32_t(bytes & 0xffffffffu));
}

void VeltraneCommands::choose(Command command, std::int32_t index)
{
    // Both menu clicks and shortcuts pass through here, so a disabled command does nothing either
    // way.
    if (!enabled(command)) return;
    InstrumentState& s = state_;
    switch (command) {
    case Command::savePreset: {
        // A copy: the hook may be replaced while it runs.
        const std::function<void()> save = s.onSaveRequested.get();
        if (save) save();
        break;
    }
    case Command::presets:
        // The HUD is shown first, since the preset menu is drawn as part of it.
        s.hudVisible.set(true);
        s.presetMenuOpen.set(true);
        break;
    case Command::exportMovie: sound<&SoundActions::exportMovie>(s); break;
    case Command::importMIDI:
        // The program's presenter when one was given, otherwise the system's.
        MelodyLibrary::importWithPanel(s, services_.dialogs ? *services_.dialogs : Dialogs::systemPresenter());
        break;
    case Command::quit:
        if (services_.quit) services_.quit();
        break;
    case Command::togglePlay: sound<&SoundActions::togglePlay>(s); break;
    case Command::voice:
        if (index >= 0 && std::size_t(index) < allCases<AudioParams::SynthMode>.size())
            s.setSynthMode(allCases<AudioParams::SynthMode>[std::size_t(index)]);
        break;
    case Command::toggleLock: sound<&SoundActions::toggleLock>(s); break;
    case Command::resetTone: s.resetTone(); break;
    case Command::toggleMelody: flip(s.melodyPlaying); break;
    // The submenu row itself does nothing; its rows carry chooseMelody.
    case Command::melodyPicker: break;
    case Command::chooseMelody:
        if (const std::string* id = melodyIdAt(s, index)) {
            const std::string chosen = *id; // the list may change under the writes below
            s.melodyID.set(chosen);
            // The new melody plays at its own tempo.
            if (s.melodyBPM.get()) s.melodyBPM.set(std::nullopt);
        }
        break;
    case Command::loopMelody: flip(s.melodyLoop); break;
    case Command::bassLine: flip(s.melodyBass); break;
    case Command::flyWithMelody: flip(s.melodyFly); break;
    case Command::newFlightRoute: newFlightRoute(); break;
    case Command::cycleColours: flip(s.melodyColours); break;
    case Command::melodyCapture: sound<&SoundActions::toggleMelodyCapture>(s); break;
    case Command::record: sound<&SoundActions::toggleRecord>(s); break;
    case Command::take: sound<&SoundActions::toggleTake>(s); break;
    case Command::microphone: sound<&SoundActions::toggleMic>(s); break;
    case Command::midiOut: flip(s.midiOut); break;
    case Command::midiClockOut: {
        // Example: with MIDI out off, turning the clock on sets both flags; turning the clock off
        // leaves MIDI out as it is.
        const bool on = !s.midiClockOut.get();
        s.midiClockOut.set(on);
        // The clock goes out through the port: turning it on opens the port too.
        if (on && !s.midiOut.get()) s.midiOut.set(true);
        break;
    }
    case Command::midiClockIn: flip(s.midiClockIn); break;
    case Command::exportMIDI: sound<&SoundActions::exportMIDI>(s); break;
    case Command::exportRack: sound<&SoundActions::exportAbleton>(s); break;
    // Flips only the enabled flag and keeps the rest of the movement settings.
    case Command::movement: s.movement.modify([](MovementSettings& m) { m.enabled = !m.enabled; }); break;
    case Command::help:
        // The HUD is forced visible so the help it holds can be seen, then help is toggled.
        s.hudVisible.set(true);
        flip(s.helpOpen);
        break;
    case Command::hud: flip(s.hudVisible); break;
    case Command::flyHome: s.flyHome(); break;
    case Command::zoomIn: s.zoomByStep(true); break;
    case Command::zoomOut: s.zoomByStep(false); break;
    case Command::moreIterations: s.moreIterations(); break;
    case Command::fewerIterations: s.fewerIterations(); break;
    case Command::stage:
        // Without that service the command does nothing.
        if (services_.toggleStage) services_.toggleStage(s);
        break;
    case Command::extendedRange: flip(s.extendedRange); break;
    case Command::supersample: flip(s.supersample); break;
    case Command::adaptiveResolution: flip(s.autoQuality); break;
    case Command::fractalType:
        if (index >= 0 && std::size_t(index) < allCases<FractalType>.size())
            s.fractalType.set(allCases<FractalType>[std::size_t(index)]);
        break;
    case Command::toggleJulia: s.toggleMandelbrotJulia(); break;
    case Command::palette:
        if (index >= 0 && std::size_t(index) < allCases<Palette>.size())
            s.setPalette(allCases<Palette>[std::size_t(index)]);
        break;
    }
}

bool VeltraneCommands::handleKey(const KeyEvent& event)
{
    // True means the key was taken, even when `choose` then refuses a disabled command or a repeat
    // is ignored.
    const Shortcut* shortcut = matchShortcut(event);
    if (!shortcut) return false;
    // A held key repeats; a toggle must not flicker with it.
    if (!event.isRepeat) choose(shortcut->command, shortcut->index);
    return true;
}

} // namespace veltrane
