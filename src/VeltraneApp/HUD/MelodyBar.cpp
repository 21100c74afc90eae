#include "VeltraneApp/HUD/MelodyBar.h"

#include "VeltraneApp/HUDToolkit/HUDFormat.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace veltrane {

namespace {

constexpr float partSpacing = 6;  // between the parts of a chip's label
constexpr float dotSize = 7;      // the Rec chip's dot
constexpr float tempoSpacing = 2; // inside the tempo group
constexpr float creditGap = 4;    // the spacer's least width before the credit
constexpr std::string_view caret = "\u25B4";
constexpr float nameMin = 40;     // the least of the name's slot, in the narrowest bars
constexpr float creditRoom = 100; // what the name's slot leaves the credit, when the bar shows it

// The play chip's two faces: a glyph and a text each.
constexpr std::array<std::string_view, 2> playGlyphs{"\u25B6", "\u25A0"}, playTexts{"Play", "Stop"};

UiTextStyle chipText() { return hudLabelStyle(hudChipMetrics(HUDChipSize::panel).fontSize, 0.5f); }
UiTextStyle glyphStyle(float size) { return {{UiFace::system, UiWeight::regular, size}, 0, false}; }
const UiTextStyle noteStyle{{UiFace::system, UiWeight::regular, 12}, 0, false};
const UiTextStyle buttonGlyph{{UiFace::mono, UiWeight::regular, 11}, 0, false};
const UiTextStyle tempoStyle{{UiFace::mono, UiWeight::regular, 10}, 0, false};
const UiTextStyle creditStyle{{UiFace::system, UiWeight::regular, 9}, 0, false};

// The text's width: its slot when it has one (the melody's name), else its own.
float textWidth(const UiPainter& p, const MelodyBarChip& c, std::string_view text, float slot)
{
    if (slot > 0) return slot;
    const float w = p.measure(text, chipText()).width;
    return c.textMax > 0 ? std::min(w, c.textMax) : w;
}
float textWidth(const UiPainter& p, const MelodyBarChip& c, float slot) { return textWidth(p, c, c.text, slot); }

// The width of the chip's label parts, 6 apart, with the glyph and text given (another face's).
float contentWidth(const UiPainter& p, const MelodyBarChip& c, std::string_view glyph, std::string_view text,
                   float slot = 0)
{
    float width = 0;
    int parts = 0;
    const auto add = [&](float w) { width += (parts++ ? partSpacing : 0) + w; };
    if (!glyph.empty()) add(p.measure(glyph, glyphStyle(c.glyphSize)).width);
    if (c.dot) add(dotSize);
    if (!text.empty() || slot > 0) add(textWidth(p, c, text, slot));
    if (c.caret) add(p.measure(caret, glyphStyle(8)).width);
    return width;
}
float contentWidth(const UiPainter& p, const MelodyBarChip& c, float slot = 0)
{
    return contentWidth(p, c, c.glyph, c.text, slot);
}

// Draws the chip `content` points of label wide (at least its own), its label centred in it; the
// text keeps to its slot when it has one.
HUDInteraction drawChip(HUDFrame& f, const MelodyBarChip& c, UiPoint at, float content, float slot = 0)
{
    UiRect rect;
    const HUDInteraction in = hudChip(f, at, c.chip, content, &rect);
    UiPainter& p = f.paint();
    const HUDChipColours colours =
        hudChipColours(c.chip.active, c.chip.disabled, c.chip.size, c.chip.colour.value_or(f.environment().accent));
    p.pushOpacity(c.chip.disabled ? 0.4f : 1.0f);
    float x = rect.x + hudChipMetrics(c.chip.size).paddingX + (content - contentWidth(p, c, slot)) / 2;
    const float middle = rect.y + rect.height / 2;
    const auto top = [&](const UiFontKey& font) { return middle - p.lineHeight(font) / 2; };
    if (!c.glyph.empty()) {
        const UiTextStyle style = glyphStyle(c.glyphSize);
        x += p.text({x, top(style.font)}, c.glyph, style, colours.foreground).width + partSpacing;
    }
    if (c.dot) {
        const UiColour dot = c.chip.active ? HUD::record : UiColour::white(0.5);
        p.fillCircle({x + dotSize / 2, middle}, dotSize / 2, dot);
        x += dotSize + partSpacing;
    }
    if (!c.text.empty() || slot > 0) {
        const UiTextStyle style = chipText();
        const float width = textWidth(p, c, slot);
        hudTextFitted(f, {x, top(style.font)}, c.text, style, colours.foreground, width + 0.5f);
        x += width + partSpacing;
    }
    if (c.caret) p.text({x, top(glyphStyle(8).font)}, caret, glyphStyle(8), colours.foreground.opacity(0.6));
    p.popOpacity();
    return in;
}

// One of the three small square buttons: the glyph on a faint rounded square, its label as tooltip and
// accessibility label. True when clicked.
bool tempoButton(HUDFrame& f, std::uint64_t id, UiRect rect, std::string_view glyph, std::string_view label)
{
    UiPainter& p = f.paint();
    p.fillRect(rect, UiColour::white(0.06), 4);
    const UiSize size = p.measure(glyph, buttonGlyph);
    p.text({rect.x + (rect.width - size.width) / 2, rect.y + (rect.height - size.height) / 2}, glyph, buttonGlyph,
           UiColour::white(0.7));
    HUDElement& e = f.tree().add(HUDRole::button, id, label, rect);
    e.help.assign(label);
    return f.interact(e).clicked;
}

void flip(Observable<bool>& flag) { flag.set(!flag.get()); }

void onOff(HUDChipModel& chip, bool on) { chip.value.assign(on ? "on" : "off"); }

} // namespace

MelodyBar::MelodyBar()
{
    MelodyBarModel& m = model_;
    const auto chip = [](MelodyBarChip& c, std::uint64_t id) {
        c.chip.id = id;
        c.chip.size = HUDChipSize::panel;
    };
    chip(m.melody, MelodyBarIds::melody);
    m.melody.caret = true;
    m.melody.chip.help = "Choose a melody";
    chip(m.play, MelodyBarIds::play);
    m.play.glyphSize = 9;
    chip(m.loop, MelodyBarIds::loop);
    m.loop.glyph = "\u27F2";
    m.loop.glyphSize = 10;
    m.loop.text = "Loop";
    m.loop.chip.label = "Loop";
    m.loop.chip.help = "Repeat the melody";
    chip(m.bass, MelodyBarIds::bass);
    m.bass.text = "Bass";
    m.bass.chip.label = "Bass line";
    m.bass.chip.help = "Play a bass line under the melody";
    chip(m.fly, MelodyBarIds::fly);
    m.fly.glyph = "\u219D";
    m.fly.glyphSize = 11;
    m.fly.text = "Fly";
    m.fly.chip.label = "Fly with the melody";
    chip(m.rec, MelodyBarIds::rec);
    m.rec.dot = true;
    m.rec.text = "Rec";
    m.rec.chip.colour = HUD::record;
}

void MelodyBar::update(const InstrumentState& s, float width)
{
    MelodyBarModel& m = model_;
    m.width = width;
    m.compact = width < compactBelow;

    if (watched_ != &s.library) {
        watched_ = &s.library;
        libraryWatch_ = s.library.imported().observe([this] { melodyStale_ = true; });
        parsedWatch_ = s.library.parsed().observe([this] { melodyStale_ = true; });
        melodyStale_ = true;
    }
    if (melodyStale_ || s.melodyID.get() != melodyID_) {
        // Cleared first: reading an entry changes the library again (its parse asked for, or its file
        // found to make no melody).
        melodyStale_ = false;
        melodyID_ = s.melodyID.get();
        if (const std::optional<Melody> melody = s.readyMelody()) {
            m.name = melody->name();
            m.credit = melody->credit();
            melodyBPM_ = melody->bpm();
        } else {
            const auto& imported = s.library.imported().get();
            const auto entry = std::find_if(imported.begin(), imported.end(),
                                            [&](const MelodyLibrary::Entry& e) { return e.id == melodyID_; });
            if (entry != imported.end()) {
                m.name = entry->name;
                m.credit = entry->credit;
            }
        }
    }

    const std::optional<double>& override = s.melodyBPM.get();
    m.tempo = override ? *override : melodyBPM_;
    HUDFormat::whole(m.tempoText, m.tempo, " BPM");
    HUDFormat::whole(m.tempoLabel, m.tempo, " beats per minute");
    m.tempoLabel.insert(0, "Tempo, ");
    m.progress = s.melodyProgress.get();
    HUDFormat::percent(m.progressValue, m.progress, " percent");

    m.melody.text.assign(m.name);
    m.melody.textMax = m.compact ? compactNameMax : nameMax;
    m.melody.chip.active = s.melodyMenuOpen.get();
    m.melody.chip.label.assign("Melody: ").append(m.name).append(". Choose another");

    const bool playing = s.melodyPlaying.get();
    m.play.glyph = playGlyphs[playing];
    m.play.text.assign(playTexts[playing]);
    m.play.chip.active = playing;
    m.play.chip.help.assign(playing ? "Stop the melody (Return)" : "Play the melody on the locked tone (Return)");
    m.play.chip.label.assign(playing ? "Stop the melody" : "Play the melody");

    m.loop.chip.active = s.melodyLoop.get();
    onOff(m.loop.chip, m.loop.chip.active);
    m.bass.chip.active = s.melodyBass.get();
    onOff(m.bass.chip, m.bass.chip.active);
    const bool flying = s.melodyFly.get();
    m.fly.chip.active = flying;
    onOff(m.fly.chip, flying);
    m.fly.chip.help.assign(flying
                               ? "Stop flying with the melody"
                               : "Fly across the fractal with the melody, on a route the tune decides (Rec films it)");
    m.newRoute = flying && !m.compact;

    // A capture under way can always be stopped here; a take or a movie started elsewhere blocks a new one.
    const bool capturing = s.melodyCapture.get();
    m.recEnabled = capturing || (!s.takeStarted.get() && !s.movieProgress.get());
    m.rec.chip.active = capturing;
    m.rec.chip.disabled = !m.recEnabled;
    if (capturing)
        m.rec.chip.help.assign("Stop recording; the movie export opens once the last notes ring out (Ctrl+Shift+M)");
    else if (m.recEnabled)
        m.rec.chip.help.assign("Record the melody once from the top as a movie with sound (Ctrl+Shift+M)");
    else
        m.rec.chip.help.assign("Finish the take or movie in progress first");
    m.rec.chip.label.assign(capturing ? "Stop recording the melody" : "Record the melody as a movie");
}

void MelodyBar::build(HUDFrame& f, HUDDispatcher& d, UiPoint at)
{
    const MelodyBarModel& m = model_;
    UiPainter& p = f.paint();
    const UiRect bar{at.x, at.y, m.width, height};
    p.fillRect(bar, fill, radius);
    HUDElement& back = f.tree().add(HUDRole::panel, MelodyBarIds::bar, "Melody", bar);
    f.interact(back);
    back.hover = true;

    p.pushClip(bar);
    const float right = bar.right() - padding, middle = bar.y + height / 2;
    float x = bar.x + padding;
    // What no longer starts inside the bar is left out, so nothing takes clicks beyond its edge.
    const auto room = [&] { return x < right; };

    const UiSize note = p.measure("\u266A", noteStyle);
    p.text({x, middle - note.height / 2}, "\u266A", noteStyle, f.environment().accent);
    x += note.width + spacing;

    // The play chip is as wide as its wider face, so Stop and Play leave the chips after it in place.
    const bool playing = m.play.chip.active;
    const float playContent =
        std::max(contentWidth(p, m.play), contentWidth(p, m.play, playGlyphs[!playing], playTexts[!playing]));
    const auto chipWidth = [&](const MelodyBarChip& c, float content) { return hudChipSize(f, c.chip, content).width; };

    // The name keeps to a slot that depends on the bar's width alone: the room the other controls
    // leave at their widest (the route button counted whenever the bar can show it), less what the
    // credit keeps. Choosing another melody or playing it then never moves the chips after the name.
    const float groupWidth = 2 * buttonSide + tempoTextWidth + 2 * tempoSpacing;
    float others = note.width + chipWidth(m.play, playContent) + groupWidth + 6 * spacing;
    for (const MelodyBarChip* c : {&m.loop, &m.bass, &m.fly, &m.rec})
        others += chipWidth(*c, contentWidth(p, *c)) + spacing;
    if (!m.compact) others += buttonSide + spacing + progressWidth + spacing + creditGap + creditRoom;
    const float nameContent = partSpacing + p.measure(caret, glyphStyle(8)).width; // the label but its text
    nameSlot_ = std::clamp(right - x - others - chipWidth(m.melody, nameContent) - spacing, nameMin, m.melody.textMax);

    const auto chip = [&](const MelodyBarChip& c, HUDAction::Apply apply, float content, float slot = 0) {
        if (!room()) return;
        const UiSize size = hudChipSize(f, c.chip, content);
        if (drawChip(f, c, {x, middle - size.height / 2}, content, slot).clicked) d.post(apply);
        x += size.width + spacing;
    };
    const auto button = [&](std::uint64_t id, std::string_view glyph, std::string_view label, HUDAction action) {
        const UiRect rect{x, middle - buttonSide / 2, buttonSide, buttonSide};
        if (tempoButton(f, id, rect, glyph, label)) d.post(action);
        x += buttonSide;
    };

    chip(m.melody, toggleMenu, nameContent + nameSlot_, nameSlot_);
    chip(m.play, togglePlaying, playContent);
    chip(m.loop, toggleLoop, contentWidth(p, m.loop));
    chip(m.bass, toggleBass, contentWidth(p, m.bass));
    chip(m.fly, toggleFly, contentWidth(p, m.fly));
    if (m.newRoute && room()) {
        button(MelodyBarIds::route, "\u292E", "New route", {newRoute});
        x += spacing;
    }
    chip(m.rec, capture, contentWidth(p, m.rec));

    if (room()) {
        f.tree().add(HUDRole::group, MelodyBarIds::tempo, m.tempoLabel,
                     {x, middle - buttonSide / 2, groupWidth, buttonSide});
        button(MelodyBarIds::slower, "\u2212", "Slower", {nudgeTempo, -tempoStep});
        x += tempoSpacing;
        const UiSize text = p.measure(m.tempoText, tempoStyle);
        p.text({x + (tempoTextWidth - text.width) / 2, middle - text.height / 2}, m.tempoText, tempoStyle,
               UiColour::white(0.6));
        x += tempoTextWidth + tempoSpacing;
        button(MelodyBarIds::faster, "+", "Faster", {nudgeTempo, tempoStep});
        x += spacing;
    }

    if (!m.compact && room()) {
        const UiRect track{x, middle - progressHeight / 2, progressWidth, progressHeight};
        p.fillRect(track, UiColour::white(0.08), progressHeight / 2);
        // A view keeps its drawing within its frame whatever the model holds: not a number draws none.
        const double fraction = m.progress > 0 ? std::min(m.progress, 1.0) : 0.0;
        p.pushLive();
        p.fillRect({track.x, track.y, float(progressWidth * fraction), progressHeight},
                   f.environment().accent.opacity(0.7), progressHeight / 2);
        p.popLive();
        HUDElement& e = f.tree().add(HUDRole::text, MelodyBarIds::progress, "Position in the melody", track);
        e.value.assign(m.progressValue);
        x += progressWidth + spacing;
    }

    if (!m.compact && !m.credit.empty()) {
        const float left = x + creditGap + spacing;
        const float width = std::min(p.measure(m.credit, creditStyle).width, right - left);
        if (width > 0) {
            const float lineHeight = p.lineHeight(creditStyle.font);
            const UiRect rect{right - width, middle - lineHeight / 2, width, lineHeight};
            hudTextFitted(f, {rect.x, rect.y}, m.credit, creditStyle, UiColour::white(0.55), width + 0.5f);
            f.tree().add(HUDRole::text, MelodyBarIds::credit, m.credit, rect);
        }
    }
    p.popClip();
    hudPanelBorder(f, bar, radius, UiColour::white(0.1));
}

float MelodyBar::progressFill(double progress, float width)
{
    return progress > 0 ? float(std::min(progress, 1.0) * width) : 0.0f;
}

void MelodyBar::toggleMenu(HUDTarget& t, const HUDAction&) { flip(t.state.melodyMenuOpen); }
void MelodyBar::togglePlaying(HUDTarget& t, const HUDAction&) { flip(t.state.melodyPlaying); }
void MelodyBar::toggleLoop(HUDTarget& t, const HUDAction&) { flip(t.state.melodyLoop); }
void MelodyBar::toggleBass(HUDTarget& t, const HUDAction&) { flip(t.state.melodyBass); }
void MelodyBar::toggleFly(HUDTarget& t, const HUDAction&) { flip(t.state.melodyFly); }
void MelodyBar::newRoute(HUDTarget& t, const HUDAction&) { t.state.newFlightRoute(); }

void MelodyBar::capture(HUDTarget& t, const HUDAction&)
{
    // Copied first: the call may install new callbacks, which would destroy the one running.
    const SoundActions::Action call = t.state.actions.get().toggleMelodyCapture;
    if (call) call();
}

void MelodyBar::nudgeTempo(HUDTarget& t, const HUDAction& a) { t.state.nudgeMelodyTempo(a.value); }

} // namespace veltrane
