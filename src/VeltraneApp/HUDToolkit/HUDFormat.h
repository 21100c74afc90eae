#pragma once
// The HUD's one number formatter: every number a view shows goes through these, so a number that is
// not finite, or too large for an integer, can never make a text fail (in C++ converting such a double
// to an integer is undefined). Rounding is done in floating point, halves away from zero; a value that
// is not finite shows as "–"; a huge one is written out in full. Each function writes into the
// caller's string (whose capacity is reused from frame to frame) and returns it.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace veltrane::HUDFormat {

inline constexpr std::string_view notANumber = "\u2013"; // –

// `value` rounded to `decimals` places (0 to 9), halves away from zero, then `suffix`.
inline std::string& fixed(std::string& out, double value, int decimals, std::string_view suffix = {})
{
    out.clear();
    if (!std::isfinite(value)) {
        out.append(notANumber).append(suffix);
        return out;
    }
    decimals = decimals < 0 ? 0 : decimals > 9 ? 9 : decimals;
    const double scale = std::pow(10.0, decimals);
    double rounded = std::abs(value) * scale < 1e15 ? std::round(value * scale) / scale : value;
    if (rounded == 0) rounded = 0; // no "-0"
    char buffer[400];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, rounded);
    out.append(buffer, n > 0 ? std::size_t(n < int(sizeof buffer) ? n : int(sizeof buffer) - 1) : 0);
    out.append(suffix);
    return out;
}

// A whole number and a suffix: 92.5 and " BPM" give "93 BPM".
inline std::string& whole(std::string& out, double value, std::string_view suffix = {})
{
    return fixed(out, value, 0, suffix);
}

// A fraction as whole percents: 0.8 gives "80%", 0.005 "1%", 0.004 "0%".
inline std::string& percent(std::string& out, double fraction, std::string_view suffix = "%")
{
    return whole(out, fraction * 100, suffix);
}

// Like fixed, with the sign always shown ("+0 st", "-5 st"); a value that rounds to zero is "+0".
inline std::string& signedFixed(std::string& out, double value, int decimals, std::string_view suffix = {})
{
    fixed(out, value, decimals, suffix);
    if (!out.empty() && out[0] != '-' && std::isfinite(value)) out.insert(out.begin(), '+');
    return out;
}

// A stored integer as it is, then `suffix` (a setting of 10^12 steps reads "1000000000000").
inline std::string& integer(std::string& out, std::int64_t value, std::string_view suffix = {})
{
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.assign(buffer, ec == std::errc{} ? std::size_t(end - buffer) : 0).append(suffix);
    return out;
}

// `value` in exponent notation with `decimals` places (0 to 9), as printf's %e writes it, then
// `suffix`: 2500 with 1 gives "2.5e+03".
inline std::string& scientific(std::string& out, double value, int decimals, std::string_view suffix = {})
{
    out.clear();
    if (!std::isfinite(value)) {
        out.append(notANumber).append(suffix);
        return out;
    }
    decimals = decimals < 0 ? 0 : decimals > 9 ? 9 : decimals;
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*e", decimals, value == 0 ? 0.0 : value);
    out.append(buffer, n > 0 ? std::size_t(n < int(sizeof buffer) ? n : int(sizeof buffer) - 1) : 0);
    out.append(suffix);
    return out;
}

} // namespace veltrane::HUDFormat
