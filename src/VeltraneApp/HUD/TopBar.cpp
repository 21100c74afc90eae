#include "VeltraneApp/HUD/TopBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace veltrane {

namespace {

// ---- actions ----

void hideHUD(HUDTarget& t, const HUDAction&) { t.state.hudVisible.set(false); }
void toggleHelp(HUDTarget& t, const HUDAction&) { t.state.helpOpen.set(!t.state.helpOpen.get()); }

// Opens the menu, or closes it when it is the open one; either way the preset menu closes.
void toggleMenu(HUDTarget& t, const HUDAction& a)
{
    const auto menu = TopBarMenu(a.index);
    if (t.openMenu == menu)
        t.openMenu.reset();
    else
        t.openMenu = menu;
    t.state.presetMenuOpen.set(false);
}

void togglePresets(HUDTarget& t, const HUDAction&)
{
    t.state.presetMenuOpen.set(!t.state.presetMenuOpen.get());
    t.openMenu.reset();
}

// A chip gave way to a narrow window: the dropdown it had open goes with it.
void closeMenu(HUDTarget& t, const HUDAction& a)
{
    if (t.openMenu == TopBarMenu(a.index)) t.openMenu.reset();
}

void chooseFractal(HUDTarget& t, const HUDAction& a)
{
    constexpr auto& types = allCases<FractalType>;
    if (a.index >= 0 && a.index < std::int64_t(types.size())) t.state.fractalType.set(types[std::size_t(a.index)]);
    t.openMenu.reset();
}

// Every choice is assigned, the current palette's too: that returns the colour shift to 0.
void choosePalette(HUDTarget& t, const HUDAction& a)
{
    constexpr auto& palettes = allCases<Palette>;
    if (a.index >= 0 && a.index < std::int64_t(palettes.size())) t.state.setPalette(palettes[std::size_t(a.index)]);
    t.openMenu.reset();
}

void setVolume(HUDTarget& t, const HUDAction& a)
{
    if (!std::isfinite(a.value)) return;
    AudioParams params = t.state.audioParams.get();
    params.volume = a.value;
    t.state.audioParams.set(params); // an unchanged volume notifies nobody
}

// Calls one slot of the sound side's callbacks as installed when the click is carried out. The slot
// is copied first: the call may install new callbacks, which would destroy the one running.
template <SoundActions::Action SoundActions::*slot>
void sound(HUDTarget& t, const HUDAction&)
{
    const SoundActions::Action call = t.state.actions.get().*slot;
    if (call) call();
}

// ---- texts ----

// A fraction as a whole percent, halves away from zero, kept within 0...100 (a value that is not a
// number shows 0).
std::int64_t percent(double fraction)
{
    if (!(fraction > 0)) return 0;
    if (fraction >= 1) return 100;
    return std::llround(fraction * 100);
}

// The pitch class the quantiser plays for a root (it takes the root as an int and wraps it into an
// octave), so a preset's root outside 0...11 is named by what sounds.
int pitchClass(std::int64_t rootNote)
{
    const int root = static_cast<int>(rootNote);
    return (root % 12 + 12) % 12;
}

void formatTime(std::string& out, const char* prefix, std::int64_t seconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld:%02lld", prefix, static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    out.assign(text);
}

// The two faces of the chips that change with a click of their own: each face is a glyph and a text.
constexpr std::array<std::string_view, 2> playGlyphs{"\u25B6", "\u25AE\u25AE"}, playTexts{"Play", "Stop"};
constexpr std::array<std::string_view, 2> lockTexts{"Lock", "Locked"};

// ---- drawing ----

constexpr std::string_view chevron = "\u25BE";
constexpr float chipSpacing = 6, padlockSize = 10, glyphGap = 8, logoTrailing = 4;

UiTextStyle textStyle(bool mono)
{
    return {{mono ? UiFace::mono : UiFace::system, UiWeight::regular, 11}, 0.55f, true};
}
UiTextStyle glyphStyle(float size) { return {{UiFace::system, UiWeight::regular, size}, 0.55f, true}; }
const UiTextStyle logoGlyphStyle{{UiFace::system, UiWeight::regular, 16}, 0, false};
const UiTextStyle logoWordStyle{{UiFace::system, UiWeight::semibold, 13}, 1.04f, false};

// The width of the chip's label parts, 6 apart, with the glyph and text given (another face's).
float contentWidth(HUDFrame& f, const TopBarChip& c, std::string_view glyph, std::string_view text)
{
    const UiPainter& p = f.paint();
    float width = 0;
    int parts = 0;
    const auto add = [&](float w) { width += (parts++ ? chipSpacing : 0) + w; };
    switch (c.lead) {
    case TopBarChip::Lead::none: break;
    case TopBarChip::Lead::glyph: add(p.measure(glyph, glyphStyle(c.glyphSize)).width); break;
    case TopBarChip::Lead::dot: add(RecordDot::size); break;
    case TopBarChip::Lead::padlock:
    case TopBarChip::Lead::openPadlock: add(padlockSize * 0.8f); break;
    }
    if (!text.empty()) add(p.measure(text, textStyle(c.mono)).width);
    if (c.chevron) add(p.measure(chevron, glyphStyle(8)).width);
    return width;
}
float contentWidth(HUDFrame& f, const TopBarChip& c) { return contentWidth(f, c, c.glyph, c.text); }

// Draws the chip with `content` points of label centred in a slot `slotWidth` wide at `x`, vertically
// centred in the bar.
HUDInteraction drawChip(HUDFrame& f, const TopBarChip& c, float content, float x, float slotWidth, const UiRect& bar,
                        const RecordDot* dot, UiRect& rect)
{
    const UiSize size = hudChipSize(f, c.chip, content);
    const UiPoint at{x + (slotWidth - size.width) / 2, bar.y + (bar.height - size.height) / 2};
    const HUDInteraction in = hudChip(f, at, c.chip, content, &rect);

    UiPainter& p = f.paint();
    const HUDChipColours colours =
        hudChipColours(c.chip.active, c.chip.disabled, c.chip.size, c.chip.colour.value_or(f.environment().accent));
    p.pushOpacity(c.chip.disabled ? 0.4f : 1.0f);
    float cx = rect.x + hudChipMetrics(c.chip.size).paddingX;
    const float middle = rect.y + rect.height / 2;
    const auto text = [&](std::string_view s, const UiTextStyle& style, UiColour colour) {
        cx += p.text({cx, middle - p.lineHeight(style.font) / 2}, s, style, colour).width + chipSpacing;
    };
    switch (c.lead) {
    case TopBarChip::Lead::none: break;
    case TopBarChip::Lead::glyph: text(c.glyph, glyphStyle(c.glyphSize), colours.foreground); break;
    case TopBarChip::Lead::dot:
        if (dot) dot->draw(f, {cx, middle - RecordDot::size / 2});
        cx += RecordDot::size + chipSpacing;
        break;
    case TopBarChip::Lead::padlock:
    case TopBarChip::Lead::openPadlock:
        hudPadlock(f, {cx, middle - padlockSize / 2}, padlockSize, colours.foreground,
                   c.lead == TopBarChip::Lead::openPadlock);
        cx += padlockSize * 0.8f + chipSpacing;
        break;
    }
    if (!c.text.empty()) text(c.text, textStyle(c.mono), colours.foreground);
    if (c.chevron) text(chevron, glyphStyle(8), colours.foreground.opacity(0.6));
    p.popOpacity();
    return in;
}

// The children of the bar, leading to trailing. The exports of a locked tone come before Lock: the
// trailing group is flush right, so what appears after a chip would push it aside.
enum Slot : std::uint8_t {
    logo,
    divider1,
    help,
    divider2,
    fractal,
    palette,
    key,
    presets,
    spacer,
    rec,
    take,
    movie,
    play,
    midi,
    adg,
    lock,
    meter,
    volume,
    slotCount,
};

// What gives way in a narrow window, first to last (after the logo's word).
constexpr std::array<std::array<Slot, 2>, 7> givesWay{{
    {meter, meter},
    {help, divider2},
    {presets, presets},
    {palette, palette},
    {fractal, fractal},
    {midi, adg},
    {take, take},
}};

} // namespace

TopBar::TopBar(WallClock wallClock) : wallClock_(std::move(wallClock))
{
    TopBarModel& m = model_;
    const auto chip = [](TopBarChip& c, std::uint64_t id, std::string_view help) {
        c.chip.id = id;
        c.chip.size = HUDChipSize::bar;
        c.chip.help.assign(help);
    };
    // Led by a glyph and showing `text`, which is also what it is called.
    const auto glyphed = [](TopBarChip& c, std::string_view glyph, float glyphSize, std::string_view text) {
        c.lead = TopBarChip::Lead::glyph;
        c.glyph = glyph;
        c.glyphSize = glyphSize;
        c.text.assign(text);
        c.chip.label.assign(text);
    };
    chip(m.help, TopBarIds::help, "Help (?)");
    glyphed(m.help, "?", 12, "Help");
    chip(m.fractal, TopBarIds::fractal, "Fractal");
    m.fractal.chevron = true;
    chip(m.palette, TopBarIds::palette, "Colour palette");
    m.palette.chevron = true;
    chip(m.key, TopBarIds::key, "Quantize pitch to a musical scale");
    m.key.lead = TopBarChip::Lead::glyph;
    m.key.glyph = "\u2669";
    m.key.chevron = true;
    chip(m.presets, TopBarIds::presets, "Presets (P)");
    m.presets.text = "Presets";
    m.presets.chevron = true;
    m.presets.chip.label = "Presets";
    chip(m.rec, TopBarIds::rec, "");
    m.rec.chip.colour = HUD::record;
    m.rec.lead = TopBarChip::Lead::dot;
    chip(m.take, TopBarIds::take, "Stop the take (Ctrl+Shift+T)");
    m.take.chip.active = true;
    m.take.chip.colour = HUD::record;
    m.take.chip.label = "Stop the take";
    m.take.lead = TopBarChip::Lead::dot;
    m.take.mono = true;
    chip(m.movie, TopBarIds::movie, "Rendering a movie; click to cancel");
    m.movie.chip.active = true;
    m.movie.mono = true;
    chip(m.play, TopBarIds::play, "Play / stop (Space)");
    m.play.lead = TopBarChip::Lead::glyph;
    m.play.glyphSize = 10;
    chip(m.lock, TopBarIds::lock, "Freeze this tone and play it from the keyboard");
    m.lock.chip.colour = HUD::lock;
    chip(m.midi, TopBarIds::midi, "Export the locked tone as a MIDI CC file");
    m.midi.chip.active = true;
    m.midi.chip.colour = HUD::midi;
    glyphed(m.midi, "\u266B", 10, "MIDI");
    chip(m.adg, TopBarIds::adg, "Export the locked tone as an Ableton .adg rack");
    m.adg.chip.active = true;
    m.adg.chip.colour = HUD::ableton;
    glyphed(m.adg, "\u2699", 10, "ADG");
    m.volume.id = TopBarIds::volume;
    m.volume.label = "Vol";
    m.volume.width = volumeWidth;

    for (std::size_t i = 0; i < fractalRows_.size(); ++i) {
        const FractalType type = allCases<FractalType>[i];
        fractalRows_[i].id = hudId(toText(type), TopBarIds::fractalMenu);
        fractalRows_[i].title = label(type);
    }
    for (std::size_t i = 0; i < paletteRows_.size(); ++i) {
        const Palette palette = allCases<Palette>[i];
        paletteRows_[i].id = hudId(toText(palette), TopBarIds::paletteMenu);
        paletteRows_[i].title = label(palette);
    }
}

std::int64_t TopBar::elapsed(Timeline& t, const std::optional<Date>& start, double now)
{
    const double seconds = secondsSince(t, *start, now);
    if (!(seconds > 0)) return 0; // a start in the future shows 0:00
    return seconds < 1e15 ? std::int64_t(seconds) : std::int64_t(1e15);
}

double TopBar::secondsSince(Timeline& t, const Date& date, double now)
{
    if (!t.since) {
        t.since = now;
        t.wallAtStart = wallClock_ ? wallClock_() : std::chrono::system_clock::now();
    }
    // The date of the last quarter-second tick: the schedule runs on the frame's clock from the
    // moment the time first showed.
    const double ticks = std::floor((now - *t.since) / tick);
    const double sinceStart = ticks > 0 ? ticks * tick : 0;
    // Whole clock units first, so that whole seconds stay whole; a start date so far off that the
    // difference overflows counts as the farthest it can be.
    long long units = 0;
    if (__builtin_sub_overflow(t.wallAtStart.time_since_epoch().count(), date.time_since_epoch().count(), &units))
        units = t.wallAtStart > date ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
    return double(units) * Date::period::num / Date::period::den + sinceStart;
}

void TopBar::update(const InstrumentState& s, std::optional<TopBarMenu> open, double now)
{
    TopBarModel& m = model_;
    m.openMenu = open;
    m.presetMenuOpen = s.presetMenuOpen.get();

    m.help.chip.active = s.helpOpen.get();

    const FractalType type = s.fractalType.get();
    m.fractal.text.assign(label(type));
    m.fractal.chip.active = open == TopBarMenu::fractal;
    m.fractal.chip.label.assign(m.fractal.chip.help).append(": ").append(m.fractal.text);
    for (std::size_t i = 0; i < fractalRows_.size(); ++i) fractalRows_[i].active = allCases<FractalType>[i] == type;

    const Palette palette = s.palette().get();
    m.palette.text.assign(label(palette));
    m.palette.chip.active = open == TopBarMenu::theme;
    m.palette.chip.label.assign(m.palette.chip.help).append(": ").append(m.palette.text);
    for (std::size_t i = 0; i < paletteRows_.size(); ++i) paletteRows_[i].active = allCases<Palette>[i] == palette;

    const Scale scale = s.scale.get();
    if (scale == Scale::off)
        m.key.text.assign("Free");
    else
        m.key.text.assign(scaleRootNames[std::size_t(pitchClass(s.rootNote.get()))]).append(" ").append(label(scale));
    m.key.chip.label.assign(m.key.text);
    m.key.chip.active = open == TopBarMenu::key || scale != Scale::off;
    keyMenu_.update(s.rootNote.get(), scale);

    m.presets.chip.active = m.presetMenuOpen;

    const bool recording = s.isRecording.get(), playing = s.isPlaying.get(), locked = s.toneLocked.get();
    m.recording = recording;
    m.rec.chip.active = recording;
    m.rec.chip.disabled = !(playing || locked || recording);
    m.rec.chip.help.assign(recording ? "Stop and save the recording" : "Record the master output");
    m.rec.chip.label.assign(recording ? "Stop recording" : "Record");
    m.rec.minWidth = recording ? recordingMinWidth : 0;
    const std::optional<Date>& recordingStarted = s.recordingStarted.get();
    m.rec.mono = recording && recordingStarted;
    if (m.rec.mono) {
        formatTime(m.rec.text, "", elapsed(recTimeline_, recordingStarted, now));
    } else {
        recTimeline_.since.reset();
        m.rec.text.assign("Rec");
    }

    const std::optional<Date>& takeStarted = s.takeStarted.get();
    m.takeShown = takeStarted.has_value();
    if (m.takeShown)
        formatTime(m.take.text, "Take ", elapsed(takeTimeline_, takeStarted, now));
    else
        takeTimeline_.since.reset();

    const std::optional<double>& progress = s.movieProgress.get();
    m.movieShown = progress.has_value();
    const std::optional<Date>& finishes = s.movieFinishes.get();
    if (m.movieShown) {
        const long long p = percent(*progress);
        char left[32] = "";
        if (finishes) {
            // Counted down on the running times' schedule; an end already passed shows 0:00.
            const double until = -secondsSince(movieTimeline_, *finishes, now);
            const long long seconds = until > 0 ? std::llround(std::min(until, 1e9)) : 0;
            if (seconds >= 3600)
                std::snprintf(left, sizeof left, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
            else
                std::snprintf(left, sizeof left, "%lld:%02lld", seconds / 60, seconds % 60);
        }
        char text[96];
        if (finishes)
            std::snprintf(text, sizeof text, "Movie %lld%% \u00b7 %s left", p, left);
        else
            std::snprintf(text, sizeof text, "Movie %lld%%", p);
        m.movie.text.assign(text);
        if (finishes)
            std::snprintf(text, sizeof text, "Rendering movie, %lld percent, %s left. Cancel", p, left);
        else
            std::snprintf(text, sizeof text, "Rendering movie, %lld percent. Cancel", p);
        m.movie.chip.label.assign(text);
    }
    if (!m.movieShown || !finishes) movieTimeline_.since.reset();

    m.play.chip.active = playing;
    m.play.glyph = playGlyphs[playing];
    m.play.text.assign(playTexts[playing]);
    m.play.chip.label.assign(m.play.text);

    m.lock.chip.active = locked;
    m.lock.chip.disabled = !(playing || locked);
    m.lock.lead = locked ? TopBarChip::Lead::padlock : TopBarChip::Lead::openPadlock;
    m.lock.text.assign(lockTexts[locked]);
    m.lock.chip.label.assign(m.lock.text);

    m.exportShown = locked && s.lockedTone.get().has_value();

    // The slider draws an out-of-range or missing volume at the end it is nearest; the text agrees.
    const double v = s.audioParams.get().volume;
    m.volume.value = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
    char text[16];
    std::snprintf(text, sizeof text, "%lld%%", static_cast<long long>(percent(v)));
    m.volume.valueText.assign(text);

    m.meter.update(s.audioVisuals.get().amplitude, playing);
}

void TopBar::build(HUDFrame& f, HUDDispatcher& d, UiRect area)
{
    TopBarModel& m = model_;
    UiPainter& p = f.paint();
    const UiRect bar{area.x, area.y, area.width, height};
    p.fillRect(bar, HUD::panelFill);
    p.fillRect({bar.x, bar.bottom() - 1, bar.width, 1}, HUD::hairline);
    HUDElement& back = f.tree().add(HUDRole::panel, TopBarIds::bar, "Top bar", bar);
    f.interact(back);
    back.hover = true;

    // The dots see whether their chip was on screen a frame ago: only a dot already shown pulses
    // when recording begins.
    recDot_.update(m.recording, f.previous().findId(TopBarIds::rec) != nullptr, f.now());
    takeDot_.update(true, f.previous().findId(TopBarIds::take) != nullptr, f.now());

    std::array<TopBarChip*, slotCount> chips{};
    chips[help] = &m.help;
    chips[fractal] = &m.fractal;
    chips[palette] = &m.palette;
    chips[key] = &m.key;
    chips[presets] = &m.presets;
    chips[rec] = &m.rec;
    chips[take] = &m.take;
    chips[movie] = &m.movie;
    chips[play] = &m.play;
    chips[lock] = &m.lock;
    chips[midi] = &m.midi;
    chips[adg] = &m.adg;

    const auto chipWidth = [&](const TopBarChip& c, float content) {
        return std::max(hudChipSize(f, c.chip, content).width, c.minWidth);
    };
    std::array<float, slotCount> width{}, content{};
    for (int i = 0; i < slotCount; ++i)
        if (chips[i]) {
            content[i] = contentWidth(f, *chips[i]);
            width[i] = chipWidth(*chips[i], content[i]);
        }
    const UiSize glyph = p.measure(TopBar::logoGlyph, logoGlyphStyle),
                 word = p.measure(TopBar::logoWord, logoWordStyle);
    width[logo] = glyph.width + glyphGap + word.width + logoTrailing;
    width[divider1] = width[divider2] = 1;
    width[meter] = AmplitudeMeterModel::size.width;
    width[volume] = volumeWidth;

    // Whether the bar fits is judged on the room a click on its chips can take: the longer of the
    // two faces of Play and of Lock, a running time's least width and the exports of a tone that
    // could be locked. A click then never makes a chip give way or come back, and the chip clicked
    // keeps its place (the trailing group is flush right, and grows to the left).
    std::array<float, slotCount> room = width;
    const bool playing = m.play.chip.active, locked = m.lock.chip.active;
    room[play] =
        std::max(width[play], chipWidth(m.play, contentWidth(f, m.play, playGlyphs[!playing], playTexts[!playing])));
    room[lock] = std::max(width[lock], chipWidth(m.lock, contentWidth(f, m.lock, m.lock.glyph, lockTexts[!locked])));
    room[rec] = std::max(width[rec], recordingMinWidth);

    std::array<bool, slotCount> kept{}; // not given way
    kept.fill(true);
    kept[take] = m.takeShown;
    kept[movie] = m.movieShown;
    const auto natural = [&](const std::array<float, slotCount>& widths, bool exports) {
        float w = leadingInset + 2 * padding;
        int n = 0;
        for (int i = 0; i < slotCount; ++i)
            if (kept[i] && (exports || (i != midi && i != adg))) {
                w += widths[i];
                ++n;
            }
        return w + spacing * float(std::max(n - 1, 0));
    };
    const auto fits = [&] { return natural(room, true) <= bar.width; };
    logoWordHidden_ = !fits();
    if (logoWordHidden_) room[logo] = width[logo] = glyph.width + logoTrailing;
    for (const auto& group : givesWay) {
        if (fits()) break;
        for (const Slot s : group) kept[s] = false;
    }
    volumeNarrowed_ = !fits();
    if (volumeNarrowed_) room[volume] = width[volume] = narrowVolumeWidth;
    std::array<bool, slotCount> shown = kept;
    shown[midi] = shown[adg] = kept[midi] && m.exportShown;

    if (!shown[fractal] && m.openMenu == TopBarMenu::fractal) d.post(closeMenu, 0, std::int64_t(TopBarMenu::fractal));
    if (!shown[palette] && m.openMenu == TopBarMenu::theme) d.post(closeMenu, 0, std::int64_t(TopBarMenu::theme));
    // The preset menu stays open with its chip hidden: P and the menu bar open it too, and it then
    // hangs from the bar's leading corner (presetsAnchor() is empty).

    struct Click {
        HUDAction::Apply apply;
        std::int64_t index;
    };
    std::array<Click, slotCount> clicks{};
    clicks[help] = {toggleHelp, 0};
    clicks[fractal] = {toggleMenu, std::int64_t(TopBarMenu::fractal)};
    clicks[palette] = {toggleMenu, std::int64_t(TopBarMenu::theme)};
    clicks[key] = {toggleMenu, std::int64_t(TopBarMenu::key)};
    clicks[presets] = {togglePresets, 0};
    clicks[rec] = {sound<&SoundActions::toggleRecord>, 0};
    clicks[take] = {sound<&SoundActions::toggleTake>, 0};
    clicks[movie] = {sound<&SoundActions::cancelMovie>, 0};
    clicks[play] = {sound<&SoundActions::togglePlay>, 0};
    clicks[lock] = {sound<&SoundActions::toggleLock>, 0};
    clicks[midi] = {sound<&SoundActions::exportMIDI>, 0};
    clicks[adg] = {sound<&SoundActions::exportAbleton>, 0};

    std::array<std::optional<UiRect>, slotCount> drawn{};
    const float slack = std::max(bar.width - natural(width, m.exportShown), 0.0f);
    float x = bar.x + leadingInset + padding;
    p.pushClip(bar);
    for (int i = 0; i < slotCount; ++i) {
        if (!shown[i]) continue;
        const Slot slot = Slot(i);
        if (chips[i]) {
            const RecordDot* dot = slot == rec ? &recDot_ : slot == take ? &takeDot_ : nullptr;
            UiRect rect;
            if (drawChip(f, *chips[i], content[i], x, width[i], bar, dot, rect).clicked)
                d.post(clicks[i].apply, 0, clicks[i].index);
            drawn[i] = rect;
        } else if (slot == logo) {
            const float lineHeight = std::max(p.lineHeight(logoGlyphStyle.font), p.lineHeight(logoWordStyle.font));
            const UiRect label{x, bar.y + (bar.height - lineHeight) / 2, width[i] - logoTrailing, lineHeight};
            const UiColour accent = f.environment().accent;
            // The glyph's glow. A blurred copy of a thin ring keeps about a third of its colour, while
            // the painter's shadow of a disc has half its colour at the disc's edge: hence two thirds.
            const float ring = glyph.width * 0.4f;
            const UiPoint centre{x + glyph.width / 2, label.y + lineHeight / 2};
            p.shadow({centre.x - ring, centre.y - ring, 2 * ring, 2 * ring}, ring, accent.opacity(0.7), 6, {0, 0});
            p.text({x, centre.y - p.lineHeight(logoGlyphStyle.font) / 2}, TopBar::logoGlyph, logoGlyphStyle, accent);
            if (!logoWordHidden_)
                p.text({x + glyph.width + glyphGap, centre.y - p.lineHeight(logoWordStyle.font) / 2}, TopBar::logoWord,
                       logoWordStyle, UiColour::white());
            HUDElement& e = f.tree().add(HUDRole::button, TopBarIds::logo, "Veltrane. Hide the HUD", label);
            e.help.assign("Hide HUD (H)");
            if (f.interact(e).clicked) d.post(hideHUD);
        } else if (slot == divider1 || slot == divider2) {
            hudDivider(f, {x, bar.y + (bar.height - dividerHeight) / 2}, dividerHeight);
        } else if (slot == meter) {
            hudAmplitudeMeter(f, m.meter, {x, bar.y + (bar.height - AmplitudeMeterModel::size.height) / 2});
        } else if (slot == volume) {
            m.volume.width = width[i];
            const float h = hudSliderSize(f, m.volume, width[i]).height;
            if (const std::optional<double> v = hudSlider(f, {x, bar.y + (bar.height - h) / 2}, width[i], m.volume))
                d.post(setVolume, *v);
        }
        x += width[i] + spacing;
        if (slot == spacer) x += slack;
    }
    p.popClip();

    fractalAnchor_ = drawn[fractal];
    paletteAnchor_ = drawn[palette];
    keyAnchor_ = drawn[key];
    presetsAnchor_ = drawn[presets];
    f.pushLevel(HUDLevel::menus);
    buildDropdowns(f, d);
    f.popLevel();
}

void TopBar::buildDropdowns(HUDFrame& f, HUDDispatcher& d)
{
    const TopBarModel& m = model_;
    const auto list = [&](const auto& rows, std::uint64_t id, std::string_view label, UiPoint anchor, float minWidth,
                          HUDAction::Apply choose) {
        UiSize content{0, 0};
        float rowHeight = 0;
        for (const HUDMenuItemModel& row : rows) {
            const UiSize s = hudMenuItemSize(f, row);
            content.width = std::max(content.width, s.width);
            rowHeight = s.height;
        }
        content.height = rowHeight * float(rows.size());
        const HUDDropdownPlace place = HUDDropdown::place(anchor, minWidth, 0, content);
        hudDropdownBackground(f, id, label, place.panel);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const UiRect r{place.content.x, place.content.y + float(i) * rowHeight, place.content.width, rowHeight};
            if (hudMenuItem(f, r, rows[i])) d.post(choose, 0, std::int64_t(i));
        }
        hudDropdownBorder(f, place.panel);
    };
    const auto corner = [](const std::optional<UiRect>& r) { return UiPoint{r->x, r->y}; };
    if (m.openMenu == TopBarMenu::fractal && fractalAnchor_)
        list(fractalRows_, TopBarIds::fractalMenu, "Fractal menu", corner(fractalAnchor_), 150, chooseFractal);
    else if (m.openMenu == TopBarMenu::theme && paletteAnchor_)
        list(paletteRows_, TopBarIds::paletteMenu, "Palette menu", corner(paletteAnchor_), 130, choosePalette);
    else if (m.openMenu == TopBarMenu::key && keyAnchor_)
        keyMenu_.build(f, d, corner(keyAnchor_));
}

} // namespace veltrane
