/*
 * Converts presets to and from JSON and works out a preset's depth and exact centre. Reading
 * starts from a default Preset and passes each key through a helper of its own strictness: plain
 * numbers, texts and integers must have the right type, while the enum keys fall back quietly. The
 * result is assigned to the target only after every key has read, so a throw leaves the target as
 * it was. Depth is taken from log2Zoom when present, and setView writes log2Zoom, zoom and the
 * double centre together so that effectiveZoom and exactCentre agree afterwards.
 */
#include "Presets/Preset.h"

#include "FractalCore/BigFixed.h"
#include "FractalCore/CoreJson.h"
#include "Platform/Json/JsonFields.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

// The subject named in the error messages of the Json helpers.
constexpr std::string_view what = "Preset";

// Missing or null: the fallback. Present: must be of the field's type.
double optionalNumberOr(const Json::Value& json, const char* key, double fallback)
{
    return Json::optionalNumber(json, key, what).value_or(fallback);
}

std::string optionalTextOr(const Json::Value& json, const char* key, std::string fallback)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return fallback;
    if (!it->is_string()) throw Json::wrongType(key, what, "a text");
    return it->get<std::string>();
}

// Rejects fractions, texts, booleans and anything outside int64. For example, 1e3 gives 1000,
// while 128.5, "128" and 2^64 all throw.
std::optional<std::int64_t> optionalInteger(const Json::Value& json, const char* key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)
            throw Json::wrongType(key, what, "a signed 64-bit integer");
        return it->get<std::int64_t>();
    }
    // A whole number written with a point or an exponent ("128.0", "1e3") is still that integer.
    if (it->is_number_float()) {
        const double v = it->get<double>();
        // The upper bound is exclusive because 2^63 itself does not fit in int64; -2^63 does fit,
        // so the lower bound is inclusive.
        if (std::isfinite(v) && v == std::trunc(v) && v >= -0x1p63 && v < 0x1p63) return static_cast<std::int64_t>(v);
    }
    throw Json::wrongType(key, what, "a signed 64-bit integer");
}

// Any problem at all gives the fallback: these fields never fail a preset.
template <TextEnum E>
std::optional<E> forgivingEnum(const Json::Value& json, const char* key)
{
    const auto it = json.find(key);
    // A value that is not text gives nothing. So does a text that fromText does not know.
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return fromText<E>(it->get_ref<const std::string&>());
}

template <class T>
std::optional<T> optionalValue(const Json::Value& json, const char* key)
{
    // A missing key and null are the same here. A present value of the wrong kind throws from T's
    // own conversion.
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

} // namespace

std::string Preset::cappedName(std::string_view name)
{
    std::size_t points = 0;
    // Counting lead bytes only means the cut always falls before a lead byte. For 65 ASCII
    // letters, i = 64 brings the count to 65 and the first 64 bytes are kept; a name of exactly 64
    // code points comes back whole.
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A byte that is no continuation byte (10xxxxxx) begins a code point.
        if ((static_cast<unsigned char>(name[i]) & 0xc0) != 0x80 && ++points > maxNameLength)
            return std::string(name.substr(0, i));
    }
    return std::string(name);
}

double Preset::effectiveLog2Zoom() const noexcept
{
    if (log2Zoom) return *log2Zoom;
    // std::max(NaN, 1e-300) would return the NaN, hence the explicit test. A zoom of 0 gives
    // log2(1e-300), about -996.6.
    return std::log2(std::isnan(zoom) ? 1e-300 : std::max(zoom, 1e-300));
}

double Preset::effectiveZoom() const noexcept
{
    if (!log2Zoom) return zoom;
    // Returning the stored zoom when it matches keeps it bit-exact; exp2(log2(1e12)) need not
    // equal 1e12.
    if (zoom > 0 && std::isfinite(zoom) && std::fabs(std::log2(zoom) - *log2Zoom) < 1e-9) return zoom;
    return std::exp2(*log2Zoom);
}

BigComplex Preset::exactCentre() const
{
    // The width is chosen from the depth, so the decimal texts and the double fallback are built
    // at the same precision.
    const int limbs = BigFixed::limbsForLog2Zoom(effectiveLog2Zoom(), guardBits);
    if (centre) {
        auto x = BigFixed::fromDecimal(centre->x, limbs);
        auto y = BigFixed::fromDecimal(centre->y, limbs);
        // If either text fails to read, both are dropped in favour of the doubles.
        if (x && y) return BigComplex(*x, *y);
    }
    return BigComplex(BigFixed(centerX, limbs), BigFixed(centerY, limbs));
}

void Preset::setView(const BigComplex& c, double z)
{
    const Complex d = c.doubles();
    centerX = d.x;
    centerY = d.y;
    zoom = z;
    // Setting log2Zoom from z means effectiveZoom then returns z itself whenever z is positive and
    // finite.
    log2Zoom = std::log2(z);
    // A zoom of exactly 1e12 clears the decimal centre, so a view that becomes shallower does not
    // keep a stale exact centre.
    if (z > decimalCentreZoom)
        centre = DecimalCentre{c.x().decimal(), c.y().decimal()};
    else
        centre.reset();
}

void to_json(Json::Value& json, const Preset::DecimalCentre& centre)
{
    json = Json::Value{{"x", centre.x}, {"y", centre.y}};
}

void from_json(const Json::Value& json, Preset::DecimalCentre& centre)
{
    centre = Preset::DecimalCentre{Json::requiredText(json, "x", "Preset centre"),
                                   Json::requiredText(json, "y", "Preset centre")};
}

void to_json(Json::Value& out, const Preset& p)
{
    // Built aside (see AudioParams' to_json): `audioParams` may throw.
    Json::Value json = Json::Value::object();
    json["id"] = p.id;
    json["name"] = p.name;
    json["centerX"] = p.centerX;
    json["centerY"] = p.centerY;
    // NaN stays NaN (and fails in the writer); +inf becomes the cap.
    json["zoom"] = std::isnan(p.zoom) ? p.zoom : std::min(p.zoom, Preset::maxWrittenZoom);
    json["rotation"] = p.rotation;
    json["maxIterations"] = p.maxIterations;
    json["fractalType"] = p.fractalType;
    if (p.juliaC) json["juliaC"] = *p.juliaC;
    json["audioParams"] = p.audioParams;
    json["colorPalette"] = p.colorPalette;
    json["thumbnail"] = p.thumbnail;
    json["createdAt"] = p.createdAt;
    if (p.scale) json["scale"] = *p.scale;
    if (p.rootNote) json["rootNote"] = *p.rootNote;
    if (p.centre) json["centre"] = *p.centre;
    if (p.log2Zoom) json["log2Zoom"] = *p.log2Zoom;
    out = std::move(json);
}

void from_json(const Json::Value& json, Preset& preset)
{
    if (!json.is_object()) throw Json::Error("Preset: expected an object");
    Preset p;
    p.id = Json::requiredText(json, "id", what);
    p.name = optionalTextOr(json, "name", p.name);
    p.centerX = optionalNumberOr(json, "centerX", p.centerX);
    p.centerY = optionalNumberOr(json, "centerY", p.centerY);
    p.zoom = optionalNumberOr(json, "zoom", p.zoom);
    p.rotation = optionalNumberOr(json, "rotation", p.rotation);
    p.maxIterations = optionalInteger(json, "maxIterations").value_or(p.maxIterations);
    p.thumbnail = optionalTextOr(json, "thumbnail", p.thumbnail);
    p.createdAt = optionalTextOr(json, "createdAt", p.createdAt);
    // These fallbacks equal Preset's member defaults, so an unknown name reads the same as a
    // missing key.
    p.fractalType = forgivingEnum<FractalType>(json, "fractalType").value_or(FractalType::mandelbrot);
    p.colorPalette = forgivingEnum<Palette>(json, "colorPalette").value_or(Palette::obsidian);
    p.scale = forgivingEnum<Scale>(json, "scale");
    p.juliaC = optionalValue<Complex>(json, "juliaC");
    // An "audioParams" that is present but malformed still throws; only a missing or null one
    // takes the defaults.
    p.audioParams = optionalValue<AudioParams>(json, "audioParams").value_or(AudioParams::defaults());
    p.rootNote = optionalInteger(json, "rootNote");
    p.centre = optionalValue<Preset::DecimalCentre>(json, "centre");
    p.log2Zoom = Json::optionalNumber(json, "log2Zoom", what);
    preset = std::move(p);
}

} // namespace veltrane
