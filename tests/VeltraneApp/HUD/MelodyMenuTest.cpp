// The melody menu over the melody bar on a head-less interface context: its rows and groups, the
// selected row, choosing, removing and importing through a scripted dialogs presenter, its rows'
// looks, and its height in a short window with every row reachable by scrolling.
#include "KeyboardFixture.h"

#include "../../Music/MIDIBuilder.h"
#include "Music/Classics.h"
#include "Music/Melodies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

// Builds a small MIDI file from the given keys with one track: a tempo event, the keys as a melody
// at 480 each, then the track's end, passed to smf with 480 and the single track.
Bytes tune(std::initializer_list<int> keys)
{
    TrackBuilder track;
    track.tempo(500000).melody(keys, 480).end();
    return smf(0, 480, {track});
}

class MelodyMenuTest : public KeyboardFixture {
protected:
    // Every test starts with the menu already open, so the frames it builds hold the menu without
    // a click to open it.
    MelodyMenuTest() { state->melodyMenuOpen.set(true); }

    // Writes the bytes under folder/incoming, creating the directory on first use; a second call
    // with the same name overwrites the file. The stream is a temporary, so the file is closed by
    // the end of the statement, before the path is returned for import.
    fs::path source(const std::string& name, const Bytes& bytes)
    {
        const fs::path dir = folder / "incoming";
        fs::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return dir / name;
    }
    void importTunes(int n)
    {
        std::vector<fs::path> files;
        // Files are named "Tune 0.mid", "Tune 1.mid", and so on, which later show up as the ids
        // "midi:Tune 0.mid" and so on. Each file takes key 60 + i % 12, so up to twelve of them
        // hold different notes.
        for (int i = 0; i < n; ++i) files.push_back(source("Tune " + std::to_string(i) + ".mid", tune({60 + i % 12})));
        bool imported = false;
        // settle waits on the library's own queue, so the outcome callback has run before imported
        // is checked; afterwards the last file imported is the selection, which the removal test
        // relies on.
        state->importMelodies(files, [&](const MelodyLibrary::ImportOutcome& o) { imported = o.imported; });
        state->library.settle();
        // ASSERT_TRUE in a void helper returns from this helper only, and the calling test goes on
        // after a failure.
        ASSERT_TRUE(imported);
    }
    // Null when the row is not in the last built tree, for example when it is scrolled out of
    // view.
    const HUDElement* row(std::string_view melodyID) { return h.last->findId(MelodyMenuIds::row(melodyID)); }
    // Scrolls the menu down a notch at a time until the element is wholly in view (only rows in view
    // are drawn and in the tree).
    const HUDElement& reach(std::uint64_t id)
    {
        // At most 200 notches; if the element never comes wholly into view, it falls back to the
        // fixture's element lookup.
        for (int i = 0; i < 200; ++i) {
            const HUDElement* menu = h.last->findId(MelodyMenuIds::menu);
            const HUDElement* e = h.last->findId(id);
            // A closed menu cannot be scrolled, so the loop gives up.
            if (!menu) break;
            // Wholly in view means that clipping the element's rect to the menu's rect leaves it
            // unchanged.
            if (e && menu->rect.intersection(e->rect) == e->rect) return *e;
            const UiPoint over = menu->rect.centre();
            // The wheel event is aimed at the menu's centre so the menu takes it, and dy = -1
            // moves one notch down; the frame after it rebuilds the tree that the next pass reads.
            h.ui.handle({.kind = WindowEvent::Kind::wheel, .x = over.x, .y = over.y, .dy = -1});
            frame();
        }
        return element(id);
    }
    // The rows of a kind, in order.
    std::vector<const MelodyMenuRow*> rowsOf(MelodyMenuRow::Kind kind) const
    {
        std::vector<const MelodyMenuRow*> out;
        // Reads the menu's row model rather than the tree, so rows scrolled out of view are
        // counted too. The pointers point into rows() and should not be kept past the next frame.
        for (const MelodyMenuRow& r : keyboard.menu().rows())
            if (r.kind == kind) out.push_back(&r);
        return out;
    }
};

TEST_F(MelodyMenuTest, TheGroupsAndTheSelectedRow)
{
    frame();
    frame();
    const auto& rows = keyboard.menu().rows();
    const std::size_t tunes = Melodies::all().size(), classics = Classics::all().size();
    ASSERT_GT(classics, 0u) << "the classical pieces load from the build's resources";
    // No imports: no header for them and no remove button; the divider and import row follow the classics.
    ASSERT_EQ(rows.size(), tunes + 1 + classics + 2);
    EXPECT_EQ(rows[tunes].title, "MORE CLASSICS");
    EXPECT_EQ(rows[tunes + 1 + classics - 1].melodyID, Classics::all().back().id());
    EXPECT_EQ(rows[rows.size() - 2].kind, MelodyMenuRow::Kind::divider);
    EXPECT_EQ(rows.back().kind, MelodyMenuRow::Kind::import);
    EXPECT_EQ(rowsOf(MelodyMenuRow::Kind::header).size(), 1u);
    for (const MelodyMenuRow& r : rows) EXPECT_FALSE(r.removable) << r.title;
    EXPECT_EQ(element("MORE CLASSICS").traits, hudHeader);

    // The first built-in tune is selected; its row alone is marked.
    const Melody& first = Melodies::all().front();
    const HUDElement* firstRow = row(first.id());
    ASSERT_TRUE(firstRow);
    EXPECT_EQ(firstRow->traits & hudSelected, hudSelected);
    EXPECT_EQ(firstRow->label, first.credit().empty() ? first.name() : first.name() + ", " + first.credit());
    // The import row is last, so it may sit below the visible part of a menu and has to be
    // scrolled to.
    const HUDElement& import = reach(MelodyMenuIds::importRow);
    EXPECT_EQ(import.label, "Import MIDI File\u2026, or drop one on the window");
    EXPECT_EQ(import.traits, 0);

    // An id that matches no listed melody: after the next frame no row is active. rows is a
    // reference to the menu's rows, so it reads the rebuilt list.
    state->melodyID.set("midi:gone.mid");
    frame();
    for (const MelodyMenuRow& r : rows) EXPECT_FALSE(r.active) << r.title;

    // Imports bring their header and their remove buttons, with their credits as listed (the file
    // is not parsed for them): its first named track, else "MIDI file".
    importTunes(2);
    TrackBuilder named;
    named.name("Solo Flute").melody({72}, 480).end();
    const std::vector<fs::path> flute{source("Air.mid", smf(0, 480, {named}))};
    state->importMelodies(flute);
    state->library.settle();
    // Selecting the second import by id makes its row the active one.
    state->melodyID.set("midi:Tune 1.mid");
    frame();
    ASSERT_EQ(rowsOf(MelodyMenuRow::Kind::header).size(), 2u);
    EXPECT_EQ(rowsOf(MelodyMenuRow::Kind::header)[1]->title, "YOUR TUNES");
    // Counting back from the end: import row (-1), divider (-2), Tune 1 (-3), Tune 0 (-4), then
    // Air (-5), the first of the imports.
    EXPECT_EQ((rows.end() - 5)->label, "Air, Solo Flute");
    const MelodyMenuRow& imported = *(rows.end() - 3);
    EXPECT_TRUE(imported.removable);
    EXPECT_EQ(imported.title, "Tune 1");
    EXPECT_EQ(imported.label, "Tune 1, MIDI file");
    EXPECT_TRUE(imported.active);
    EXPECT_EQ(imported.removeHelp, "Remove Tune 1 from your tunes");
}

TEST_F(MelodyMenuTest, ChoosingARow)
{
    frame();
    frame();
    const Melody& classic = Classics::all().front();
    state->melodyBPM.set(100);
    // Choosing a row sets the melody, clears the tempo override and closes the menu.
    click(*row(classic.id()));
    EXPECT_EQ(state->melodyID.get(), classic.id());
    EXPECT_FALSE(state->melodyBPM.get());
    EXPECT_FALSE(state->melodyMenuOpen.get());
    EXPECT_EQ(keyboard.bar().model().name, classic.name()) << "the bar names the new melody";

    // The row already selected: the tempo override goes, the melody is not chosen again.
    state->melodyMenuOpen.set(true);
    state->melodyBPM.set(100);
    frame();
    frame();
    // notifications counts how often melodyID notified during the click; zero means the selected
    // melody was not set again.
    EXPECT_EQ(notifications(state->melodyID, [&] { click(*row(classic.id())); }), 0);
    EXPECT_FALSE(state->melodyBPM.get());
    EXPECT_FALSE(state->melodyMenuOpen.get());
}

TEST_F(MelodyMenuTest, RemovingTheSelectedTuneSelectsTheFirstAndStaysOpen)
{
    // Playing and a tempo override are set so that it is visible what removing the selected tune
    // resets.
    importTunes(2); // selects Tune 1
    state->melodyPlaying.set(true);
    state->melodyBPM.set(90);
    frame();
    frame();
    // Remove buttons belong to imported rows near the end, so they are scrolled into view before
    // the click.
    click(reach(MelodyMenuIds::remove("midi:Tune 0.mid")));
    EXPECT_EQ(state->melodyID.get(), "midi:Tune 1.mid") << "another tune's removal leaves the selection";
    EXPECT_TRUE(state->melodyPlaying.get());
    // This time the selected tune is removed: the selection falls back to the first built-in tune,
    // playback stops, the override is cleared, and the menu stays open.
    click(reach(MelodyMenuIds::remove("midi:Tune 1.mid")));
    EXPECT_EQ(state->melodyID.get(), Melodies::all().front().id());
    EXPECT_FALSE(state->melodyPlaying.get());
    EXPECT_FALSE(state->melodyBPM.get());
    EXPECT_TRUE(state->melodyMenuOpen.get());
    EXPECT_TRUE(state->library.imported().get().empty());
    EXPECT_EQ(rowsOf(MelodyMenuRow::Kind::header).size(), 1u) << "no imports, no header";
    EXPECT_EQ(keyboard.menu().rows().front().active, true);
}

TEST_F(MelodyMenuTest, ImportThroughThePanel)
{
    frame();
    frame();
    // The scripted presenter answers the next open panel with these two files: a valid tune and
    // three bytes that are not MIDI.
    dialogs.willOpen({source("Good.mid", tune({60, 64, 67})), source("Broken.mid", Bytes{1, 2, 3})});
    click(reach(MelodyMenuIds::importRow));
    EXPECT_FALSE(state->melodyMenuOpen.get()) << "closed before the panel shows";
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    const Dialogs::OpenPanel& panel = dialogs.openRequests[0];
    EXPECT_EQ(panel.message, "Choose MIDI files to play as melodies on the locked tone");
    EXPECT_TRUE(panel.multiple);
    ASSERT_EQ(panel.types.size(), 1u);
    EXPECT_EQ(panel.types[0].extensions, (std::vector<std::string>{"mid", "midi", "smf", "kar"}));

    queue.pump();            // the panel's answer comes back on the main queue
    state->library.settle(); // and the import's, from the library's own
    // The valid file is imported and selected even though the other one failed, and that failure
    // gives a single alert.
    EXPECT_EQ(state->melodyID.get(), "midi:Good.mid");
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].message, "That MIDI file couldn't be imported");
    EXPECT_EQ(dialogs.alerts[0].informative, "Broken.mid: This isn't a MIDI file.");

    // Cancelling changes nothing.
    state->melodyMenuOpen.set(true);
    frame();
    frame();
    // No files are scripted for this second panel, and the test treats its answer as a cancel.
    click(reach(MelodyMenuIds::importRow));
    queue.pump();
    EXPECT_EQ(dialogs.openRequests.size(), 2u);
    EXPECT_EQ(state->melodyID.get(), "midi:Good.mid");
    EXPECT_EQ(dialogs.alerts.size(), 1u);
}

TEST_F(MelodyMenuTest, RowLooks)
{
    // look gives three colours for an active or hovered row. An active row takes the accent tint
    // and the accent whether or not it is hovered; for an active row, hovering changes only the
    // third colour (0.75 against 0.45).
    const UiColour accent = UiColour::hex(0x00ffb2);
    struct Case {
        bool active, hover;
        MelodyRowLook look;
    } cases[] = {
        {true, true, {accent.opacity(0.1), accent, UiColour::white(0.75)}},
        {true, false, {accent.opacity(0.1), accent, UiColour::white(0.45)}},
        {false, true, {UiColour::white(0.05), UiColour::white(0.9), UiColour::white(0.75)}},
        {false, false, {UiColour::clear(), UiColour::white(0.75), UiColour::white(0.45)}},
    };
    for (const Case& c : cases) EXPECT_EQ(MelodyMenu::look(c.active, c.hover, accent), c.look) << c.active << c.hover;
}

TEST_F(MelodyMenuTest, AShortWindowCapsTheMenuAndEveryRowScrollsIntoView)
{
    // The window is 400 tall plus the menu bar, so the HUD area is 400 tall and too short for
    // every row.
    h.size = {1440, 400 + HUDHost::menuBarHeight};
    frame();
    frame();
    const HUDElement& menu = element(MelodyMenuIds::menu);
    const UiRect hud = area();
    EXPECT_EQ(hud.height, 400);
    EXPECT_GE(menu.rect.y, hud.y + 52) << "its top rows never above the room";
    EXPECT_LT(menu.rect.height, keyboard.menu().contentHeight());
    // The capped menu ends 6 above the top of the melody bar.
    EXPECT_NEAR(menu.rect.bottom(), element(MelodyBarIds::bar).rect.y - 6, 0.01);

    const auto inView = [&](std::uint64_t id) {
        const HUDElement* e = h.last->findId(id);
        return e && e->rect.height > 0 && menu.rect.intersection(e->rect) == e->rect;
    };
    // At scroll 0 the first built-in row is in view and the import row at the end is not.
    const std::uint64_t first = MelodyMenuIds::row(Melodies::all().front().id()), last = MelodyMenuIds::importRow;
    EXPECT_TRUE(inView(first));
    EXPECT_FALSE(inView(last));
    // Down to the end, a notch at a time, and back up.
    const UiPoint over = menu.rect.centre();
    for (int i = 0; i < 200 && !inView(last); ++i) {
        h.ui.handle({.kind = WindowEvent::Kind::wheel, .x = over.x, .y = over.y, .dy = -1});
        frame();
    }
    EXPECT_TRUE(inView(last));
    EXPECT_FALSE(inView(first));
    // Scrolling stops at content height minus visible height: for example, 900 of content in a
    // 300-tall menu stops at 600.
    EXPECT_FLOAT_EQ(keyboard.menu().scroll(), keyboard.menu().contentHeight() - menu.rect.height);
    click(element(last));
    EXPECT_EQ(dialogs.openRequests.size(), 1u) << "a row scrolled into view takes its click";
    state->melodyMenuOpen.set(true);
    frame();
    frame();
    // Reopening the menu puts its scroll back at 0.
    EXPECT_EQ(keyboard.menu().scroll(), 0) << "opened again at the top";
    EXPECT_TRUE(inView(first));
}

} // namespace
} // namespace veltrane::test
