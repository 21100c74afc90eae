/*
 * Validates, loads, serialises and samples a camera-motion script. A script holds a centre, a
 * duration and time segments; each segment interpolates zoom geometrically and may circle the
 * centre. from_json builds a whole Motion, runs validate, and only then assigns it, so a failed
 * parse leaves its target unchanged. load reads a size-bounded file and goes through the same
 * parse. at picks the segment covering a time and turns it into a FractalTarget, and frameCount
 * converts the duration to frames at 60 per second.
 */
#include "FractalRender/Motion.h"

#include "FractalCore/CoreJson.h"
#include "Platform/Files/Files.h"
#include "Platform/Json/JsonFields.h"
#include "Platform/Json/EnumTextJson.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

namespace veltrane {

using Json::optionalNumber;
using Json::requiredNumber;

namespace {

// The height of the plane a view shows at zoom 1: a circular pan's radius is counted in it.
constexpr double kViewHeight = 2.5;

// A number as the script's JSON writes it; one that JSON cannot hold (a script made in code) by its
// name.
std::string shown(double value)
{
    // NaN and the infinities have no JSON form, so error messages name them instead.
    if (std::isfinite(value)) return Json::formatNumber(value);
    return std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
}

void requireFinite(double value, const char* key, const std::string& what)
{
    if (!std::isfinite(value)) throw Json::Error(what + ": \"" + key + "\" is not a finite number");
}

void requireZoom(double value, const char* key, const std::string& what)
{
    // The negated test also rejects NaN, because every comparison with NaN is false.
    if (!(std::isfinite(value) && value > 0))
        throw Json::Error(what + ": \"" + key + "\" must be a positive finite zoom, not " + shown(value));
}

} // namespace

void Motion::validate() const
{
    const std::string what = "Motion";
    requireFinite(centerX, "centerX", what);
    requireFinite(centerY, "centerY", what);
    // Negated so that a NaN duration fails as well.
    if (!(durationSec > 0))
        throw Json::Error(what + ": \"durationSec\" must be a number of seconds above 0, not " + shown(durationSec));
    if (!(durationSec <= maxDurationSec))
        throw Json::Error(what + ": \"durationSec\" must be at most " + shown(maxDurationSec) + " seconds, not " +
                          shown(durationSec));
    if (segments.empty()) throw Json::Error(what + ": \"segments\" is empty; a script needs at least one segment");
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const std::string where = what + " segment " + std::to_string(i);
        requireFinite(s.from, "from", where);
        requireFinite(s.to, "to", where);
        // Equal bounds are rejected too: a zero-length segment would divide by zero in at.
        if (!(s.to > s.from))
            throw Json::Error(where + ": \"to\" (" + shown(s.to) + ") is not after \"from\" (" + shown(s.from) + ")");
        requireZoom(s.zoomFrom, "zoomFrom", where);
        requireZoom(s.zoomTo, "zoomTo", where);
        if (s.circleRadiusViews) {
            requireFinite(*s.circleRadiusViews, "circleRadiusViews", where);
            // The farthest the pan takes the camera, at the segment's widest view (twice over, for
            // the rounding of the zooms between), must be a place.
            const double reach = std::abs(*s.circleRadiusViews) * kViewHeight / std::min(s.zoomFrom, s.zoomTo);
            if (!std::isfinite(2 * (std::max(std::abs(centerX), std::abs(centerY)) + reach)))
                throw Json::Error(where + ": \"circleRadiusViews\" (" + shown(*s.circleRadiusViews) +
                                  ") takes the camera past any finite place at this zoom");
        }
        if (s.rotationAmplitude) requireFinite(*s.rotationAmplitude, "rotationAmplitude", where);
    }
}

Motion Motion::load(const std::filesystem::path& path)
{
    const std::vector<std::uint8_t> bytes = Files::readAll(path, maxFileBytes);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Json::Value json;
    try {
        json = Json::parse(text);
    } catch (const Json::ParseError& error) {
        throw Json::Error("the file is not JSON: " + Json::describe(error, text));
    }
    return json.get<Motion>();
}

FractalTarget Motion::at(double t) const
{
    if (segments.empty()) throw Json::Error("Motion: \"segments\" is empty; a script needs at least one segment");
    // Any time outside every segment, whether past the end or in a gap, falls back to the last
    // segment. When segments overlap, the first match wins.
    const Segment* active = &segments.back();
    for (const Segment& s : segments) {
        if (s.from <= t && t < s.to) {
            active = &s;
            break;
        }
    }
    // u is the fraction of the way through the segment; validate guarantees to > from.
    double u = (t - active->from) / (active->to - active->from);
    if (!(u > 0)) u = 0; // also a time that is not a number
    if (u > 1) u = 1;
    // Geometric interpolation: from zoom 1 to 100, u 0.5 gives exp(ln 100 / 2) = 10, so zoom
    // changes by the same factor per unit of time.
    double zoom = std::exp(std::log(active->zoomFrom) * (1 - u) + std::log(active->zoomTo) * u);
    FractalTarget target{centerX, centerY, zoom, 0};
    if (active->circleRadiusViews) {
        // One full turn per segment, so the camera begins and ends at the centre plus d along x.
        double angle = 2 * std::numbers::pi * u;
        // The radius is in view heights and divided by the zoom, so it looks the same on screen.
        // For example, 0.4 views at zoom 10 is 0.1 plane units.
        double d = *active->circleRadiusViews * kViewHeight / zoom;
        target.centerX = centerX + std::cos(angle) * d;
        target.centerY = centerY + std::sin(angle) * d;
        // Rotation follows the sine of the angle, so it is zero at both ends of the segment.
        target.rotation = active->rotationAmplitude ? std::sin(angle) * *active->rotationAmplitude : 0;
    }
    return target;
}

int Motion::frameCount() const
{
    // The negated test also gives 0 for a NaN duration.
    if (!(durationSec > 0)) return 0;
    double n = durationSec * 60;
    // Clamped so that a huge duration cannot overflow the int conversion; 10 s gives 600 frames.
    return n < double(INT_MAX) ? int(n) : INT_MAX;
}

void to_json(Json::Value& json, const Motion::Segment& segment)
{
    json = Json::Value{
        {"from", segment.from}, {"to", segment.to}, {"zoomFrom", segment.zoomFrom}, {"zoomTo", segment.zoomTo}};
    // Optional fields are written only when present, matching optionalNumber on the way back.
    if (segment.circleRadiusViews) json["circleRadiusViews"] = *segment.circleRadiusViews;
    if (segment.rotationAmplitude) json["rotationAmplitude"] = *segment.rotationAmplitude;
}

void from_json(const Json::Value& json, Motion::Segment& segment)
{
    const std::string what = "Motion segment";
    // Parsing into a fresh segment means a throw midway leaves the target untouched. Any optional
    // field that is absent ends up empty rather than keeping an old value.
    Motion::Segment parsed;
    parsed.from = requiredNumber(json, "from", what);
    parsed.to = requiredNumber(json, "to", what);
    parsed.zoomFrom = requiredNumber(json, "zoomFrom", what);
    parsed.zoomTo = requiredNumber(json, "zoomTo", what);
    parsed.circleRadiusViews = optionalNumber(json, "circleRadiusViews", what);
    parsed.rotationAmplitude = optionalNumber(json, "rotationAmplitude", what);
    segment = parsed;
}

void to_json(Json::Value& json, const Motion& motion)
{
    json = Json::Value{{"centerX", motion.centerX},          {"centerY", motion.centerY},
                       {"durationSec", motion.durationSec},  {"segments", motion.segments},
                       {"fractalType", motion.fractalType},  {"colorPalette", motion.colorPalette},
                       {"canvasPixels", motion.canvasPixels}};
}

void from_json(const Json::Value& json, Motion& motion)
{
    const std::string what = "Motion";
    Motion parsed;
    parsed.centerX = requiredNumber(json, "centerX", what);
    parsed.centerY = requiredNumber(json, "centerY", what);
    parsed.durationSec = requiredNumber(json, "durationSec", what);
    const Json::Value& segments = Json::field(json, "segments", what);
    if (!segments.is_array()) throw Json::Error(what + ": \"segments\" is not a list");
    for (const Json::Value& segment : segments) parsed.segments.push_back(segment.get<Motion::Segment>());
    enumFromJson(Json::field(json, "fractalType", what), parsed.fractalType, "Motion fractalType");
    enumFromJson(Json::field(json, "colorPalette", what), parsed.colorPalette, "Motion colorPalette");
    const Json::Value& pixels = Json::field(json, "canvasPixels", what);
    if (!pixels.is_array()) throw Json::Error(what + ": \"canvasPixels\" is not a list");
    for (const Json::Value& p : pixels) {
        // Only JSON values typed as integers are accepted, and each is read as a 64-bit integer.
        if (!p.is_number_integer()) throw Json::Error(what + ": \"canvasPixels\" holds a value that is not an integer");
        parsed.canvasPixels.push_back(p.get<std::int64_t>());
    }
    // Validation runs once all fields are read, before the result replaces the target.
    parsed.validate();
    motion = std::move(parsed);
}

} // namespace veltrane
