/*
 * Turns InstrumentState into the Visual tab's model and draws that model as a column of sections,
 * and each click or drag goes back to the state through a small action function. update fills the
 * model in place once per frame, and build reads only the model, moving a y cursor down section by
 * section and returning how far it went. The chip flow, the wrapped explanation and the help text
 * are scratch members kept between frames so they can be refilled without new allocations. All ids
 * nest under the tab's id.
 */
#include "VeltraneApp/HUD/VisualTab.h"

#include "FractalRender/FractalRenderer.h"
#include "VeltraneApp/HUDToolkit/HUDFormat.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

// Every id in the tab is derived from this one, so the same name in another tab gets a different
// id.
constexpr std::uint64_t tabId = VisualTabIds::tab;

// ---- actions ----

// Every chip is assigned, the current palette's too: that returns the colour shift to 0.
void choosePalette(HUDTarget& t, const HUDAction& a)
{
    // The index is the chip's position, set in the model's constructor in allCases order, and an
    // index out of range changes nothing.
    constexpr auto& palettes = allCases<Palette>;
    if (a.index >= 0 && a.index < std::int64_t(palettes.size())) t.state.setPalette(palettes[std::size_t(a.index)]);
}
void setBloom(HUDTarget& t, const HUDAction& a) { t.state.bloom.set(a.value); }
void setGrain(HUDTarget& t, const HUDAction& a) { t.state.grain.set(a.value); }
// The slider's double is turned into a whole number before it is stored as the iteration limit.
void setIterations(HUDTarget& t, const HUDAction& a) { t.state.maxIterations.set(tabWholeNumber(a.value)); }
void chooseSeed(HUDTarget& t, const HUDAction& a)
{
    constexpr auto& seeds = VisualTabRules::seeds;
    // An index outside the six seeds is ignored.
    if (a.index < 0 || a.index >= std::int64_t(seeds.size())) return;
    const VisualTabRules::Seed& s = seeds[std::size_t(a.index)];
    t.state.juliaC.set({s.x, s.y});
}
// Each part keeps the other as it stands when the drag is carried out.
void setRe(HUDTarget& t, const HUDAction& a) { t.state.juliaC.set({a.value, t.state.juliaC.get().y}); }
void setIm(HUDTarget& t, const HUDAction& a) { t.state.juliaC.set({t.state.juliaC.get().x, a.value}); }
void setQuality(HUDTarget& t, const HUDAction& a)
{
    // This order must match the toggles' order in the model: 0 adaptive resolution, 1
    // supersampling, 2 extended range. Any nonzero value switches the setting on.
    Observable<bool>* switches[] = {&t.state.autoQuality, &t.state.supersample, &t.state.extendedRange};
    if (a.index >= 0 && a.index < std::int64_t(std::size(switches))) switches[std::size_t(a.index)]->set(a.value != 0);
}

// ---- texts ----

const UiTextStyle mono9{{UiFace::mono, UiWeight::regular, 9}};
const UiTextStyle mono10{{UiFace::mono, UiWeight::regular, 10}};
const UiTextStyle plain9{{UiFace::system, UiWeight::regular, 9}};
constexpr UiColour helpColour = UiColour::white(0.35), scaleColour = UiColour::white(0.4),
                   statColour = UiColour::white(0.6);
constexpr std::string_view scaleStart = "1\u00d7", scaleEnd = "10\u00b3\u2070\u2070\u00d7";
// Index 0 is the lead sentence, 1 and 3 are the brackets of the two nudge keys, and 2 and 4 are
// the spacing and the closing stop.
constexpr std::string_view helpPieces[] = {VisualTab::helpLead, " [ ", " ", " ] ", "."};
constexpr std::string_view fpsUnit = " fps", resolutionUnit = "% res", gpuUnit = " ms";

// The id comes from the name alone under the tab, so two sliders in this tab need different names.
TabSlider slider(std::string_view name, double lower, double upper, std::optional<double> step, HUDAction::Apply apply)
{
    TabSlider s;
    s.slider.id = hudId(name, tabId);
    s.slider.label = name;
    s.slider.lower = lower;
    s.slider.upper = upper;
    s.slider.width = TabLayout::sliderWidth;
    s.slider.step = step;
    s.action = {apply};
    return s;
}

} // namespace

// ---- rules ----

bool VisualTabRules::seedActive(Complex c, const Seed& seed)
{
    // Example: c = (-0.123, 0.745) lights only Rabbit, while c = (-0.123, 0.7451) lights no chip.
    return std::abs(c.x - seed.x) < 1e-6 && std::abs(c.y - seed.y) < 1e-6;
}

double VisualTabRules::depthFill(double zoom)
{
    // Without this check a NaN zoom would pass through max, log10 and min and still be NaN.
    // Example: zoom 1e150 fills 150 / 300 = 0.5, zoom 0.5 is raised to 1 and fills 0, and an
    // infinite zoom is capped at 1.
    if (std::isnan(zoom)) return 0;
    return std::min(std::log10(std::max(zoom, 1.0)) / gaugeDecades, 1.0);
}

std::string_view VisualTabRules::pathLabel(bool deep, double zoom)
{
    if (!deep) return "DIRECT";
    // The comparison is strict, so a zoom exactly at the extreme threshold still reads
    // PERTURBATION.
    return zoom > FractalRenderer::extremeZoomThreshold ? "RESCALED" : "PERTURBATION";
}

// Example: a limit of 100 keeps the track at 4096, while a limit of 10000 stretches it to 10000 so
// the thumb stays on the track.
double VisualTabRules::iterationsUpper(std::int64_t maxIterations) { return std::max(4096.0, double(maxIterations)); }

// ---- model ----

VisualTabModel::VisualTabModel()
    : bloom(slider("Bloom", 0, 1.5, std::nullopt, setBloom)), grain(slider("Grain", 0, 1, std::nullopt, setGrain)),
      iterations(slider("Iterations", 32, 4096, 1, setIterations)), re(slider("Re(c)", -2, 1, std::nullopt, setRe)),
      im(slider("Im(c)", -1.5, 1.5, std::nullopt, setIm))
{
    // Each palette chip carries its own index as the action's index, which is what choosePalette
    // reads.
    for (std::size_t i = 0; i < palettes.size(); ++i) {
        const std::string_view name = toText(allCases<Palette>[i]);
        palettes[i].chip.id = hudId(name, hudId("palette", tabId));
        palettes[i].chip.title = name;
        palettes[i].action = {choosePalette, 0, std::int64_t(i)};
    }
    // Seed chips take their names from VisualTabRules::seeds, and each chip's index points back
    // into that array.
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        seeds[i].chip.id = hudId(VisualTabRules::seeds[i].name, hudId("seed", tabId));
        seeds[i].chip.title = VisualTabRules::seeds[i].name;
        seeds[i].action = {chooseSeed, 0, std::int64_t(i)};
    }
    // These names line up with the switches in setQuality, and the index each action carries
    // selects the switch.
    constexpr std::string_view switchNames[] = {"Adaptive resolution", "Supersample when still",
                                                "Extended range highlights"};
    for (std::size_t i = 0; i < toggles.size(); ++i) {
        toggles[i].id = hudId(switchNames[i], tabId);
        toggles[i].label = switchNames[i];
        toggleActions[i] = {setQuality, 0, std::int64_t(i)};
    }
    // Each marker is the threshold's decade divided by 300. Example: a threshold of 1e15 would sit
    // at 0.05 of the gauge's width.
    firstMarker = std::log10(FractalRenderer::deepZoomThreshold) / VisualTabRules::gaugeDecades;
    secondMarker = std::log10(FractalRenderer::extremeZoomThreshold) / VisualTabRules::gaugeDecades;
}

void VisualTabModel::update(const InstrumentState& state)
{
    const Palette palette = state.palette().get();
    for (std::size_t i = 0; i < palettes.size(); ++i) palettes[i].chip.active = allCases<Palette>[i] == palette;

    bloom.slider.value = state.bloom.get();
    HUDFormat::percent(bloom.slider.valueText, bloom.slider.value);
    grain.slider.value = state.grain.get();
    HUDFormat::percent(grain.slider.valueText, grain.slider.value);
    const std::int64_t limit = state.maxIterations.get();
    iterations.slider.value = double(limit);
    // The upper end is recomputed every frame, so the track grows when the limit goes past 4096.
    iterations.slider.upper = VisualTabRules::iterationsUpper(limit);
    HUDFormat::integer(iterations.slider.valueText, limit);

    julia = state.fractalType.get() == FractalType::julia;
    const Complex c = state.juliaC.get();
    for (std::size_t i = 0; i < seeds.size(); ++i)
        seeds[i].chip.active = VisualTabRules::seedActive(c, VisualTabRules::seeds[i]);
    re.slider.value = c.x;
    HUDFormat::fixed(re.slider.valueText, c.x, 3);
    im.slider.value = c.y;
    HUDFormat::fixed(im.slider.valueText, c.y, 3);

    // One copy of the statistics for the whole frame.
    const RenderStats stats = state.renderStats.get();
    const double zoom = state.zoom.get();
    depthFill = VisualTabRules::depthFill(zoom);
    HUDFormat::scientific(depthValue, zoom, 1, " times");
    deep = stats.deep;
    path = VisualTabRules::pathLabel(stats.deep, zoom);

    toggles[0].isOn = state.autoQuality.get();
    toggles[1].isOn = state.supersample.get();
    // A headroom that is not a number also fails this test and makes the switch inert.
    toggles[2].disabled = !(state.screenHeadroom.get() > 1);
    // An inert switch has nothing to switch: it shows off, and the setting waits for a display
    // with extended range.
    toggles[2].isOn = state.extendedRange.get() && !toggles[2].disabled;
    toggles[2].help.assign(toggles[2].disabled ? VisualTab::noExtendedRange : std::string_view{});
    // Each action carries the opposite of what its switch shows, so a click posts the flipped
    // setting.
    for (std::size_t i = 0; i < toggles.size(); ++i) toggleActions[i].value = toggles[i].isOn ? 0 : 1;

    HUDFormat::whole(fps, stats.fps);
    HUDFormat::percent(resolution, stats.renderScale, "");
    HUDFormat::fixed(gpuTime, stats.gpuMs, 1);
}

// ---- drawing ----

float VisualTab::build(HUDFrame& frame, HUDDispatcher& dispatcher, const VisualTabModel& m, UiRect column)
{
    UiPainter& p = frame.paint();
    const float x = column.x, width = column.width;
    float y = column.y;
    const auto section = [&](std::string_view title) {
        // The section title returns the y below itself, so y is replaced here, while the slider
        // and spacing lambdas add to y.
        y = tabSectionTitle(frame, hudId(title, tabId), title, {x, y});
    };
    const auto slider = [&](const TabSlider& s) { y += tabSlider(frame, dispatcher, s, {x, y}); };
    const auto endSection = [&] { y += TabLayout::entrySpacing; };

    section("Palette");
    // The same flow scratch serves the palette chips and the seed chips, since they are laid out
    // one after the other.
    y += tabChips(frame, dispatcher, m.palettes, {x, y}, width, 4, 4, flow_).height;
    endSection();

    section("Post");
    slider(m.bloom);
    y += TabLayout::titleGap;
    slider(m.grain);
    endSection();

    section("Detail");
    slider(m.iterations);
    y += TabLayout::titleGap;
    {
        // One line of five pieces, the keys' brackets in the monospaced face.
        help_.clear();
        // The pieces are drawn side by side at hx, and the line is as tall as its tallest piece.
        float hx = x, height = 0;
        for (std::size_t i = 0; i < std::size(helpPieces); ++i) {
            const UiTextStyle& style = i == 1 || i == 3 ? mono9 : plain9;
            const UiSize s = p.text({hx, y}, helpPieces[i], style, helpColour);
            hx += s.width;
            height = std::max(height, s.height);
            help_.append(helpPieces[i]);
        }
        // A single tree element spans the whole line and carries the joined text, so the line is
        // read as one sentence.
        frame.tree().add(HUDRole::text, hudId("help", tabId), help_, {x, y, hx - x, height}).opacity = p.opacity();
        y += height;
    }
    endSection();

    if (m.julia) {
        section("Julia seed");
        y += tabChips(frame, dispatcher, m.seeds, {x, y}, width, 4, 4, flow_).height;
        y += TabLayout::titleGap;
        slider(m.re);
        y += TabLayout::titleGap;
        slider(m.im);
        endSection();
    }

    section("Depth");
    y = buildDepth(frame, m, x, y, width);
    endSection();

    section("Performance");
    y = buildPerformance(frame, dispatcher, m, x, y);
    // Performance is the last section and gets no endSection, so the returned height has no
    // spacing after it.
    return y - column.y;
}

float VisualTab::buildDepth(HUDFrame& frame, const VisualTabModel& m, float x, float y, float width)
{
    UiPainter& p = frame.paint();
    const UiColour accent = frame.environment().accent;

    // The gauge: a track, the filled share shaded from the accent at 0.4 to the whole accent, and a
    // hairline at each of the renderer's thresholds, all within the track's rounded ends.
    const UiRect gauge{x, y, width, gaugeHeight};
    const float r = gaugeRadius;
    // The whole gauge is clipped to its track, so the caps and the markers cannot spill past it.
    p.pushClip(gauge);
    p.fillRect(gauge, UiColour::white(0.08), r);
    const float filled = float(m.depthFill) * width;
    if (filled > 0) {
        // Opacity runs from 0.4 at the left edge to 1 at the fill's end, measured against the
        // filled length rather than the track. Example: with 100 points filled, x = 50 is drawn at
        // 0.7.
        const auto shade = [&](float at) { return accent.opacity(0.4 + 0.6 * std::clamp(at / filled, 0.0f, 1.0f)); };
        // The rounded ends cut the fill: a cap of the track's own shape where the fill reaches one.
        p.pushClip({x, y, std::min(filled, r), gaugeHeight});
        p.fillRect({x, y, 2 * r, gaugeHeight}, shade(0), r);
        p.popClip();
        // The gradient covers only the straight part between the caps, and it is skipped when the
        // fill does not reach past the left cap.
        const float from = r, to = std::min(filled, width - r);
        if (to > from) p.fillRectGradientAcross({x + from, y, to - from, gaugeHeight}, shade(from), shade(to));
        // A right cap is drawn only once the fill reaches into the last r points of the track.
        if (filled > width - r) {
            p.pushClip({x + width - r, y, filled - (width - r), gaugeHeight});
            p.fillRect({x + width - 2 * r, y, 2 * r, gaugeHeight}, shade(filled), r);
            p.popClip();
        }
    }
    for (const double share : {m.firstMarker, m.secondMarker})
        p.fillRect({x + float(share) * width, y, 1, gaugeHeight}, UiColour::white(0.35));
    p.popClip();
    HUDElement& e = frame.tree().add(HUDRole::image, VisualTabIds::depth, "Depth", gauge);
    e.value.assign(m.depthValue);
    e.opacity = p.opacity();
    y += gaugeHeight + TabLayout::titleGap;

    // The scale: its two ends, and the path between them in the middle of the room they leave.
    {
        HUDTree& tree = frame.tree();
        const UiSize start = p.text({x, y}, scaleStart, mono9, scaleColour);
        const UiSize end = p.measure(scaleEnd, mono9);
        p.text({x + width - end.width, y}, scaleEnd, mono9, scaleColour);
        const UiSize path = p.measure(m.path, mono9);
        // The path label is centred in the space the two ends leave free, not in the whole width.
        const float px = x + start.width + (width - start.width - end.width - path.width) / 2;
        p.text({px, y}, m.path, mono9, m.deep ? accent : scaleColour);
        tree.add(HUDRole::text, hudId("scale.start", tabId), scaleStart, {x, y, start.width, start.height});
        tree.add(HUDRole::text, VisualTabIds::path, m.path, {px, y, path.width, path.height});
        tree.add(HUDRole::text, hudId("scale.end", tabId), scaleEnd, {x + width - end.width, y, end.width, end.height});
        y += std::max({start.height, end.height, path.height}) + TabLayout::titleGap;
    }

    // The explanation, wrapped to the column.
    hudWrap(p, explanation, plain9, width, explanation_);
    const float top = y;
    const float line = p.lineHeight(plain9.font);
    for (const auto& [from, to] : explanation_.lines) {
        p.text({x, y}, explanation.substr(from, to - from), plain9, helpColour);
        y += line + explanationLineSpacing;
    }
    // Without this the last wrapped line would leave extra spacing under the text.
    if (!explanation_.lines.empty()) y -= explanationLineSpacing;
    frame.tree()
        .add(HUDRole::text, hudId("explanation", tabId), explanation, {x, top, explanation_.widest, y - top})
        .opacity = p.opacity();
    return y;
}

float VisualTab::buildPerformance(HUDFrame& frame, HUDDispatcher& dispatcher, const VisualTabModel& m, float x, float y)
{
    UiPainter& p = frame.paint();
    for (std::size_t i = 0; i < m.toggles.size(); ++i) {
        const HUDToggleModel& t = m.toggles[i];
        // A toggle reports a click by returning true, and its prepared action is posted then.
        if (hudToggle(frame, {x, y}, t)) dispatcher.post(m.toggleActions[i]);
        y += hudToggleSize(frame, t).height + TabLayout::titleGap;
        // An inert switch says why under it.
        if (t.disabled && !t.help.empty()) {
            const UiSize reason = p.text({x, y}, t.help, plain9, helpColour);
            frame.tree().add(HUDRole::text, hudId("reason", t.id), t.help, {x, y, reason.width, reason.height});
            y += reason.height + TabLayout::titleGap;
        }
    }

    // The statistics change nearly every frame: drawn live, the rest of the HUD is not drawn again
    // for them.
    p.pushLive();
    const UiColour accent = frame.environment().accent;
    const float height = p.lineHeight(mono10.font);
    float sx = x;
    const std::string_view values[] = {m.fps, m.resolution, m.gpuTime};
    const std::string_view units[] = {fpsUnit, resolutionUnit, gpuUnit};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const float start = sx;
        sx += p.text({sx, y}, values[i], mono10, accent).width;
        sx += p.text({sx, y}, units[i], mono10, statColour).width;
        // Each statistic's id comes from its unit, so the three stay distinct, and its label joins
        // the value and the unit, as in "60 fps".
        HUDElement& e = frame.tree().add(HUDRole::text, hudId(units[i], hudId("stat", tabId)), values[i],
                                         {start, y, sx - start, height});
        e.label.append(units[i]);
        e.opacity = p.opacity();
        // Spacing is added after each of the three statistics, including the last, but sx is not
        // used after the loop.
        sx += statSpacing;
    }
    p.popLive();
    return y + height;
}

} // namespace veltrane
