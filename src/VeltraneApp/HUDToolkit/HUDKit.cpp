/*
 * Draws the HUD's shared pieces with the frame's painter and, for panels and chips, adds them to
 * the frame's tree through interact. hudChipSize derives a chip's size from hudChipMetrics and
 * text measurement, and hudChip calls it again so layout and drawing agree; hudChip then draws,
 * adds a button element and reports the pointer's interaction. hudWrap caches its line breaks in
 * the caller's HUDWrappedText. hudTooltip keeps its hover timer in two scratch values, so it
 * relies on the same HUDMemory from frame to frame.
 */
#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <algorithm>

namespace veltrane {

HUDElement& hudPanelBackground(HUDFrame& frame, std::uint64_t id, std::string_view label, UiRect rect, float radius)
{
    UiPainter& p = frame.paint();
    // The shadow goes first, then the fill, so the fill covers the shadow inside the panel.
    p.shadow(rect, radius, UiColour::black(0.35), 16, {0, 8});
    p.fillRect(rect, HUD::panelFill, radius);
    HUDElement& e = frame.tree().add(HUDRole::panel, id, label, rect);
    // The interaction result is dropped: the element is added only as a hit area, and it is
    // returned so the caller can set more on it.
    frame.interact(e);
    e.hover = true;
    return e;
}

void hudPanelBorder(HUDFrame& frame, UiRect rect, float radius, UiColour border)
{
    frame.paint().strokeRect(rect, border, radius, 1);
}

UiTextStyle hudLabelStyle(float size, float tracking)
{
    return {{UiFace::system, UiWeight::regular, size}, tracking, true};
}

UiSize hudLabel(HUDFrame& frame, UiPoint at, std::string_view text, float size, UiColour colour, float tracking)
{
    return frame.paint().text(at, text, hudLabelStyle(size, tracking), colour);
}

UiSize hudTextFitted(HUDFrame& frame, UiPoint at, std::string_view text, const UiTextStyle& style, UiColour colour,
                     float width)
{
    UiPainter& p = frame.paint();
    bool ellipsis = false;
    // fitting gives the number of bytes to keep within width and sets ellipsis when the tail is
    // cut; the ellipsis is drawn right after the kept part and added to the returned width.
    const std::size_t kept = p.fitting(text, style, width, ellipsis);
    UiSize size = p.text(at, text.substr(0, kept), style, colour);
    if (ellipsis) size.width += p.text({at.x + size.width, at.y}, "\u2026", style, colour).width;
    return size;
}

void hudDivider(HUDFrame& frame, UiPoint at, float height)
{
    frame.paint().fillRect({at.x, at.y, 1, height}, UiColour::white(0.1));
}

void hudWrap(const UiPainter& p, std::string_view text, const UiTextStyle& style, float width, HUDWrappedText& out)
{
    // A fresh HUDWrappedText has width -1, and every wrap leaves at least one line (an empty text
    // gives one empty line), so this reuses the last result whenever the width matches.
    if (out.width == width && !out.lines.empty()) return;
    out.width = width;
    out.lines.clear();
    out.widest = 0;
    std::size_t start = 0, fits = std::string_view::npos;
    float fitsWidth = 0;
    const auto endLine = [&](std::size_t end, float w) {
        out.lines.emplace_back(start, end);
        out.widest = std::max(out.widest, w);
    };
    // Each space (and the end) is a place the line may end; the first word of a line stays on it
    // even when it alone is too wide.
    for (std::size_t end = text.find(' ');; end = text.find(' ', end + 1)) {
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        const float w = p.measure(text.substr(start, stop - start), style).width;
        // A candidate line that is too wide ends at the last space where it still fit; with no
        // such space yet, the overlong first word stays. Example: for "aa bb cc" where only "aa
        // bb" fits, the lines are bytes 0 to 5 and 6 to 8.
        if (w > width && fits != std::string_view::npos) {
            endLine(fits, fitsWidth);
            // start skips the space, and setting end to start - 1 makes the next find begin at
            // start, so the word that did not fit is measured again on the new line.
            start = fits + 1;
            fits = std::string_view::npos;
            // The word that did not fit begins the next line.
            end = start - 1;
            continue;
        }
        fits = stop;
        fitsWidth = w;
        if (end == std::string_view::npos) break;
    }
    // The last line runs to the end of the text, with the width of its last fitting measurement.
    endLine(text.size(), fitsWidth);
}

HUDChipColours hudChipColours(bool active, bool disabled, HUDChipSize size, UiColour tint)
{
    // Only an enabled active chip takes the tint and a glow; disabled matters here only for an
    // active chip, since hudChip dims every disabled chip through opacity.
    if (active && !disabled) return {tint, tint.opacity(0.12), tint, tint.opacity(0.2)};
    if (active) return {UiColour::white(0.35), UiColour::white(0.05), UiColour::white(0.15), UiColour::clear()};
    if (size == HUDChipSize::bar)
        return {UiColour::white(0.6), UiColour::clear(), UiColour::white(0.15), UiColour::clear()};
    return {UiColour::white(0.5), UiColour::clear(), UiColour::white(0.12), UiColour::clear()};
}

HUDChipMetrics hudChipMetrics(HUDChipSize size)
{
    // In field order: font size, tracking, horizontal and vertical padding, corner radius, glow
    // radius.
    if (size == HUDChipSize::bar) return {11, 0.55f, 10, 4, 4, 6};
    return {10, 0.5f, 8, 3, 4, 5};
}

namespace {

constexpr float chipSpacing = 6; // between the texts of a chip

UiTextStyle chipStyle(const HUDChipMetrics& m) { return hudLabelStyle(m.fontSize, m.tracking); }

} // namespace

UiSize hudChipSize(HUDFrame& frame, const HUDChipModel& chip, float extra)
{
    const HUDChipMetrics m = hudChipMetrics(chip.size);
    const UiTextStyle style = chipStyle(m);
    UiPainter& p = frame.paint();
    float width = p.measure(chip.title, style).width;
    if (!chip.second.empty()) width += chipSpacing + p.measure(chip.second, style).width;
    // extra gets the texts' spacing only when text comes before it. Example: a panel chip whose
    // title measures 30 points, with no second text and no extra, is 30 + 2 × 8 = 46 points wide.
    if (extra > 0) width += (width > 0 ? chipSpacing : 0) + extra;
    return {width + 2 * m.paddingX, p.lineHeight(style.font) + 2 * m.paddingY};
}

HUDInteraction hudChip(HUDFrame& frame, UiPoint at, const HUDChipModel& chip, float extra, UiRect* drawn)
{
    const HUDChipMetrics m = hudChipMetrics(chip.size);
    const UiTextStyle style = chipStyle(m);
    const UiSize size = hudChipSize(frame, chip, extra);
    const UiRect rect{at.x, at.y, size.width, size.height};
    if (drawn) *drawn = rect;
    const HUDChipColours c =
        hudChipColours(chip.active, chip.disabled, chip.size, chip.colour.value_or(frame.environment().accent));

    UiPainter& p = frame.paint();
    // The dimming is pushed before interact, so the element records the 0.4 opacity along with the
    // drawing.
    p.pushOpacity(chip.disabled ? 0.4f : 1.0f);
    p.shadow(rect, m.radius, c.glow, m.glowRadius, {0, 0});
    p.fillRect(rect, c.fill, m.radius);
    p.strokeRect(rect, c.stroke, m.radius, 1);
    float x = rect.x + m.paddingX;
    const float y = rect.y + m.paddingY;
    x += p.text({x, y}, chip.title, style, c.foreground).width;
    if (!chip.second.empty()) x += chipSpacing + p.text({x + chipSpacing, y}, chip.second, style, c.foreground).width;

    HUDElement& e = frame.tree().add(HUDRole::button, chip.id, chip.label.empty() ? chip.title : chip.label, rect);
    e.help.assign(chip.help);
    e.value.assign(chip.value);
    if (chip.active) e.traits |= hudSelected;
    // A disabled chip is still added but takes no pointer, so it reports no press or click.
    const HUDInteraction r = frame.interact(e, !chip.disabled);
    p.popOpacity();
    return r;
}

void hudTooltip(HUDFrame& frame)
{
    // The platform shows a help tag after the pointer rests about a second on its view.
    constexpr double delay = 1.0;
    const UiInput& in = frame.input();
    const HUDElement* over = nullptr;
    // Of the elements that take the pointer and contain it, the last one added wins.
    for (const HUDElement& e : frame.tree())
        if (e.takesPointer && e.rect.contains(in.pointer)) over = &e;
    std::optional<double>& since = frame.scratch(hudId("tooltip"));
    std::optional<double>& whose = frame.scratch(hudId("tooltip.owner"));
    // Only what is in front: a panel under an open menu or a dialog (the last frame's front) shows
    // no tooltip.
    const HUDElement* front = in.pointerInside ? frame.previous().hitTest(in.pointer) : nullptr;
    // Any of these cancels the wait: the pointer outside, nothing with help under it, input off, a
    // press, or a different element in front a frame ago. Clearing since makes the timer start
    // over.
    if (!in.pointerInside || !over || over->help.empty() || !frame.takesInput() || in.pressedAny() || !front ||
        front->id != over->id) {
        since.reset();
        return;
    }
    // The owner id is kept in a double, masked to its low 48 bits so it is held exactly (a double
    // holds integers up to 2^53); a new owner, or a timer cleared above, restarts the wait from
    // now.
    if (!whose || *whose != double(over->id & 0xffffffffffffull) || !since) {
        whose = double(over->id & 0xffffffffffffull);
        since = frame.now();
        return;
    }
    // Nothing is drawn until one second has passed with the same owner.
    if (frame.now() - *since < delay) return;
    UiPainter& p = frame.paint();
    const UiTextStyle style{{UiFace::system, UiWeight::regular, 11}, 0, false};
    const UiSize text = p.measure(over->help, style);
    // The box sits 8 points right of and 18 below the pointer, padded 6 by 3 around the text. Past
    // the right edge it moves left to fit; past the bottom it goes 4 points above the pointer.
    // Either way it is clamped at 0.
    UiRect box{in.pointer.x + 8, in.pointer.y + 18, text.width + 12, text.height + 6};
    const UiSize area = frame.ui().size();
    if (box.right() > area.width) box.x = std::max(area.width - box.width, 0.0f);
    if (box.bottom() > area.height) box.y = std::max(in.pointer.y - box.height - 4, 0.0f);
    // It is drawn at the card level and live, so it lies over all other HUD drawing.
    frame.pushLevel(HUDLevel::card);
    p.pushLive();
    p.fillRect(box, HUD::menuBackground, 4);
    p.strokeRect(box, UiColour::white(0.15), 4, 1);
    p.text({box.x + 6, box.y + 3}, over->help, style, UiColour::white(0.85));
    p.popLive();
    frame.popLevel();
}

} // namespace veltrane
