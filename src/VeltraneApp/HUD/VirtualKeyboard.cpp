/*
 * Shows the on-screen keyboard while a tone is locked. update copies InstrumentState into model_
 * (layout, keys, lit flags, header strings) and re-lays the keys only when the layout, start note
 * or base note changes. build runs each frame after update: it ends a held press, places the
 * panel, melody bar and menu, then draws them back to front. buildKeys paints every key unlit in
 * the cached layer and the lit ones again in the live layer, and starts presses. The note changes
 * happen in press, release and shiftOctave, which are posted through the dispatcher and act on the
 * state later. pressed_ and pressedPointer_ carry a held key from one frame to the next.
 */
#include "VeltraneApp/HUD/VirtualKeyboard.h"

#include "Music/Notes.h"
#include "VeltraneApp/HUDToolkit/HUDFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace veltrane {

namespace {

// The keys' letters are DejaVu Sans Mono, which has one weight below bold: its medium is its regular.
const UiTextStyle whiteLetter{{UiFace::mono, UiWeight::regular, 8}, 0, false};
// Capitals with letter spacing for the white keys' names, with the black keys' names smaller and
// plain.
const UiTextStyle whiteName{{UiFace::system, UiWeight::medium, 8}, 0.5f, true};
const UiTextStyle blackLetter{{UiFace::mono, UiWeight::regular, 7}, 0, false};
const UiTextStyle blackName{{UiFace::system, UiWeight::regular, 7}, 0, false};
const UiTextStyle headerText{{UiFace::mono, UiWeight::regular, 10}, 0, false};
const UiTextStyle headerSmall{{UiFace::mono, UiWeight::regular, 9}, 0, false};
constexpr float labelSpacing = 2, whiteNameBottom = 4, blackNameBottom = 3;

// A key's fill as it lies on the keyboard panel, made opaque: what a lit key is painted over with.
UiColour overPanel(UiColour fill)
{
    // This is composited over the panel fill and then made fully opaque, so repainting a key hides
    // whatever was drawn there before.
    const UiColour c = HUD::over(fill, MelodyBar::fill);
    return {c.r, c.g, c.b, 1};
}

// This works for negative notes too: -1 gives (-1 + 12) % 12 = 11.
std::int64_t pitchClass(std::int64_t note) { return (note % 12 + 12) % 12; }
// Note 60 is octave 4, and note 0 is octave -1.
std::int64_t octaveOf(std::int64_t note) { return note / 12 - 1; }

// A key's note name, centred `bottom` above its lower edge, and its computer key's letter above it.
void drawLabels(UiPainter& p, const KeyboardKey& k, const UiRect& rect, const KeyColours& c,
                const UiTextStyle& nameStyle, const UiTextStyle& letterStyle, float bottom)
{
    const UiSize name = p.measure(k.name, nameStyle);
    // The name's top is measured up from the key's lower edge, and the letter's position is
    // measured up from the name's top.
    const float nameTop = rect.bottom() - bottom - name.height;
    p.text({rect.x + (rect.width - name.width) / 2, nameTop}, k.name, nameStyle, c.name);
    if (k.letter) {
        // A view over the single stored character; a zero letter means the key has no computer
        // key.
        const std::string_view letter(&k.letter, 1);
        const UiSize size = p.measure(letter, letterStyle);
        p.text({rect.x + (rect.width - size.width) / 2, nameTop - labelSpacing - size.height}, letter, letterStyle,
               c.letter);
    }
}

} // namespace

// ---- rules ----

KeyboardLayout KeyboardRules::layout(std::int64_t start, float width)
{
    // A width that is not a number fails the comparison and gives 0, like a width smaller than the
    // side room.
    const float w = width - sideRoom > 0 ? width - sideRoom : 0; // also for a width that is not a number
    KeyboardLayout l;
    if (w >= fourOctaves) {
        l.octaves = 4;
        // Four octaves start one octave below the start note, so the start sits in the second
        // octave.
        l.first = start - 12;
    } else {
        l.octaves = w >= threeOctaves ? 3 : 2;
        l.first = start;
    }
    // Whole octaves up into the MIDI range, then down until the top key is at most 127.
    if (l.first < 0) l.first += 12 * ((-l.first + 11) / 12);
    // Example: a top key of 130 moves the layout down one octave, so the top becomes 118.
    if (l.last() > 127) l.first -= 12 * ((l.last() - 127 + 11) / 12);
    // The white width is the room divided evenly, capped at maxWhite; minWhite is applied last and
    // wins, even if the keys then overrun the room.
    l.whiteW = std::max(std::min(w / float(l.whiteKeys()), maxWhite), minWhite);
    return l;
}

bool KeyboardRules::isBlack(std::int64_t note) { return Notes::isBlackKey(int(pitchClass(note))); }

KeyLit KeyboardRules::lit(std::int64_t note, const std::set<std::int64_t>& active, const std::set<std::int64_t>& melody,
                          const std::set<std::int64_t>& bass)
{
    // Played and melody notes take precedence over bass notes.
    if (active.contains(note) || melody.contains(note)) return KeyLit::played;
    if (bass.contains(note)) return KeyLit::bassPlayed;
    return KeyLit::none;
}

// Checked in this order: played, bass, unlit black, base note, then plain white. The base-note
// tint therefore only ever reaches an unlit white key.
KeyColours KeyboardRules::colours(bool black, KeyLit lit, bool baseNote, UiColour accent)
{
    const UiColour playedText = UiColour::rgb(0, 80, 60, 0.8), bassText = UiColour::rgb(0, 55, 90, 0.85);
    if (lit == KeyLit::played) return {accent.opacity(black ? 0.5 : 0.45), playedText, playedText};
    if (lit == KeyLit::bassPlayed) return {HUD::midi.opacity(black ? 0.6 : 0.5), bassText, bassText};
    if (black) return {UiColour::rgb(15, 15, 20, 0.95), UiColour::white(0.25), UiColour::white(0.6)};
    if (baseNote) {
        const UiColour text = UiColour::rgb(180, 120, 0, 0.7);
        return {UiColour::rgb(255, 235, 200, 0.88), text, text};
    }
    return {UiColour::rgb(240, 240, 245, 0.85), UiColour::black(0.3), UiColour::black(0.6)};
}

char KeyboardRules::letter(std::int64_t offset)
{
    // The first qwerty entry with this semitone wins, and its key is upper-cased. When no entry
    // matches, 0 is returned, which means no letter.
    for (const auto& [key, semitone] : InstrumentState::qwerty)
        if (semitone == offset) return char(std::toupper(static_cast<unsigned char>(key)));
    return 0;
}

float KeyboardRules::blackLeft(std::int64_t note, const KeyboardLayout& l)
{
    // The loop counts the white keys below the note, so its cost grows with the key's position on
    // the keyboard.
    int whites = 0;
    for (std::int64_t n = l.first; n < note; ++n)
        if (!isBlack(n)) ++whites;
    // The black key is centred on the line after those white keys. Example: with first = 60 and
    // note 61, there is one white key, so the left edge is whiteW times (1 - blackRatio/2).
    return l.whiteW * float(whites) - l.whiteW * VirtualKeyboard::blackRatio / 2;
}

void KeyboardRules::shownName(std::int64_t note, std::string& out)
{
    const std::int64_t pc = pitchClass(note);
    out.assign(Notes::names[std::size_t(pc)]);
    // Only pitch class 0 gets its octave appended; for example, note 60 gets 4 and note 48 gets 3.
    if (pc == 0) out.append(std::to_string(octaveOf(note)));
}

std::uint64_t KeyboardIds::key(std::int64_t note)
{
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(note));
    // The note's decimal text, using the length snprintf wrote, is hashed under the panel id, so
    // each note keeps the same id whenever the keys are re-laid.
    return hudId(std::string_view(text, std::size_t(n)), panel);
}

const KeyboardKey* VirtualKeyboardModel::key(std::int64_t note) const
{
    // A linear search; returns null when the note is not on the keyboard.
    for (const KeyboardKey& k : keys)
        if (k.note == note) return &k;
    return nullptr;
}

// ---- the view ----

VirtualKeyboard::VirtualKeyboard() { model_.keys.reserve(4 * 12 + 1); }

void VirtualKeyboard::update(const InstrumentState& s, float available)
{
    VirtualKeyboardModel& m = model_;
    const std::optional<LockedTone>& tone = s.lockedTone.get();
    m.shown = tone.has_value();
    // Returning early leaves the rest of the model as it was. build then only closes the menu.
    if (!m.shown) return;
    m.menuOpen = s.melodyMenuOpen.get();

    const std::int64_t start = s.keyboardStartNote();
    const KeyboardLayout layout = KeyboardRules::layout(start, available);
    // The keys are re-laid when there are none yet, or when the layout, start note or base note
    // changes. Otherwise the stored rects and strings are reused.
    if (m.keys.empty() || layout != m.layout || start != m.start || tone->baseMidiNote != m.baseNote) {
        m.layout = layout;
        m.start = start;
        m.baseNote = tone->baseMidiNote;
        layKeys();
    }
    // Lit flags change with every update, so they are recomputed even when the layout is kept.
    for (KeyboardKey& k : m.keys)
        k.lit = KeyboardRules::lit(k.note, s.activeNotes.get(), s.melodyNotes.get(), s.melodyBassNotes.get());

    const std::vector<std::string>& devices = s.midiDevices.get();
    m.midi.clear();
    m.midiLabel.clear();
    // Device names are joined with ", " into both the shown text and the spoken label; with no
    // devices, both stay empty and the header leaves them out.
    if (!devices.empty()) {
        m.midi.assign("MIDI: ");
        m.midiLabel.assign("MIDI input from ");
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (i) {
                m.midi.append(", ");
                m.midiLabel.append(", ");
            }
            m.midi.append(devices[i]);
            m.midiLabel.append(devices[i]);
        }
    }
    HUDFormat::whole(number_, tone->baseFrequency, " Hz");
    m.lock.assign("LOCKED \u2014 ").append(number_);

    // The melody bar is given the keys' width so it lines up with the panel.
    bar_.update(s, layout.width());
    // The menu is refreshed only while it is open.
    if (m.menuOpen) menu_.update(s);
}

void VirtualKeyboard::layKeys()
{
    VirtualKeyboardModel& m = model_;
    const KeyboardLayout& l = m.layout;
    // White keys are added first, left to right, then black keys. buildKeys relies on the first
    // whiteKeys() entries being the white ones.
    m.keys.clear();
    const auto add = [&](std::int64_t note, bool black, UiRect rect) {
        KeyboardKey& k = m.keys.emplace_back();
        k.note = note;
        k.black = black;
        k.rect = rect;
        k.id = KeyboardIds::key(note);
        KeyboardRules::shownName(note, k.name);
        k.label = Notes::noteName(int(note));
        k.letter = KeyboardRules::letter(note - m.start);
        k.hint.clear();
        if (k.letter) k.hint.assign("Computer key ").push_back(k.letter);
        // Only a white key can be the base note.
        k.baseNote = !black && note == m.baseNote;
    };
    int white = 0;
    for (std::int64_t n = l.first; n <= l.last(); ++n)
        if (!KeyboardRules::isBlack(n)) add(n, false, {l.whiteW * float(white++), 0, l.whiteW, keyHeight});
    const float blackW = l.whiteW * blackRatio;
    for (std::int64_t n = l.first; n <= l.last(); ++n)
        if (KeyboardRules::isBlack(n)) add(n, true, {KeyboardRules::blackLeft(n, l), 0, blackW, blackHeight});

    char text[64];
    // The range is labelled with octaves: a layout from 48 up to 95 reads C3 to C6.
    const long long low = octaveOf(l.first), high = octaveOf(l.last());
    std::snprintf(text, sizeof text, "C%lld\u2013C%lld", low, high);
    m.range.assign(text);
    std::snprintf(text, sizeof text, "Keys C%lld to C%lld", low, high);
    m.rangeLabel.assign(text);
}

void VirtualKeyboard::hidden()
{
    // Clears the held note and the menu's state; nothing is posted here.
    pressed_.reset();
    menu_.closed();
}

void VirtualKeyboard::build(HUDFrame& f, HUDDispatcher& d, UiRect area)
{
    const VirtualKeyboardModel& m = model_;
    const UiInput& in = f.input();
    // The press ends when the button goes up, wherever the pointer is and whatever became of its key.
    if (pressed_ && (in.released[0] || !in.down[0])) {
        d.post(release, 0, *pressed_);
        pressed_.reset();
    }
    if (!m.shown) {
        menu_.closed();
        return;
    }

    const float width = m.layout.width();
    // The column is widened to hold the menu when it is open, and the keyboard is centred within
    // that column.
    const float column = std::max(width, m.menuOpen ? menuInset + MelodyMenu::width : 0.0f);
    const float left = area.x + (area.width - column) / 2;
    panel_ = {left, area.bottom() - bottomPadding - panelHeight, width, panelHeight};
    keys_ = {panel_.x, panel_.y + headerHeight, width, keyHeight};
    const UiPoint barAt{left, panel_.y - stackSpacing - MelodyBar::height};
    const float menuBottom = barAt.y - stackSpacing;
    // The menu's room runs from menuTopRoom below the area's top down to the bar. It is kept at
    // least menuMinHeight and at most MelodyMenu::maxHeight.
    menuMax_ = std::min(MelodyMenu::maxHeight, std::max(menuBottom - (area.y + menuTopRoom), menuMinHeight));

    // Back to front: the menu, the panel, then the bar over both shadows. The menu is one of the
    // HUD's menus: it lies over the panels it opens across, live drawing included.
    if (m.menuOpen) {
        const UiSize size = menu_.size(f, menuMax_);
        f.pushLevel(HUDLevel::menus);
        // The menu hangs with its bottom at menuBottom, just above the bar.
        menu_.build(f, d, {left + menuInset, menuBottom - size.height}, menuMax_);
        f.popLevel();
    } else {
        menu_.closed();
    }
    buildPanel(f, d);
    bar_.build(f, d, barAt);
}

void VirtualKeyboard::buildPanel(HUDFrame& f, HUDDispatcher& d)
{
    const VirtualKeyboardModel& m = model_;
    UiPainter& p = f.paint();
    p.shadow(panel_, radius, UiColour::black(0.5), 12, {0, 4});
    p.fillRect(panel_, MelodyBar::fill, radius);
    // The panel is added before the keys and header controls, and its interact call makes clicks
    // between them stay on the panel.
    HUDElement& back = f.tree().add(HUDRole::panel, KeyboardIds::panel, "Keyboard", panel_);
    f.interact(back);
    back.hover = true;
    // The clip keeps the header and keys inside the panel's rounded corners.
    p.pushClip(panel_);

    // The header: octave down, the range, octave up; the MIDI inputs and the locked frequency at the end.
    const float middle = panel_.y + headerHeight / 2;
    float x = panel_.x + headerPadding;
    const float right = panel_.right() - headerPadding;
    // Each octave button is placed at the running x and moves x past itself plus the spacing.
    const auto octave = [&](std::uint64_t id, std::string_view glyph, std::string_view label, int step) {
        const UiSize text = p.measure(glyph, headerSmall);
        const UiRect rect{x, middle - octaveHeight / 2, text.width + 2 * octavePadding, octaveHeight};
        p.fillRect(rect, UiColour::white(0.08), octaveRadius);
        p.strokeRect(rect, UiColour::white(0.1), octaveRadius, 1);
        p.text({rect.x + octavePadding, middle - text.height / 2}, glyph, headerSmall, UiColour::white(0.6));
        HUDElement& e = f.tree().add(HUDRole::button, id, label, rect);
        if (f.interact(e).clicked) d.post(shiftOctave, 0, step);
        x += rect.width + headerSpacing;
    };
    // The text is fitted to maxWidth; the width actually drawn is returned so the caller can
    // advance past it.
    const auto text = [&](std::uint64_t id, std::string_view s, std::string_view label, const UiTextStyle& style,
                          UiColour colour, float at, float maxWidth) {
        const float height = p.lineHeight(style.font);
        const UiSize drawn = hudTextFitted(f, {at, middle - height / 2}, s, style, colour, maxWidth);
        f.tree().add(HUDRole::text, id, label, {at, middle - height / 2, drawn.width, height});
        return drawn.width;
    };

    octave(KeyboardIds::octaveDown, "Z \u25C0", "Octave down (Z)", -1);
    // A maxWidth of 1e6 leaves the range uncut.
    x += text(KeyboardIds::range, m.range, m.rangeLabel, headerText, UiColour::white(0.5), x, 1e6f) + headerSpacing;
    octave(KeyboardIds::octaveUp, "\u25B6 X", "Octave up (X)", +1);
    const float lockWidth = p.measure(m.lock, headerSmall).width;
    // The frequency is right-aligned in the header but never starts before the octave controls
    // plus one spacing.
    const float lockAt = std::max(right - lockWidth, x + headerSpacing);
    // The limit is half a point over the measured width, so the lock text's own width fits.
    text(KeyboardIds::lock, m.lock, m.lock, headerSmall, HUD::lock, lockAt, lockWidth + 0.5f);
    if (!m.midi.empty()) {
        // Between the octave buttons and the frequency, cut with an ellipsis when the names are long.
        const float room = lockAt - headerSpacing - (x + headerSpacing);
        const float width = std::min(p.measure(m.midi, headerSmall).width, room);
        if (width > 0)
            text(KeyboardIds::midi, m.midi, m.midiLabel, headerSmall, HUD::midi, lockAt - headerSpacing - width,
                 width + 0.5f);
    }

    buildKeys(f, d);
    // The clip is popped before the border so the border's stroke is not clipped.
    p.popClip();
    hudPanelBorder(f, panel_, radius, UiColour::white(0.1));
}

void VirtualKeyboard::drawWhite(HUDFrame& f, const KeyboardKey& k, KeyLit lit, bool opaque)
{
    UiPainter& p = f.paint();
    // Key rects are stored relative to the key area and placed on screen here.
    const UiRect rect = k.rect.offset(keys_.x, keys_.y);
    const KeyColours c = KeyboardRules::colours(false, lit, k.baseNote, f.environment().accent);
    // The outermost white keys follow the panel's rounder corners, which clip them.
    const bool end = k.note == model_.layout.first || k.note == model_.layout.last();
    // Opaque fills are used only when repainting over the cached layer.
    const UiColour fill = opaque ? overPanel(c.fill) : c.fill;
    p.fillRect(rect, fill, end ? radius : keyRadius, UiCorners::bottom);
    // A one-point dark line at the right edge separates adjacent white keys.
    p.fillRect({rect.right() - 1, rect.y, 1, rect.height}, UiColour::black(0.12));
    drawLabels(p, k, rect, c, whiteName, whiteLetter, whiteNameBottom);
}

void VirtualKeyboard::drawBlack(HUDFrame& f, const KeyboardKey& k, KeyLit lit)
{
    UiPainter& p = f.paint();
    const UiRect rect = k.rect.offset(keys_.x, keys_.y);
    const KeyColours c = KeyboardRules::colours(true, lit, false, f.environment().accent);
    // A small shadow below each black key makes it stand out from the white keys under it.
    p.shadow(rect, keyRadius, UiColour::black(0.4), 2, {0, 2});
    p.fillRect(rect, c.fill, keyRadius, UiCorners::bottom);
    p.strokeRect(rect, UiColour::white(0.06), keyRadius, 1, UiCorners::bottom);
    drawLabels(p, k, rect, c, blackName, blackLetter, blackNameBottom);
}

void VirtualKeyboard::buildKeys(HUDFrame& f, HUDDispatcher& d)
{
    const VirtualKeyboardModel& m = model_;
    UiPainter& p = f.paint();
    const UiInput& in = f.input();
    // Because layKeys adds the white keys first, this count marks where the black keys begin in
    // keys.
    const std::size_t whites = std::size_t(m.layout.whiteKeys());
    // This compares horizontal spans only, which is enough because every key starts at the top of
    // the key area.
    const auto overlaps = [](const KeyboardKey& a, const KeyboardKey& b) {
        return a.rect.x < b.rect.right() && b.rect.x < a.rect.right();
    };

    // Every key unlit, in the cached layer; the tree and the presses.
    bool pressedNow = false;
    for (std::size_t i = 0; i < m.keys.size(); ++i) {
        const KeyboardKey& k = m.keys[i];
        // White keys come before black keys in keys, so the black keys are drawn over them.
        if (k.black)
            drawBlack(f, k, KeyLit::none);
        else
            drawWhite(f, k, KeyLit::none, false);
        HUDElement& e = f.tree().add(HUDRole::button, k.id, k.label, k.rect.offset(keys_.x, keys_.y));
        e.value.assign(k.value());
        if (f.interact(e).pressed) {
            // A press that began while another was lost ends that one first.
            if (pressed_) d.post(release, 0, *pressed_);
            pressed_ = k.note;
            // The pointer is stored so that a later move while held can be detected.
            pressedPointer_ = in.pointer;
            pressedNow = true;
            d.post(press, 0, k.note);
        }
    }

    // The lit keys over them in the live layer, painted whole, so that a melody lighting keys every
    // frame leaves the cached layer as it is. A lit white key is painted over opaquely with its fill as
    // it would lie on the panel (the key area lets less than 3 % of the picture through either way),
    // then the parts of the black keys over it; a lit black key gets the white keys under it painted
    // again first.
    p.pushLive();
    // A lit white key is repainted, then every black key crossing it is redrawn inside the white
    // key's clip, in the black key's own lit state.
    for (std::size_t i = 0; i < whites; ++i) {
        const KeyboardKey& w = m.keys[i];
        if (w.lit == KeyLit::none) continue;
        drawWhite(f, w, w.lit, true);
        p.pushClip(w.rect.offset(keys_.x, keys_.y));
        for (std::size_t j = whites; j < m.keys.size(); ++j)
            if (overlaps(m.keys[j], w)) drawBlack(f, m.keys[j], m.keys[j].lit);
        p.popClip();
    }
    for (std::size_t j = whites; j < m.keys.size(); ++j) {
        const KeyboardKey& b = m.keys[j];
        if (b.lit == KeyLit::none) continue;
        p.pushClip(b.rect.offset(keys_.x, keys_.y));
        // The white keys under a lit black key are repainted inside its clip first, so the live
        // layer covers the old black key before the lit one is drawn.
        for (std::size_t i = 0; i < whites; ++i)
            if (overlaps(m.keys[i], b)) drawWhite(f, m.keys[i], m.keys[i].lit, true);
        drawBlack(f, b, b.lit);
        p.popClip();
    }
    p.popLive();

    // Every move while the button is down plays the pressed note again if something ended it.
    if (pressed_ && !pressedNow && in.down[0] && !(in.pointer == pressedPointer_)) {
        pressedPointer_ = in.pointer;
        d.post(press, 0, *pressed_);
    }
}

void VirtualKeyboard::playKey(InstrumentState& state, std::int64_t note, MainQueue& queue)
{
    state.noteOn(note, velocity);
    // The state is captured by reference, so it must outlive the queued noteOff; that call comes
    // actionRelease later.
    queue.postAfter(actionRelease, [&state, note] { state.noteOff(note); });
}

void VirtualKeyboard::press(HUDTarget& t, const HUDAction& a)
{
    // A note already active is not started again.
    if (!t.state.activeNotes.get().contains(a.index)) t.state.noteOn(a.index, velocity);
}

void VirtualKeyboard::release(HUDTarget& t, const HUDAction& a) { t.state.noteOff(a.index); }

void VirtualKeyboard::shiftOctave(HUDTarget& t, const HUDAction& a)
{
    // The action's index is the step, -1 or +1, added to the current octave offset.
    t.state.setKeyboardOctaveOffset(t.state.keyboardOctaveOffset().get() + a.index);
}

} // namespace veltrane
