// The menus' model over a real instrument state: titles, enabled rules and check marks across the
// states that change them, the one shortcut table (each shortcut with a modifier reaches its item,
// a disabled item does nothing, bare keys stay with the canvas and do what their items do), and what
// the items do at their edges.
#include "../StateFixture.h"
#include "Music/Classics.h"
#include "Music/Melodies.h"
#include "VeltraneApp/Commands/VeltraneCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace veltrane::test {
namespace {

// A key-down as the window hands it on: Shift applied to the text ("E" for Ctrl+Shift+E, "?" for
// Ctrl+Shift+/).
KeyEvent keyFor(const Shortcut& s)
{
    // The key is built from the table entry alone, so a mismatch between a shortcut's text and its
    // character or modifiers shows up as a failed match.
    KeyEvent e;
    e.modifiers = s.modifiers;
    // Return carries no text, so its event is only the key and the modifiers, returned before any
    // character handling.
    if (s.key == KeyEvent::Key::returnKey) {
        e.key = KeyEvent::Key::returnKey;
        return e;
    }
    char c = s.character;
    // A letter is upper-cased only when the shortcut holds Shift; for example, Ctrl+Shift+e
    // arrives as "E" with Ctrl and Shift set.
    if ((s.modifiers & KeyEvent::shift) && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Shift is added for "?" even when the shortcut lists only Ctrl, so Help's Ctrl+? arrives as
    // Ctrl+Shift with "?".
    if (c == '?') e.modifiers |= KeyEvent::shift;
    e.characters = std::string(1, c);
    return e;
}

// A state of its own, as the program starts.
struct Fresh final : StateFixture {
    // The empty body lets this fixture be built directly as a plain object, and the
    // using-declarations make its clock and state reachable from the tests.
    void TestBody() override {}
    using StateFixture::clock;
    using StateFixture::state;
};

class VeltraneCommandsTest : public StateFixture {
protected:
    // Only the fixture's own state gets the counters here; each Fresh state that needs them must
    // be passed to install itself.
    VeltraneCommandsTest() { install(*state); }

    // Sound callbacks and the save hook that count their calls by name.
    void install(InstrumentState& s)
    {
        // Each action slot, reached through a pointer to member, becomes a lambda that bumps the
        // count under its name; the name is copied into a string so the lambda keeps its own copy.
        SoundActions a;
        for (auto [slot, name] : std::initializer_list<std::pair<SoundActions::Action SoundActions::*, const char*>>{
                 {&SoundActions::togglePlay, "play"},
                 {&SoundActions::toggleRecord, "record"},
                 {&SoundActions::toggleLock, "lock"},
                 {&SoundActions::exportMIDI, "midi"},
                 {&SoundActions::exportAbleton, "rack"},
                 {&SoundActions::toggleMic, "mic"},
                 {&SoundActions::toggleTake, "take"},
                 {&SoundActions::exportMovie, "movie"},
                 {&SoundActions::toggleMelodyCapture, "capture"}})
            a.*slot = [this, name = std::string(name)] { ++calls[name]; };
        // All the actions are set at once, so any slot not listed above keeps whatever the
        // default-built SoundActions holds.
        s.actions.set(a);
        // The save hook counts under "save", beside the sound actions, so one map answers for
        // every callback.
        s.onSaveRequested.set([this] { ++calls["save"]; });
    }

    // The lambdas read this fixture's fields when they are called, not when services() runs, so
    // setting secondDisplay later (as the stage effect does) changes what the commands see.
    CommandServices services()
    {
        CommandServices s;
        s.secondDisplay = [this] { return secondDisplay; };
        s.toggleStage = [this](InstrumentState&) { ++calls["stage"]; };
        s.quit = [this] { ++calls["quit"]; };
        s.dialogs = &dialogs;
        return s;
    }

    // The row titled so in any menu, as the state stands now.
    std::optional<MenuRow> row(std::string_view title)
    {
        // Menus are searched in bar order and the first titled match wins; separators are passed
        // over.
        for (const MenuId menu : menuBarOrder)
            for (const MenuRow& r : commands.menu(menu))
                if (r.kind != MenuRow::Kind::separator && r.title == title) return r;
        return std::nullopt;
    }

    // A default locked tone plus the flag is what the enabled rules treat as locked; for example,
    // Reset Tone and Play Melody turn enabled in the "a tone locked" case.
    static void lock(InstrumentState& s)
    {
        s.lockedTone.set(LockedTone{});
        s.toneLocked.set(true);
    }

    // Reading an absent name with operator[] inserts a zero, so calls["stage"] is 0 before
    // anything has run.
    std::map<std::string, int> calls;
    bool secondDisplay = false;
    Dialogs::ScriptedPresenter dialogs;
    // Declared after calls, secondDisplay and dialogs, so the services it is built with point at
    // members that already exist.
    VeltraneCommands commands{*state, services()};
};

TEST_F(VeltraneCommandsTest, TheMenusTheirOrderAndTheirFixedRows)
{
    std::vector<std::string_view> titles;
    for (const MenuId menu : menuBarOrder) titles.push_back(menuTitle(menu));
    // The bar's order is fixed; the menu bar's layout test relies on these titles going left to
    // right.
    EXPECT_EQ(titles, (std::vector<std::string_view>{"File", "Sound", "View", "Fractal", "Help"}));

    // File has no New item and ends with Quit.
    std::vector<std::pair<std::string_view, std::string_view>> file;
    // Separators have no title or shortcut, so only real rows are compared, each with its shortcut
    // text ("P" is a bare key).
    for (const MenuRow& r : commands.menu(MenuId::file))
        if (r.kind != MenuRow::Kind::separator) file.emplace_back(r.title, r.shortcut);
    EXPECT_EQ(file,
              (std::vector<std::pair<std::string_view, std::string_view>>{{"Save Preset", "Ctrl+S"},
                                                                          {"Presets…", "P"},
                                                                          {"Export Take as Movie…", "Ctrl+Shift+E"},
                                                                          {"Import MIDI Tune…", "Ctrl+O"},
                                                                          {"Quit", "Ctrl+Q"}}));

    // Fractal: every type, the toggle, every palette; nothing disabled or checked.
    std::vector<std::string_view> fractal;
    // Every Fractal row must be enabled and unchecked in the fresh state, and the titles must keep
    // their order: types, the toggle, then palettes.
    for (const MenuRow& r : commands.menu(MenuId::fractal)) {
        if (r.kind == MenuRow::Kind::separator) continue;
        fractal.push_back(r.title);
        EXPECT_TRUE(r.enabled) << r.title;
        EXPECT_FALSE(r.checked) << r.title;
    }
    EXPECT_EQ(fractal, (std::vector<std::string_view>{"Mandelbrot",
                                                      "Julia",
                                                      "Burning Ship",
                                                      "Tricorn",
                                                      "Newton",
                                                      "Celtic",
                                                      "Buffalo",
                                                      "Perpendicular Ship",
                                                      "Multibrot 3",
                                                      "Multibrot 4",
                                                      "Toggle Mandelbrot / Julia",
                                                      "Obsidian",
                                                      "Ember",
                                                      "Spectrum",
                                                      "Aurora",
                                                      "Void",
                                                      "Ocean",
                                                      "Sunset",
                                                      "Forest",
                                                      "Glacier",
                                                      "Gilded",
                                                      "Ink",
                                                      "Thermal",
                                                      "Candy"}));

    // Help holds exactly one row, with no separator.
    const auto help = commands.menu(MenuId::help);
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].title, "Veltrane Help");
    EXPECT_EQ(help[0].shortcut, "Ctrl+?");

    // The toggles' check marks follow their properties.
    for (const auto& [title, property] :
         std::initializer_list<std::pair<std::string_view, Observable<bool> InstrumentState::*>>{
             {"Loop Melody", &InstrumentState::melodyLoop},
             {"Bass Line Under Melody", &InstrumentState::melodyBass},
             {"Fly with the Melody", &InstrumentState::melodyFly},
             {"Cycle Colours While Flying", &InstrumentState::melodyColours},
             {"MIDI Out (\"Veltrane\" port)", &InstrumentState::midiOut},
             {"Send MIDI Clock", &InstrumentState::midiClockOut},
             {"Follow External MIDI Clock", &InstrumentState::midiClockIn},
             {"Extended Range Highlights", &InstrumentState::extendedRange},
             {"Supersample When Still", &InstrumentState::supersample},
             {"Adaptive Resolution", &InstrumentState::autoQuality}}) {
        // Each toggle is set on and then off, so its check mark is seen to follow the property
        // both ways, and each is left off.
        for (const bool on : {true, false}) {
            ((*state).*property).set(on);
            const auto r = row(title);
            ASSERT_TRUE(r) << title;
            EXPECT_EQ(r->kind, MenuRow::Kind::toggle) << title;
            EXPECT_EQ(r->checked, on) << title;
        }
    }
}

TEST_F(VeltraneCommandsTest, TitlesAndEnabledRulesFollowTheState)
{
    // setup takes the second-display flag by reference because the services lambda reads a local
    // that the case may set.
    struct Case {
        const char* name;
        std::function<void(InstrumentState&, bool& secondDisplay)> setup;
        std::vector<std::pair<std::string, bool>> rows; // title, enabled
    };
    // Each case lists only the rows its setup changes or that matter to it; rows left out are not
    // checked.
    const Case cases[] = {
        {"the drone stopped and nothing locked",
         [](InstrumentState&, bool&) {},
         {{"Play", true},
          {"Lock Tone", false},
          {"Reset Tone", false},
          {"Play Melody", false},
          {"Record Melody as Movie…", false},
          {"Record", false},
          {"Record Take", true},
          {"Microphone In", true},
          {"Export Locked Tone as MIDI…", false},
          {"Export Locked Tone as Ableton Rack…", false},
          {"New Flight Route", false},
          {"Start Movement", true},
          {"Hide HUD", true},
          {"Export Take as Movie…", true},
          {"Stage Output on Second Display", false}}},
        {"the drone playing",
         [](InstrumentState& s, bool&) { s.isPlaying.set(true); },
         {{"Stop", true}, {"Lock Tone", true}, {"Record", true}, {"Reset Tone", false}}},
        {"a tone locked with the drone stopped",
         [](InstrumentState& s, bool&) { lock(s); },
         {{"Unlock Tone", true},
          {"Reset Tone", true},
          {"Play Melody", true},
          {"Record Melody as Movie…", true},
          {"Record", true},
          {"Export Locked Tone as MIDI…", true},
          {"Export Locked Tone as Ableton Rack…", true},
          {"Start Movement", false},
          {"Hide HUD", false}}},
        {"a recording running with nothing else",
         [](InstrumentState& s, bool&) { s.isRecording.set(true); },
         {{"Stop Recording", true}}},
        {"locked while a take records",
         [](InstrumentState& s, bool&) {
             // takeStarted is given a value with the tone locked, which disables Record Melody as
             // Movie… and turns the take row into Stop Take.
             lock(s);
             s.takeStarted.set(InstrumentState::Date{});
         },
         {{"Record Melody as Movie…", false}, {"Stop Take", true}}},
        {"locked while a movie exports",
         [](InstrumentState& s, bool&) {
             lock(s);
             // A movie export underway (progress 0.5) disables both movie items.
             s.movieProgress.set(0.5);
         },
         {{"Record Melody as Movie…", false}, {"Export Take as Movie…", false}}},
        {"a capture running while a take records",
         [](InstrumentState& s, bool&) {
             lock(s);
             s.melodyCapture.set(true);
             s.takeStarted.set(InstrumentState::Date{});
         },
         {{"Stop Recording Melody", true}}},
        {"a capture running once the tone is unlocked",
         [](InstrumentState& s, bool&) { s.melodyCapture.set(true); },
         {{"Stop Recording Melody", false}}},
        {"a preset sound named, melody playing, mic on, movement on, HUD hidden",
         [](InstrumentState& s, bool&) {
             lock(s);
             s.presetSoundName.set("Glass Pad");
             s.melodyPlaying.set(true);
             s.micEnabled.set(true);
             // Movement is changed in place through modify, keeping the rest of its settings.
             s.movement.modify([](MovementSettings& m) { m.enabled = true; });
             s.hudVisible.set(false);
             // melodyFly on is what enables New Flight Route here; it is disabled in the first
             // case.
             s.melodyFly.set(true);
         },
         {{"Reset Tone to Glass Pad", true},
          {"Stop Melody", true},
          {"Microphone Off", true},
          {"Stop Movement", false},
          {"Show HUD", true}, // H plays a note then: the item is the way back
          {"New Flight Route", true}}},
        {"a second display",
         [](InstrumentState&, bool& second) { second = true; },
         {{"Stage Output on Second Display", true}}},
        {"the stage open without a second display",
         [](InstrumentState& s, bool&) { s.stageOutput.set(true); },
         {{"Close Stage Output", true}}},
    };
    // Every case starts from a state of its own, so one case's setup never carries into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh f;
        bool second = false;
        // Only secondDisplay is supplied, since these cases read titles and enabled flags and
        // choose nothing.
        CommandServices services;
        services.secondDisplay = [&second] { return second; };
        VeltraneCommands made(*f.state, std::move(services));
        // The setup runs after the commands are built, so menu() must read the state as it stands
        // when called.
        c.setup(*f.state, second);
        for (const auto& [title, enabled] : c.rows) {
            // Unlike row(), the last match is kept; titles are taken to be unique across the
            // menus.
            std::optional<MenuRow> found;
            for (const MenuId menu : menuBarOrder)
                for (const MenuRow& r : made.menu(menu))
                    if (r.kind != MenuRow::Kind::separator && r.title == title) found = r;
            ASSERT_TRUE(found) << title;
            EXPECT_EQ(found->enabled, enabled) << title;
        }
    }
}

TEST_F(VeltraneCommandsTest, EveryShortcutWithAModifierReachesItsItem)
{
    // For each item: what makes it enabled, and what it leaves behind once chosen.
    struct Effect {
        // before makes the item enabled in a fresh state; done checks what choosing it leaves.
        std::function<void(InstrumentState&)> before;
        std::function<bool(InstrumentState&)> done;
    };
    const auto nothing = [](InstrumentState&) {};
    // The check is for exactly one call, so a shortcut that fires its action twice also fails.
    const auto called = [this](const char* name) {
        return [this, name](InstrumentState&) { return calls[name] == 1; };
    };
    // Keyed by command; any shortcut with a modifier whose command is missing here fails at the
    // lookup below.
    const std::map<Command, Effect> effects{
        {Command::savePreset, {nothing, called("save")}},
        {Command::exportMovie, {nothing, called("movie")}},
        {Command::importMIDI,
         {nothing,
          [this](InstrumentState&) {
              // Import must open exactly one dialog, carrying the library's import message and
              // allowing several files.
              return dialogs.openRequests.size() == 1 &&
                     dialogs.openRequests[0].message == MelodyLibrary::importMessage &&
                     dialogs.openRequests[0].multiple;
          }}},
        {Command::quit, {nothing, called("quit")}},
        {Command::resetTone,
         {[](InstrumentState& s) {
              // Reset Tone is disabled until a tone is locked, and the cutoff is moved off its
              // default so that the reset can be seen.
              lock(s);
              s.audioParams.modify([](AudioParams& p) { p.filterCutoff = 123; });
          },
          [](InstrumentState& s) { return s.audioParams.get().filterCutoff == AudioParams::defaults().filterCutoff; }}},
        {Command::toggleMelody, {lock, [](InstrumentState& s) { return s.melodyPlaying.get(); }}},
        {Command::flyWithMelody, {nothing, [](InstrumentState& s) { return s.melodyFly.get(); }}},
        {Command::newFlightRoute,
         {[](InstrumentState& s) {
              // Flying is what enables New Flight Route; seed 0 is the value a new route must move
              // away from.
              s.melodyFly.set(true);
              s.flightSeed.set(0);
          },
          // Another seed, unless the secure source drew 0 (one chance in four billion).
          [](InstrumentState& s) { return s.flightSeed.get() != 0; }}},
        {Command::melodyCapture, {lock, called("capture")}},
        {Command::record, {[](InstrumentState& s) { s.isPlaying.set(true); }, called("record")}},
        {Command::take, {nothing, called("take")}},
        {Command::help,
         {[](InstrumentState& s) { s.hudVisible.set(false); },
          [](InstrumentState& s) { return s.helpOpen.get() && s.hudVisible.get(); }}},
        {Command::stage, {[this](InstrumentState&) { secondDisplay = true; }, called("stage")}},
    };
    // Only shortcuts with a modifier belong to the menus; bare keys are tested below.
    for (const Shortcut& s : menuShortcuts()) {
        if (s.modifiers == 0) continue;
        SCOPED_TRACE(std::string(s.text));
        const auto effect = effects.find(s.command);
        ASSERT_NE(effect, effects.end()) << "no expectation for this shortcut";
        // A fresh state per shortcut, with the counters installed on it and all records cleared,
        // so each count starts at zero.
        Fresh f;
        install(*f.state);
        calls.clear();
        secondDisplay = false;
        dialogs.openRequests.clear();
        // services() is rebuilt after the reset so it reads the cleared secondDisplay and the
        // emptied dialog records.
        VeltraneCommands made(*f.state, services());
        effect->second.before(*f.state);
        // The match must return the table's own entry, compared by address, not merely an equal
        // one.
        EXPECT_EQ(matchShortcut(keyFor(s)), &s);
        // handleKey returns true when the menus take the key.
        EXPECT_TRUE(made.handleKey(keyFor(s)));
        EXPECT_TRUE(effect->second.done(*f.state));
    }
    // The same letter with other modifiers is another shortcut or none.
    calls.clear();
    // The Ctrl+S save shortcut is tried as Ctrl+Shift+S, Ctrl+Super+s and Alt+s; none may reach
    // Save.
    KeyEvent e;
    e.characters = "S";
    e.modifiers = KeyEvent::ctrl | KeyEvent::shift;
    EXPECT_FALSE(commands.handleKey(e));
    e.characters = "s";
    e.modifiers = KeyEvent::ctrl | KeyEvent::super;
    EXPECT_FALSE(commands.handleKey(e));
    e.modifiers = KeyEvent::alt;
    EXPECT_FALSE(commands.handleKey(e));
    EXPECT_EQ(calls["save"], 0);
}

// Every listed command is disabled in this state; the test checks that its key changes nothing.
TEST_F(VeltraneCommandsTest, ADisabledItemsShortcutDoesNothing)
{
    // Nothing playing, nothing locked, one display, a movie exporting.
    state->movieProgress.set(0.25);
    // Any notification from the watched properties counts, so a change made by any of the disabled
    // items shows as a nonzero total.
    int changes = 0;
    std::vector<ObservationToken> watch;
    for (auto* p : {&state->melodyPlaying, &state->melodyFly, &state->stageOutput, &state->helpOpen})
        watch.push_back(p->observe([&] { ++changes; }));
    watch.push_back(state->audioParams.observe([&] { ++changes; }));
    watch.push_back(state->flightSeed.observe([&] { ++changes; }));
    for (const Command disabled : {Command::resetTone, Command::toggleMelody, Command::melodyCapture, Command::record,
                                   Command::newFlightRoute, Command::stage, Command::exportMovie}) {
        // The first shortcut for each command is the one pressed.
        const auto s = std::find_if(menuShortcuts().begin(), menuShortcuts().end(),
                                    [&](const Shortcut& x) { return x.command == disabled; });
        ASSERT_NE(s, menuShortcuts().end());
        SCOPED_TRACE(std::string(s->text));
        EXPECT_FALSE(commands.enabled(disabled));
        // The key is still taken (true) even though its item does nothing.
        EXPECT_TRUE(commands.handleKey(keyFor(*s))) << "the key is the menus' all the same";
    }
    EXPECT_EQ(changes, 0);
    // No sound action, save, quit or stage callback may have run.
    for (const auto& [name, count] : calls) EXPECT_EQ(count, 0) << name;
}

TEST_F(VeltraneCommandsTest, BareKeysStayWithTheCanvasAndTheirItemsDoWhatTheKeysDo)
{
    // The state a bare key or its item leaves behind.
    const auto snapshot = [](const InstrumentState& s) {
        // Only the fields that bare keys and their items touch go into the text; two states with
        // the same text are treated as equal.
        std::string text = std::string(toText(s.fractalType.get())) + " " + std::to_string(s.zoom.get()) + " " +
                           std::to_string(s.maxIterations.get()) + " " + std::to_string(s.hudVisible.get()) +
                           std::to_string(s.presetMenuOpen.get()) + std::to_string(s.movement.get().enabled) + " " +
                           std::string(toText(s.audioParams.get().synthMode)) + " " +
                           std::to_string(s.lastManualMove.get());
        // A flight, when one was started, adds its target centre and zoom.
        if (const auto& f = s.flight.get())
            text += " flight to " + std::to_string(f->to.centerX) + "," + std::to_string(f->to.centerY) + " at " +
                    std::to_string(f->to.zoom);
        return text;
    };
    // Counting the bare keys makes sure the loop actually ran.
    int bare = 0;
    for (const Shortcut& s : menuShortcuts()) {
        if (s.modifiers != 0) continue;
        ++bare;
        SCOPED_TRACE(std::string(s.text));
        KeyEvent key;
        // Plain characters with no modifiers, as the canvas receives them.
        key.characters = std::string(1, s.character);
        // The commands refuse it, and the shortcut matcher finds nothing.
        EXPECT_FALSE(commands.handleKey(key)) << "left to the canvas";
        EXPECT_EQ(matchShortcut(key), nullptr);

        // Both states start on Multibrot 4 and advance the clock equally, so lastManualMove and
        // any type-dependent result match when the key and the item do the same thing.
        Fresh byKey, byMenu;
        byKey.state->fractalType.set(FractalType::multibrot4);
        byMenu.state->fractalType.set(FractalType::multibrot4);
        byKey.clock.advance(1);
        byMenu.clock.advance(1);
        // The state's own key handler must take the key.
        ASSERT_TRUE(byKey.state->handleKey(key));
        // The item is chosen through a temporary VeltraneCommands built over the other state.
        VeltraneCommands(*byMenu.state, services()).choose(s.command, s.index);
        EXPECT_EQ(snapshot(*byMenu.state), snapshot(*byKey.state));
    }
    EXPECT_GT(bare, 0);
}

TEST_F(VeltraneCommandsTest, ItemsAtTheirEdges)
{
    // Iterations step by 16 within 16...200000; a step that changes nothing tells nobody.
    state->maxIterations.set(199990);
    commands.choose(Command::moreIterations);
    EXPECT_EQ(state->maxIterations.get(), 200000);
    EXPECT_EQ(notifications(state->maxIterations, [&] { commands.choose(Command::moreIterations); }), 0);
    // 20 − 16 = 4 is clamped up to 16; a second step is again silent.
    state->maxIterations.set(20);
    commands.choose(Command::fewerIterations);
    EXPECT_EQ(state->maxIterations.get(), 16);
    EXPECT_EQ(notifications(state->maxIterations, [&] { commands.choose(Command::fewerIterations); }), 0);

    // Zoom is clamped into 0.1...1e300 and counts as a manual move.
    state->zoomTo(1e300, 0, 0);
    clock.advance(3);
    commands.choose(Command::zoomIn);
    EXPECT_EQ(state->zoom.get(), 1e300);
    EXPECT_EQ(state->lastManualMove.get(), clock.now());
    state->zoomTo(0.1, 0, 0);
    commands.choose(Command::zoomOut);
    EXPECT_EQ(state->zoom.get(), 0.1);
    // A step out from 1 gives 0.8333333333333334, inside the range, so nothing is clamped.
    state->zoomTo(1, 0, 0);
    commands.choose(Command::zoomOut);
    EXPECT_EQ(state->zoom.get(), 0.8333333333333334);

    // Mandelbrot and Julia swap; any other type goes to Mandelbrot.
    state->fractalType.set(FractalType::burningship);
    // Burning Ship goes to Mandelbrot, then Julia; a third toggle would go back to Mandelbrot.
    commands.choose(Command::toggleJulia);
    EXPECT_EQ(state->fractalType.get(), FractalType::mandelbrot);
    commands.choose(Command::toggleJulia);
    EXPECT_EQ(state->fractalType.get(), FractalType::julia);
    // A type is written only when it differs; a palette always, which returns the colour shift to 0.
    EXPECT_EQ(notifications(state->fractalType, [&] { commands.choose(Command::fractalType, 1); }), 0);
    state->colourShift.set(0.4);
    // The palette index is its case index, and choosing it resets the colour shift from 0.4 to 0.
    commands.choose(Command::palette, caseIndex(Palette::obsidian));
    EXPECT_EQ(state->colourShift.get(), 0);

    // Fly Home flies to the type's home at rotation 0.
    for (const auto& [type, x, y, zoom] :
         {std::tuple{FractalType::multibrot4, -0.15, 0.0, 0.9}, std::tuple{FractalType::newton, -0.5, 0.0, 1.0}}) {
        state->fractalType.set(type);
        // Rotation is set away from 0 so the flight target's 0 shows it was reset.
        state->rotation.set(0.3);
        commands.choose(Command::flyHome);
        ASSERT_TRUE(state->flight.get());
        EXPECT_EQ(state->flight.get()->to.centerX, x);
        EXPECT_EQ(state->flight.get()->to.centerY, y);
        EXPECT_EQ(state->flight.get()->to.zoom, zoom);
        EXPECT_EQ(state->flight.get()->to.rotation, 0);
    }

    // Choosing a melody drops the tempo override; with none there is nobody to tell.
    const auto picker = commands.melodyPicker();
    // The picker lists Melodies first, then Classics, so index 2 is Melodies::all()[2].
    ASSERT_EQ(picker.size(), Melodies::all().size() + Classics::all().size());
    // In the state as built, the first row is the checked one.
    EXPECT_TRUE(picker[0].checked);
    state->melodyBPM.set(150);
    commands.choose(Command::chooseMelody, 2);
    EXPECT_EQ(state->melodyID.get(), Melodies::all()[2].id());
    EXPECT_FALSE(state->melodyBPM.get());
    // With the override already gone, a further choice does not notify melodyBPM.
    EXPECT_EQ(notifications(state->melodyBPM, [&] { commands.choose(Command::chooseMelody, 3); }), 0);
    // Only the current melody's row is checked.
    EXPECT_TRUE(commands.melodyPicker()[3].checked);
    EXPECT_FALSE(commands.melodyPicker()[2].checked);

    // Send MIDI Clock on turns MIDI Out on; off leaves it on.
    commands.choose(Command::midiClockOut);
    EXPECT_TRUE(state->midiClockOut.get());
    EXPECT_TRUE(state->midiOut.get());
    commands.choose(Command::midiClockOut);
    EXPECT_FALSE(state->midiClockOut.get());
    EXPECT_TRUE(state->midiOut.get());

    // Presets… shows the HUD and the preset menu, and leaves them so when chosen again.
    state->hudVisible.set(false);
    // Choosing Presets… twice shows the HUD and the preset menu rather than toggling them.
    commands.choose(Command::presets);
    commands.choose(Command::presets);
    EXPECT_TRUE(state->hudVisible.get());
    EXPECT_TRUE(state->presetMenuOpen.get());

    // With a tone locked, View's item shows a hidden HUD and hides nothing.
    lock(*state);
    state->hudVisible.set(false);
    // With a tone locked, the HUD item only shows the HUD; a second choice leaves it visible.
    commands.choose(Command::hud);
    EXPECT_TRUE(state->hudVisible.get());
    commands.choose(Command::hud);
    EXPECT_TRUE(state->hudVisible.get());

    // With one display and the stage closed the stage item does nothing.
    commands.choose(Command::stage);
    EXPECT_EQ(calls["stage"], 0);
}

} // namespace
} // namespace veltrane::test
