/*
 * Lays out and draws the welcome card, finds where it covers the HUD area, turns Return into
 * START, carries out its two buttons' actions and loads the logo picture. `layout` wraps the
 * tagline, paragraph and hint into the card's own `tagline_`, `paragraph_` and `hint_`, and
 * computes every size and rectangle from them. `build` calls `layout` before it draws, then reads
 * those wrapped lines, so the two must stay in that order. `footprint` runs the same layout on its
 * own. `loadLogo` premultiplies the picture's colours, and `logoFor` turns the uploaded texture
 * into the `IntroLogo` the model carries.
 */
#include "VeltraneApp/HUD/IntroCard.h"

#include "Platform/Resources/Resources.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace veltrane {

namespace {

// The root of every element id on the card: each other id is `hudId(name, cardId)`.
constexpr std::uint64_t cardId = hudId("intro");

// The material's dark stand-in with the dimming black over it, as one colour.
constexpr UiColour backdrop = HUD::over(UiColour::black(0.55), HUD::material);

const UiTextStyle taglineStyle{{UiFace::system, UiWeight::regular, 15}};
const UiTextStyle paragraphStyle{{UiFace::system, UiWeight::regular, 12}};
const UiTextStyle startStyle{{UiFace::system, UiWeight::medium, 13}, 1.3f};
const UiTextStyle hintStyle{{UiFace::system, UiWeight::regular, 10}, 0.5f};
const UiTextStyle exploreStyle{{UiFace::system, UiWeight::regular, 10}};

// Vertical spaces between the blocks, all summed into the column's height in `layout`.
constexpr float taglineLineSpacing = 5, paragraphLineSpacing = 4;
constexpr float taglineGap = 12, paragraphGap = 36, hintGap = 16, exploreGap = 10;
// START: the play symbol and the word 10 apart, 32 in from the sides, 12 from top and bottom.
constexpr float startSpacing = 10, startPaddingX = 32, startPaddingY = 12, startRadius = 8;
// The filled play triangle at 13 points, as tall as the word's capitals and a little more.
constexpr float playHeight = 11, playWidth = 9.5f;
// Behind the hint line and "Explore without sound", the faintest texts: a dark backing, so that a
// bright filament under the card never washes them out (over white it leaves a tenth of the picture).
constexpr UiColour hintBacking = UiColour::rgb(10, 10, 15, 0.6);
// The backing reaches this far beyond the wider of the hint and "Explore without sound", on every
// side.
constexpr float hintBackingPaddingX = 14, hintBackingPaddingY = 6, hintBackingRadius = 8;

// The hint line as one text, with where each piece begins.
struct Hint {
    std::string text;
    // One more entry than pieces: the last holds the total length, so piece i spans starts[i] to
    // starts[i + 1]. For example "Press " spans 0 to 6 and "Space" spans 6 to 11.
    std::size_t starts[std::size(IntroCard::hintPieces) + 1] = {};
};

const Hint& hint()
{
    // Built on the first call only, as a function-local static, and shared by every card after
    // that.
    static const Hint h = [] {
        Hint out;
        for (std::size_t i = 0; i < std::size(IntroCard::hintPieces); ++i) {
            out.starts[i] = out.text.size();
            out.text.append(IntroCard::hintPieces[i]);
        }
        out.starts[std::size(IntroCard::hintPieces)] = out.text.size();
        return out;
    }();
    return h;
}

float blockHeight(const UiPainter& p, const UiTextStyle& style, std::size_t lines, float spacing)
{
    if (lines == 0) return 0;
    return float(lines) * p.lineHeight(style.font) + float(lines - 1) * spacing;
}

} // namespace

IntroCardModel IntroCardModel::make(const InstrumentState& state, IntroLogo logo)
{
    IntroCardModel m;
    m.shown = state.introVisible.get();
    // A logo that fails `present()` is stored as the empty default, so that later checks only ever
    // see texture 0.
    m.logo = logo.present() ? logo : IntroLogo{};
    m.start = {IntroCard::start};
    m.explore = {IntroCard::exploreWithoutSound};
    return m;
}

IntroCard::Layout IntroCard::layout(const UiPainter& p, const IntroCardModel& model, UiRect area)
{
    Layout l;
    // The column: 32 points of padding on each side inside at most 480.
    l.columnWidth = std::min(maxColumnWidth, std::max(area.width, 0.0f));
    // The padding comes off the column, and the result is never negative. For an area 400 wide the
    // column is 400 and the content 336, so the paragraph wraps at min(400, 336) = 336.
    const float content = std::max(l.columnWidth - 2 * columnPadding, 0.0f);
    l.centreX = area.x + area.width / 2;

    hudWrap(p, tagline, taglineStyle, content, tagline_);
    hudWrap(p, paragraph, paragraphStyle, std::min(paragraphMaxWidth, content), paragraph_);
    hudWrap(p, hint().text, hintStyle, content, hint_);

    // The logo is always 300 wide, and its height follows the picture's aspect: an aspect of 0.5
    // gives 150.
    l.logoHeight = model.logo.present() ? logoWidth * model.logo.aspect : 0;
    l.taglineHeight = blockHeight(p, taglineStyle, tagline_.lines.size(), taglineLineSpacing);
    l.paragraphHeight = blockHeight(p, paragraphStyle, paragraph_.lines.size(), paragraphLineSpacing);
    l.startWord = p.measure("START", startStyle);
    // The label is as tall as the taller of the word and the triangle, and the padding goes around
    // it on both axes.
    const float labelHeight = std::max(l.startWord.height, playHeight);
    l.startSize = {playWidth + startSpacing + l.startWord.width + 2 * startPaddingX, labelHeight + 2 * startPaddingY};
    l.hintHeight = blockHeight(p, hintStyle, hint_.lines.size(), 0);
    l.exploreSize = p.measure(exploreTitle, exploreStyle);
    // `logoGap` counts only when there is a logo, so without one the tagline starts at the
    // column's top.
    const float height = (model.logo.present() ? l.logoHeight + logoGap : 0) + l.taglineHeight + taglineGap +
                         l.paragraphHeight + paragraphGap + l.startSize.height + hintGap + l.hintHeight + exploreGap +
                         l.exploreSize.height;
    // Centred vertically; content taller than the area puts the column's top above `area.y`.
    l.column = {l.centreX - l.columnWidth / 2, area.y + (area.height - height) / 2, l.columnWidth, height};
    const float hintWidest = std::max(hint_.widest, l.exploreSize.width);
    // Found from the column's bottom upward: under the hint come only the explore gap and the
    // explore text.
    const float hintTop = l.column.bottom() - l.exploreSize.height - exploreGap - l.hintHeight;
    // One rectangle covers the hint lines, the gap and the explore text, centred on the wider of
    // the two.
    l.hintBacking = {l.centreX - hintWidest / 2 - hintBackingPaddingX, hintTop - hintBackingPaddingY,
                     hintWidest + 2 * hintBackingPaddingX,
                     l.hintHeight + exploreGap + l.exploreSize.height + 2 * hintBackingPaddingY};
    return l;
}

UiRect IntroCard::footprint(const UiPainter& painter, const IntroCardModel& model, UiRect area)
{
    const Layout l = layout(painter, model, area);
    // The union of the column and the backing, so the result holds both whichever one reaches
    // further out.
    const float top = std::min(l.column.y, l.hintBacking.y),
                bottom = std::max(l.column.bottom(), l.hintBacking.bottom());
    const float left = std::min(l.column.x, l.hintBacking.x), right = std::max(l.column.right(), l.hintBacking.right());
    return {left, top, right - left, bottom - top};
}

void IntroCard::build(HUDFrame& frame, HUDDispatcher& dispatcher, const IntroCardModel& model, UiRect area)
{
    // While hidden the card adds no element to the tree, so it takes no clicks either.
    if (!model.shown) return;
    UiPainter& p = frame.paint();
    HUDTree& tree = frame.tree();
    const UiColour accent = frame.environment().accent;

    p.fillRect(area, backdrop);
    // Catches every click outside the buttons, which does nothing.
    frame.interact(tree.add(HUDRole::layer, cardId, "Intro card", area));

    // Laid out again every frame; this also refreshes the wrapped lines the lambda and the hint
    // loop read.
    const Layout l = layout(p, model, area);
    const float centreX = l.centreX;
    tree.add(HUDRole::group, hudId("column", cardId), "Welcome", l.column);
    float y = l.column.y;

    if (model.logo.present()) {
        const UiRect rect{centreX - logoWidth / 2, y, logoWidth, l.logoHeight};
        p.image(model.logo.texture, rect, UiColour::white(0.95));
        // The element's opacity follows the painter's current opacity times the logo's 0.95 tint.
        tree.add(HUDRole::image, hudId("logo", cardId), "Veltrane", rect).opacity = 0.95f * p.opacity();
        y += l.logoHeight + logoGap;
    }

    // Lines centred one by one; the element covers the widest.
    const auto centredText = [&](std::string_view text, const HUDWrappedText& lines, const UiTextStyle& style,
                                 float spacing, UiColour colour, std::string_view name, float textHeight) {
        float lineY = y;
        for (const auto& [from, to] : lines.lines) {
            // Each wrapped line is a [from, to) range of offsets into `text`.
            const std::string_view line = text.substr(from, to - from);
            const float w = p.measure(line, style).width;
            p.text({centreX - w / 2, lineY}, line, style, colour);
            lineY += p.lineHeight(style.font) + spacing;
        }
        const UiRect rect{centreX - lines.widest / 2, y, lines.widest, textHeight};
        tree.add(HUDRole::text, hudId(name, cardId), text, rect).opacity = p.opacity();
        y += textHeight;
    };
    centredText(tagline, tagline_, taglineStyle, taglineLineSpacing, UiColour::white(0.7), "tagline", l.taglineHeight);
    y += taglineGap;
    centredText(paragraph, paragraph_, paragraphStyle, paragraphLineSpacing, UiColour::white(0.5), "paragraph",
                l.paragraphHeight);
    y += paragraphGap;

    {
        const UiRect rect{centreX - l.startSize.width / 2, y, l.startSize.width, l.startSize.height};
        HUDElement& e = tree.add(HUDRole::button, hudId("start", cardId), "Start playing", rect);
        const HUDInteraction i = frame.interact(e);
        // No chrome of the platform's: the hover colours are the only feedback.
        if (i.hovered) p.fillRect(rect, accent.opacity(0.1), startRadius);
        p.strokeRect(rect, accent.opacity(i.hovered ? 1.0 : 0.3), startRadius, 1);
        const float x = rect.x + startPaddingX, middle = rect.y + rect.height / 2;
        p.fillTriangle({x, middle - playHeight / 2}, {x + playWidth, middle}, {x, middle + playHeight / 2}, accent);
        p.text({x + playWidth + startSpacing, middle - l.startWord.height / 2}, "START", startStyle, accent);
        // A click posts the action; the frame still finishes drawing the rest of the card.
        if (i.clicked) dispatcher.post(model.start);
        y += l.startSize.height + hintGap;
    }

    {
        p.fillRect(l.hintBacking, hintBacking, hintBackingRadius);
        // One text of seven pieces: the gestures brighter than the words around them.
        const Hint& h = hint();
        float lineY = y;
        for (const auto& [from, to] : hint_.lines) {
            // The whole line is measured to find its left edge, then its pieces are drawn left to
            // right from there.
            float x = centreX - p.measure(std::string_view(h.text).substr(from, to - from), hintStyle).width / 2;
            for (std::size_t piece = 0; piece < std::size(hintPieces); ++piece) {
                // The line is clipped against each piece, so a piece split by wrapping is drawn in
                // parts on both lines. For a line from 0 to 11, piece 0 gives 0 to 6 and piece 1
                // gives 6 to 11.
                const std::size_t a = std::max(from, h.starts[piece]), b = std::min(to, h.starts[piece + 1]);
                if (a >= b) continue;
                const UiColour colour = UiColour::white(piece % 2 ? 0.55 : 0.4);
                // `x` advances by the width each drawn part returns, so the parts join without
                // gaps.
                x += p.text({x, lineY}, std::string_view(h.text).substr(a, b - a), hintStyle, colour).width;
            }
            // No extra spacing between lines, matching the 0 spacing `layout` used for
            // `hintHeight`.
            lineY += p.lineHeight(hintStyle.font);
        }
        const UiRect rect{centreX - hint_.widest / 2, y, hint_.widest, l.hintHeight};
        tree.add(HUDRole::text, hudId("hint", cardId), h.text, rect).opacity = p.opacity();
        y += l.hintHeight + exploreGap;
    }

    {
        const UiRect rect{centreX - l.exploreSize.width / 2, y, l.exploreSize.width, l.exploreSize.height};
        p.text({rect.x, rect.y}, exploreTitle, exploreStyle, UiColour::white(0.4));
        HUDElement& e = tree.add(HUDRole::button, hudId("explore", cardId), exploreTitle, rect);
        // Drawn as plain text with no hover feedback; only a click does anything.
        if (frame.interact(e).clicked) dispatcher.post(model.explore);
    }
}

bool IntroCard::keyDown(const InstrumentState& state, const KeyEvent& event, HUDDispatcher& dispatcher)
{
    // Any modifier at all lets the key pass to the canvas.
    if (!state.introVisible.get() || event.modifiers != 0) return false;
    if (event.key != KeyEvent::Key::returnKey && event.key != KeyEvent::Key::keypadEnter) return false;
    dispatcher.post(start);
    return true;
}

void IntroCard::start(HUDTarget& target, const HUDAction&)
{
    InstrumentState& state = target.state;
    // The card is hidden whether or not the sound starts.
    state.introVisible.set(false);
    // The play action toggles: called on a sound that plays, it would stop it.
    if (!state.isPlaying.get()) state.actions.get().togglePlay();
}

void IntroCard::exploreWithoutSound(HUDTarget& target, const HUDAction&) { target.state.introVisible.set(false); }

std::optional<std::filesystem::path> IntroCard::logoFile() { return Resources::find("logo.png"); }

std::optional<Image> IntroCard::loadLogo(const std::filesystem::path& file)
{
    std::optional<Image> picture = readPNG(file);
    if (!picture || picture->width < 1 || picture->height < 1) return std::nullopt;
    // The reader leaves a file's alpha in the fourth byte (255 where it has none) with the colours
    // straight; the renderer blends premultiplied ones.
    for (std::size_t i = 0; i + 3 < picture->bgrx.size(); i += 4) {
        const unsigned alpha = picture->bgrx[i + 3];
        for (std::size_t c = 0; c < 3; ++c)
            picture->bgrx[i + c] = std::uint8_t((picture->bgrx[i + c] * alpha + 127) / 255);
    }
    picture->premultipliedAlpha = true;
    return picture;
}

IntroLogo IntroCard::logoFor(std::uint64_t texture, const Image& picture)
{
    // A picture with no pixels gives the empty logo, which `present()` rejects; this also keeps
    // the aspect from dividing by zero.
    if (picture.width < 1 || picture.height < 1) return {};
    return {texture, float(picture.height) / float(picture.width)};
}

} // namespace veltrane
