// The virtual keyboard on a head-less interface context over a real instrument state: its range for
// the width and the start note, the lighting and colours of its keys, mouse play (one note-on and
// one note-off a press, whatever happens to the key meanwhile), the accessibility action on a test
// clock, its header, and its symbols in the font atlas.
#include "KeyboardFixture.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace veltrane::test {
namespace {

// Carries no members of its own: h, keyboard, state, keyOns, keyOffs, queue, clock and the frame,
// key, element, click and lock helpers are all reached through KeyboardFixture.
class VirtualKeyboardTest : public KeyboardFixture {};

TEST_F(VirtualKeyboardTest, TheRangeFollowsTheWidthAndTheStartNote)
{
    // Each case gives a start note, the available width and the layout expected; 48 points of the
    // available width are not used for keys. Four octaves have 29 white keys, and 29 × 44 = 1276 =
    // 1324 − 48. One point less (1323) falls back to three octaves, 22 × 44 = 968. At 1015 two
    // octaves would allow 967 / 15 ≈ 64.5 per key, which is cut to 44, giving 660.
    struct Case {
        const char* what;
        std::int64_t start;
        float available;
        std::int64_t first;
        int octaves;
        float whiteW, width;
    } cases[] = {
        {"w 1276: four octaves from an octave below, 44 wide", 60, 1324, 48, 4, 44, 1276},
        {"w 1275: three octaves, cut to 44", 60, 1323, 60, 3, 44, 968},
        {"w 968: three octaves exactly 44 wide", 60, 1016, 60, 3, 44, 968},
        {"w 967: two octaves", 60, 1015, 60, 2, 44, 660},
        {"narrow: 16.8 raised to 24, wider than the room", 60, 300, 60, 2, 24, 360},
        {"no room at all", 60, 40, 60, 2, 24, 360},
        {"near the top: lowered by whole octaves", 120, 300, 96, 2, 24, 360},
        {"four octaves near the top", 120, 1324, 72, 4, 44, 1276},
        {"a negative start: raised to the first C at or above 0", -36, 300, 0, 2, 24, 360},
        {"a width that is not a number keeps two octaves", 60, std::numeric_limits<float>::quiet_NaN(), 60, 2, 24, 360},
    };
    // Every case must also keep the range inside MIDI's 0 to 127, with last at first plus twelve
    // notes an octave. For start 120, two octaves from 108 would end at 132, so the range drops a
    // whole octave to 96 (96 + 24 = 120). Four octaves drop to 72 (72 + 48 = 120).
    for (const Case& c : cases) {
        const KeyboardLayout l = KeyboardRules::layout(c.start, c.available);
        EXPECT_EQ(l.first, c.first) << c.what;
        EXPECT_EQ(l.octaves, c.octaves) << c.what;
        EXPECT_FLOAT_EQ(l.whiteW, c.whiteW) << c.what;
        EXPECT_FLOAT_EQ(l.width(), c.width) << c.what;
        EXPECT_GE(l.first, 0) << c.what;
        EXPECT_LE(l.last(), 127) << c.what;
    }

    // Through the view: the range text and where the computer keys' letters sit.
    h.size = {1324, 880};
    // At 1324 wide the first case applies: four octaves from 48, so the range reads C3 to C7 (48
    // to 96) and holds 4 × 12 + 1 = 49 keys.
    frame();
    const VirtualKeyboardModel& m = keyboard.model();
    EXPECT_EQ(m.range, "C3\u2013C7");
    EXPECT_EQ(element(KeyboardIds::range).label, "Keys C3 to C7");
    EXPECT_EQ(m.keys.size(), 49u);
    // The computer-key letters begin at the start note 60 and span fifteen notes, 60 to 74; keys
    // outside that span carry letter 0 and an empty hint.
    for (const KeyboardKey& k : m.keys) {
        if (k.note >= 60 && k.note <= 74)
            EXPECT_NE(k.letter, 0) << k.note;
        else
            EXPECT_EQ(k.letter, 0) << k.note;
    }
    EXPECT_EQ(m.key(60)->letter, 'A');
    EXPECT_EQ(m.key(61)->letter, 'W');
    EXPECT_EQ(m.key(74)->letter, 'L');
    // Only C keys carry their octave in the drawn name, others just the pitch class, while the
    // accessibility label of key 61 still gives C#4.
    EXPECT_EQ(m.key(48)->name, "C3");
    EXPECT_EQ(m.key(50)->name, "D");
    EXPECT_EQ(m.key(61)->name, "C#");
    EXPECT_EQ(key(61).label, "C#4");
    EXPECT_EQ(keyboard.model().key(60)->hint, "Computer key A");
    EXPECT_EQ(keyboard.model().key(48)->hint, "");

    // A lock near the top moves the keys down, not the letters: they follow the start note and run
    // off the top of the range.
    lock(127, 12543.85);
    // Locked on 127, the start note becomes 108 and the range 72 to 120. Letters run from 108, and
    // K on 120 is the last letter that still lands on a key.
    frame();
    EXPECT_EQ(m.start, 108);
    EXPECT_EQ(m.range, "C5\u2013C9");
    EXPECT_EQ(m.key(108)->letter, 'A');
    EXPECT_EQ(m.key(120)->letter, 'K');
    EXPECT_FALSE(m.key(121)) << "nothing above the top C";
}

TEST_F(VirtualKeyboardTest, LitKeysAndTheBaseNote)
{
    // The accent is passed in, so played keys take their fill from it, while bass keys take theirs
    // from HUD::midi.
    const UiColour accent = UiColour::hex(0x00ffb2);
    // The rows cover both key shades in each lit state. The one base-note row whose note is also
    // played must come out in the played colours.
    struct Case {
        const char* what;
        bool black;
        KeyLit lit;
        bool base;
        KeyColours colours;
    } cases[] = {
        {"white, unlit",
         false,
         KeyLit::none,
         false,
         {UiColour::rgb(240, 240, 245, 0.85), UiColour::black(0.3), UiColour::black(0.6)}},
        {"white base note, unlit",
         false,
         KeyLit::none,
         true,
         {UiColour::rgb(255, 235, 200, 0.88), UiColour::rgb(180, 120, 0, 0.7), UiColour::rgb(180, 120, 0, 0.7)}},
        {"white base note played: played wins",
         false,
         KeyLit::played,
         true,
         {accent.opacity(0.45), UiColour::rgb(0, 80, 60, 0.8), UiColour::rgb(0, 80, 60, 0.8)}},
        {"white bass",
         false,
         KeyLit::bassPlayed,
         false,
         {HUD::midi.opacity(0.5), UiColour::rgb(0, 55, 90, 0.85), UiColour::rgb(0, 55, 90, 0.85)}},
        {"black, unlit",
         true,
         KeyLit::none,
         false,
         {UiColour::rgb(15, 15, 20, 0.95), UiColour::white(0.25), UiColour::white(0.6)}},
        {"black played",
         true,
         KeyLit::played,
         false,
         {accent.opacity(0.5), UiColour::rgb(0, 80, 60, 0.8), UiColour::rgb(0, 80, 60, 0.8)}},
        {"black bass",
         true,
         KeyLit::bassPlayed,
         false,
         {HUD::midi.opacity(0.6), UiColour::rgb(0, 55, 90, 0.85), UiColour::rgb(0, 55, 90, 0.85)}},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyboardRules::colours(c.black, c.lit, c.base, accent), c.colours) << c.what;

    // From the state: held or melody over bass; the base note is the locked tone's.
    state->noteOn(60, 0.8);
    state->melodyNotes.set({62});
    state->melodyBassNotes.set({60, 64});
    frame();
    const VirtualKeyboardModel& m = keyboard.model();
    EXPECT_EQ(m.key(60)->lit, KeyLit::played);
    EXPECT_EQ(m.key(62)->lit, KeyLit::played);
    EXPECT_EQ(m.key(64)->lit, KeyLit::bassPlayed);
    EXPECT_EQ(m.key(65)->lit, KeyLit::none);
    EXPECT_EQ(key(60).value, "playing");
    EXPECT_EQ(key(64).value, "bass playing");
    EXPECT_EQ(key(65).value, "");
    // Key 72 is flagged as the base note and 73 beside it is not.
    EXPECT_TRUE(m.key(72)->baseNote);
    EXPECT_FALSE(m.key(73)->baseNote);
}

TEST_F(VirtualKeyboardTest, AMelodyLightingKeysLeavesTheCachedLayerAsItIs)
{
    // The cached layer is ImGui's background list: a change there costs a CPU device the whole layer.
    const auto cached = [&] {
        // List 0 is taken as the cached layer; its vertex bytes are copied out so that later
        // frames can be compared byte for byte.
        const ImDrawList* list = h.ui.drawData()->CmdLists[0];
        const auto* bytes = reinterpret_cast<const unsigned char*>(list->VtxBuffer.Data);
        return std::vector<unsigned char>(bytes, bytes + list->VtxBuffer.size_in_bytes());
    };
    // The live count is the vertex count of the list owned by "##Foreground", searched from index
    // 1. It is 0 when no such list exists, which would make the greater-than check below fail.
    const auto live = [&] {
        const ImDrawData& data = *h.ui.drawData();
        for (int i = 1; i < data.CmdListsCount; ++i)
            if (data.CmdLists[i]->_OwnerName && std::string_view(data.CmdLists[i]->_OwnerName) == "##Foreground")
                return data.CmdLists[i]->VtxBuffer.Size;
        return 0;
    };
    // The baseline is taken after a second frame. Each of the four melody notes, with a bass note
    // a fifth above, must add live vertices while leaving list 0's bytes unchanged.
    frame();
    frame();
    const std::vector<unsigned char> unlit = cached();
    const int nothingLit = live();
    for (const std::int64_t note : {60, 61, 48, 84}) {
        state->melodyNotes.set({note});
        state->melodyBassNotes.set({note + 7});
        frame();
        EXPECT_EQ(cached(), unlit) << note;
        EXPECT_GT(live(), nothingLit) << note;
    }
}

TEST_F(VirtualKeyboardTest, APressPlaysItsNoteOnceUntilTheButtonGoesUp)
{
    frame();
    frame();
    // Pressed on C4 and dragged across a dozen keys: no glissando, one note-on and one note-off.
    h.press(key(60).rect.centre());
    frame();
    // pressedNote reports the note held by the mouse from the frame after the press.
    EXPECT_EQ(keyboard.pressedNote(), 60);
    for (std::int64_t n = 61; n <= 72; ++n) {
        h.move(key(n).rect.centre(), 1);
        frame();
    }
    // While the pointer drags over twelve further keys the first note keeps sounding, and no other
    // note-on is recorded.
    EXPECT_TRUE(state->activeNotes.get().contains(60));
    h.release(key(72).rect.centre());
    frame();
    // The release over 72 still ends note 60: the note-off follows the pressed note, not the key
    // under the pointer.
    EXPECT_EQ(keyOns, (std::vector<std::int32_t>{60}));
    EXPECT_EQ(keyOffs, (std::vector<std::int32_t>{60}));
    EXPECT_TRUE(state->activeNotes.get().empty());

    // Where a black key lies over a white one, the black one plays.
    keyOns.clear();
    keyOffs.clear();
    // The probe lies one point inside the black key's left edge at half its height. The assertion
    // proves the white key's rect holds it too, so the result shows which key wins the overlap.
    const UiRect black = key(61).rect, white = key(60).rect;
    const UiPoint overlap{black.x + 1, black.y + black.height / 2};
    ASSERT_TRUE(white.contains(overlap));
    click(overlap);
    EXPECT_EQ(keyOns, (std::vector<std::int32_t>{61}));
    EXPECT_EQ(keyOffs, (std::vector<std::int32_t>{61}));
}

TEST_F(VirtualKeyboardTest, AClickOnANoteHeldOnTheComputerKeyboardEndsIt)
{
    frame();
    frame();
    // A is the computer key for note 60, so this sounds 60 before the mouse touches the key.
    ASSERT_TRUE(state->handleKey({.key = KeyEvent::Key::other, .characters = "a"}));
    ASSERT_EQ(keyOns, (std::vector<std::int32_t>{60}));
    h.press(key(60).rect.centre());
    frame();
    // A two-point move keeps the pointer on the same key; the press must not retrigger the note
    // that is already sounding.
    h.move({key(60).rect.centre().x + 2, key(60).rect.centre().y}, 1);
    frame();
    EXPECT_EQ(keyOns.size(), 1u) << "nothing new sounds";
    // The mouse release ends note 60 even though the computer key is never released, and
    // activeNotes drops it.
    h.release(key(60).rect.centre());
    frame();
    EXPECT_EQ(keyOffs, (std::vector<std::int32_t>{60})) << "the release ends it, the computer key still down";
    EXPECT_FALSE(state->activeNotes.get().contains(60));
}

TEST_F(VirtualKeyboardTest, APressOutlivesItsKeyAndEndsWithOneNoteOff)
{
    // The pressed key leaves the keyboard while the button is down; the note sounds until the release.
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"X shifts the range up", [this] { state->handleKey({.key = KeyEvent::Key::other, .characters = "x"}); }},
        {"a new lock moves the range", [this] { lock(100, 2637.02); }},
        {"a narrower window leaves two octaves",
         [this] {
             h.size = {900, 880};
         }},
    };
    for (const Case& c : cases) {
        // Every case starts from the same state, with offset 0, a lock on 72 and a 1440-wide
        // window; the press below relies on key 48 being shown then.
        state->setKeyboardOctaveOffset(0);
        lock(72, 523.25);
        h.size = {1440, 880};
        keyOns.clear();
        keyOffs.clear();
        frame();
        frame();
        const UiPoint at = key(48).rect.centre();
        h.press(at);
        frame();
        c.change();
        frame();
        EXPECT_FALSE(keyboard.model().key(48)) << c.what << ": the key is gone";
        EXPECT_TRUE(state->activeNotes.get().contains(48)) << c.what;
        // The release lands 30 points to the right of the vanished key. It must still produce
        // exactly one note-off for 48 and clear pressedNote.
        h.move({at.x + 30, at.y}, 1);
        frame();
        h.release({at.x + 30, at.y});
        frame();
        frame();
        EXPECT_EQ(keyOns, (std::vector<std::int32_t>{48})) << c.what;
        EXPECT_EQ(keyOffs, (std::vector<std::int32_t>{48})) << c.what;
        EXPECT_TRUE(state->activeNotes.get().empty()) << c.what;
        EXPECT_FALSE(keyboard.pressedNote()) << c.what;
    }
}

TEST_F(VirtualKeyboardTest, ALostFocusEndsThePress)
{
    frame();
    frame();
    h.press(key(64).rect.centre());
    frame();
    // A focusLost event ends the press at once with the note-off for 64.
    h.ui.handle({.kind = WindowEvent::Kind::focusLost});
    frame();
    EXPECT_EQ(keyOffs, (std::vector<std::int32_t>{64}));
    EXPECT_FALSE(keyboard.pressedNote());
    // The button's own release, should it still come, ends nothing more.
    h.release(key(64).rect.centre());
    frame();
    EXPECT_EQ(keyOns, (std::vector<std::int32_t>{64}));
    EXPECT_EQ(keyOffs, (std::vector<std::int32_t>{64}));

    // A chip pressed when the focus goes is not clicked.
    h.press(element(MelodyBarIds::play).rect.centre());
    frame();
    h.ui.handle({.kind = WindowEvent::Kind::focusLost});
    frame();
    frame();
    EXPECT_FALSE(state->melodyPlaying.get());
}

TEST_F(VirtualKeyboardTest, OctaveButtonsStayWithinTheOffsetsLimits)
{
    frame();
    frame();
    // One click raises the offset from 0 to 1 and moves the range up an octave, from C3–C7 to
    // C4–C8.
    click(element(KeyboardIds::octaveUp));
    EXPECT_EQ(state->keyboardOctaveOffset().get(), 1);
    EXPECT_EQ(keyboard.model().range, "C4\u2013C8");
    // At offset 3 a further up click changes neither the offset nor the range, so 3 is the ceiling
    // the button keeps. The buttons are found here by accessibility labels that name the X and Z
    // keys.
    state->setKeyboardOctaveOffset(3);
    frame();
    const std::string range = keyboard.model().range;
    click(element("Octave up (X)"));
    EXPECT_EQ(state->keyboardOctaveOffset().get(), 3);
    EXPECT_EQ(keyboard.model().range, range);
    click(element("Octave down (Z)"));
    EXPECT_EQ(state->keyboardOctaveOffset().get(), 2);
}

TEST_F(VirtualKeyboardTest, TheAccessibilityActionReleasesItsNoteAfterFourTenths)
{
    // playKey sends the note-on at once and queues the note-off on the test clock. Pumping after
    // 0.39 s leaves the note on; after a further 0.011 s (0.401 in all) the note-off arrives.
    VirtualKeyboard::playKey(*state, 64, queue);
    EXPECT_EQ(keyOns, (std::vector<std::int32_t>{64}));
    clock.advance(0.39);
    queue.pump();
    EXPECT_TRUE(keyOffs.empty());
    clock.advance(0.011);
    queue.pump();
    EXPECT_EQ(keyOffs, (std::vector<std::int32_t>{64}));
}

TEST_F(VirtualKeyboardTest, TheHeader)
{
    frame();
    // Without any lock call the header shows 523 Hz, so the fixture starts locked; 523.25 rounds
    // to 523.
    EXPECT_EQ(keyboard.model().lock, "LOCKED \u2014 523 Hz");
    EXPECT_FALSE(h.last->findId(KeyboardIds::midi)) << "no MIDI text without devices";
    // Without MIDI the frequency sits at the trailing edge.
    const UiRect panel = keyboard.panelRect(), frequency = element(KeyboardIds::lock).rect;
    // Within half a point, the frequency text ends headerPadding in from the panel's right edge.
    EXPECT_NEAR(frequency.right(), panel.right() - VirtualKeyboard::headerPadding, 0.5);

    // Two device names are joined with a comma and space, in the visible text and the
    // accessibility label alike. 440.5 then rounds up to 441.
    state->midiDevices.set({"Keystation 49", "nanoKEY2"});
    lock(69, 440.5);
    frame();
    EXPECT_EQ(element(KeyboardIds::midi).label, "MIDI input from Keystation 49, nanoKEY2");
    EXPECT_EQ(keyboard.model().midi, "MIDI: Keystation 49, nanoKEY2");
    EXPECT_EQ(keyboard.model().lock, "LOCKED \u2014 441 Hz") << "halves away from zero";

    // A frequency that is no number still makes a text.
    lock(69, std::numeric_limits<double>::infinity());
    frame();
    EXPECT_EQ(keyboard.model().lock, "LOCKED \u2014 \u2013 Hz");
}

TEST_F(VirtualKeyboardTest, EmptyWithoutALockedTone)
{
    // With no locked tone the frame returns no elements at all and the model reports itself not
    // shown.
    state->lockedTone.set(std::nullopt);
    EXPECT_EQ(frame().size(), 0u);
    EXPECT_FALSE(keyboard.model().shown);
}

TEST_F(VirtualKeyboardTest, EverySymbolIsInTheFontAtlas)
{
    // FindGlyphNoFallback returns null for a missing glyph instead of the fallback one. So each of
    // the thirteen symbols must be baked for both faces at every size from 8 to 13.
    h.frame([](HUDFrame& f) {
        // ♪ ▴ ■ ▶ ◀ ⟲ ↝ ⤮ − × – — …
        const ImWchar symbols[] = {0x266A, 0x25B4, 0x25A0, 0x25B6, 0x25C0, 0x27F2, 0x219D,
                                   0x292E, 0x2212, 0x00D7, 0x2013, 0x2014, 0x2026};
        for (const UiFace face : {UiFace::system, UiFace::mono})
            for (const float size : {8.f, 9.f, 10.f, 11.f, 12.f, 13.f}) {
                const ImFont* font = f.ui().font({face, UiWeight::regular, size}).font;
                for (const ImWchar c : symbols)
                    EXPECT_TRUE(font->FindGlyphNoFallback(c)) << int(face) << " " << size << " " << std::hex << c;
            }
    });
}

} // namespace
} // namespace veltrane::test
