/*
 * Lays out and draws the top bar's small views through a HUDFrame: each paints with the frame's
 * painter, adds its elements to the frame's tree and asks the frame for hover and clicks. A
 * dropdown is built in three steps: HUDDropdown::place sizes the panel from its content,
 * hudDropdownBackground goes first, the rows follow, and hudDropdownBorder goes last. KeyMenu
 * holds the marked root and scale between frames; its clicks post chooseRoot or chooseScale
 * through the dispatcher, so the marks change only at a later update. RecordDot keeps when its
 * pulse began and derives size and opacity from the clock. AmplitudeMeterModel formats its spoken
 * value once per update for the meter to hand to the tree.
 */
#include "VeltraneApp/HUD/TopBarMenus.h"

#include "VeltraneApp/HUD/HUDAction.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace veltrane {

// ---- dropdown panel ----

HUDDropdownPlace HUDDropdown::place(UiPoint anchor, float minWidth, float padding, UiSize content)
{
    // Worked example: padding 10 with content {240, 300} and minWidth 260 gives a panel 260 by
    // 320. Its content rect starts 10 in from the left and 10 down from the top, and is 240 by
    // 300.
    const float vertical = padding == 0 ? 4 : padding;
    const UiRect panel{anchor.x, anchor.y + drop, std::max(minWidth, content.width + 2 * padding),
                       content.height + 2 * vertical};
    // The content width comes from the panel width, so rows also get any extra room when minWidth
    // is larger than the content plus padding.
    return {panel, {panel.x + padding, panel.y + vertical, panel.width - 2 * padding, content.height}};
}

void hudDropdownBackground(HUDFrame& frame, std::uint64_t id, std::string_view label, UiRect panel)
{
    UiPainter& p = frame.paint();
    p.shadow(panel, HUDDropdown::bottomRadius, UiColour::black(0.5), 16, {0, 12});
    p.fillRect(panel, HUD::over(HUD::menuBackground, HUD::material), HUDDropdown::bottomRadius, UiCorners::bottom);
    // The panel is added before the rows, and its interact call makes its padding take the
    // pointer, so clicks there do not fall through to what lies under the dropdown.
    HUDElement& e = frame.tree().add(HUDRole::panel, id, label, panel);
    frame.interact(e);
    e.hover = true;
}

void hudDropdownBorder(HUDFrame& frame, UiRect panel)
{
    frame.paint().strokeRect(panel, UiColour::white(0.08), HUDDropdown::bottomRadius, 1, UiCorners::bottom);
}

// ---- menu row ----

namespace {

constexpr float rowPaddingX = 12, rowPaddingY = 6;

UiTextStyle rowStyle(bool uppercase)
{
    // With uppercase false, the style is 11-point regular system text with no extra spacing, so
    // the title is drawn as written.
    return uppercase ? hudLabelStyle(11, 0.55f) : UiTextStyle{{UiFace::system, UiWeight::regular, 11}, 0, false};
}

} // namespace

UiSize hudMenuItemSize(HUDFrame& frame, const HUDMenuItemModel& item)
{
    const UiTextStyle style = rowStyle(item.uppercase);
    const UiPainter& p = frame.paint();
    // Example: a title 80 wide on a 14-high line gives a row 104 by 26.
    return {p.measure(item.title, style).width + 2 * rowPaddingX, p.lineHeight(style.font) + 2 * rowPaddingY};
}

bool hudMenuItem(HUDFrame& frame, UiRect row, const HUDMenuItemModel& item, float radius)
{
    // The element must be in the tree before interact, which reads hover and clicks for it.
    HUDElement& e = frame.tree().add(HUDRole::button, item.id, item.title, row);
    if (item.active) e.traits |= hudSelected;
    const HUDInteraction in = frame.interact(e);

    const UiColour accent = frame.environment().accent;
    UiPainter& p = frame.paint();
    // The active fill takes precedence, so an active row shows no hover fill.
    if (item.active)
        p.fillRect(row, accent.opacity(0.1), radius);
    else if (in.hovered)
        p.fillRect(row, UiColour::white(0.05), radius);
    const UiTextStyle style = rowStyle(item.uppercase);
    const UiColour text = item.active ? accent : UiColour::white(in.hovered ? 0.85 : 0.6);
    // The text is centred vertically in the row, whatever height the caller gives, and is inset by
    // the horizontal padding.
    p.text({row.x + rowPaddingX, row.y + (row.height - p.lineHeight(style.font)) / 2}, item.title, style, text);
    return in.clicked;
}

// ---- key chooser ----

namespace {

// 260 minus 10 at each side gives 240.
constexpr float keyContentWidth = KeyMenu::width - 2 * KeyMenu::padding; // 240
constexpr float captionGap = 6, gridGap = 10;
constexpr float rootColumns = 6, rootSpacing = 4, rootPaddingY = 4, chipRadius = 4;
constexpr float scaleSpacing = 2;
// Root chip ids are scoped under this id, so they cannot collide with the scale rows, which are
// scoped under the menu id.
constexpr std::uint64_t rootGridId = hudId("roots", KeyMenu::id);

UiTextStyle captionStyle() { return hudLabelStyle(9, 0.9f); }
UiTextStyle rootStyle() { return {{UiFace::mono, UiWeight::regular, 10}, 0, false}; }

void chooseRoot(HUDTarget& target, const HUDAction& action)
{
    // The index comes from the posted action; an index outside the root names is ignored rather
    // than stored.
    if (action.index >= 0 && action.index < std::int64_t(scaleRootNames.size()))
        target.state.rootNote.set(action.index);
}

void chooseScale(HUDTarget& target, const HUDAction& action)
{
    // The action carries a position in scaleOrder, not a Scale value, so it is mapped through that
    // array here.
    if (action.index >= 0 && action.index < std::int64_t(scaleOrder.size()))
        target.state.scale.set(scaleOrder[std::size_t(action.index)]);
}

} // namespace

KeyMenu::KeyMenu()
{
    for (std::size_t i = 0; i < scaleOrder.size(); ++i) {
        // Only ids and titles are set here; each row's active flag is set by update.
        scales_[i].id = hudId(toText(scaleOrder[i]), id);
        scales_[i].title = label(scaleOrder[i]);
        scales_[i].uppercase = false;
    }
}

void KeyMenu::update(std::int64_t rootNote, Scale scale)
{
    root_.reset();
    // The old mark is cleared first, so a root outside 0 to 11 (for example 12 or -1) leaves no
    // chip marked.
    if (rootNote >= 0 && rootNote < std::int64_t(scaleRootNames.size())) root_ = int(rootNote);
    for (std::size_t i = 0; i < scaleOrder.size(); ++i) scales_[i].active = scaleOrder[i] == scale;
}

UiSize KeyMenu::size(HUDFrame& frame) const
{
    const UiPainter& p = frame.paint();
    const float caption = p.lineHeight(captionStyle().font);
    const float root = p.lineHeight(rootStyle().font) + 2 * rootPaddingY;
    // Every scale row uses the same non-uppercase style, so the first row's height stands for all
    // of them.
    const float row = hudMenuItemSize(frame, scales_[0]).height;
    // Two columns, rounded up: 14 scales give 7 rows.
    const float scaleRows = float((scales_.size() + 1) / 2);
    // This sum must move in step with the y steps in build. If the two differ, the rows overrun
    // the panel or leave a gap.
    return {keyContentWidth, caption + captionGap + 2 * root + rootSpacing + gridGap + caption + captionGap +
                                 scaleRows * row + (scaleRows - 1) * scaleSpacing};
}

void KeyMenu::build(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint anchor)
{
    const HUDDropdownPlace place = HUDDropdown::place(anchor, width, padding, size(frame));
    hudDropdownBackground(frame, id, "Key", place.panel);
    UiPainter& p = frame.paint();
    const UiColour accent = frame.environment().accent;
    const UiRect& c = place.content;
    float y = c.y;

    // hudLabel returns the caption's drawn size; its height, plus the gap, moves y down to the
    // chips.
    y += hudLabel(frame, {c.x, y}, "Root", 9, UiColour::white(0.35), 0.9f).height + captionGap;
    // Example: (240 minus 5 gaps of 4) divided by 6 columns gives about 36.7 per chip.
    const float cell = (keyContentWidth - (rootColumns - 1) * rootSpacing) / rootColumns;
    const float rootHeight = p.lineHeight(rootStyle().font) + 2 * rootPaddingY;
    char label[16];
    for (std::size_t i = 0; i < scaleRootNames.size(); ++i) {
        // Chip i goes in column i%6 and line i/6; for example, i = 7 is the second chip of the
        // second line.
        const float column = float(i % 6), line = float(i / 6);
        const UiRect chip{c.x + column * (cell + rootSpacing), y + line * (rootHeight + rootSpacing), cell, rootHeight};
        const bool selected = root_ == int(i);
        // This spoken label, "Root" plus the name, is cut to fit the 16-byte buffer.
        std::snprintf(label, sizeof label, "Root %.*s", int(scaleRootNames[i].size()), scaleRootNames[i].data());
        HUDElement& e = frame.tree().add(HUDRole::button, hudId(scaleRootNames[i], rootGridId), label, chip);
        if (selected) e.traits |= hudSelected;
        // The choice only posts an action. The chip is marked from root_, which changes only when
        // update runs after the dispatcher has applied the action.
        if (frame.interact(e).clicked) dispatcher.post(chooseRoot, 0, std::int64_t(i));
        if (selected) p.fillRect(chip, accent.opacity(0.12), chipRadius);
        p.strokeRect(chip, selected ? accent : UiColour::white(0.1), chipRadius, 1);
        const UiSize text = p.measure(scaleRootNames[i], rootStyle());
        p.text({chip.x + (chip.width - text.width) / 2, chip.y + rootPaddingY}, scaleRootNames[i], rootStyle(),
               selected ? accent : UiColour::white(0.6));
    }
    // The grid is always two lines tall, as assumed in size.
    y += 2 * rootHeight + rootSpacing + gridGap;

    y += hudLabel(frame, {c.x, y}, "Scale", 9, UiColour::white(0.35), 0.9f).height + captionGap;
    // Example: (240 minus 2) divided by 2 gives 119 per column.
    const float column = (keyContentWidth - scaleSpacing) / 2;
    const float row = hudMenuItemSize(frame, scales_[0]).height;
    for (std::size_t i = 0; i < scales_.size(); ++i) {
        // Scale i goes in column i%2 and row i/2; for example, i = 3 is on the right of the second
        // row.
        const UiRect r{c.x + float(i % 2) * (column + scaleSpacing), y + float(i / 2) * (row + scaleSpacing), column,
                       row};
        if (hudMenuItem(frame, r, scales_[i], chipRadius)) dispatcher.post(chooseScale, 0, std::int64_t(i));
    }
    // The border is drawn last, so it lies over any row fill that reaches the panel edge.
    hudDropdownBorder(frame, place.panel);
}

// ---- record dot ----

void RecordDot::update(bool recording, bool shownBefore, double now)
{
    // The pulse starts only when recording turns on while the dot was already on screen. If
    // recording stays on, the start time is kept; if recording stops, or the dot was not shown
    // last frame, the start time is cleared.
    if (!recording || !shownBefore)
        pulseSince_.reset(); // stopped, or coming on screen: steady
    else if (!recording_)
        pulseSince_ = now;
    recording_ = recording;
}

RecordDotLook RecordDot::look(double now) const
{
    if (!recording_) return {UiColour::white(0.5), false, 1, 1};
    if (!pulseSince_) return {HUD::record, true, 1, 1};
    // Down over one half period, back over the next, eased at both ends of each.
    const double t = (now - *pulseSince_) / halfPeriod;
    double u = 0;
    // A t that is not finite, or that is not positive (a clock at or before the start), leaves u
    // at 0, so the dot stays full size and fully opaque.
    if (std::isfinite(t) && t > 0) {
        // Fold t into a triangle: phase 1.5 is mapped to 0.5, so the dot is half way back up.
        const double phase = std::fmod(t, 2.0);
        u = hudEase(HUDCurve::easeInOut, phase <= 1 ? phase : 2 - phase);
    }
    // At u = 1, the scale is 0.8 and the opacity 0.45.
    return {HUD::record, true, float(1 - 0.2 * u), float(1 - 0.55 * u)};
}

void RecordDot::draw(HUDFrame& frame, UiPoint topLeft) const
{
    const RecordDotLook l = look(frame.now());
    UiPainter& p = frame.paint();
    const UiPoint centre{topLeft.x + size / 2, topLeft.y + size / 2};
    // The radius is scaled around a fixed centre, so the dot shrinks in place rather than toward
    // its corner.
    const float r = size / 2 * l.scale;
    // The opacity is pushed around both the glow and the fill and popped afterwards, so the pulse
    // fades both together.
    p.pushOpacity(l.opacity);
    if (l.glow) p.shadow({centre.x - r, centre.y - r, 2 * r, 2 * r}, r, HUD::record, 4, {0, 0});
    p.fillCircle(centre, r, l.fill);
    p.popOpacity();
}

// ---- level meter ----

void AmplitudeMeterModel::update(double amplitude, bool isPlaying)
{
    // Not a number counts as full scale, so a broken analysis shows as loud rather than silent.
    const double a = std::isnan(amplitude) ? 1.0 : amplitude;
    level = std::clamp(a, 0.0, 1.0);
    // This reads the unclamped value, so an amplitude of 5 or one that is not a number shows red,
    // while a negative one does not.
    red = a > 0.8;
    playing = isPlaying;
    char text[32];
    // The cast truncates toward zero: a level of 0.457 reads "45 percent".
    std::snprintf(text, sizeof text, "%lld percent", static_cast<long long>(level * 100));
    value.assign(text);
}

void hudAmplitudeMeter(HUDFrame& frame, const AmplitudeMeterModel& m, UiPoint at)
{
    constexpr float barWidth = 6, barHeight = 24, barRadius = 3, dot = 4, dotSpacing = 2, gap = 6;
    UiPainter& p = frame.paint();
    // The track is centred vertically in the 28-high box: (28 - 24) / 2 = 2 from the top.
    const UiRect track{at.x, at.y + (AmplitudeMeterModel::size.height - barHeight) / 2, barWidth, barHeight};
    p.fillRect(track, UiColour::white(0.08), barRadius);
    // The bar grows up from the track's bottom: level 0.5 fills the lower 12 points.
    const float height = float(m.level) * barHeight;
    p.fillRect({track.x, track.bottom() - height, barWidth, height},
               m.red ? AmplitudeMeterModel::hot : frame.environment().accent, barRadius);

    const float block = 2 * dot + dotSpacing;
    // The 2 by 2 block is 10 high, so it starts (28 - 10) / 2 = 9 down.
    const UiPoint origin{track.right() + gap, at.y + (AmplitudeMeterModel::size.height - block) / 2};
    p.pushOpacity(m.playing ? 0.8f : 0.3f);
    const UiColour fill = m.playing ? frame.environment().accent : UiColour::white(0.15);
    for (int i = 0; i < 4; ++i)
        p.fillCircle({origin.x + dot / 2 + float(i % 2) * (dot + dotSpacing),
                      origin.y + dot / 2 + float(i / 2) * (dot + dotSpacing)},
                     dot / 2, fill);
    p.popOpacity();

    HUDElement& e = frame.tree().add(HUDRole::text, hudId("topbar.meter"), "Output level",
                                     {at.x, at.y, AmplitudeMeterModel::size.width, AmplitudeMeterModel::size.height});
    e.value.assign(m.value);
    // This is read after popOpacity, so it is the opacity around the whole meter, not the dimmed
    // dots' opacity.
    e.opacity = p.opacity();
}

} // namespace veltrane
