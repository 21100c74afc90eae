#include "VeltraneApp/HUD/CoordinateReadout.h"

#include "FractalCore/Palette.h"
#include "Music/Notes.h"
#include "Music/Scale.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <span>

namespace veltrane {

namespace {

// Replaces `out` with the printf text, in its own storage.
[[gnu::format(printf, 2, 3)]] void assignf(std::string& out, const char* format, ...)
{
    // The longest text written here: a double's 309 integer digits with sign, point, 16 fraction
    // digits and a suffix.
    char buffer[400];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    out.assign(buffer, n < 0 ? 0 : std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
}

void assignInteger(std::string& out, std::int64_t value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.assign(buffer, end);
}

// d: the zoom's decades, ceil(log10(max(zoom, 1))). A zoom that is not a number counts as 1 and +∞ as
// the largest double, so d stays within 0...309 before it becomes an int.
int zoomDecades(double zoom)
{
    const double z = zoom > 1 ? std::min(zoom, std::numeric_limits<double>::max()) : 1.0;
    return static_cast<int>(std::ceil(std::log10(z)));
}

// The root the quantiser plays: the sound bridge hands it static_cast<int>(rootNote), and the quantiser
// works within octaves, so any root names a pitch class.
int rootPitchClass(std::int64_t rootNote)
{
    const int root = static_cast<int>(rootNote);
    return (root % 12 + 12) % 12;
}

constexpr std::string_view noNumber = "\u2013";

// A rounded value that is not finite (a frame time of zero, say) is shown as a dash; -0 as 0.
void assignRounded(std::string& out, double value, const char* suffix)
{
    if (std::isfinite(value))
        assignf(out, "%.0f%s", std::round(value) + 0.0, suffix);
    else {
        out.assign(noNumber);
        out += suffix;
    }
}

} // namespace

// ---- formats ----

void CoordinateReadout::formatZoom(double zoom, std::string& out)
{
    if (!(zoom >= 10) || zoom == std::numeric_limits<double>::infinity())
        assignf(out, "%.2f\u00d7", zoom);
    else if (zoom < 1000)
        assignf(out, "%.0f\u00d7", zoom);
    else if (zoom < 1e6)
        assignf(out, "%.1fk\u00d7", zoom / 1000);
    else {
        const int e = static_cast<int>(std::floor(std::log10(zoom)));
        assignf(out, "%.2fe%d\u00d7", zoom / std::pow(10.0, e), e);
    }
}

void CoordinateReadout::formatCoord(double value, double zoom, std::string& out)
{
    const int digits = std::clamp(zoomDecades(zoom) + 4, 6, 16);
    assignf(out, "%.*f", digits, value);
}

void CoordinateReadout::formatCoord(const BigFixed& value, double zoom, std::string& out)
{
    const int n = zoomDecades(zoom) + 4;
    if (n <= 16) {
        formatCoord(value.toDouble(), zoom, out);
        return;
    }
    out = value.decimal();
    if (const std::size_t point = out.find('.'); point != std::string::npos)
        out.resize(std::min(out.size(), point + 1 + static_cast<std::size_t>(n)));
}

std::string CoordinateReadout::formatZoom(double zoom)
{
    std::string out;
    formatZoom(zoom, out);
    return out;
}

std::string CoordinateReadout::formatCoord(double value, double zoom)
{
    std::string out;
    formatCoord(value, zoom, out);
    return out;
}

std::string CoordinateReadout::formatCoord(const BigFixed& value, double zoom)
{
    std::string out;
    formatCoord(value, zoom, out);
    return out;
}

// ---- model ----

void CoordinateReadoutModel::update(const InstrumentState& state)
{
    accent = UiColour::hex(accentRGB(state.palette().get()));
    const BigComplex& centre = state.centre.get();
    const double z = state.zoom.get();
    // Past zoom 1e12 the exact text costs a decimal expansion of the whole centre: only when it moved.
    if (!hasCentre_ || z != shownZoom_ || !(centre == shownCentre_)) {
        CoordinateReadout::formatCoord(centre.x(), z, x);
        CoordinateReadout::formatCoord(centre.y(), z, y);
        CoordinateReadout::formatZoom(z, zoom);
        shownCentre_ = centre;
        shownZoom_ = z;
        hasCentre_ = true;
    }
    assignInteger(iterations, state.maxIterations.get());

    const double f = state.audioParams.get().frequency;
    frequencyColour = state.isPlaying.get() ? UiColour::white() : UiColour::white(0.4);
    if (f > 0 && std::isfinite(f)) {
        assignf(frequency, "%.0f", std::round(f));
        note = Notes::noteName(Notes::frequencyToMidi(f));
    } else {
        frequency.assign(noNumber);
        note.clear();
    }

    scale.clear();
    if (const Scale s = state.scale.get(); s != Scale::off) {
        scale.assign(scaleRootNames[static_cast<std::size_t>(rootPitchClass(state.rootNote.get()))]);
        scale += ' ';
        scale += label(s);
    }

    const MovementSettings& m = state.movement.get();
    movement.clear();
    if (m.enabled) movement.assign(shortLabel(m.mode));
    movementColour = state.movementPaused.get() ? paused : accent;

    const RenderStats& stats = state.renderStats.get();
    assignRounded(fps, stats.fps, " fps");
    assignRounded(resolution, stats.renderScale * 100, "% res");
    supersampling.clear();
    if (stats.samples >= 2) {
        assignInteger(supersampling, stats.samples);
        supersampling += "\u00d7 ss";
    }
    perturbation = stats.deep;

    // The label speaks the doubles even where the panel shows exact digits.
    const Complex c = centre.doubles();
    CoordinateReadout::formatCoord(c.x, z, labelX_);
    CoordinateReadout::formatCoord(c.y, z, labelY_);
    accessibilityLabel.assign("Position ");
    accessibilityLabel += labelX_;
    accessibilityLabel += ", ";
    accessibilityLabel += labelY_;
    accessibilityLabel += ", zoom ";
    accessibilityLabel += zoom;
    accessibilityLabel += ", ";
    accessibilityLabel += frequency;
    accessibilityLabel += " hertz";
}

// ---- drawing ----

namespace {

constexpr float rowSpacing = 2;
constexpr float groupSpacing = 14; // rows 1 and 2
constexpr float statsSpacing = 12; // row 3

const UiTextStyle body{{UiFace::mono, UiWeight::regular, 11}};
const UiTextStyle small{{UiFace::mono, UiWeight::regular, 9}};
const UiTextStyle scaleStyle{{UiFace::mono, UiWeight::regular, 10}};
const UiTextStyle movementStyle{{UiFace::mono, UiWeight::semibold, 11}};
constexpr UiColour textColour = UiColour::white(0.88);

constexpr std::string_view ellipsis = "\u2026";

// Keeps both ends of `text` with "…" between them, as many characters as fit `width` (code points
// are never split). `scratch` holds the candidates.
void truncateMiddle(const UiPainter& p, std::string& text, const UiTextStyle& style, float width, std::string& scratch)
{
    if (p.measure(text, style).width <= width) return;
    const auto boundary = [&](std::size_t i) {
        while (i > 0 && i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
        return i;
    };
    const auto candidate = [&](std::size_t kept) {
        const std::size_t head = boundary((kept + 1) / 2);
        const std::size_t tail = boundary(text.size() - kept / 2);
        scratch.assign(text, 0, head);
        scratch += ellipsis;
        scratch.append(text, tail, std::string::npos);
    };
    // The most bytes kept around the ellipsis that still fit.
    std::size_t lo = 0, hi = text.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        candidate(mid);
        if (p.measure(scratch, style).width <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    candidate(lo);
    text.swap(scratch);
}

struct Run {
    std::string_view text;
    const UiTextStyle* style;
    UiColour colour;
    int row;
    float x; // from the content's leading edge
};

class Rows {
public:
    explicit Rows(const UiPainter& p) : p_(p) {}

    // A run `gap` points after the row's last one (nothing for an empty text).
    void add(int row, float gap, std::string_view text, const UiTextStyle& style, UiColour colour)
    {
        const auto i = static_cast<std::size_t>(row);
        if (text.empty() || count_ == runs_.size()) return;
        const float x = started_[i] ? width_[i] + gap : 0;
        runs_[count_++] = {text, &style, colour, row, x};
        width_[i] = x + p_.measure(text, style).width;
        started_[i] = true;
    }
    float width(int row) const { return width_[static_cast<std::size_t>(row)]; }
    std::span<const Run> runs() const { return {runs_.data(), count_}; }

private:
    const UiPainter& p_;
    std::array<Run, 24> runs_{}; // 18 at most
    std::size_t count_ = 0;
    std::array<float, 3> width_{};
    std::array<bool, 3> started_{};
};

// The prefix drawn in the accent: the letter and its space ("X ").
std::size_t accentPrefix(std::string_view shown, char letter)
{
    if (shown.empty() || shown[0] != letter) return 0;
    return shown.size() >= 2 && shown[1] == ' ' ? 2 : 1;
}

} // namespace

float CoordinateReadout::greatestHeight(const UiPainter& p)
{
    // Row 2 with every style it may hold on its one baseline.
    float ascent = 0, descent = 0;
    for (const UiTextStyle* style : {&body, &small, &scaleStyle, &movementStyle}) {
        ascent = std::max(ascent, p.ascent(style->font));
        descent = std::max(descent, p.lineHeight(style->font) - p.ascent(style->font));
    }
    return 2 * paddingY + p.lineHeight(body.font) + ascent + descent + p.lineHeight(small.font) + 2 * rowSpacing;
}

UiRect CoordinateReadout::build(HUDFrame& frame, UiPoint bottomLeading, float maxWidth)
{
    const CoordinateReadoutModel& m = model_;
    UiPainter& p = frame.paint();
    // A limit that is no number, or narrower than the panel's least, leaves the least.
    const float limit = maxWidth > minWidth ? maxWidth : minWidth;
    const float room = limit - 2 * paddingX;

    // Row 1: the coordinates give up their middle digits when the two do not fit side by side.
    xShown_.assign("X ");
    xShown_ += m.x;
    yShown_.assign("Y ");
    yShown_ += m.y;
    const float wx = p.measure(xShown_, body).width, wy = p.measure(yShown_, body).width;
    if (wx + groupSpacing + wy > room) {
        const float both = std::max(room - groupSpacing, 0.0f), half = both / 2;
        const float roomX = wx <= half ? wx : (wy <= half ? both - wy : half);
        truncateMiddle(p, xShown_, body, roomX, scratch_);
        truncateMiddle(p, yShown_, body, both - std::min(wx, roomX), scratch_);
    }

    Rows rows(p);
    const std::size_t ax = accentPrefix(xShown_, 'X'), ay = accentPrefix(yShown_, 'Y');
    rows.add(0, 0, std::string_view(xShown_).substr(0, ax), body, m.accent);
    rows.add(0, 0, std::string_view(xShown_).substr(ax), body, textColour);
    rows.add(0, groupSpacing, std::string_view(yShown_).substr(0, ay), body, m.accent);
    rows.add(0, ay > 0 ? 0 : groupSpacing, std::string_view(yShown_).substr(ay), body, textColour);

    rows.add(1, 0, "Z ", body, m.accent);
    rows.add(1, 0, m.zoom, body, textColour);
    rows.add(1, groupSpacing, "\u223f ", body, m.accent);
    rows.add(1, 0, m.iterations, body, textColour);
    rows.add(1, groupSpacing, "\u266a ", body, m.accent);
    rows.add(1, 0, m.frequency, body, m.frequencyColour);
    rows.add(1, 2, "Hz", small, UiColour::white(0.4));
    rows.add(1, 6, m.note, body, UiColour::white(0.55));
    rows.add(1, groupSpacing, m.scale, scaleStyle, m.accent);
    rows.add(1, groupSpacing, m.movement, movementStyle, m.movementColour);

    const UiColour statsColour = UiColour::white(0.35);
    rows.add(2, statsSpacing, m.fps, small, statsColour);
    rows.add(2, statsSpacing, m.resolution, small, statsColour);
    rows.add(2, statsSpacing, m.supersampling, small, statsColour);
    if (m.perturbation) rows.add(2, statsSpacing, "PERTURBATION", small, m.accent);

    // Row 2 stands on one baseline across its sizes.
    float ascent = 0, descent = 0;
    for (const Run& r : rows.runs()) {
        if (r.row != 1) continue;
        const float a = p.ascent(r.style->font);
        ascent = std::max(ascent, a);
        descent = std::max(descent, p.lineHeight(r.style->font) - a);
    }
    const float heights[3] = {p.lineHeight(body.font), ascent + descent, p.lineHeight(small.font)};
    const float content = std::max({rows.width(0), rows.width(1), rows.width(2)});
    const float width = std::max(minWidth, std::min(content + 2 * paddingX, limit));
    const float height = 2 * paddingY + heights[0] + heights[1] + heights[2] + 2 * rowSpacing;
    const UiRect rect{bottomLeading.x, bottomLeading.y - height, width, height};

    // One text element for the whole panel; it takes no pointer, so it never covers the canvas.
    frame.pushInput(false);
    HUDElement& e = hudPanelBackground(frame, hudId("coordinate readout"), m.accessibilityLabel, rect, radius);
    e.role = HUDRole::text;
    e.hover = false;
    frame.popInput();

    const float left = rect.x + paddingX;
    const float tops[3] = {rect.y + paddingY, rect.y + paddingY + heights[0] + rowSpacing,
                           rect.y + paddingY + heights[0] + heights[1] + 2 * rowSpacing};
    p.pushClip({left, rect.y, rect.width - 2 * paddingX, rect.height});
    for (const Run& r : rows.runs()) {
        const float top = r.row == 1 ? tops[1] + ascent - p.ascent(r.style->font) : tops[r.row];
        // The frame's statistics change nearly every frame: drawn live, they leave the rest of the
        // HUD in the interface's cached layer.
        if (r.row == 2) p.pushLive();
        p.text({left + r.x, top}, r.text, *r.style, r.colour);
        if (r.row == 2) p.popLive();
    }
    p.popClip();
    hudPanelBorder(frame, rect, radius, UiColour::white(0.07));
    return rect;
}

} // namespace veltrane
