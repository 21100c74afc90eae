/*
 * Reads a views file: read loads at most maxFileBytes and passes the bytes to parse, which checks
 * the outer shape, names each view by id or by place, and has readView fill each View from its
 * defaults. readView reports each bad member to a callback that throws Error in strict reading and
 * does nothing in lenient reading, so one reader serves both. find searches the list in order.
 */
#include "VeltraneApp/ViewsFile.h"

#include "FractalCore/BigFixed.h"
#include "Platform/Files/Files.h"
#include "Platform/Json/Json.h"
#include "Support/EnumText.h"
#include "Support/Utf8.h"
#include "VeltraneApp/InstrumentState.h"

#include <cmath>

namespace veltrane::ViewsFile {

namespace {

// The two defaults must agree, or a view without juliaC would differ from the instrument's start.
static_assert(defaultJuliaC.x == InstrumentState::defaultJuliaC.x &&
              defaultJuliaC.y == InstrumentState::defaultJuliaC.y);

// One view object read the lenient way, with each departure from the rules reported to `refuse`,
// which the strict reading turns into an error and the lenient one ignores.
template <typename Refuse>
View readView(const Json::Value& v, Refuse refuse)
{
    View view;
    // An absent key gives the fallback silently; a key that is present but not a finite number is
    // refused and also gives the fallback.
    const auto number = [&](const char* key, double fallback) {
        if (!v.contains(key)) return fallback;
        if (!v[key].is_number() || !std::isfinite(v[key].get<double>())) {
            refuse("has a \"" + std::string(key) + "\" that is not a finite number");
            return fallback;
        }
        return v[key].get<double>();
    };
    if (v.contains("id")) {
        if (v["id"].is_string())
            view.id = v["id"].get<std::string>();
        else
            refuse("has an \"id\" that is not a text");
    }
    view.zoom = number("zoom", 1);
    // Refused but kept as read, so lenient reading keeps a zoom of, say, 0.01.
    if (!(view.zoom >= 0.1 && view.zoom <= InstrumentState::maxZoom)) refuse("has a zoom outside 0.1...1e300");
    // Taken from the zoom first, so a double centre and an exact centre share one precision.
    const int limbs = BigFixed::limbsForZoom(view.zoom, InstrumentState::guardBits);
    view.centre = BigComplex(BigFixed(number("centerX", 0), limbs), BigFixed(number("centerY", 0), limbs));
    // Either key asks for an exact centre; if one is missing, is not text or does not parse, the
    // double centre stays and the view is refused.
    if (v.contains("x") || v.contains("y")) {
        std::optional<BigFixed> x, y;
        if (v.contains("x") && v["x"].is_string()) x = BigFixed::fromDecimal(v["x"].get<std::string>(), limbs);
        if (v.contains("y") && v["y"].is_string()) y = BigFixed::fromDecimal(v["y"].get<std::string>(), limbs);
        if (x && y)
            view.centre = BigComplex(*x, *y);
        else
            refuse("has an exact centre that is not two decimal texts \"x\" and \"y\"");
    }
    if (v.contains("juliaC")) {
        const Json::Value& c = v["juliaC"];
        // Any non-number member, even one other than x and y, fails the whole object; value()
        // fills a missing x or y from the default already held.
        bool numbers = c.is_object();
        if (numbers)
            for (const auto& [key, member] : c.items()) numbers = numbers && member.is_number();
        if (numbers) {
            view.juliaC = Complex{c.value("x", view.juliaC.x), c.value("y", view.juliaC.y)};
            if (!std::isfinite(view.juliaC.x) || !std::isfinite(view.juliaC.y)) numbers = false;
        }
        if (!numbers) {
            view.juliaC = defaultJuliaC;
            refuse("has a \"juliaC\" that is not an object of numbers");
        }
    }
    if (v.contains("fractalType")) {
        const auto type =
            v["fractalType"].is_string() ? fromText<FractalType>(v["fractalType"].get<std::string>()) : std::nullopt;
        if (type)
            view.type = *type;
        else
            refuse("has an unknown fractalType");
    }
    if (v.contains("colorPalette")) {
        const auto palette =
            v["colorPalette"].is_string() ? fromText<Palette>(v["colorPalette"].get<std::string>()) : std::nullopt;
        if (palette)
            view.palette = *palette;
        else
            refuse("has an unknown colorPalette");
    }
    return view;
}

} // namespace

std::vector<View> parse(std::string_view text, const std::string& source, Reading reading)
{
    const std::string file = Utf8::escaped(source);
    Json::Value json;
    try {
        json = Json::parse(text);
    } catch (const Json::ParseError& e) {
        throw Error(file + " is not JSON: " + Json::describe(e, text));
    }
    // The shape of the whole file throws in either reading.
    if (!json.is_object() || !json.contains("views") || !json["views"].is_array() || json["views"].empty())
        throw Error(file + ": expected an object with a non-empty array \"views\"");
    std::vector<View> views;
    for (const Json::Value& v : json["views"]) {
        if (!v.is_object()) throw Error(file + ": every view must be an object");
        // A text id, escaped, names the view in errors; otherwise its place counted from 1, taken
        // before the push, so a third view without one is "view 3".
        const std::string name = v.contains("id") && v["id"].is_string() ? Utf8::escaped(v["id"].get<std::string>())
                                                                         : "view " + std::to_string(views.size() + 1);
        views.push_back(readView(v, [&](const std::string& why) {
            if (reading == Reading::strict) throw Error(file + ": view \"" + name + "\" " + why);
        }));
    }
    return views;
}

std::vector<View> read(const std::filesystem::path& path, Reading reading)
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes = Files::readAll(path, maxFileBytes);
    } catch (const Files::Error& e) {
        throw Error("cannot read " + Utf8::escaped(path.string()) + ": " + e.what());
    }
    // The bytes are read as characters in place; parse escapes the path itself.
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path.string(), reading);
}

const View* find(const std::vector<View>& views, std::string_view id)
{
    // An absent id compares unequal to any text, so such views never match.
    for (const View& view : views)
        if (view.id == id) return &view;
    return nullptr;
}

} // namespace veltrane::ViewsFile
