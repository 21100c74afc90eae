/*
 * Draws the HUD's controls: slider, knob, toggle, a collapsible section's header and body, a
 * padlock and a rule, and places items in wrapping rows. Each control paints through the frame's
 * painter, then adds one tree element carrying its label and value text, then asks the frame how
 * that element was used. It returns what the user asked for, such as a new value or a click, and
 * leaves applying it to the caller. The Rules functions hold the value arithmetic apart from
 * drawing. The knob's drag and a section body's last height persist between frames in the frame's
 * scratch slot under an id.
 */
#include "VeltraneApp/HUDToolkit/HUDControls.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltrane {

namespace {

UiTextStyle monoStyle(float size) { return {{UiFace::mono, UiWeight::regular, size}, 0, false}; }

double roundToStep(double v, std::optional<double> step)
{
    // A missing, zero, negative, NaN or infinite step leaves the value unrounded.
    if (!step || !(*step > 0) || !std::isfinite(*step)) return v;
    return *step * std::round(v / *step); // std::round takes halves away from zero
}

UiColour mix(UiColour a, UiColour b, double t)
{
    // Mixes linearly in every channel including alpha: t 0 gives a, t 1 gives b.
    const auto f = [t](float x, float y) { return float(x + (y - x) * t); };
    return {f(a.r, b.r), f(a.g, b.g), f(a.b, b.b), f(a.a, b.a)};
}

} // namespace

// ---- slider ----

double HUDSliderRules::fraction(double value, double lower, double upper)
{
    const double t = (value - lower) / (upper - lower);
    // For value 15 in 10 to 20, t is 0.5. A reversed range works because the division flips sign.
    // NaN, from an empty range or a NaN value, shows as 0.
    if (std::isnan(t) || t < 0) return 0;
    return t >= 1 ? 1 : t;
}

double HUDSliderRules::valueAt(double x, double width, double lower, double upper, std::optional<double> step)
{
    const double f = x / width;
    // NaN or a negative fraction maps to the low end, and anything past the width maps to the high
    // end. For x 30 on a 120-wide track over 0 to 10 with step 1, u is 0.25, v is 2.5, and the
    // result is 3.
    const double u = !(f >= 0) ? 0 : std::min(f, 1.0);
    double v = lower + (upper - lower) * u;
    v = std::clamp(v, std::min(lower, upper), std::max(lower, upper));
    return roundToStep(v, step);
}

double HUDSliderRules::adjusted(const HUDSliderModel& m, int direction)
{
    // A keyboard step is the model's step when positive, or else a fiftieth of the range: 0.02 for
    // 0 to 1.
    const double step = m.step && *m.step > 0 ? *m.step : (m.upper - m.lower) / 50;
    double v = m.value + direction * step;
    v = std::clamp(v, std::min(m.lower, m.upper), std::max(m.lower, m.upper));
    return roundToStep(v, m.step);
}

namespace {
constexpr float sliderTrackHeight = 12, sliderGrooveHeight = 6, sliderSpacing = 4;
UiTextStyle sliderLabelStyle() { return hudLabelStyle(10, 0.5f); }
} // namespace

UiSize hudSliderSize(HUDFrame& frame, const HUDSliderModel& m, float offered)
{
    const float width = m.width.value_or(offered);
    // Without a label only the 12-point track is shown. A label adds a header row as tall as the
    // taller of its two fonts, plus 4.
    if (m.label.empty()) return {width, sliderTrackHeight};
    const float header =
        std::max(frame.paint().lineHeight(sliderLabelStyle().font), frame.paint().lineHeight(monoStyle(10).font));
    return {width, header + sliderSpacing + sliderTrackHeight};
}

std::optional<double> hudSlider(HUDFrame& frame, UiPoint at, float offered, const HUDSliderModel& m)
{
    UiPainter& p = frame.paint();
    const float width = m.width.value_or(offered);
    p.pushOpacity(m.disabled ? 0.3f : 1.0f);
    float y = at.y;
    if (!m.label.empty()) {
        const float header = std::max(p.lineHeight(sliderLabelStyle().font), p.lineHeight(monoStyle(10).font));
        p.text({at.x, y}, m.label, sliderLabelStyle(), UiColour::white(0.5));
        const UiSize valueSize = p.measure(m.valueText, monoStyle(10));
        p.text({at.x + width - valueSize.width, y}, m.valueText, monoStyle(10), UiColour::white(0.8));
        y += header + sliderSpacing;
    }
    const UiRect track{at.x, y, width, sliderTrackHeight};
    const double t = HUDSliderRules::fraction(m.value, m.lower, m.upper);
    const float groove = track.y + (sliderTrackHeight - sliderGrooveHeight) / 2;
    p.fillRect({track.x, groove, width, sliderGrooveHeight}, UiColour::white(0.1), sliderGrooveHeight / 2);
    // The filled part of the groove runs to the same fraction t at which the thumb sits.
    p.fillRect({track.x, groove, float(width * t), sliderGrooveHeight}, m.accent.value_or(frame.environment().accent),
               sliderGrooveHeight / 2);
    const UiPoint thumb{float(track.x + width * t), track.y + sliderTrackHeight / 2};
    p.shadow({thumb.x - 6, thumb.y - 6, 12, 12}, 6, UiColour::black(0.4), 2, {0, 1});
    p.fillCircle(thumb, 6, UiColour::white());

    HUDElement& e = frame.tree().add(HUDRole::adjustable, m.id, m.label, track);
    e.value.assign(m.valueText);
    e.traits |= hudAdjustable;
    const HUDInteraction r = frame.interact(e, !m.disabled);
    p.popOpacity();
    // A value comes back only while the track is held: the pointer's x within the track, mapped by
    // valueAt.
    if (!r.held) return std::nullopt;
    return HUDSliderRules::valueAt(r.pointer.x - track.x, width, m.lower, m.upper, m.step);
}

// ---- knob ----

double HUDKnobRules::fraction(double value, double lower, double upper)
{
    const double t = (value - lower) / (upper - lower);
    // Unlike the slider, NaN shows as full, and any value at or above the top gives 1.
    if (std::isnan(t) || t >= 1) return 1;
    return t < 0 ? 0 : t;
}

double HUDKnobRules::dragged(double start, double dy, double lower, double upper)
{
    // A start that is not finite would stay so whatever the drag: it starts from where it is shown.
    if (!std::isfinite(start)) start = lower + (upper - lower) * fraction(start, lower, upper);
    // Dragging up raises the value, and 150 points sweeps the whole range: from start 0.2 over 0
    // to 1, dy of -30 gives 0.4. A NaN or infinite start has already become the bound it shows at.
    const double v = start + (upper - lower) * dy / -150;
    return std::clamp(v, std::min(lower, upper), std::max(lower, upper));
}

double HUDKnobRules::adjusted(const HUDKnobModel& m, int direction)
{
    // The knob ignores any step: the keyboard moves it by a fiftieth of the range, clamped.
    const double v = m.value + direction * (m.upper - m.lower) / 50;
    return std::clamp(v, std::min(m.lower, m.upper), std::max(m.lower, m.upper));
}

// The dial sweeps 270 degrees: t 0 points at -225, t 0.5 at -90 and t 1 at 45.
double HUDKnobRules::pointerDegrees(double t) { return 270 * t - 225; }

namespace {
constexpr float knobSpacing = 2;
UiTextStyle knobLabelStyle() { return hudLabelStyle(9, 0.45f); }
} // namespace

UiSize hudKnobSize(HUDFrame& frame, const HUDKnobModel& m)
{
    UiPainter& p = frame.paint();
    // The size is the dial square plus a value line, widened to fit the value text and, when there
    // is one, the label line.
    float width = m.size, height = m.size + knobSpacing + p.lineHeight(monoStyle(10).font);
    width = std::max(width, p.measure(m.valueText, monoStyle(10)).width);
    if (!m.label.empty()) {
        height += knobSpacing + p.lineHeight(knobLabelStyle().font);
        width = std::max(width, p.measure(m.label, knobLabelStyle()).width);
    }
    return {width, height};
}

std::optional<double> hudKnob(HUDFrame& frame, UiPoint at, const HUDKnobModel& m)
{
    UiPainter& p = frame.paint();
    const UiSize size = hudKnobSize(frame, m);
    const UiRect whole{at.x, at.y, size.width, size.height};
    p.pushOpacity(m.disabled ? 0.3f : 1.0f);

    const UiPoint centre{at.x + size.width / 2, at.y + m.size / 2};
    const float r = m.size / 2 - 4;
    const double t = HUDKnobRules::fraction(m.value, m.lower, m.upper);
    p.strokeArc(centre, r, -225, 45, UiColour::white(0.1), 3, true);
    // The accent arc is drawn only above half a percent.
    if (t > 0.005)
        p.strokeArc(centre, r, -225, float(HUDKnobRules::pointerDegrees(t)), frame.environment().accent, 3, true);
    const double a = HUDKnobRules::pointerDegrees(t) * M_PI / 180;
    // The pointer is a short line from 8 inside the arc's radius out to the arc.
    const UiPoint inner{float(centre.x + (r - 8) * std::cos(a)), float(centre.y + (r - 8) * std::sin(a))};
    const UiPoint outer{float(centre.x + r * std::cos(a)), float(centre.y + r * std::sin(a))};
    p.line(inner, outer, UiColour::white(), 2, true);

    float y = at.y + m.size + knobSpacing;
    const UiSize valueSize = p.measure(m.valueText, monoStyle(10));
    p.text({centre.x - valueSize.width / 2, y}, m.valueText, monoStyle(10), UiColour::white(0.8));
    y += valueSize.height + knobSpacing;
    if (!m.label.empty()) {
        const UiSize labelSize = p.measure(m.label, knobLabelStyle());
        p.text({centre.x - labelSize.width / 2, y}, m.label, knobLabelStyle(), UiColour::white(0.45));
    }

    HUDElement& e = frame.tree().add(HUDRole::adjustable, m.id, m.label, whole);
    e.value.assign(m.valueText);
    e.traits |= hudAdjustable;
    const HUDInteraction in = frame.interact(e, !m.disabled);
    p.popOpacity();
    if (in.hovered || in.held) frame.ui().requestPointer(UiPointer::resizeVertical);
    std::optional<double>& start = frame.scratch(m.id);
    if (!in.held) {
        start.reset();
        return std::nullopt;
    }
    // The start is taken once at the press. Each frame then works from that start and the total
    // movement since the press, so rounding does not pile up across frames.
    if (!start) start = m.value;
    const double v = HUDKnobRules::dragged(*start, in.pointer.y - in.pressedAt.y, m.lower, m.upper);
    if (in.released) start.reset();
    return v;
}

// ---- toggle ----

namespace {
constexpr float switchWidth = 32, switchHeight = 16, switchKnob = 12, switchInset = 2, toggleSpacing = 8;
UiTextStyle toggleLabelStyle() { return hudLabelStyle(10, 0.5f); }
} // namespace

UiSize hudToggleSize(HUDFrame& frame, const HUDToggleModel& m)
{
    if (m.label.empty()) return {switchWidth, switchHeight};
    const UiSize label = frame.paint().measure(m.label, toggleLabelStyle());
    return {switchWidth + toggleSpacing + label.width, std::max(switchHeight, label.height)};
}

bool hudToggle(HUDFrame& frame, UiPoint at, const HUDToggleModel& m)
{
    UiPainter& p = frame.paint();
    const UiSize size = hudToggleSize(frame, m);
    const UiRect whole{at.x, at.y, size.width, size.height};
    p.pushOpacity(m.disabled ? 0.3f : 1.0f);
    // The knob slides and the colour changes over 0.15 s when the value flips.
    const double on = frame.animate(m.id, m.isOn ? 1 : 0, 0.15, HUDCurve::easeOut);
    const UiRect capsule{at.x, at.y + (size.height - switchHeight) / 2, switchWidth, switchHeight};
    p.fillRect(capsule, mix(UiColour::white(0.15), m.accent.value_or(frame.environment().accent), on),
               switchHeight / 2);
    // The knob travels 32 - 4 - 12 = 16 points, so its centre moves from x + 8 to x + 24.
    const float travel = switchWidth - 2 * switchInset - switchKnob;
    p.fillCircle({float(capsule.x + switchInset + switchKnob / 2 + travel * on), capsule.y + switchHeight / 2},
                 switchKnob / 2, UiColour::white());
    if (!m.label.empty()) {
        const float ly = at.y + (size.height - p.lineHeight(toggleLabelStyle().font)) / 2;
        p.text({capsule.right() + toggleSpacing, ly}, m.label, toggleLabelStyle(), UiColour::white(0.5));
    }
    HUDElement& e = frame.tree().add(HUDRole::toggle, m.id, m.label, whole);
    e.value.assign(m.isOn ? "on" : "off");
    e.help.assign(m.help);
    const bool clicked = frame.interact(e, !m.disabled).clicked;
    p.popOpacity();
    return clicked;
}

// ---- section ----

void hudPadlock(HUDFrame& frame, UiPoint at, float size, UiColour colour, bool open)
{
    UiPainter& p = frame.paint();
    // A body in the lower 60 % and a shackle above it; an open one swings its shackle up to the left.
    const float w = size * 0.8f;
    // For size 10 the body is 8 wide and 6 tall from y + 4, and the shackle's radius is 2.4.
    // Opening shifts the shackle 2.8 left, ends its left leg half a point above the body and drops
    // its right leg.
    const UiRect body{at.x, at.y + size * 0.4f, w, size * 0.6f};
    p.fillRect(body, colour, size * 0.12f);
    const float r = w * 0.3f, stroke = std::max(size * 0.13f, 1.0f);
    const UiPoint c{at.x + w / 2 - (open ? w * 0.35f : 0), at.y + r + stroke / 2};
    p.strokeArc(c, r, 180, 360, colour, stroke, false);
    p.line({c.x - r, c.y}, {c.x - r, body.y + (open ? -size * 0.05f : 0)}, colour, stroke);
    if (!open) p.line({c.x + r, c.y}, {c.x + r, body.y}, colour, stroke);
}

namespace {
UiTextStyle sectionLabelStyle() { return hudLabelStyle(9, 0.9f); }
} // namespace

HUDSectionHeader hudSectionHeader(HUDFrame& frame, UiPoint at, float width, const HUDSectionModel& m)
{
    UiPainter& p = frame.paint();
    constexpr float padding = 6, spacing = 6;
    const float line = std::max(p.lineHeight(sectionLabelStyle().font), p.lineHeight(monoStyle(9).font));
    const UiRect header{at.x, at.y, width, line + 2 * padding};
    // Only a disabled section that is closed dims; a disabled one that is open draws at full
    // opacity.
    const bool dim = m.disabled && !m.open;
    p.pushOpacity(dim ? 0.4f : 1.0f);

    // The chevron turns a quarter clockwise as the section opens.
    const double turn = frame.animate(m.id ^ 0x5eed, m.open ? 90 : 0, 0.15, HUDCurve::easeOut);
    const UiTextStyle chevronStyle{{UiFace::system, UiWeight::regular, 8}, 0, false};
    const UiSize chevron = p.measure("\u25B6", chevronStyle);
    // The chevron is centred in a 10-point column, and the label starts 6 points beyond that
    // column.
    const UiPoint chevronAt{at.x + (10 - chevron.width) / 2, at.y + padding + (line - chevron.height) / 2};
    const std::size_t mark = p.beginRotation();
    p.text(chevronAt, "\u25B6", chevronStyle, UiColour::white(0.3));
    p.endRotation(mark, {chevronAt.x + chevron.width / 2, chevronAt.y + chevron.height / 2}, float(turn));

    const float textY = at.y + padding + (line - p.lineHeight(sectionLabelStyle().font)) / 2;
    p.text({at.x + 10 + spacing, textY}, m.label, sectionLabelStyle(), UiColour::white(0.4));
    float right = header.right();
    // The summary is right-aligned only while closed, and the padlock goes to the left of it.
    if (!m.open && !m.summary.empty()) {
        const UiColour colour = (m.disabled ? UiColour::white(0.3) : frame.environment().accent).opacity(0.7);
        const UiSize s = p.measure(m.summary, monoStyle(9));
        right -= s.width;
        p.text({right, at.y + padding + (line - s.height) / 2}, m.summary, monoStyle(9), colour);
        right -= spacing;
    }
    if (dim) {
        p.pushOpacity(0.4f);
        hudPadlock(frame, {right - 8 * 0.8f, at.y + padding + (line - 8) / 2}, 8, UiColour::white());
        p.popOpacity();
    }

    HUDElement& e = frame.tree().add(HUDRole::header, m.id, "", header);
    // The element reads as the label plus " section", with a value of expanded or collapsed.
    e.label.assign(m.label).append(" section");
    e.value.assign(m.open ? "expanded" : "collapsed");
    e.traits |= hudHeader;
    const bool toggled = frame.interact(e).clicked;
    p.popOpacity();
    return {toggled, header.height};
}

HUDSectionBody hudSectionBodyBegin(HUDFrame& frame, const HUDSectionModel& m, UiPoint at, float width)
{
    HUDSectionBody b;
    b.id = hudId("body", m.id);
    b.share = frame.animate(b.id, m.open ? 1 : 0, 0.15, HUDCurve::easeOut);
    b.shown = b.share > 0;
    b.firstElement = frame.tree().size();
    // While it moves, the body is cut at the share of the height it had last frame (the first
    // frame of an opening shows nothing of it yet).
    const std::optional<double>& full = frame.scratch(b.id);
    // During the animation the body shows last frame's full height times the share: 200 times 0.25
    // shows 50. hudSectionBodyEnd pops this clip under the same condition.
    b.visible = {at.x, at.y, width, float(full.value_or(0) * b.share)};
    if (b.shown && b.share < 1) frame.paint().pushClip(b.visible);
    return b;
}

float hudSectionBodyEnd(HUDFrame& frame, const HUDSectionBody& b, float height)
{
    if (!b.shown) return 0;
    const float full = height + hudSectionBodyBottom;
    // The stored height includes the bottom margin and sets next frame's clip.
    frame.scratch(b.id) = full;
    if (b.share >= 1) return full;
    frame.paint().popClip();
    const float shown = float(full * b.share);
    // The tree rectangles are cut to the shown part, so hidden controls do not take the pointer.
    frame.tree().clip(b.firstElement, {b.visible.x, b.visible.y, b.visible.width, shown});
    return shown;
}

void hudSectionRule(HUDFrame& frame, UiPoint at, float width)
{
    frame.paint().fillRect({at.x, at.y, width, 1}, UiColour::white(0.04));
}

// ---- flow row ----

UiSize hudFlowRowSize(std::span<const UiSize> items, float spacing, float lineSpacing, float maxWidth)
{
    float x = 0, y = 0, rowHeight = 0, widest = 0;
    for (const UiSize& s : items) {
        // A row wraps only when it already holds an item and the next would pass maxWidth, so an
        // item wider than maxWidth sits alone on its row. With widths 40, 40, 40, spacing 8 and
        // maxWidth 100, the third wraps and the width is 88.
        if (x > 0 && x + s.width > maxWidth) {
            y += rowHeight + lineSpacing;
            x = 0;
            rowHeight = 0;
        }
        x += s.width + spacing;
        rowHeight = std::max(rowHeight, s.height);
        widest = std::max(widest, x - spacing);
    }
    return {std::min(maxWidth, widest), y + rowHeight};
}

void hudFlowRowPlace(std::span<const UiSize> items, float spacing, float lineSpacing, UiRect bounds,
                     std::vector<UiPoint>& out)
{
    // The wrapping rule is the same as hudFlowRowSize's, so the places match the measured size;
    // earlier contents of out are discarded.
    out.clear();
    float x = bounds.x, y = bounds.y, rowHeight = 0;
    for (const UiSize& s : items) {
        if (x > bounds.x && x + s.width > bounds.right()) {
            y += lineSpacing + rowHeight;
            x = bounds.x;
            rowHeight = 0;
        }
        out.push_back({x, y});
        x += spacing + s.width;
        rowHeight = std::max(rowHeight, s.height);
    }
}

} // namespace veltrane
