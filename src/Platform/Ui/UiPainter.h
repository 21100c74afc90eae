#pragma once
// Drawing into a UiContext's frame: the shapes and text the HUD is made of.
//
// Everything is in points; colours are straight-alpha sRGB and are multiplied by the opacity of the
// enclosing pushOpacity calls. Shapes land in the frame's draw data in the order drawn (later over
// earlier), clipped to the innermost pushClip rectangle. Text is drawn glyph by glyph so that letter
// spacing ("tracking") and upper-casing are ours; there is no kerning, wrapping or bidirectional
// text. Nothing here allocates once the frame's buffers have grown to their working size.
//
// Two layers: what is drawn goes to the cached layer, which the renderer keeps as an image and draws
// again only when its content changes; what is drawn between pushLive and popLive goes to the live
// layer, drawn anew every frame over what is cached. Draw live only what changes nearly every frame
// (a scope's curve): anything that changes in the cached layer costs a CPU device the whole layer
// again.
//
// Levels: both layers exist once per stacking level (uiLevelCount of them, UiTypes.h), drawn level
// by level: level 0's cached, then its live, then level 1's cached, and so on. What lies over a panel
// (a dropdown, a card over the whole window) goes to a higher level (pushLevel), so that the panel's
// live drawing stays under it, as its cached drawing does. Level 0's layers are ImGui's background
// and foreground draw lists.
//
// The clip and opacity stacks are one for every layer and level: a clip or opacity pushed in one
// applies to what is drawn in any until it is popped, and pushLive/popLive and pushLevel/popLevel
// leave both as they are.
//
// Angles are in degrees, 0 pointing right and growing clockwise on screen.
#include "Platform/Ui/UiTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct ImDrawList;

namespace veltrane {

class UiContext;

class UiPainter {
public:
    explicit UiPainter(UiContext& context) : context_(context) {}

    // The draw lists of one frame: each level's cached and live list.
    using Lists = std::array<std::array<ImDrawList*, 2>, uiLevelCount>;
    // Called by the context at the start and end of a frame.
    void begin(const Lists& lists, UiSize size);
    void end();

    // ---- shapes ----
    void fillRect(UiRect rect, UiColour colour, float radius = 0, UiCorners corners = UiCorners::all);
    // A border of `width` drawn inside the rectangle's edge.
    void strokeRect(UiRect rect, UiColour colour, float radius, float width, UiCorners corners = UiCorners::all);
    void fillCircle(UiPoint centre, float radius, UiColour colour);
    void strokeArc(UiPoint centre, float radius, float fromDegrees, float toDegrees, UiColour colour, float width,
                   bool roundCaps);
    void line(UiPoint from, UiPoint to, UiColour colour, float width, bool roundCaps = false);
    // An open line through the points, joined at each (no caps); a point that is not finite ends one
    // line and the next finite point starts another.
    void polyline(std::span<const UiPoint> points, UiColour colour, float width);
    void fillTriangle(UiPoint a, UiPoint b, UiPoint c, UiColour colour);
    // A rectangle shaded from `top` at its top edge to `bottom` at its bottom edge (square corners).
    void fillRectGradient(UiRect rect, UiColour top, UiColour bottom);
    // The same shaded from `leading` at its left edge to `trailing` at its right edge.
    void fillRectGradientAcross(UiRect rect, UiColour leading, UiColour trailing);
    // The soft shadow a rounded rectangle casts, moved by `offset`: the shape blurred by a Gaussian
    // of deviation blur / 2 (so it fades out about `blur` points past the moved shape's edge, at
    // half the colour on that edge itself), drawn only around the shape, which covers the rest.
    void shadow(UiRect rect, float radius, UiColour colour, float blur, UiPoint offset);
    // A texture of the renderer (its id), stretched over the rectangle.
    void image(std::uint64_t texture, UiRect rect, UiColour tint = UiColour::white(), UiPoint uv0 = {0, 0},
               UiPoint uv1 = {1, 1});
    // The same with its corners rounded by `radius` (cut away, not blended over).
    void roundedImage(std::uint64_t texture, UiRect rect, float radius, UiPoint uv0 = {0, 0}, UiPoint uv1 = {1, 1},
                      UiColour tint = UiColour::white());

    // ---- text ----
    // One line from its top-left corner; returns its size.
    UiSize text(UiPoint topLeft, std::string_view utf8, const UiTextStyle& style, UiColour colour);
    UiSize measure(std::string_view utf8, const UiTextStyle& style) const;
    // The height of a line of the style's font.
    float lineHeight(const UiFontKey& font) const;
    // How far below a line's top its baseline lies: texts of several sizes on one baseline are drawn
    // at the baseline minus their ascents.
    float ascent(const UiFontKey& font) const;
    // Longest prefix of `utf8` that fits `width` points with "…" after it (the whole text when it
    // fits); returns the byte length of the prefix kept (0 and no ellipsis fitting: 0).
    std::size_t fitting(std::string_view utf8, const UiTextStyle& style, float width, bool& ellipsis) const;

    // ---- state ----
    void pushClip(UiRect rect);
    void popClip();
    void pushOpacity(float opacity);
    void popOpacity();
    float opacity() const { return opacity_; }
    // What is drawn between beginRotation and endRotation is turned about `centre`; both in the same
    // layer.
    std::size_t beginRotation() const;
    void endRotation(std::size_t mark, UiPoint centre, float degrees);
    // Drawing into the live layer until the matching popLive (they nest); the end of the frame pops
    // what is left.
    void pushLive();
    void popLive();
    bool live() const { return liveDepth_ > 0; }
    // Drawing at a stacking level (0 to uiLevelCount - 1, clamped) until the matching popLevel;
    // they nest, a frame starts at level 0 and its end pops what is left. The live layer stays
    // chosen or not across a change of level.
    void pushLevel(int level);
    void popLevel();
    int level() const { return level_; }

    // Tests: everything drawn in the live layer from now on comes out in this colour, opaque
    // whatever the drawing's own opacity, so a picture shows plainly where live drawing lands and
    // whether anything covers it; none: as drawn.
    void setLiveColour(std::optional<UiColour> colour) { liveColour_ = colour; }

private:
    std::uint32_t colour(UiColour c) const;
    // Draws into the list of the present level and layer, under the top of the clip stack.
    void select();
    // Makes the drawing list's clip the top of the stack.
    void applyClip();
    void dropClip(int level, int layer);

    UiContext& context_;
    ImDrawList* list_ = nullptr;            // the list drawn into now: one of lists_
    Lists lists_{};                         // per level: cached, live
    bool clipPushed_[uiLevelCount][2] = {}; // whether the list holds our clip on top of its own
    int liveDepth_ = 0;
    int level_ = 0;
    // Levels nest a few deep at most; a fixed stack keeps a frame from allocating.
    std::array<int, 16> levels_{};
    int levelDepth_ = 0;
    std::optional<UiColour> liveColour_;
    UiSize size_;
    float opacity_ = 1;
    std::vector<float> opacities_;
    std::vector<UiRect> clips_;
};

// Upper case of one code point for the letters the interface shows (ASCII and Latin-1); others as
// they are.
char32_t uiUpperCase(char32_t c);
// Decodes one UTF-8 code point at `i` and moves `i` past it; each maximal subpart of an ill-formed
// sequence decodes as one U+FFFD (Support/Utf8.h), so a text draws as the program writes it.
char32_t uiNextCodePoint(std::string_view utf8, std::size_t& i);

} // namespace veltrane
