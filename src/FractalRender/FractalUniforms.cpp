/*
 * Checks a fractal view and packs the uniform blocks that the GPU passes read: the fractal pass's
 * block, and the bright, blur and composite blocks of the post chain. renderPath chooses a path
 * from the deep flag and the zoom, and makeUniforms branches on that path. On the rescaled path
 * the zoom is split into a mantissa in [1, 2) and a power of two, and the reference offset is
 * written in units of that power. Audio levels shape the composite block and, for shallow Julia
 * views, a rounded offset to the constant.
 */
#include "FractalRender/FractalUniforms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "FractalCore/BigFixed.h"

namespace veltrane {

namespace {

constexpr double kExtremeZoomThreshold = 1e30; // above it deep passes take the rescaled path

} // namespace

BigComplex RenderView::exactCentre() const
{
    // A stored deep centre is widened to at least the limbs this zoom needs and is never narrowed;
    // without one, the double centre is converted at that precision.
    int limbs = BigFixed::limbsForZoom(zoom, 64);
    if (deepCentre) return deepCentre->fracLimbs() < limbs ? deepCentre->withFracLimbs(limbs) : *deepCentre;
    return BigComplex(centerX, centerY, limbs);
}

std::optional<std::string> RenderView::fault() const
{
    // The checks run in order, so only the first fault found is reported.
    if (!std::isfinite(centerX) || !std::isfinite(centerY)) return "the centre is not finite";
    if (!(zoom > 0) || !std::isfinite(zoom)) return "the zoom must be a finite number above 0";
    if (!std::isfinite(rotation)) return "the rotation is not finite";
    if (!std::isfinite(juliaC.x) || !std::isfinite(juliaC.y)) return "the Julia constant is not finite";
    if (!std::isfinite(colourShift)) return "the colour shift is not finite";
    if (maxIterations < 1) return "the iteration limit must be 1 or more";
    return std::nullopt;
}

// Non-Julia and deep views get no offset; otherwise each component is rounded to a step of 1/400,
// e.g. 0.0113 * 400 = 4.52, which rounds to 5 and gives 0.0125.
Complex audioJuliaOffset(const RenderView& view, const AudioVisuals& audio, bool deep)
{
    if (view.type != FractalType::julia || deep) return {};
    return {double(std::lround(audio.juliaCOffset.x * 400)) / 400,
            double(std::lround(audio.juliaCOffset.y * 400)) / 400};
}

std::vector<GpuShaderLibrary::Macro> renderPathMacros()
{
    std::vector<GpuShaderLibrary::Macro> macros;
    for (RenderPath path : allCases<RenderPath>)
        macros.push_back({std::string(toText(path)), std::to_string(static_cast<std::int32_t>(path))});
    return macros;
}

RenderPath renderPath(const RenderView& view, bool deep, bool forceExtremePath)
{
    if (!deep) return RenderPath::direct;
    // Deep views above 1e30, or any deep view when forcing is on, take the rescaled path; other
    // deep views take perturbation.
    return (view.zoom > kExtremeZoomThreshold || forceExtremePath) ? RenderPath::rescaled : RenderPath::perturbation;
}

FractalUniforms makeUniforms(const RenderView& view, int width, int height, bool deep, Complex juliaOffset,
                             std::array<float, 2> jitter, const ReferenceInputs& reference)
{
    FractalUniforms u{};
    u.resolution[0] = float(width);
    u.resolution[1] = float(height);
    u.centre[0] = float(view.centerX);
    u.centre[1] = float(view.centerY);
    u.jitter[0] = jitter[0];
    u.jitter[1] = jitter[1];
    u.mode = renderPath(view, deep, reference.forceExtremePath);

    // E: the largest integer with 2^E <= zoom. frexp gives zoom = m * 2^k with m in [0.5, 1).
    double zoomField = view.zoom;
    int exponentE = 0;
    // Example: zoom 12 gives m = 0.75 and k = 4, so E = 3 and the zoom field is 1.5 (12 = 1.5 *
    // 2^3).
    if (u.mode == RenderPath::rescaled) {
        int k = 0;
        double m = std::frexp(view.zoom, &k);
        exponentE = k - 1;
        zoomField = m * 2.0;
    }
    u.zoom = float(zoomField);
    u.rotation = float(view.rotation);
    // At zoom 1 the shorter side spans 2.5 units, e.g. 2.5 / 800 = 0.003125 per pixel; on the
    // rescaled path this is in units of 2^-E.
    u.pixelScale = float(2.5 / (zoomField * double(std::min(width, height))));
    u.typeParameter = view.type == FractalType::newton ? 3.0f : 2.5f;
    // Limits beyond the int32 range are capped, and zero or negative limits become 1.
    u.maxIterations =
        std::int32_t(std::clamp<std::int64_t>(view.maxIterations, 1, std::numeric_limits<std::int32_t>::max()));
    u.palette = shaderIndex(view.palette);
    u.referenceLength =
        std::int32_t(std::clamp<std::int64_t>(reference.referenceLength, 1, std::numeric_limits<std::int32_t>::max()));
    u.juliaC[0] = float(view.juliaC.x);
    u.juliaC[1] = float(view.juliaC.y);
    u.juliaOffset[0] = float(juliaOffset.x);
    u.juliaOffset[1] = float(juliaOffset.y);
    // On the direct path the offset and BLA levels stay zero from the value-initialised block.
    if (u.mode == RenderPath::perturbation) {
        u.deltaOffset[0] = reference.deltaOffset[0];
        u.deltaOffset[1] = reference.deltaOffset[1];
        u.blaLevels = reference.blaLevels;
    } else if (u.mode == RenderPath::rescaled) {
        // Mantissas times 2^(e + E): the offset in units of 2^-E, where the shader works.
        Complex m = reference.deltaOffsetScaled.mantissas(-std::int64_t(exponentE));
        u.deltaOffset[0] = float(m.x);
        u.deltaOffset[1] = float(m.y);
        u.scaleExponent = -exponentE;
        u.blaLevels = reference.blaLevels;
    }
    // Only the fractional part is kept, in [0, 1): a shift of -0.25 becomes 0.75.
    u.colourShift = float(view.colourShift - std::floor(view.colourShift));
    return u;
}

BrightBlock makeBrightBlock(int inputWidth, int inputHeight, bool firstPass)
{
    BrightBlock b{};
    b.texel[0] = 1.0f / float(inputWidth);
    b.texel[1] = 1.0f / float(inputHeight);
    // The first pass uses a 0.6 threshold with a 0.35 knee; later passes pass nearly everything
    // through.
    b.threshold = firstPass ? 0.6f : 0.0f;
    b.knee = firstPass ? 0.35f : 0.01f;
    return b;
}

BlurBlock makeBlurBlock(int width, int height, bool horizontal)
{
    BlurBlock b{};
    // The step is one texel along one axis and zero along the other.
    b.step[0] = horizontal ? 1.0f / float(width) : 0.0f;
    b.step[1] = horizontal ? 0.0f : 1.0f / float(height);
    return b;
}

CompositeBlock makeCompositeBlock(int targetWidth, int targetHeight, GpuFormat targetFormat, const AudioVisuals& a,
                                  const PostSettings& p, double t)
{
    CompositeBlock c{};
    c.size[0] = float(targetWidth);
    c.size[1] = float(targetHeight);
    c.time = float(t);
    // Example: bloom 1, bass 0.5 and pulse 0 give a gain of 0.55 + 0.35 = 0.9.
    c.bloomGain = float(p.bloom * (0.55 + 0.7 * a.bass + 0.8 * a.transientPulse));
    c.audioTerm = float(0.0005 + 0.012 * a.transientPulse + 0.0015 * a.treble);
    c.vignette = float(p.vignette);
    c.grain = float(p.grain * 0.022);
    c.exposure = 1.0f;
    c.amplitude = float(a.amplitude);
    c.bass = float(a.bass);
    c.transientPulse = float(a.transientPulse);
    c.drift = float(0.1 * std::sin(0.21 * t) + 0.18 * a.mid + a.dominantFrequency / 6000.0);
    // The linear headroom through the sRGB encoding curve, never below 1.
    c.headroom = float(1.055 * std::pow(std::max(p.headroom, 1.0), 1.0 / 2.4) - 0.055);
    // Only half-float targets are flagged as extended range.
    c.extendedRange = targetFormat == GpuFormat::rgba16Float ? 1u : 0u;
    return c;
}

} // namespace veltrane
