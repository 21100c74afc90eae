// The built-in manual: its sections, the splitting of key rows into caps, and what it says held
// against the program itself (the keys it handles, the menu bar's shortcuts, the piano's layout, the
// built-in tunes, the HUD's idle time).
#include "../StateFixture.h"
#include "FractalRender/FractalUniforms.h"
#include "Music/Classics.h"
#include "Music/TextTunes.h"
#include "VeltraneApp/CanvasGestures.h"
#include "VeltraneApp/HUD/ActivityMonitor.h"
#include "VeltraneApp/Help/HelpContent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace veltrane {
namespace {

using Part = HelpKeyPart;
using PartKind = HelpKeyPart::Kind;

// Looks a section up by id with a linear scan of HelpContent::sections() and returns a reference
// into that data. An unknown id throws std::runtime_error, so a test that names a renamed or
// removed section fails at once instead of searching nothing.
const HelpSection& section(std::string_view id)
{
    for (const HelpSection& s : HelpContent::sections())
        if (s.id == id) return s;
    throw std::runtime_error("no section " + std::string(id));
}

// Every text of the manual, with a visitor.
void eachText(const std::function<void(std::string_view)>& visit)
{
    // For each section it visits the title, then for each block its text, each key row's keys and
    // action, each parameter's name and detail, and each mono line, in that order. Section ids are
    // never visited, so the word checks below never look at them.
    for (const HelpSection& s : HelpContent::sections()) {
        visit(s.title);
        for (const HelpBlock& b : s.blocks) {
            visit(b.text);
            for (const HelpKey& k : b.keys) {
                visit(k.keys);
                visit(k.action);
            }
            for (const HelpParam& p : b.params) {
                visit(p.name);
                visit(p.detail);
            }
            for (std::string_view line : b.lines) visit(line);
        }
    }
}

TEST(HelpContent, SectionsInOrderWithTheirIdsAndTitles)
{
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"overview", "What is Veltrane?"},
        {"getting-started", "Getting Started"},
        {"top-bar", "Top Bar Controls"},
        {"fractal-types", "Fractal Types"},
        {"color-palettes", "Color Palettes"},
        {"navigation", "Navigation Controls"},
        {"keyboard", "Keyboard Shortcuts"},
        {"audio-engine", "Audio Engine"},
        {"synthesis-modes", "Synthesis Modes"},
        {"sound-controls", "Sound Controls (Right Panel)"},
        {"mapping", "Fractal-to-Audio Mapping"},
        {"audio-reactive", "Audio-Reactive Visuals"},
        {"tone-locking", "Tone Locking & Virtual Keyboard"},
        {"movement", "Movement Engine"},
        {"deep-zoom", "Deep Zoom"},
        {"key-scale", "Key & Scale"},
        {"scopes", "Scopes"},
        {"recording", "Recording"},
        {"visual-tab", "Visual Tab"},
        {"presets", "Preset System"},
        {"export", "Export Features"},
        {"coordinates", "Coordinate Display"},
        {"hud", "HUD Behavior"},
        {"tips", "Tips & Techniques"},
        {"requirements", "Requirements"},
    };
    const auto sections = HelpContent::sections();
    // The count is asserted rather than expected because the loop indexes expected[i] up to the
    // sections' size, and would read past the table if the two differed.
    ASSERT_EQ(sections.size(), std::size(expected));
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].id, expected[i].first) << i;
        EXPECT_EQ(sections[i].title, expected[i].second) << i;
        EXPECT_FALSE(sections[i].blocks.empty()) << sections[i].id;
        ids.insert(sections[i].id);
    }
    // The set drops repeated ids, so its size equals the section count only when every id is
    // distinct. With a repeated id, section() would silently return the first match.
    EXPECT_EQ(ids.size(), sections.size()) << "ids are unique";
    // Reading it twice gives the same constant data, not a copy.
    EXPECT_EQ(HelpContent::sections().data(), sections.data());
    // Index 6 is "keyboard" in the table above, so this checks that section() and indexing agree.
    // The next line shows that HelpSection's == can tell two neighbouring sections apart, rather
    // than always holding.
    EXPECT_EQ(sections[6], section("keyboard"));
    EXPECT_FALSE(sections[6] == sections[7]);
}

// Spaces only split text and never become parts. '/', '–' and ',' each become a separator of their
// own, even alone or doubled ("/", "//"), while '+' or '-' standing alone is a cap. A "+"-joined
// combination stays one cap, and a separator glued to a key is split off, so "Z/" gives cap Z then
// "/". Empty or all-space text gives no parts.
TEST(HelpContent, KeyRowsSplitIntoCapsAndSeparators)
{
    const auto cap = [](std::string_view t) { return Part{PartKind::cap, t}; };
    const auto sep = [](std::string_view t) { return Part{PartKind::separator, t}; };
    const struct {
        std::string_view keys;
        std::vector<Part> parts;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"Space", {cap("Space")}},
        {"↑ ↓ ← →", {cap("↑"), cap("↓"), cap("←"), cap("→")}},
        {"+ / -", {cap("+"), sep("/"), cap("-")}},
        {"1 2 3 4", {cap("1"), cap("2"), cap("3"), cap("4")}},
        {"A–J, K, O, L", {cap("A"), sep("–"), cap("J"), sep(","), cap("K"), sep(","), cap("O"), sep(","), cap("L")}},
        {"Ctrl+Alt+Shift+F", {cap("Ctrl+Alt+Shift+F")}},
        {"⌥⇧⌘F", {cap("⌥⇧⌘F")}},
        {"A  B", {cap("A"), cap("B")}},
        {"/", {sep("/")}},
        {"Z/", {cap("Z"), sep("/")}},
        {"//", {sep("/"), sep("/")}},
        {" Z / X ", {cap("Z"), sep("/"), cap("X")}},
    };
    for (const auto& c : cases) {
        const HelpKey key{c.keys, "action"};
        // parts() is copied into a vector so the whole sequence can be compared in one EXPECT_EQ.
        // The size() check then confirms that the range's own count agrees with what iterating it
        // yields.
        const std::vector<Part> got(key.parts().begin(), key.parts().end());
        EXPECT_EQ(got, c.parts) << c.keys;
        EXPECT_EQ(key.parts().size(), c.parts.size()) << c.keys;
    }

    // Every row of the manual: at least one cap, and the parts put together give back the text
    // without its spaces.
    for (const HelpSection& s : HelpContent::sections())
        for (const HelpBlock& b : s.blocks)
            for (const HelpKey& k : b.keys) {
                // joined concatenates the part texts, and bare is the row with its spaces removed.
                // They match only if splitting drops spaces and nothing else, keeps the order and
                // adds no characters; " Z / X " gives "Z/X" both ways.
                std::string joined, bare;
                bool anyCap = false;
                for (const Part& p : k.parts()) {
                    joined += p.text;
                    anyCap = anyCap || p.kind == PartKind::cap;
                }
                for (const char ch : k.keys)
                    if (ch != ' ') bare += ch;
                // A row of separators alone, such as "/", would pass the join check, so having a
                // cap is checked separately.
                EXPECT_TRUE(anyCap) << k.keys;
                EXPECT_EQ(joined, bare) << k.keys;
            }
}

// The keys the manual names: every key cap, every backticked key in its texts, and every Ctrl or Alt
// combination written out in plain text.
std::set<std::string> namedKeys()
{
    // Only the caps of key rows are collected here, so a separator such as the "/" in "Z / X" is
    // never taken for a key.
    std::set<std::string> keys;
    for (const HelpSection& s : HelpContent::sections())
        for (const HelpBlock& b : s.blocks)
            for (const HelpKey& k : b.keys)
                for (const Part& p : k.parts())
                    if (p.kind == PartKind::cap) keys.emplace(p.text);
    eachText([&](std::string_view text) {
        // Backticks are matched in pairs from the left: the text between an opening backtick and
        // the next one is collected, and the search resumes after the closing one. An unmatched
        // last backtick ends the scan. For "press `Z` then `Esc`" this collects "Z" and "Esc".
        for (std::size_t open = text.find('`'); open != std::string_view::npos;) {
            const std::size_t close = text.find('`', open + 1);
            if (close == std::string_view::npos) break;
            keys.emplace(text.substr(open + 1, close - open - 1));
            open = text.find('`', close + 1);
        }
        // Each "Ctrl+" or "Alt+" starts a combination that runs to the next space, comma, ')' or
        // backtick. A hit right after a '+' is skipped, so "(Ctrl+Alt+R)" yields only "Ctrl+Alt+R"
        // and not also "Alt+R". Searching again from at + 1 moves past each hit, so the loop ends.
        for (const std::string_view modifier : {"Ctrl+", "Alt+"})
            for (std::size_t at = text.find(modifier); at != std::string_view::npos; at = text.find(modifier, at + 1)) {
                if (at > 0 && text[at - 1] == '+') continue; // inside a longer combination
                std::size_t end = at;
                while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != ')' &&
                       text[end] != '`')
                    ++end;
                keys.emplace(text.substr(at, end - at));
            }
    });
    return keys;
}

class HelpKeysTest : public test::StateFixture {
protected:
    // Whether the canvas's key handling takes `key` from a fresh state, or from one with a tone locked
    // (the piano's keys).
    bool handled(const KeyEvent& key)
    {
        // Tries the key first on an unlocked instance, then on one with a default LockedTone and
        // toneLocked on, where the piano letters are live. Each attempt gets a new instance, so
        // the side effects of the first try (a toggled panel, a played note) cannot decide the
        // second. It returns true as soon as either instance takes the key.
        for (const bool locked : {false, true}) {
            InstrumentState fresh(*library, clock);
            if (locked) {
                fresh.lockedTone.set(LockedTone{});
                fresh.toneLocked.set(true);
            }
            if (fresh.handleKey(key)) return true;
        }
        return false;
    }
};

TEST_F(HelpKeysTest, EveryKeyTheHelpNamesIsOneTheProgramTakes)
{
    // The menu bar's shortcuts (Ctrl stands for Command), and the canvas's gestures (its modified
    // wheel).
    std::set<std::string> shortcuts = {
        "Ctrl+S",       "Ctrl+O",       "Ctrl+Shift+E", "Ctrl+Alt+R", "Ctrl+Return",  "Ctrl+Alt+F", "Ctrl+Alt+Shift+F",
        "Ctrl+Shift+M", "Ctrl+Shift+R", "Ctrl+Shift+T", "Ctrl+?",     "Ctrl+Shift+F", "Ctrl+Q",
    };
    // Gesture names from CanvasGestures::table join the menu shortcuts, so a modified-wheel name
    // such as "Alt+scroll" counts as a shortcut.
    for (const CanvasGestureRow& g : CanvasGestures::table) shortcuts.emplace(g.name);
    const std::set<std::string> keys = namedKeys();
    // These names must be found at all, so an extraction that returned few or no keys cannot pass
    // the loop below by having nothing to check.
    for (const std::string_view k :
         {"Space", "Esc", "Return", "Z", "Ctrl+S", "Ctrl+Alt+R", "Ctrl+Alt+Shift+F", "Alt+scroll"})
        EXPECT_TRUE(keys.count(std::string(k))) << k << " is named by the help";

    // Combinations belong to the menu bar or the canvas gestures rather than to handleKey, so they
    // are only looked up in the shortcut set. Every other name becomes a key event that at least
    // one of the two states must take.
    for (const std::string& name : keys) {
        if (name.size() > 1 && (name.starts_with("Ctrl+") || name.starts_with("Alt+"))) {
            EXPECT_TRUE(shortcuts.count(name)) << name << " is no shortcut of the program";
            continue;
        }
        KeyEvent key;
        if (name == "Space") {
            key.characters = " ";
        } else if (name == "Esc") {
            key.key = KeyEvent::Key::escape;
        } else if (name == "Return") {
            key.key = KeyEvent::Key::returnKey;
        } else if (name == "↑" || name == "↓" || name == "←" || name == "→") {
            key.key = name == "↑"   ? KeyEvent::Key::up
                      : name == "↓" ? KeyEvent::Key::down
                      : name == "←" ? KeyEvent::Key::left
                                    : KeyEvent::Key::right;
        } else {
            ASSERT_EQ(name.size(), 1u) << name << ": a key the test does not know how to press";
            key.characters = name;
        }
        EXPECT_TRUE(handled(key)) << name << " does nothing in the program";
    }
}

// The last boxed mono block of the tone-locking section is taken as the layout. Each line splits
// at spaces into pairs; a pair written "K=C+1" gives letter 'k' and semitone 0 + 12 = 12, which
// must equal that letter's entry in InstrumentState::qwerty.
TEST(HelpContent, PianoLayoutIsTheKeyboards)
{
    const HelpBlock* layout = nullptr;
    for (const HelpBlock& b : section("tone-locking").blocks)
        if (b.kind == HelpBlock::Kind::mono && b.boxed) layout = &b;
    ASSERT_TRUE(layout);
    constexpr std::string_view names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    std::set<char> seen;
    for (const std::string_view line : layout->lines) {
        EXPECT_NE(line.find("  "), std::string_view::npos) << "pairs stay two spaces apart: " << line;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ') ++i;
            std::size_t end = line.find(' ', i);
            if (end == std::string_view::npos) end = line.size();
            const std::string_view pair = line.substr(i, end - i);
            i = end;
            if (pair.empty()) continue;
            // A letter, '=' and at least one note character keep pair[1] and substr(2) in range.
            ASSERT_GE(pair.size(), 3u);
            ASSERT_EQ(pair[1], '=') << pair;
            const char letter = char(pair[0] - 'A' + 'a');
            std::string_view note = pair.substr(2);
            int octave = 0;
            if (note.ends_with("+1")) {
                octave = 1;
                note.remove_suffix(2);
            }
            const auto at = std::find(std::begin(names), std::end(names), note);
            ASSERT_NE(at, std::end(names)) << pair;
            const int semitone = int(at - std::begin(names)) + 12 * octave;
            const auto key = std::find_if(InstrumentState::qwerty.begin(), InstrumentState::qwerty.end(),
                                          [&](const auto& k) { return k.first == letter; });
            ASSERT_NE(key, InstrumentState::qwerty.end()) << pair << " is no piano key";
            EXPECT_EQ(key->second, semitone) << pair;
            seen.insert(letter);
        }
    }
    // seen holds distinct letters, each already found in qwerty, so equal sizes mean every qwerty
    // entry appears in the layout.
    EXPECT_EQ(seen.size(), InstrumentState::qwerty.size()) << "every piano key is shown";
}

TEST(HelpContent, TheTunesItNamesAreBuiltIn)
{
    std::string melodies, classics;
    for (const HelpBlock& b : section("tone-locking").blocks) {
        // Blocks are recognised by how their text begins, with the last match winning. A tune
        // counts only if the melody text names it and a text tune has exactly that name.
        if (b.text.starts_with("The melody bar")) melodies = b.text;
        if (b.text.starts_with("**More classics:**")) classics = b.text;
    }
    ASSERT_FALSE(melodies.empty());
    ASSERT_FALSE(classics.empty());

    for (const std::string_view tune : {"Ode to Joy", "Für Elise", "Canon in D", "Spiral", "Orbit", "Event Horizon"}) {
        EXPECT_NE(melodies.find(tune), std::string::npos) << tune;
        EXPECT_TRUE(std::any_of(textTunes.begin(), textTunes.end(), [&](const TextTune& t) { return t.name == tune; }))
            << tune << " is no built-in tune";
    }
    EXPECT_NE(classics.find("forty"), std::string::npos);
    // Classics must hold exactly forty entries, the number the manual gives in words. Each listed
    // piece need only be a substring of some entry's name, so an entry may carry more than the
    // title.
    EXPECT_EQ(Classics::entries().size(), 40u);
    for (const std::string_view piece :
         {"Prelude in C", "Rondo alla Turca", "Raindrop Prelude", "Träumerei", "Gymnopédie", "Clair de Lune",
          "Maple Leaf Rag", "The First Noel", "O Come, O Come, Emmanuel", "The Holly and the Ivy"}) {
        EXPECT_NE(classics.find(piece), std::string::npos) << piece;
        EXPECT_TRUE(std::any_of(Classics::entries().begin(), Classics::entries().end(),
                                [&](const Classics::Entry& e) { return e.name.find(piece) != std::string::npos; }))
            << piece << " is no built-in piece";
    }
}

TEST(HelpContent, SaysWhatTheProgramDoes)
{
    // The HUD's idle time, as the HUD behaviour table gives it.
    const HelpParam* autoHide = nullptr;
    for (const HelpBlock& b : section("hud").blocks)
        for (const HelpParam& p : b.params)
            if (p.name == "Auto-hide") autoHide = &p;
    ASSERT_TRUE(autoHide);
    // %g drops a zero fraction, so an idleSeconds of 3 prints "after 3s" and 2.5 prints "after
    // 2.5s"; the Auto-hide detail must contain that text.
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "after %gs", ActivityMonitor::idleSeconds);
    EXPECT_NE(autoHide->detail.find(seconds), std::string_view::npos) << autoHide->detail;

    // The rack template ships with the program, so the ADG export needs nothing but a locked tone.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources" / "Presets" /
                                        "veltrane-rackv2.adg"));
    std::string exportNote;
    // The last note block of the export section is the one read. It must tie the export to a
    // locked tone and must not say that anything is detected.
    for (const HelpBlock& b : section("export").blocks)
        if (b.kind == HelpBlock::Kind::note) exportNote = b.text;
    EXPECT_NE(exportNote.find("whenever a tone is locked"), std::string::npos) << exportNote;
    EXPECT_EQ(exportNote.find("detected"), std::string::npos) << exportNote;

    // The sound in the picture: what each band does is what the post effects do with it, and nothing
    // the renderer has no part for (the zoom and the iterations take no sound).
    std::string reactive;
    for (const HelpBlock& b : section("audio-reactive").blocks)
        for (const HelpParam& p : b.params) reactive += std::string(p.name) + ": " + std::string(p.detail) + "\n";
    // Blocks are built for a 100 by 100 bgra8Unorm target from the given AudioVisuals and compared
    // with a silent one. Bass must raise bloomGain, treble must raise audioTerm, and a transient
    // must raise both, as the table lines checked beside them say.
    const auto composite = [](AudioVisuals a) { return makeCompositeBlock(100, 100, GpuFormat::bgra8Unorm, a, {}, 0); };
    const CompositeBlock quiet = composite({});
    EXPECT_GT(composite({.bass = 1}).bloomGain, quiet.bloomGain);
    EXPECT_NE(reactive.find("Bass (0–250 Hz): Stronger glow"), std::string::npos) << reactive;
    EXPECT_GT(composite({.treble = 1}).audioTerm, quiet.audioTerm);
    EXPECT_NE(reactive.find("Treble (2k–16kHz): Chromatic aberration"), std::string::npos) << reactive;
    EXPECT_GT(composite({.transientPulse = 1}).audioTerm, quiet.audioTerm);
    EXPECT_GT(composite({.transientPulse = 1}).bloomGain, quiet.bloomGain);
    EXPECT_NE(reactive.find("Transients: Flash of light and glow + chromatic aberration"), std::string::npos);
    for (const std::string_view gone : {"breathing", "Iteration count", "Ripple"})
        EXPECT_EQ(reactive.find(gone), std::string::npos) << gone;

    // Linux words only: no Mac keys, folders, frameworks or trackpads.
    eachText([](std::string_view text) {
        for (const std::string_view word :
             {"⌘", "⌥", "⇧", "Mac", "Metal", "Core Audio", "Application Support", "~/Library", "rackpad", "blur"})
            EXPECT_EQ(text.find(word), std::string_view::npos) << "\"" << word << "\" in: " << text;
    });
}

} // namespace
} // namespace veltrane
