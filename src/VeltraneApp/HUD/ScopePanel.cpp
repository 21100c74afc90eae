#include "VeltraneApp/HUD/ScopePanel.h"

#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <algorithm>
#include <cstdio>

namespace veltrane {

namespace ScopeRules {

namespace {

struct Box {
    double left, right, top, bottom;
};

// Which sides of the box a point lies beyond, as bits.
int beyond(double x, double y, const Box& b)
{
    return (x < b.left ? 1 : x > b.right ? 2 : 0) | (y < b.top ? 4 : y > b.bottom ? 8 : 0);
}

// Moves the end (px, py), beyond one of the box's edges, onto it along the line to the other end
// (qx, qy), which lies on the inner side of that edge. `onY`: the edge is a horizontal one at `edge`.
void moveOnto(double& px, double& py, double qx, double qy, double edge, bool onY)
{
    double& pu = onY ? py : px; // across the edge
    double& pv = onY ? px : py; // along it
    const double qu = onY ? qy : qx, qv = onY ? qx : qy;
    const double du = pu - qu, dv = pv - qv;
    // From whichever end is nearer the edge: the fraction is at most 1 and exact enough that a far
    // end (a sample of 1e30, an escaping orbit) still gives the crossing its true place.
    if (std::abs(edge - qu) <= std::abs(edge - pu))
        pv = qv + (edge - qu) / du * dv;
    else
        pv = pv + (edge - pu) / du * dv;
    pu = edge;
}

// Cuts the segment (x0, y0) → (x1, y1) to the box, after Cohen and Sutherland: false when no part of
// it lies inside; otherwise its ends are moved onto the edges, and `fromMoved`/`toMoved` say which.
bool cut(double& x0, double& y0, double& x1, double& y1, const Box& b, bool& fromMoved, bool& toMoved)
{
    fromMoved = toMoved = false;
    int c0 = beyond(x0, y0, b), c1 = beyond(x1, y1, b);
    // Each end moves at most once per axis; the bound only guards against rounding going round.
    for (int round = 0; round < 8 && (c0 | c1); ++round) {
        if (c0 & c1) return false;
        const bool first = c0 != 0;
        double& px = first ? x0 : x1;
        double& py = first ? y0 : y1;
        const double qx = first ? x1 : x0, qy = first ? y1 : y0;
        const int c = first ? c0 : c1;
        if (c & 4)
            moveOnto(px, py, qx, qy, b.top, true);
        else if (c & 8)
            moveOnto(px, py, qx, qy, b.bottom, true);
        else if (c & 1)
            moveOnto(px, py, qx, qy, b.left, false);
        else
            moveOnto(px, py, qx, qy, b.right, false);
        (first ? fromMoved : toMoved) = true;
        (first ? c0 : c1) = beyond(px, py, b);
    }
    if (c0 | c1) return false;
    return std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
}

} // namespace

float opacityTarget(bool isPlaying, bool orbitMode) { return isPlaying || orbitMode ? 1.0f : 0.75f; }

std::size_t orbitCount(std::span<const double> orbit, std::int64_t length)
{
    if (length < 1) return 0;
    const std::size_t n = std::min(orbit.size() / 2, static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(orbit[2 * i]) || !std::isfinite(orbit[2 * i + 1])) return i;
    return n;
}

std::size_t markerIndex(double seconds, std::size_t count)
{
    if (count < 1) return 0;
    // 7.2 points a second, multiplied in this order so that it rounds as it always has.
    double k = std::fmod(seconds * 60 * 0.02 * 6, double(count));
    if (!std::isfinite(k)) return 0;
    // Before the clock's zero the marker still wraps forwards.
    if (k < 0) k += double(count);
    return std::min(static_cast<std::size_t>(std::max(k, 0.0)), count - 1);
}

UiPoint orbitPoint(double x, double y, float side)
{
    const double f = side * 0.5;
    return {float(f + f * x / orbitReach), float(f - f * y / orbitReach)};
}

void orbitSegments(std::span<const double> orbit, std::size_t count, float side, std::vector<Segment>& out)
{
    out.clear();
    count = std::min(count, orbit.size() / 2);
    // Cut in halved plane units: differences of the farthest finite coordinates still fit a double.
    const double reach = orbitReach * 0.5;
    for (std::size_t i = 1; i < count; ++i) {
        double x0 = orbit[2 * i - 2] * 0.5, y0 = orbit[2 * i - 1] * 0.5;
        double x1 = orbit[2 * i] * 0.5, y1 = orbit[2 * i + 1] * 0.5;
        bool fromMoved = false, toMoved = false;
        if (!cut(x0, y0, x1, y1, {-reach, reach, -reach, reach}, fromMoved, toMoved)) continue;
        const double opacity = (1 - double(i) / double(count)) * 0.6 + 0.15;
        out.push_back({orbitPoint(x0 * 2, y0 * 2, side), orbitPoint(x1 * 2, y1 * 2, side), float(opacity)});
    }
}

std::size_t trigger(std::span<const float> w)
{
    const std::size_t half = w.size() / 2;
    for (std::size_t i = 1; i < half; ++i)
        if (sample(w[i - 1]) <= 0 && sample(w[i]) > 0) return i;
    return 0;
}

void wavePolyline(std::span<const float> w, UiSize size, std::vector<UiPoint>& points,
                  std::vector<std::uint32_t>& runEnds)
{
    points.clear();
    runEnds.clear();
    if (w.size() < 3) return;
    const std::size_t s = trigger(w);
    const std::size_t m = std::min(w.size() - s, maxWavePoints);
    const double width = size.width, height = size.height, e = height * 0.5;
    const auto x = [&](std::size_t j) { return width * double(j) / double(m); };
    const auto y = [&](std::size_t j) { return e - (e - 2) * double(sample(w[s + j])); };
    bool open = false;
    const auto close = [&] {
        if (open) runEnds.push_back(std::uint32_t(points.size()));
        open = false;
    };
    for (std::size_t j = 1; j < m; ++j) {
        double x0 = x(j - 1), y0 = y(j - 1), x1 = x(j), y1 = y(j);
        bool fromMoved = false, toMoved = false;
        if (!cut(x0, y0, x1, y1, {0, width, 0, height}, fromMoved, toMoved)) {
            close();
            continue;
        }
        if (fromMoved) close();
        if (!open) points.push_back({float(x0), float(y0)});
        open = true;
        points.push_back({float(x1), float(y1)});
        if (toMoved) close();
    }
    close();
}

BinRange bandBins(std::size_t bins, int g)
{
    const double n = double(bins);
    const auto lo = static_cast<std::size_t>(std::pow(n, double(g) / bandCount));
    const auto hi = std::max(static_cast<std::size_t>(std::pow(n, double(g + 1) / bandCount)), lo + 1);
    return {lo, hi};
}

void bandLevels(std::span<const float> d, std::array<float, bandCount>& out)
{
    out.fill(floorDecibels);
    if (d.size() <= 1) return;
    for (int g = 0; g < bandCount; ++g) {
        const BinRange r = bandBins(d.size(), g);
        float v = floorDecibels;
        for (std::size_t i = std::max<std::size_t>(r.lo, 1); i < r.hi && i < d.size(); ++i)
            if (std::isfinite(d[i])) v = std::max(v, d[i]);
        out[std::size_t(g)] = v;
    }
}

float barHeight(float decibels, float height) { return (height - 2) * std::clamp((decibels + 90) / 80, 0.0f, 1.0f); }

} // namespace ScopeRules

void ScopePanelModel::update(const InstrumentState& state, double seconds)
{
    namespace R = ScopeRules;
    isPlaying = state.isPlaying.get();
    orbitMode = state.audioParams.get().synthMode == AudioParams::SynthMode::orbit;
    opacityTarget = R::opacityTarget(isPlaying, orbitMode);
    orbitTitle = orbitMode ? "orbit · voice" : "orbit";
    char text[64];
    std::snprintf(text, sizeof text, "Orbit of the centre point, %lld steps",
                  static_cast<long long>(state.scopeOrbitLength.get()));
    orbitLabel.assign(text);

    const std::span<const double> orbit = state.scopeOrbit.get();
    orbitCount = R::orbitCount(orbit, state.scopeOrbitLength.get());
    showMarker = showStart = false;
    segments.clear();
    if (orbitCount >= 2) {
        R::orbitSegments(orbit, orbitCount, R::orbitSide, segments);
        // A disc whose centre lies farther out than its radius is wholly cut away: it is left out
        // rather than placed at a point that may not even fit a float.
        const auto within = [&](std::size_t i, double diameter) {
            const double slack = R::orbitReach + diameter * 0.5 * R::orbitReach / (R::orbitSide * 0.5);
            return std::abs(orbit[2 * i]) <= slack && std::abs(orbit[2 * i + 1]) <= slack;
        };
        const std::size_t k = R::markerIndex(seconds, orbitCount);
        if ((showMarker = within(k, R::markerDiameter))) marker = R::orbitPoint(orbit[2 * k], orbit[2 * k + 1]);
        if ((showStart = within(0, R::startDiameter))) start = R::orbitPoint(orbit[0], orbit[1]);
    }

    R::wavePolyline(state.scopeWaveform.get(), {R::waveWidth, R::waveHeight}, wavePoints, waveRuns);

    const std::vector<float>& spectrum = state.scopeSpectrum.get();
    showSpectrum = spectrum.size() > 1;
    R::bandLevels(spectrum, bands);
}

namespace {

UiTextStyle titleStyle() { return hudLabelStyle(ScopePanel::titleSize, ScopePanel::titleTracking); }

} // namespace

UiSize ScopePanel::size(HUDFrame& frame) const
{
    namespace R = ScopeRules;
    UiPainter& p = frame.paint();
    const UiTextStyle style = titleStyle();
    const float line = p.lineHeight(style.font);
    const float left = std::max(R::orbitSide, p.measure(model_.orbitTitle, style).width);
    const float right = std::max({R::waveWidth, p.measure("wave", style).width, p.measure("spectrum", style).width});
    const float leftHeight = line + itemSpacing + R::orbitSide;
    const float rightHeight = 2 * (line + itemSpacing + R::waveHeight) + itemSpacing;
    return {left + stackSpacing + right + 2 * padding, std::max(leftHeight, rightHeight) + 2 * padding};
}

void ScopePanel::title(HUDFrame& frame, UiPoint at, std::string_view text, std::uint64_t id)
{
    UiPainter& p = frame.paint();
    const UiSize drawn = p.text(at, text, titleStyle(), UiColour::white(0.35));
    HUDElement& e = frame.tree().add(HUDRole::text, id, text, {at.x, at.y, drawn.width, drawn.height});
    e.opacity = p.opacity();
}

void ScopePanel::scopeBackground(HUDFrame& frame, UiRect box, std::string_view label, std::uint64_t id)
{
    UiPainter& p = frame.paint();
    p.fillRect(box, UiColour::white(0.02), scopeRadius);
    HUDElement& e = frame.tree().add(HUDRole::image, id, label, box);
    e.opacity = p.opacity();
}

void ScopePanel::build(HUDFrame& frame, UiPoint at)
{
    namespace R = ScopeRules;
    UiPainter& p = frame.paint();
    const UiSize panelSize = size(frame);
    const UiRect panel{at.x, at.y, panelSize.width, panelSize.height};
    const float line = p.lineHeight(titleStyle().font);

    // Only a start or stop of the sound fades; a change of mode alone switches at once.
    const double now = frame.now();
    const double target = model_.opacityTarget;
    if (!seen_) {
        fadeFrom_ = fadeTo_ = target;
    } else if (target != fadeTo_) {
        fadeFrom_ = model_.isPlaying != lastPlaying_ ? opacity_ : target;
        fadeTo_ = target;
        fadeStart_ = now;
    }
    seen_ = true;
    lastPlaying_ = model_.isPlaying;
    opacity_ = fadeFrom_ + (fadeTo_ - fadeFrom_) * hudEase(HUDCurve::easeOut, (now - fadeStart_) / fadeSeconds);
    p.pushOpacity(float(opacity_));
    hudPanelBackground(frame, hudId("scopes"), "Scopes", panel, radius);

    const float x = at.x + padding, y = at.y + padding;
    const float rightX = x + std::max(R::orbitSide, p.measure(model_.orbitTitle, titleStyle()).width) + stackSpacing;
    orbitBox_ = {x, y + line + itemSpacing, R::orbitSide, R::orbitSide};
    waveBox_ = {rightX, y + line + itemSpacing, R::waveWidth, R::waveHeight};
    spectrumBox_ = {rightX, waveBox_.bottom() + itemSpacing + line + itemSpacing, R::waveWidth, R::waveHeight};

    title(frame, {x, y}, model_.orbitTitle, hudId("scopes.orbit.title"));
    scopeBackground(frame, orbitBox_, model_.orbitLabel, hudId("scopes.orbit"));
    title(frame, {rightX, y}, "wave", hudId("scopes.wave.title"));
    scopeBackground(frame, waveBox_, "Waveform", hudId("scopes.wave"));
    title(frame, {rightX, waveBox_.bottom() + itemSpacing}, "spectrum", hudId("scopes.spectrum.title"));
    scopeBackground(frame, spectrumBox_, "Spectrum", hudId("scopes.spectrum"));

    // Guides: the axes and the circle of radius 1.1 in the orbit scope, the midline of the waveform.
    const UiColour guide = UiColour::white(0.08);
    const float f = R::orbitSide * 0.5f;
    const UiRect& o = orbitBox_;
    p.line({o.x + f, o.y}, {o.x + f, o.bottom()}, guide, 1);
    p.line({o.x, o.y + f}, {o.right(), o.y + f}, guide, 1);
    p.strokeArc({o.x + f, o.y + f}, R::orbitSide * 0.25f, 0, 360, guide, 1, false);
    const float e = waveBox_.y + R::waveHeight * 0.5f;
    p.line({waveBox_.x, e}, {waveBox_.right(), e}, guide, 1);

    // The curves change every frame: drawn live, over the cached rest of the HUD.
    frame.paint().pushLive();
    drawCurves(frame);
    frame.paint().popLive();

    hudPanelBorder(frame, panel, radius, UiColour::white(0.07));
    p.popOpacity();
}

void ScopePanel::drawCurves(HUDFrame& frame)
{
    namespace R = ScopeRules;
    UiPainter& p = frame.paint();
    const UiColour accent = frame.environment().accent;
    const auto in = [](const UiRect& box, UiPoint q) { return UiPoint{box.x + q.x, box.y + q.y}; };

    p.pushClip(orbitBox_);
    for (const R::Segment& s : model_.segments)
        p.line(in(orbitBox_, s.from), in(orbitBox_, s.to), accent.opacity(s.opacity), 1.2f);
    if (model_.showMarker)
        p.fillCircle(in(orbitBox_, model_.marker), float(R::markerDiameter * 0.5), UiColour::white());
    // Last, over the segments and the marker.
    if (model_.showStart) p.fillCircle(in(orbitBox_, model_.start), float(R::startDiameter * 0.5), accent.opacity(0.9));
    p.popClip();

    p.pushClip(waveBox_);
    std::uint32_t begin = 0;
    for (const std::uint32_t end : model_.waveRuns) {
        // A run has at most as many points as the waveform draws.
        const std::size_t n = std::min<std::size_t>(end - begin, wave_.size());
        for (std::size_t i = 0; i < n; ++i) wave_[i] = in(waveBox_, model_.wavePoints[begin + i]);
        p.polyline(std::span<const UiPoint>(wave_.data(), n), accent, 1.4f);
        begin = end;
    }
    p.popClip();

    if (model_.showSpectrum) {
        const UiRect& b = spectrumBox_;
        p.pushClip(b);
        const float barWidth = R::waveWidth / R::bandCount - 1.5f;
        // One shading over the whole scope, 0.35 of the accent at the bottom to all of it at the top:
        // a bar shows the part of it below its top.
        for (int g = 0; g < R::bandCount; ++g) {
            const float h = R::barHeight(model_.bands[std::size_t(g)], R::waveHeight);
            if (!(h > 0)) continue;
            const UiRect bar{b.x + R::waveWidth * float(g) / R::bandCount + 0.5f, b.bottom() - h, barWidth, h};
            p.fillRectGradient(bar, accent.opacity(0.35 + 0.65 * h / R::waveHeight), accent.opacity(0.35));
        }
        p.popClip();
    }
}

} // namespace veltrane
