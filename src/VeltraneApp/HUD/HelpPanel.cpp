/*
 * Turns the help manual into a scrolling panel: inline marks in the text become styled runs,
 * `Flow` wraps those runs into lines, and `layOut` lays every section into a flat list of drawing
 * items and screen-reader elements, all placed relative to the column's top-left corner. `build`
 * draws the glass, the header with its close button and the visible part of that list each frame.
 * It calls `layOut` only when the column width or the UI context changes, and keeps the scroll
 * offset in the frame's scratch store under the contents id.
 */
#include "VeltraneApp/HUD/HelpPanel.h"

#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <algorithm>
#include <optional>
#include <span>

namespace veltrane {

// ---- inline marks ----

std::vector<HelpRich::Run> HelpRich::runs(std::string_view s)
{
    // Code marks are paired as soon as they are found; strong marks start unpaired and are paired
    // by the second pass.
    struct Mark {
        std::size_t at, end; // the whole mark: a code span with its backticks, or the two asterisks
        bool code;
        bool paired;
    };
    std::vector<Mark> marks;
    // A code span's contents are skipped whole, so asterisks inside backticks are never strong
    // marks: "a `x**y` b" yields one code mark covering [2, 9).
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '`') {
            const std::size_t close = s.find('`', i + 1);
            if (close != std::string_view::npos && close > i + 1) {
                marks.push_back({i, close + 1, true, true});
                i = close + 1;
            } else {
                // Alone, or an empty pair: literal either way.
                i += close == i + 1 ? 2 : 1;
            }
        } else if (s.substr(i, 2) == "**") {
            // A run of three asterisks gives one mark for the first two; the third stays literal
            // text.
            marks.push_back({i, i + 2, false, false});
            i += 2;
        } else {
            ++i;
        }
    }
    // Strong marks pair in order; a pair with nothing inside is no pair, and its second mark may open.
    Mark* open = nullptr;
    // Each strong mark closes the open one unless it touches it, in which case it becomes the new
    // opener. For "****x**" the marks sit at 0, 2 and 5: mark 2 touches mark 0 and replaces it,
    // and mark 5 pairs with it, so "**" stays literal and "x" is strong. A last opener left
    // unpaired stays literal.
    for (Mark& m : marks) {
        if (m.code) continue;
        if (!open || m.at == open->end) {
            open = &m;
            continue;
        }
        open->paired = m.paired = true;
        open = nullptr;
    }

    // Empty stretches produce no run, so adjacent marks never leave zero-length runs.
    std::vector<Run> out;
    const auto emit = [&](std::size_t from, std::size_t to, Style style) {
        if (to > from) out.push_back({s.substr(from, to - from), style});
    };
    bool strong = false;
    std::size_t cursor = 0;
    // Each unpaired mark is skipped without moving the cursor, so its characters fall inside the
    // next emitted stretch. Code runs are always `Style::code`, even between strong marks.
    for (const Mark& m : marks) {
        if (!m.paired) continue; // a literal marker stays in the text around it
        emit(cursor, m.at, strong ? Style::strong : Style::plain);
        if (m.code)
            emit(m.at + 1, m.end - 1, Style::code);
        else
            strong = !strong;
        cursor = m.end;
    }
    // The tail is plain: every paired strong mark has a partner, so `strong` has been toggled an
    // even number of times by here.
    emit(cursor, s.size(), Style::plain);
    return out;
}

// Code is set in mono two points smaller, on a faint white background. Strong text is white and
// ignores `colour`; only plain text takes the caller's colour.
HelpRich::Look HelpRich::look(Style style, float size, UiColour colour)
{
    switch (style) {
    case Style::code:
        return {{{UiFace::mono, UiWeight::regular, size - 2}, 0, false}, UiColour::white(0.8), UiColour::white(0.1)};
    case Style::strong: return {{{UiFace::system, UiWeight::semibold, size}, 0, false}, UiColour::white(), {}};
    case Style::plain: break;
    }
    return {{{UiFace::system, UiWeight::regular, size}, 0, false}, colour, {}};
}

// ---- the model ----

HelpPanelModel HelpPanelModel::make(const InstrumentState& state)
{
    // Only the open flag and the close action are taken from the state.
    HelpPanelModel m;
    m.open = state.helpOpen.get();
    m.close = {HelpPanel::close};
    return m;
}

// The height is at least 200: an area 600 high gives 480, but one 250 high gives 200, not 130. The
// root may narrow and shorten this rectangle further.
UiRect HelpPanel::place(UiRect area)
{
    return {area.x + leading, area.y + top, width, std::max(area.height - 120, 200.0f)};
}

// The action posted by the ✕ button. It runs when the dispatcher applies its actions, not while
// the frame is built.
void HelpPanel::close(HUDTarget& target, const HUDAction&) { target.state.helpOpen.set(false); }

namespace {

// ---- the look ----
constexpr float radius = 10;
// The panel's own glass, darker than the other panels', over the same flat stand-in for the blur.
constexpr UiColour glass = HUD::over(UiColour::rgb(10, 10, 15, 0.75), HUD::material);
// The panel's outline, stroked last in `build` over everything drawn inside it.
constexpr UiColour border = UiColour::white(0.06);
constexpr float padX = 16; // the header's and the column's sides
constexpr float headerPadY = 10;
// The extra 8 below the column lets the last line scroll clear of the panel's bottom edge.
constexpr float columnTop = 14, columnBottom = 14 + 8; // the column's padding above and below
constexpr float sectionGap = 20, blockGap = 6;
constexpr float pointsPerNotch = 40; // the window layer's notch: a touchpad's 40 points make one

constexpr UiTextStyle titleStyle{{UiFace::system, UiWeight::semibold, 10}, 0.8f, true};
constexpr UiTextStyle closeStyle{{UiFace::system, UiWeight::regular, 16}, 0, false};
constexpr UiTextStyle sectionStyle{{UiFace::system, UiWeight::semibold, 11}, 0.88f, true};
constexpr UiTextStyle subheadingStyle{{UiFace::system, UiWeight::semibold, 10}, 0.6f, true};
constexpr UiTextStyle capStyle{{UiFace::mono, UiWeight::regular, 10}, 0, false};
constexpr UiTextStyle separatorStyle{{UiFace::system, UiWeight::regular, 12}, 0, false};
constexpr UiTextStyle detailStyle{{UiFace::system, UiWeight::regular, 11}, 0, false};
constexpr UiTextStyle monoStyle{{UiFace::mono, UiWeight::regular, 10}, 0, false};

constexpr std::string_view title = "Help & Documentation";
constexpr std::string_view closeMark = "\u2715";

// A stretch of text to lay out with one look.
struct Span {
    std::string_view text;
    UiTextStyle style;
    UiColour colour;
    UiColour background; // clear: none
    // An accent span keeps its colour's alpha but takes the frame's accent hue when drawn.
    bool accent = false;
};

enum class Align : std::uint8_t { leading, trailing };

// Lays spans out in lines no wider than a width, breaking at spaces (and inside a word only when the
// word alone is wider than a line), into the layout's items; or only measures them.
class Flow {
public:
    struct Size {
        float width = 0; // of the widest line
        float height = 0;
    };
    struct Lines {
        float width;
        float height;  // of a line: its main font's
        float ascent;  // of the main font: where the line's baseline lies
        float spacing; // between lines
        Align align = Align::leading;
    };

    // Only a reference to the painter is held, so the painter must outlive the Flow.
    explicit Flow(const UiPainter& painter) : painter_(painter) {}

    // With `out` null, only measures.
    Size run(std::span<const Span> spans, UiPoint at, const Lines& lines, std::vector<HelpPanel::Item>* out)
    {
        // Every call starts from clean state, which lets `layOut` reuse one Flow for all its runs.
        spans_ = spans;
        at_ = at;
        lines_ = lines;
        out_ = out;
        count_ = 0;
        widest_ = 0;
        x_ = 0;
        line_.clear();
        word_.clear();
        space_.reset();
        // A word ends only at a space or newline, never at a span boundary. Strong "bold" followed
        // by plain "text" therefore forms one word of two pieces and never breaks between them.
        for (std::size_t si = 0; si < spans.size(); ++si) {
            const std::string_view s = spans[si].text;
            for (std::size_t i = 0; i < s.size();) {
                // Each newline ends a line even when it is empty, so a blank line counts toward
                // the height.
                if (s[i] == '\n') {
                    flushWord();
                    finishLine();
                    ++i;
                } else if (s[i] == ' ') {
                    std::size_t j = i;
                    while (j < s.size() && s[j] == ' ') ++j;
                    flushWord();
                    // Only the space run just before the next word is kept, and only its width
                    // matters once that word is placed.
                    space_ = Piece{si, i, j, measure(si, i, j)};
                    i = j;
                } else {
                    std::size_t j = i;
                    while (j < s.size() && s[j] != ' ' && s[j] != '\n') ++j;
                    word_.push_back({si, i, j, measure(si, i, j)});
                    i = j;
                }
            }
        }
        // A trailing line is finished if it holds anything. An empty text still counts one line,
        // so it measures one line high. A trailing newline adds no extra line.
        flushWord();
        if (!line_.empty() || count_ == 0) finishLine();
        // For example, three lines of height 15 with spacing 5 give 3·15 + 2·5 = 55. `count_` is
        // at least 1 here, so `count_ - 1` never wraps.
        return {widest_, float(count_) * lines.height + float(count_ - 1) * lines.spacing};
    }

private:
    struct Piece {
        std::size_t span, begin, end;
        float width;
    };
    struct Placed {
        std::size_t span, begin, end;
        float x, width;
    };

    // Each piece is measured in its own span's style, so mixed fonts on one line add up correctly.
    float measure(std::size_t span, std::size_t begin, std::size_t end) const
    {
        return painter_.measure(spans_[span].text.substr(begin, end - begin), spans_[span].style).width;
    }

    // `x` is the piece's offset within the line. The line's shift and the run's origin are added
    // later, in `finishLine`.
    void place(std::size_t span, std::size_t begin, std::size_t end, float width)
    {
        // Pieces that follow one another in one span stay one run of text.
        if (!line_.empty() && line_.back().span == span && line_.back().end == begin) {
            line_.back().end = end;
            line_.back().width += width;
        } else {
            line_.push_back({span, begin, end, x_, width});
        }
        x_ += width;
    }

    // Places the collected word, preceded by the pending space if the word stays on the current
    // line.
    void flushWord()
    {
        if (word_.empty()) return;
        float width = 0;
        for (const Piece& p : word_) width += p.width;
        // A space counts only between pieces already on the line and the word; a space at the
        // start of a line is dropped.
        float gap = x_ > 0 && space_ ? space_->width : 0;
        // With a width of 100, x_ at 80, a 4-wide space and a 20-wide word, 104 > 100: the word
        // moves to a new line without its space.
        if (x_ > 0 && x_ + gap + width > lines_.width) {
            finishLine();
            gap = 0;
        }
        if (gap > 0) place(space_->span, space_->begin, space_->end, gap);
        // The word is broken one code point at a time, each measured alone. The first character on
        // a line is always placed, even if it is wider than the line.
        if (x_ == 0 && width > lines_.width) {
            // Wider than any line: broken between characters.
            for (const Piece& p : word_) {
                const std::string_view s = spans_[p.span].text;
                for (std::size_t i = p.begin; i < p.end;) {
                    const std::size_t from = i;
                    uiNextCodePoint(s, i);
                    const float w = measure(p.span, from, i);
                    if (x_ > 0 && x_ + w > lines_.width) finishLine();
                    place(p.span, from, i, w);
                }
            }
        } else {
            for (const Piece& p : word_) place(p.span, p.begin, p.end, p.width);
        }
        word_.clear();
        space_.reset();
    }

    void finishLine()
    {
        // Line tops step by height plus spacing; the last line adds no spacing, matching the
        // height `run` returns.
        const float top = at_.y + float(count_) * (lines_.height + lines_.spacing);
        // Trailing lines are pushed right by the room left on them: a 200-wide line holding 150
        // shifts by 50.
        const float shift = lines_.align == Align::trailing ? lines_.width - x_ : 0;
        if (out_) {
            for (const Placed& p : line_) {
                const Span& span = spans_[p.span];
                // Spans of several sizes stand on the line's one baseline.
                const float y = top + lines_.ascent - painter_.ascent(span.style.font);
                // The rectangle is as tall as the span's own font, not the line's main font.
                const UiRect rect{at_.x + shift + p.x, y, p.width, painter_.lineHeight(span.style.font)};
                // The background fill is pushed before the text, so it is drawn beneath it.
                if (!span.background.isClear())
                    out_->push_back({HelpPanel::Item::Kind::fill, false, rect, span.background, 0, {}, {}});
                out_->push_back({HelpPanel::Item::Kind::text, span.accent, rect, span.colour, 0,
                                 span.text.substr(p.begin, p.end - p.begin), span.style});
            }
        }
        widest_ = std::max(widest_, x_);
        ++count_;
        line_.clear();
        x_ = 0;
        // Dropping the pending space keeps it from opening the next line.
        space_.reset();
    }

    const UiPainter& painter_;
    std::span<const Span> spans_;
    UiPoint at_;
    Lines lines_{};
    std::vector<HelpPanel::Item>* out_ = nullptr;
    std::size_t count_ = 0;
    float widest_ = 0, x_ = 0;
    std::vector<Placed> line_;
    std::vector<Piece> word_;
    std::optional<Piece> space_;
};

// Each index gets its own id: the odd multiplier makes each index + 1 give a distinct product,
// which is XORed into the panel-scoped base. An element keeps its id across frames as long as the
// order of elements is unchanged.
std::uint64_t elementId(std::size_t index)
{
    return hudId("element", HelpPanel::panelId) ^ (std::uint64_t(index + 1) * 0x9E3779B97F4A7C15ull);
}

} // namespace

// ---- layout ----

void HelpPanel::layOut(HUDFrame& frame, float W)
{
    // Counts relayouts. `build` relays out only when the width or the UI context changes.
    ++layouts_;
    layout_.width = W;
    // The context is remembered so that `build` can tell when the fonts behind the measurements
    // may differ and lay out again.
    layout_.context = &frame.ui();
    // Everything is rebuilt from scratch, in column coordinates with (0, 0) at the column's
    // top-left; `build` offsets items when it draws them.
    layout_.items.clear();
    layout_.elements.clear();
    std::vector<Item>& items = layout_.items;
    const UiPainter& p = frame.paint();
    Flow flow(p);
    std::vector<Span> spans;
    std::string plain; // a rich text's characters as shown: what a screen reader speaks

    const auto lines = [&](const UiTextStyle& main, float width, float spacing, Align align) {
        return Flow::Lines{width, p.lineHeight(main.font), p.ascent(main.font), spacing, align};
    };
    const auto single = [&](std::string_view text, const UiTextStyle& style, UiColour colour, bool accent = false) {
        spans.assign(1, Span{text, style, colour, {}, accent});
    };
    // Fills `spans` and `plain` from the marked-up text. It returns the plain style, so the line's
    // height and baseline follow the body font even where code runs use the smaller mono face.
    const auto rich = [&](std::string_view text, float size, UiColour colour) {
        spans.clear();
        plain.clear();
        for (const HelpRich::Run& run : HelpRich::runs(text)) {
            const HelpRich::Look look = HelpRich::look(run.style, size, colour);
            spans.push_back({run.text, look.style, look.colour, look.background, false});
            plain += run.text;
        }
        return HelpRich::look(HelpRich::Style::plain, size, colour).style;
    };
    // An element's id follows from its position in the list, so the order of elements must stay
    // fixed for ids to stay stable.
    const auto element = [&](HUDRole role, std::uint8_t traits, std::string label, std::string value, UiRect rect) {
        const std::size_t index = layout_.elements.size();
        layout_.elements.push_back({role, traits, elementId(index), std::move(label), std::move(value), rect});
    };

    float y = 0;
    const auto& sections = HelpContent::sections();
    for (std::size_t si = 0; si < sections.size(); ++si) {
        const HelpSection& section = sections[si];
        if (si > 0) y += sectionGap;

        // The title, a rule under it in the accent, widened to the column.
        single(section.title, sectionStyle, UiColour::white(1), true);
        // The title is laid out with the accent flag set, so it is drawn in the frame's accent.
        const Flow::Size t = flow.run(spans, {0, y}, lines(sectionStyle, W, 0, Align::leading), &items);
        // The header element also covers the 4 points below the title, where the rule is drawn.
        element(HUDRole::header, hudHeader, std::string(section.title), {}, {0, y, W, t.height + 4});
        y += t.height + 4;
        // The 1-point rule sits in the last point of that 4-point band. Its accent flag means only
        // the 0.2 alpha is kept and the accent supplies the hue.
        items.push_back({Item::Kind::fill, true, {0, y - 1, W, 1}, UiColour::white(0.2), 0, {}, {}});
        y += 2;

        for (const HelpBlock& block : section.blocks) {
            y += blockGap;
            switch (block.kind) {
            case HelpBlock::Kind::paragraph:
            case HelpBlock::Kind::note: {
                const bool isNote = block.kind == HelpBlock::Kind::note;
                // A note gets 2 more points above it and is set smaller, dimmer and with tighter
                // line spacing than a paragraph.
                if (isNote) y += 2;
                const UiTextStyle main = rich(block.text, isNote ? 11 : 12, UiColour::white(isNote ? 0.5 : 0.75));
                const Flow::Size s = flow.run(spans, {0, y}, lines(main, W, isNote ? 4 : 5, Align::leading), &items);
                // The screen reader gets the text with its marks stripped, as it was gathered in
                // `plain`.
                element(HUDRole::text, 0, plain, {}, {0, y, W, s.height});
                y += s.height;
                break;
            }
            case HelpBlock::Kind::subheading: {
                // A subheading gets 6 extra points above it, on top of the block gap.
                y += 6;
                single(block.text, subheadingStyle, UiColour::white(0.5));
                const Flow::Size s = flow.run(spans, {0, y}, lines(subheadingStyle, W, 0, Align::leading), &items);
                element(HUDRole::header, hudHeader, std::string(block.text), {}, {0, y, W, s.height});
                y += s.height;
                break;
            }
            case HelpBlock::Kind::keys: {
                // A cap is 2 points taller than its font's line, leaving 1 point above and below
                // the text.
                const float capHeight = p.lineHeight(capStyle.font) + 2;
                const float separatorHeight = p.lineHeight(separatorStyle.font);
                for (const HelpKey& key : block.keys) {
                    // The caps keep their natural size; the action wraps in what is left.
                    float capsWidth = 0, capsHeight = 0;
                    bool first = true;
                    // Each cap takes its text plus 6 inside and 2 outside on each side; parts are
                    // 2 apart. For caps 10 and 12 wide around an 8-wide separator:
                    // (10+16)+2+8+2+(12+16) = 66.
                    for (const HelpKeyPart& part : key.parts()) {
                        const bool cap = part.kind == HelpKeyPart::Kind::cap;
                        const float w = p.measure(part.text, cap ? capStyle : separatorStyle).width;
                        capsWidth += (first ? 0 : 2) + (cap ? w + 2 * 6 + 2 * 2 : w);
                        capsHeight = std::max(capsHeight, cap ? capHeight : separatorHeight);
                        first = false;
                    }
                    // The action gets the width left after the caps and 24 points of gap, but
                    // never less than 40.
                    const float room = std::max(W - capsWidth - 3 * 8, 40.0f);
                    single(key.action, detailStyle, UiColour::white(0.5));
                    const Flow::Lines actionLines = lines(detailStyle, room, 0, Align::trailing);
                    // This first run only measures, to find the action's height for centring the
                    // row.
                    const Flow::Size a = flow.run(spans, {}, actionLines, nullptr);
                    // The row is as tall as its taller side; the caps and the action are each
                    // centred in it, below 3 points of padding.
                    const float inner = std::max(capsHeight, a.height);
                    float x = 0;
                    first = true;
                    for (const HelpKeyPart& part : key.parts()) {
                        x += first ? 0 : 2;
                        first = false;
                        if (part.kind == HelpKeyPart::Kind::cap) {
                            const float w = p.measure(part.text, capStyle).width;
                            // The cap box starts 2 in, leaving the outer margin counted in the
                            // measuring pass.
                            const UiRect box{x + 2, y + 3 + (inner - capHeight) / 2, w + 2 * 6, capHeight};
                            items.push_back({Item::Kind::fill, false, box, UiColour::white(0.1), 3, {}, {}});
                            items.push_back({Item::Kind::stroke, false, box, UiColour::white(0.15), 3, {}, {}});
                            items.push_back({Item::Kind::text,
                                             false,
                                             {box.x + 6, box.y + 1, w, capHeight - 2},
                                             UiColour::white(0.8),
                                             0,
                                             part.text,
                                             capStyle});
                            // Advance past the box and both outer margins, matching the measuring
                            // pass.
                            x += w + 2 * 6 + 2 * 2;
                        } else {
                            const float w = p.measure(part.text, separatorStyle).width;
                            items.push_back({Item::Kind::text,
                                             false,
                                             {x, y + 3 + (inner - separatorHeight) / 2, w, separatorHeight},
                                             UiColour::white(0.75),
                                             0,
                                             part.text,
                                             separatorStyle});
                            x += w;
                        }
                    }
                    // The action is laid in the trailing `room`, aligned to the column's trailing
                    // edge.
                    flow.run(spans, {W - room, y + 3 + (inner - a.height) / 2}, actionLines, &items);
                    std::string label(key.keys);
                    label += ": ";
                    label += key.action;
                    // The element spans the full row, including 3 points of padding above and
                    // below.
                    element(HUDRole::text, 0, std::move(label), {}, {0, y, W, inner + 6});
                    y += inner + 6;
                }
                break;
            }
            case HelpBlock::Kind::params: {
                for (const HelpParam& param : block.params) {
                    // The name on one line at its natural width; the detail wraps in what is left.
                    const UiTextStyle main = rich(param.name, 12, UiColour::white(0.75));
                    // A width this large keeps the name on one line at its natural width.
                    const Flow::Lines nameLines = lines(main, 1e9f, 0, Align::leading);
                    const Flow::Size n = flow.run(spans, {}, nameLines, nullptr);
                    const float room = std::max(W - n.width - 3 * 8, 40.0f);
                    // The name's spans are copied because `single` replaces `spans` next. `plain`
                    // still holds the name, since `single` leaves it alone.
                    std::vector<Span> name = spans;
                    single(param.detail, detailStyle, UiColour::white(0.5));
                    const Flow::Lines detailLines = lines(detailStyle, room, 0, Align::trailing);
                    const Flow::Size d = flow.run(spans, {}, detailLines, nullptr);
                    const float inner = std::max(n.height, d.height);
                    flow.run(name, {0, y + 3 + (inner - n.height) / 2}, nameLines, &items);
                    flow.run(spans, {W - room, y + 3 + (inner - d.height) / 2}, detailLines, &items);
                    // The label is the name with its marks stripped; the detail is given as the
                    // element's value.
                    element(HUDRole::text, 0, plain, std::string(param.detail), {0, y, W, inner + 6});
                    y += inner + 6;
                }
                break;
            }
            case HelpBlock::Kind::mono: {
                // A boxed block insets its lines by 10 across and 8 down; an unboxed one uses no
                // padding.
                const float pad = block.boxed ? 10 : 0, padY = block.boxed ? 8 : 0;
                const UiColour colour = UiColour::white(block.boxed ? 0.6 : 0.5);
                const Flow::Lines monoLines = lines(monoStyle, W - 2 * pad, 0, Align::leading);
                float widest = 0, height = 0;
                // The first pass only measures, to size the box: the widest line and the total
                // height, with 2 points between lines.
                for (std::size_t i = 0; i < block.lines.size(); ++i) {
                    single(block.lines[i], monoStyle, colour);
                    const Flow::Size s = flow.run(spans, {}, monoLines, nullptr);
                    widest = std::max(widest, s.width);
                    height += (i > 0 ? 2 : 0) + s.height;
                }
                // The box fits the widest line, not the full column.
                if (block.boxed)
                    items.push_back({Item::Kind::fill,
                                     false,
                                     {0, y, widest + 2 * pad, height + 2 * padY},
                                     UiColour::white(0.04),
                                     6,
                                     {},
                                     {}});
                float ly = y + padY;
                std::string label;
                for (std::size_t i = 0; i < block.lines.size(); ++i) {
                    single(block.lines[i], monoStyle, colour);
                    // The second pass places the lines, stepping 2 points between them as the
                    // first pass did.
                    ly += (i > 0 ? 2 : 0) + flow.run(spans, {pad, ly}, monoLines, &items).height;
                    if (i > 0) label += '\n';
                    label += block.lines[i];
                }
                element(HUDRole::text, 0, std::move(label), {}, {0, y, widest + 2 * pad, height + 2 * padY});
                y += height + 2 * padY;
                break;
            }
            }
        }
    }
    // The column's total height. `build` adds its top and bottom padding to find how far it can
    // scroll.
    layout_.height = y;
}

// ---- drawing ----

void HelpPanel::build(HUDFrame& frame, HUDDispatcher& dispatcher, const HelpPanelModel& model, UiRect r)
{
    // A closed panel draws nothing and adds no elements, but its scroll value stays in the scratch
    // store.
    if (!model.open) return;
    UiPainter& p = frame.paint();
    const UiColour accent = frame.environment().accent;
    // The root may narrow the panel in a small window: the manual is laid out for the width given.
    const float column = r.width - 2 * padX;
    // The column is the panel's width less 16 on each side; a root-narrowed panel gets its manual
    // rewrapped.
    if (layout_.width != column || layout_.context != &frame.ui()) layOut(frame, column);

    // A panel that was not on screen a frame ago has just been opened: it starts at the top.
    std::optional<double>& scroll = frame.scratch(contentsId);
    // The scroll resets to the top the first time, and whenever the panel was absent from the
    // previous frame's tree.
    if (!scroll || !frame.previous().findId(panelId)) scroll = 0.0;

    p.fillRect(r, glass, radius);
    HUDElement& panel = frame.tree().add(HUDRole::panel, panelId, "Help", r);
    // Whether the pointer is over the panel decides, with the two checks below, whether the wheel
    // scrolls the column.
    const bool overPanel = frame.interact(panel).hovered;
    panel.hover = true;

    // The header: the title, and ✕ pushed to the trailing edge.
    const float row = std::max(p.lineHeight(titleStyle.font), p.lineHeight(closeStyle.font));
    // The header is the taller of the title and ✕ lines, with 10 above and below.
    const float headerHeight = row + 2 * headerPadY;
    const UiSize titleSize = p.measure(title, titleStyle);
    const UiPoint titleAt{r.x + padX, r.y + headerPadY + (row - titleSize.height) / 2};
    p.text(titleAt, title, titleStyle, accent);
    HUDElement& heading = frame.tree().add(HUDRole::header, hudId("title", panelId), title,
                                           {titleAt.x, titleAt.y, titleSize.width, titleSize.height});
    heading.traits = hudHeader;
    heading.opacity = p.opacity();

    const UiSize mark = p.measure(closeMark, closeStyle);
    // The ✕ hit area sits against the trailing padding, widened by 4 on each side of the mark.
    const UiRect closeRect{r.right() - padX - mark.width - 2 * 4, r.y + headerPadY + (row - mark.height) / 2,
                           mark.width + 2 * 4, mark.height};
    HUDElement& closeButton = frame.tree().add(HUDRole::button, closeId, "Close help", closeRect);
    const HUDInteraction closing = frame.interact(closeButton);
    p.text({closeRect.x + 4, closeRect.y}, closeMark, closeStyle, UiColour::white(closing.hovered ? 1 : 0.4));
    // The close is only posted here; the panel stays open for the rest of this frame.
    if (closing.clicked) dispatcher.post(model.close);
    p.fillRect({r.x, r.y + headerHeight - 1, r.width, 1}, HUD::hairline);

    // The column: the wheel over the panel scrolls it.
    const UiRect view{r.x, r.y + headerHeight, r.width, std::max(r.height - headerHeight, 0.0f)};
    HUDElement& contents = frame.tree().add(HUDRole::group, contentsId, "Help contents", view);
    const bool overContents = frame.interact(contents).hovered;
    contents.hover = true;
    // Content height includes the column's padding: 14 above and 22 below.
    const double contentHeight = columnTop + layout_.height + columnBottom;
    const double maxScroll = std::max(contentHeight - double(view.height), 0.0);
    double offset = *scroll;
    // Each wheel notch moves the column 40 points; a positive `wheelY` scrolls toward the top.
    if (overPanel || overContents || closing.hovered) offset -= double(frame.input().wheelY) * pointsPerNotch;
    // For example, 900 points of content in a 500-high view can scroll by 400 at most.
    offset = std::clamp(offset, 0.0, maxScroll);
    *scroll = offset;

    const UiPoint origin{r.x + padX, float(double(view.y) + columnTop - offset)};
    // Items and elements wholly outside the view are skipped; the clip trims those that lie only
    // partly in it.
    const auto visible = [&](const UiRect& rect) {
        const float y = origin.y + rect.y;
        return y < view.bottom() && y + rect.height > view.y;
    };
    p.pushClip(view);
    for (const Item& item : layout_.items) {
        if (!visible(item.rect)) continue;
        const UiRect at = item.rect.offset(origin.x, origin.y);
        // Accent items keep their own alpha but take the frame's accent colour.
        const UiColour colour = item.accent ? accent.opacity(item.colour.a) : item.colour;
        switch (item.kind) {
        case Item::Kind::text: p.text({at.x, at.y}, item.text, item.style, colour); break;
        case Item::Kind::fill: p.fillRect(at, colour, item.radius); break;
        case Item::Kind::stroke: p.strokeRect(at, colour, item.radius, 1); break;
        }
    }
    // Only visible elements enter the tree, so a screen reader sees the part of the manual on
    // screen.
    for (const Element& element : layout_.elements) {
        if (!visible(element.rect)) continue;
        HUDElement& e =
            frame.tree().add(element.role, element.id, element.label, element.rect.offset(origin.x, origin.y));
        e.value.assign(element.value);
        e.traits = element.traits;
        e.opacity = p.opacity();
    }
    p.popClip();

    // The scroll indicator: where the visible part lies in the whole column.
    if (maxScroll > 0 && view.height > 8) {
        // The knob is proportional to the view, at least 24 and at most the track less its
        // margins: a 500-high view over 1000 of content gives 250.
        const float knob = std::min(std::max(float(view.height * view.height / contentHeight), 24.0f), view.height - 8);
        // In that example, with maxScroll 500 and offset 250, the knob sits 4 + (492 − 250)·0.5 =
        // 125 below the view's top.
        const float y = view.y + 4 + float((view.height - 8 - knob) * offset / maxScroll);
        p.fillRect({r.right() - 7, y, 3, knob}, UiColour::white(0.25), 1.5f);
    }
    // The border is stroked last, over the scrolled content and the indicator.
    p.strokeRect(r, border, radius, 1);
}

} // namespace veltrane
