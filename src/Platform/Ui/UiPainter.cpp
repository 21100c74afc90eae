#include "Platform/Ui/UiPainter.h"

#include "Platform/Ui/UiContext.h"
#include "Support/Utf8.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace veltrane {

namespace {

constexpr float degrees = float(M_PI / 180.0);

ImVec2 v(UiPoint p) { return ImVec2(p.x, p.y); }

ImDrawFlags cornerFlags(UiCorners corners)
{
    switch (corners) {
    case UiCorners::all: return ImDrawFlags_RoundCornersAll;
    case UiCorners::top: return ImDrawFlags_RoundCornersTop;
    case UiCorners::bottom: return ImDrawFlags_RoundCornersBottom;
    case UiCorners::none: return ImDrawFlags_RoundCornersNone;
    }
    return ImDrawFlags_RoundCornersAll;
}

// A multiple of one target pixel: glyphs placed on the pixel grid stay sharp.
float snap(float x, float scale) { return std::round(x * scale) / scale; }

} // namespace

char32_t uiUpperCase(char32_t c)
{
    if (c >= U'a' && c <= U'z') return c - 32;
    // Latin-1 small letters à to þ, but not the division sign; ÿ's capital is outside Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    return c;
}

char32_t uiNextCodePoint(std::string_view s, std::size_t& i)
{
    const Utf8::Step step = Utf8::decode(s, i);
    i += step.length;
    return step.codePoint;
}

void UiPainter::begin(const Lists& lists, UiSize size)
{
    lists_ = lists;
    for (auto& level : clipPushed_) level[0] = level[1] = false;
    liveDepth_ = 0;
    level_ = 0;
    levelDepth_ = 0;
    list_ = lists_[0][0];
    size_ = size;
    opacity_ = 1;
    opacities_.clear();
    clips_.clear();
}

void UiPainter::end()
{
    clips_.clear();
    for (int level = 0; level < uiLevelCount; ++level) {
        dropClip(level, 0);
        dropClip(level, 1);
    }
    liveDepth_ = 0;
    level_ = 0;
    levelDepth_ = 0;
    list_ = nullptr;
    lists_ = {};
}

std::uint32_t UiPainter::colour(UiColour c) const
{
    const auto byte = [](float x) { return std::uint32_t(std::lround(std::clamp(x, 0.0f, 1.0f) * 255.0f)); };
    if (liveColour_ && liveDepth_ > 0) c = {liveColour_->r, liveColour_->g, liveColour_->b, 1};
    // NaN opacities count as clear: nothing unreadable reaches a vertex.
    const float a = liveColour_ && liveDepth_ > 0 ? 1.0f : std::isfinite(c.a) ? c.a * opacity_ : 0.0f;
    return IM_COL32(byte(c.r), byte(c.g), byte(c.b), byte(a));
}

void UiPainter::fillRect(UiRect r, UiColour c, float radius, UiCorners corners)
{
    if (!list_ || r.empty() || c.isClear()) return;
    list_->AddRectFilled(ImVec2(r.x, r.y), ImVec2(r.right(), r.bottom()), colour(c),
                         std::min(radius, std::min(r.width, r.height) * 0.5f), cornerFlags(corners));
}

void UiPainter::strokeRect(UiRect r, UiColour c, float radius, float width, UiCorners corners)
{
    if (!list_ || r.empty() || c.isClear() || !(width > 0)) return;
    // Inside the edge: the path runs half a line in from it.
    const UiRect in = r.inset(width * 0.5f, width * 0.5f);
    const float rad = std::max(std::min(radius - width * 0.5f, std::min(in.width, in.height) * 0.5f), 0.0f);
    list_->AddRect(ImVec2(in.x, in.y), ImVec2(in.right(), in.bottom()), colour(c), rad, cornerFlags(corners), width);
}

void UiPainter::fillCircle(UiPoint centre, float radius, UiColour c)
{
    if (!list_ || !(radius > 0) || c.isClear()) return;
    list_->AddCircleFilled(v(centre), radius, colour(c), 0);
}

void UiPainter::strokeArc(UiPoint centre, float radius, float from, float to, UiColour c, float width, bool roundCaps)
{
    if (!list_ || !(radius > 0) || !(width > 0) || c.isClear() || !std::isfinite(from) || !std::isfinite(to)) return;
    if (to < from) std::swap(from, to);
    // 0: as many segments as keep the curve within the style's error of a true circle.
    list_->PathArcTo(v(centre), radius, from * degrees, to * degrees, 0);
    list_->PathStroke(colour(c), 0, width);
    if (roundCaps) {
        for (const float a : {from, to})
            fillCircle({centre.x + radius * std::cos(a * degrees), centre.y + radius * std::sin(a * degrees)},
                       width * 0.5f, c);
    }
}

void UiPainter::line(UiPoint from, UiPoint to, UiColour c, float width, bool roundCaps)
{
    if (!list_ || !(width > 0) || c.isClear()) return;
    list_->AddLine(v(from), v(to), colour(c), width);
    if (roundCaps) {
        fillCircle(from, width * 0.5f, c);
        fillCircle(to, width * 0.5f, c);
    }
}

void UiPainter::polyline(std::span<const UiPoint> points, UiColour c, float width)
{
    if (!list_ || !(width > 0) || c.isClear()) return;
    const std::uint32_t col = colour(c);
    // The draw list's own path: nothing is allocated once it has grown.
    list_->PathClear();
    for (const UiPoint& p : points) {
        if (std::isfinite(p.x) && std::isfinite(p.y)) {
            list_->PathLineTo(v(p));
        } else {
            list_->PathStroke(col, 0, width); // fewer than two points stroke nothing
        }
    }
    list_->PathStroke(col, 0, width);
}

void UiPainter::fillTriangle(UiPoint a, UiPoint b, UiPoint c, UiColour col)
{
    if (!list_ || col.isClear()) return;
    list_->AddTriangleFilled(v(a), v(b), v(c), colour(col));
}

void UiPainter::fillRectGradient(UiRect r, UiColour top, UiColour bottom)
{
    if (!list_ || r.empty() || (top.isClear() && bottom.isClear())) return;
    const std::uint32_t t = colour(top), b = colour(bottom);
    list_->AddRectFilledMultiColor(ImVec2(r.x, r.y), ImVec2(r.right(), r.bottom()), t, t, b, b);
}

void UiPainter::fillRectGradientAcross(UiRect r, UiColour leading, UiColour trailing)
{
    if (!list_ || r.empty() || (leading.isClear() && trailing.isClear())) return;
    const std::uint32_t l = colour(leading), t = colour(trailing);
    list_->AddRectFilledMultiColor(ImVec2(r.x, r.y), ImVec2(r.right(), r.bottom()), l, t, t, l);
}

namespace {

// erf within 5e-4 (Abramowitz and Stegun 7.1.27): a shadow's shading needs no more, and it costs
// no exponential (a HUD's shadows and glows take thousands a frame).
float erfOf(float x)
{
    const float a = std::abs(x);
    const float d = 1 + a * (0.278393f + a * (0.230389f + a * (0.000972f + a * 0.078108f)));
    const float e = 1 - 1 / ((d * d) * (d * d));
    return x < 0 ? -e : e;
}

// How much of a Gaussian of deviation 1 / (k √2) centred at t falls in [a, b].
float blurredSpan(float t, float a, float b, float k) { return 0.5f * (erfOf((b - t) * k) - erfOf((a - t) * k)); }

} // namespace

void UiPainter::shadow(UiRect rect, float radius, UiColour c, float blur, UiPoint offset)
{
    if (!list_ || rect.empty() || c.isClear() || !(blur >= 0) || !std::isfinite(offset.x) || !std::isfinite(offset.y))
        return;
    // Rings around the shape from its edge outwards, each vertex coloured by the blurred shape's
    // density there, so the shadow falls off smoothly instead of in bands; a blurred rectangle's
    // density is the product of its blurred sides (the rounding of the corners aside). Nothing is
    // filled under the shape itself, which covers it: on a CPU device every layer filled under a
    // panel costs as much as the panel. Where the offset uncovers the moved shape (the strip under
    // a panel) the first rings carry its dark edge, fading as the Gaussian does.
    const UiRect cast = rect.offset(offset.x, offset.y);
    const float sigma = std::max(blur * 0.5f, 0.5f);
    const float k = 1.0f / (sigma * float(M_SQRT2));
    const float reach = 2 * sigma + std::max(std::abs(offset.x), std::abs(offset.y));
    // About one ring per four points (the eye sees no steps between vertex colours that close), and
    // a few points on each corner's arc: few triangles for the device.
    const int rings = std::clamp(int(std::ceil(reach / 4)), 2, 6);
    // Every 30 degrees of a quarter circle, as cosine and sine.
    constexpr int arcSteps = 3;
    constexpr float arc[arcSteps + 1][2] = {{1, 0}, {0.8660254f, 0.5f}, {0.5f, 0.8660254f}, {0, 1}};
    const float inner = std::clamp(radius, 0.0f, std::min(rect.width, rect.height) * 0.5f);
    // Along the straight sides the density bends only near the moved shape's ends: points there, a
    // deviation or less apart, at the same places on every ring (a ring's sides span what the
    // shape's do), so the colours between them follow the curve. Points that fall on the corners'
    // arcs, or on one another, are left out.
    constexpr std::size_t most = 8;
    struct Bends {
        std::array<float, most> at{}, density{};
        std::size_t count = 0;
    };
    const auto bendsOf = [&](float from, float to, float low, float high) {
        Bends b;
        for (const float end : {from, to})
            for (const float t : {-1.5f, -0.5f, 0.5f, 1.5f})
                if (const float x = end + t * sigma; x > low + 0.25f && x < high - 0.25f) b.at[b.count++] = x;
        std::sort(b.at.begin(), b.at.begin() + std::ptrdiff_t(b.count));
        std::size_t kept = 0;
        for (std::size_t i = 0; i < b.count; ++i)
            if (kept == 0 || b.at[i] > b.at[kept - 1] + 0.25f) b.at[kept++] = b.at[i];
        b.count = kept;
        for (std::size_t i = 0; i < b.count; ++i) b.density[i] = blurredSpan(b.at[i], from, to, k);
        return b;
    };
    const Bends xs = bendsOf(cast.x, cast.right(), rect.x + inner, rect.right() - inner);
    const Bends ys = bendsOf(cast.y, cast.bottom(), rect.y + inner, rect.bottom() - inner);
    const int contour = 4 * (arcSteps + 1) + 2 * int(xs.count + ys.count);

    const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
    list_->PrimReserve(rings * contour * 6, (rings + 1) * contour);
    const auto first = std::uint32_t(list_->_VtxCurrentIdx);
    for (int ring = 0; ring <= rings; ++ring) {
        const float out = reach * float(ring) / float(rings);
        const float r = inner + out;
        const UiRect box = rect.inset(-out, -out);
        // The outermost ring is clear, so the shadow ends without an edge.
        const float fade = ring == rings ? 0.0f : 1.0f;
        const auto vertex = [&](float x, float y, float density) {
            list_->PrimWriteVtx(ImVec2(x, y), uv, colour(c.opacity(density * fade)));
        };
        // The arcs' points lie on four columns and four rows per side of the box, each shared by two
        // corners: the density across and down is worked out once for each.
        const float left = box.x + r, right = box.right() - r, top = box.y + r, bottom = box.bottom() - r;
        float columns[2][arcSteps + 1], rows[2][arcSteps + 1], px[2][arcSteps + 1], py[2][arcSteps + 1];
        for (int j = 0; j <= arcSteps; ++j) {
            const float d = r * arc[j][0];
            px[0][j] = left - d;
            px[1][j] = right + d;
            py[0][j] = top - d;
            py[1][j] = bottom + d;
            for (int side = 0; side < 2; ++side) {
                columns[side][j] = blurredSpan(px[side][j], cast.x, cast.right(), k);
                rows[side][j] = blurredSpan(py[side][j], cast.y, cast.bottom(), k);
            }
        }
        // Clockwise on screen from the top-left corner's left end: each corner's arc (its column and
        // row, and whether each runs from the axis or towards it), then the side after it.
        constexpr struct {
            int column, row;
            bool columnBack, rowBack;
        } corners[4] = {{0, 0, false, true}, {1, 0, true, false}, {1, 1, false, true}, {0, 1, true, false}};
        for (std::size_t corner = 0; corner < 4; ++corner) {
            const auto& at = corners[corner];
            for (int step = 0; step <= arcSteps; ++step) {
                const int x = at.columnBack ? arcSteps - step : step, y = at.rowBack ? arcSteps - step : step;
                vertex(px[at.column][x], py[at.row][y], columns[at.column][x] * rows[at.row][y]);
            }
            const Bends& side = corner % 2 == 0 ? xs : ys;
            for (std::size_t i = 0; i < side.count; ++i) {
                const std::size_t j = corner < 2 ? i : side.count - 1 - i; // bottom and left sides run back
                if (corner == 0) vertex(side.at[j], box.y, side.density[j] * rows[0][0]);
                if (corner == 1) vertex(box.right(), side.at[j], columns[1][0] * side.density[j]);
                if (corner == 2) vertex(side.at[j], box.bottom(), side.density[j] * rows[1][0]);
                if (corner == 3) vertex(box.x, side.at[j], columns[0][0] * side.density[j]);
            }
        }
    }
    for (int ring = 0; ring < rings; ++ring)
        for (int i = 0; i < contour; ++i) {
            const std::uint32_t a = first + std::uint32_t(ring * contour + i);
            const std::uint32_t b = first + std::uint32_t(ring * contour + (i + 1) % contour);
            for (const std::uint32_t index : {a, b, b + contour, a, b + contour, a + contour})
                list_->PrimWriteIdx(ImDrawIdx(index));
        }
}

void UiPainter::image(std::uint64_t texture, UiRect r, UiColour tint, UiPoint uv0, UiPoint uv1)
{
    if (!list_ || r.empty() || texture == 0) return;
    list_->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)), ImVec2(r.x, r.y),
                    ImVec2(r.right(), r.bottom()), v(uv0), v(uv1), colour(tint));
}

void UiPainter::roundedImage(std::uint64_t texture, UiRect r, float radius, UiPoint uv0, UiPoint uv1, UiColour tint)
{
    if (!list_ || r.empty() || texture == 0) return;
    list_->AddImageRounded(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)), ImVec2(r.x, r.y),
                           ImVec2(r.right(), r.bottom()), v(uv0), v(uv1), colour(tint), radius,
                           ImDrawFlags_RoundCornersAll);
}

float UiPainter::lineHeight(const UiFontKey& key) const
{
    const UiContext::FontRef ref = context_.font(key);
    return ref.font ? ref.lineHeight : key.size;
}

float UiPainter::ascent(const UiFontKey& key) const
{
    const UiContext::FontRef ref = context_.font(key);
    // No font at all: a typical face's share of the line.
    return ref.font ? ref.ascent : key.size * 0.8f;
}

UiSize UiPainter::measure(std::string_view s, const UiTextStyle& style) const
{
    const UiContext::FontRef ref = context_.font(style.font);
    const ImFont* font = ref.font;
    if (!font) return {};
    const float scale = ref.scale;
    float width = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = uiNextCodePoint(s, i);
        if (style.upperCase) c = uiUpperCase(c);
        if (c > 0xFFFF) c = 0xFFFD;
        width += font->GetCharAdvance(ImWchar(c)) * scale + style.tracking;
    }
    return {width, lineHeight(style.font)};
}

std::size_t UiPainter::fitting(std::string_view s, const UiTextStyle& style, float width, bool& ellipsis) const
{
    ellipsis = false;
    if (measure(s, style).width <= width) return s.size();
    ellipsis = true;
    const float room = width - measure("\u2026", style).width;
    const UiContext::FontRef ref = context_.font(style.font);
    const ImFont* font = ref.font;
    if (!font || room <= 0) return 0;
    const float scale = ref.scale;
    float x = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = uiNextCodePoint(s, i);
        if (style.upperCase) c = uiUpperCase(c);
        if (c > 0xFFFF) c = 0xFFFD;
        x += font->GetCharAdvance(ImWchar(c)) * scale + style.tracking;
        if (x > room) break;
        kept = i;
    }
    return kept;
}

UiSize UiPainter::text(UiPoint topLeft, std::string_view s, const UiTextStyle& style, UiColour c)
{
    const UiContext::FontRef ref = context_.font(style.font);
    const ImFont* font = ref.font;
    if (!font) return {};
    const float scale = ref.scale;
    const float pixels = context_.pixelScale();
    const std::uint32_t col = colour(c);
    const bool visible = list_ && (col & IM_COL32_A_MASK) != 0;
    float x = topLeft.x;
    const float y = snap(topLeft.y, pixels);
    for (std::size_t i = 0; i < s.size();) {
        char32_t c32 = uiNextCodePoint(s, i);
        if (style.upperCase) c32 = uiUpperCase(c32);
        if (c32 > 0xFFFF) c32 = 0xFFFD;
        const ImWchar ch = ImWchar(c32);
        const ImFontGlyph* glyph = font->FindGlyph(ch);
        if (visible && glyph && glyph->Visible) {
            const float gx = snap(x, pixels);
            list_->PrimReserve(6, 4);
            list_->PrimRectUV(ImVec2(gx + glyph->X0 * scale, y + glyph->Y0 * scale),
                              ImVec2(gx + glyph->X1 * scale, y + glyph->Y1 * scale), ImVec2(glyph->U0, glyph->V0),
                              ImVec2(glyph->U1, glyph->V1), glyph->Colored ? (col | ~IM_COL32_A_MASK) : col);
        }
        x += font->GetCharAdvance(ch) * scale + style.tracking;
    }
    return {x - topLeft.x, lineHeight(style.font)};
}

void UiPainter::dropClip(int level, int layer)
{
    ImDrawList* list = lists_[std::size_t(level)][std::size_t(layer)];
    if (clipPushed_[level][layer] && list) list->PopClipRect();
    clipPushed_[level][layer] = false;
}

void UiPainter::applyClip()
{
    // Each list holds at most one clip of ours above its own full-screen one, replaced as the stack
    // changes: the stack is shared by every list, and the list drawn into changes under it. A
    // replacement by the same rectangle adds no command (ImGui merges it back).
    const int layer = liveDepth_ > 0 ? 1 : 0;
    if (!list_) return;
    dropClip(level_, layer);
    if (clips_.empty()) return;
    const UiRect& c = clips_.back();
    list_->PushClipRect(ImVec2(c.x, c.y), ImVec2(c.right(), c.bottom()), false);
    clipPushed_[level_][layer] = true;
}

void UiPainter::select()
{
    list_ = lists_[std::size_t(level_)][liveDepth_ > 0 ? 1 : 0];
    applyClip();
}

void UiPainter::pushClip(UiRect r)
{
    clips_.push_back(clips_.empty() ? r : r.intersection(clips_.back()));
    applyClip();
}

void UiPainter::popClip()
{
    if (clips_.empty()) return;
    clips_.pop_back();
    applyClip();
}

void UiPainter::pushLive()
{
    if (liveDepth_++ > 0) return;
    select();
}

void UiPainter::popLive()
{
    if (liveDepth_ == 0) return;
    if (--liveDepth_ > 0) return;
    // Nothing else drawn on the live list (ImGui's own, at level 0) inherits our clip.
    dropClip(level_, 1);
    select();
}

void UiPainter::pushLevel(int level)
{
    if (levelDepth_ < int(levels_.size())) levels_[std::size_t(levelDepth_)] = level_;
    ++levelDepth_;
    level_ = std::clamp(level, 0, uiLevelCount - 1);
    select();
}

void UiPainter::popLevel()
{
    if (levelDepth_ == 0) return;
    --levelDepth_;
    if (levelDepth_ < int(levels_.size())) level_ = levels_[std::size_t(levelDepth_)];
    select();
}

void UiPainter::pushOpacity(float o)
{
    opacities_.push_back(opacity_);
    opacity_ *= std::isfinite(o) ? std::clamp(o, 0.0f, 1.0f) : 0.0f;
}

void UiPainter::popOpacity()
{
    if (opacities_.empty()) return;
    opacity_ = opacities_.back();
    opacities_.pop_back();
}

std::size_t UiPainter::beginRotation() const { return list_ ? std::size_t(list_->VtxBuffer.Size) : 0; }

void UiPainter::endRotation(std::size_t mark, UiPoint centre, float deg)
{
    if (!list_) return;
    const float s = std::sin(deg * degrees), c = std::cos(deg * degrees);
    for (int i = int(mark); i < list_->VtxBuffer.Size; ++i) {
        ImVec2& p = list_->VtxBuffer[i].pos;
        const float dx = p.x - centre.x, dy = p.y - centre.y;
        p = ImVec2(centre.x + dx * c - dy * s, centre.y + dx * s + dy * c);
    }
}

} // namespace veltrane
