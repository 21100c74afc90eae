#pragma once
// Plain values of the interface layer: points, rectangles, colours, fonts and text styles.
//
// Sizes and positions are in points (the window layer's units), y growing downwards. Colours are
// sRGB with a straight (not premultiplied) opacity, every component on 0 to 1.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace veltrane {

struct UiPoint {
    float x = 0, y = 0;
    friend bool operator==(const UiPoint&, const UiPoint&) = default;
};

struct UiSize {
    float width = 0, height = 0;
    friend bool operator==(const UiSize&, const UiSize&) = default;
};

struct UiRect {
    float x = 0, y = 0, width = 0, height = 0;

    float right() const { return x + width; }
    float bottom() const { return y + height; }
    UiPoint centre() const { return {x + width * 0.5f, y + height * 0.5f}; }
    // Half-open on the right and bottom edges, so that rectangles side by side share no point.
    bool contains(UiPoint p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    bool empty() const { return !(width > 0 && height > 0); }
    UiRect inset(float dx, float dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    UiRect offset(float dx, float dy) const { return {x + dx, y + dy, width, height}; }
    UiRect intersection(const UiRect& o) const
    {
        const float l = std::max(x, o.x), t = std::max(y, o.y);
        const float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        return {l, t, std::max(r - l, 0.0f), std::max(b - t, 0.0f)};
    }
    friend bool operator==(const UiRect&, const UiRect&) = default;
};

struct UiColour {
    float r = 0, g = 0, b = 0, a = 0;

    // From bytes (0 to 255) and an opacity (0 to 1).
    static constexpr UiColour rgb(int red, int green, int blue, double opacity = 1)
    {
        return {float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f, float(opacity)};
    }
    static constexpr UiColour white(double opacity = 1) { return {1, 1, 1, float(opacity)}; }
    static constexpr UiColour black(double opacity = 1) { return {0, 0, 0, float(opacity)}; }
    static constexpr UiColour clear() { return {0, 0, 0, 0}; }
    // From a 24-bit 0xRRGGBB value, opaque.
    static constexpr UiColour hex(std::uint32_t rgb24)
    {
        return rgb(int((rgb24 >> 16) & 0xff), int((rgb24 >> 8) & 0xff), int(rgb24 & 0xff));
    }
    // The colour with its opacity multiplied by `factor` (a translucent colour gets fainter).
    constexpr UiColour opacity(double factor) const { return {r, g, b, float(a * factor)}; }
    bool isClear() const { return !(a > 0); }
    friend bool operator==(const UiColour&, const UiColour&) = default;
};

// The faces the interface draws with: the system face (Inter, with DejaVu Sans and DejaVu Serif merged
// in for the symbols Inter lacks) and the monospaced one (DejaVu Sans Mono).
enum class UiFace : std::uint8_t { system, mono };
enum class UiWeight : std::uint8_t { regular, medium, semibold };

// One rasterised font: a face, a weight and a size in points.
struct UiFontKey {
    UiFace face = UiFace::system;
    UiWeight weight = UiWeight::regular;
    float size = 11;
    friend bool operator==(const UiFontKey&, const UiFontKey&) = default;
};

struct UiTextStyle {
    UiFontKey font;
    float tracking = 0;     // extra points after every character
    bool upperCase = false; // letters drawn as capitals (the text itself is not changed)
};

// Which corners of a rectangle are rounded.
enum class UiCorners : std::uint8_t { all, top, bottom, none };

// The pointer shapes a view may ask for while the pointer is over it.
enum class UiPointer : std::uint8_t { arrow, pointingHand, textBeam, resizeVertical, resizeHorizontal };

// The painter's stacking levels (UiPainter::pushLevel), back to front. Each level draws into a
// cached draw list and a live one, in that order, so its live drawing lies under everything of the
// levels above. The renderer caches the lists named as cached here; level 0's two are Dear ImGui's
// own background and foreground lists.
inline constexpr int uiLevelCount = 3;
inline constexpr const char* uiCachedListNames[uiLevelCount] = {"##Background", "##Background1", "##Background2"};
inline constexpr const char* uiLiveListNames[uiLevelCount] = {"##Foreground", "##Foreground1", "##Foreground2"};

} // namespace veltrane
