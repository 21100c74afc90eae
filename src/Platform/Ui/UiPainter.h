#pragma once
// Drawing into a UiContext's frame: the shapes and text the HUD is made of.
//
// Everything is in points; colours are straight-alpha sRGB and are multiplied by the opacity of the
// enclosing pushOpacity calls. Shapes land in the frame's draw data in the order drawn (later over
// earlier), clipped to the innermost pushClip rectangle. Text is drawn glyph by glyph so that letter
// spacing ("tracking") and upper-casing are ours; there is no kerning, wrapping or bidirectional
// text. Nothing here allocates once the frame's buffers have grown to their working size.
//
// Two layers: what is drawn goes to the cached layer (ImGui's background draw list), which the
// renderer keeps as an image and draws again only when its content changes; what is drawn between
// pushLive and popLive goes to the live layer (ImGui's foreground draw list), drawn anew every frame
// over everything cached. Draw live only what changes nearly every frame (a scope's curve): anything
// that changes in the cached layer costs a CPU device the whole layer again. The clip and opacity
// stacks are one for both layers: a clip or opacity pushed in either applies to what is drawn in
// either until it is popped, and pushLive/popLive leave both as they are.
//
// Angles are in degrees, 0 pointing right and growing clockwise on screen.
#include "Platform/Ui/UiTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

struct ImDrawList;

namespace veltrane {

class UiContext;

class UiPainter {
public:
    explicit UiPainter(UiContext& context) : context_(context) {}

    // Called by the context at the start and end of a frame, with the lists of the two layers.
    void begin(ImDrawList* cached, ImDrawList* live, UiSize size);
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
    // A soft shadow of a rounded rectangle: `blur` points of falloff around the shape, moved by
    // `offset`, darkest (at `colour`) under the shape itself.
    void shadow(UiRect rect, float radius, UiColour colour, float blur, UiPoint offset);
    // A texture of the renderer (its id), stretched over the rectangle.
    void image(std::uint64_t texture, UiRect rect, UiColour tint = UiColour::white(), UiPoint uv0 = {0, 0},
               UiPoint uv1 = {1, 1});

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

private:
    std::uint32_t colour(UiColour c) const;
    // Makes the drawing list's clip the top of the stack.
    void applyClip();
    void dropClip(int layer);

    UiContext& context_;
    ImDrawList* list_ = nullptr; // the list drawn into now: one of layers_
    ImDrawList* layers_[2] = {}; // cached, live
    bool clipPushed_[2] = {};    // whether the layer's list holds our clip on top of its own
    int liveDepth_ = 0;
    UiSize size_;
    float opacity_ = 1;
    std::vector<float> opacities_;
    std::vector<UiRect> clips_;
};

// Upper case of one code point for the letters the interface shows (ASCII and Latin-1); others as
// they are.
char32_t uiUpperCase(char32_t c);
// Decodes one UTF-8 code point at `i` and moves `i` past it; invalid bytes decode as U+FFFD.
char32_t uiNextCodePoint(std::string_view utf8, std::size_t& i);

} // namespace veltrane
