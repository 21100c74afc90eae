/*
 * Draws the preset menu and turns what is done in it into library calls. The constructor's watches
 * only mark the tile models stale. `update` brings them in line with the library and the state, by
 * a full rebuild or a picture refresh. `build` lays out and draws the panel each frame: header
 * with Import and Export, wrapped error text, a scrolled two-column grid of factory then user
 * tiles, a footer, and a right-click context menu. While drawing it decodes and uploads pictures
 * within per-frame budgets and queues clicks as requests, which `apply` carries out later against
 * the library, the state or a dialog.
 */
#include "VeltraneApp/Presets/PresetMenu.h"

#include "Presets/FactoryPresets.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

namespace veltrane {

namespace {

// Every style here uses the system face at regular weight and differs only in size, tracking and
// upper case.
UiTextStyle plain(float size, float tracking = 0, bool upperCase = false)
{
    return {{UiFace::system, UiWeight::regular, size}, tracking, upperCase};
}

const UiTextStyle titleStyle = plain(9, 0.9f, true);
const UiTextStyle smallButtonStyle = plain(8, 0.4f, true);
const UiTextStyle textStyle = plain(9);
const UiTextStyle badgeStyle = plain(7);
const UiTextStyle letterStyle = plain(16);
const UiTextStyle crossStyle = plain(12);
const UiTextStyle contextStyle = plain(11);
// A row's text is drawn at row.x + contextPaddingX - contextInset, which puts it contextPaddingX
// from the context menu's edge rather than from the row's.
constexpr float contextPaddingX = 12, contextPaddingY = 5, contextInset = 4;

// Upper-cases only an ASCII lower-case first letter, so a name starting with "m" gives 'M'; any
// other character is kept as it is, and an empty name gives '?'.
char placeholderLetter(FractalType type)
{
    const std::string_view name = toText(type);
    const char c = name.empty() ? '?' : name.front();
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

// The preset id is hashed under a parent id per purpose, so a preset's tile and its delete button
// get different ids, and both stay the same across rebuilds.
std::uint64_t PresetMenuIds::tile(std::string_view presetId) { return hudId(presetId, hudId("tile", menu)); }
std::uint64_t PresetMenuIds::remove(std::string_view presetId) { return hudId(presetId, hudId("delete", menu)); }

PresetMenu::PresetMenu(PresetLibrary& library, Dialogs::Presenter& dialogs, PresetTextures* textures)
    : library_(library), dialogs_(dialogs), textures_(textures)
{
    // Both watches only raise flags; the tiles are made again or refreshed in the next update, not
    // inside the library's change.
    userWatch_ = library_.user.observe([this] { stale_ = true; });
    thumbnailWatch_ = library_.thumbnails.observe([this] { picturesStale_ = true; });
}

PresetMenu::~PresetMenu() { releaseTextures(); }

// With a HUD 600 high the grid may take 450; below 350 the result stays at 200.
float PresetMenu::maxHeight(std::optional<float> hudHeight)
{
    if (!hudHeight) return headlessMaxHeight;
    return std::max(*hudHeight - 150, 200.0f);
}

// Only spaces and tabs are cut, and only at the ends; a text of nothing but blanks gives an empty
// string, which the rename callback ignores.
std::string PresetMenu::trimmed(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t from = 0, to = text.size();
    while (from < to && blank(text[from])) ++from;
    while (to > from && blank(text[to - 1])) --to;
    return std::string(text.substr(from, to - from));
}

// An active tile is tinted with the accent (fill at 8% opacity, border and name in full); any
// other uses faint white.
PresetTileLook PresetMenu::look(bool active, UiColour accent)
{
    if (active) return {accent.opacity(0.08), accent, accent};
    return {UiColour::white(0.02), UiColour::white(0.08), UiColour::white(0.6)};
}

UiPoint PresetMenu::place(std::optional<UiRect> anchor, UiRect area)
{
    // Without an anchor the panel starts 14 in from the area's left edge, at its top.
    UiPoint at = anchor ? UiPoint{anchor->x, anchor->y} : UiPoint{area.x + 14, area.y};
    // A chip near the trailing edge of a narrow window: the panel moves in rather than off screen.
    at.x = std::max(area.x, std::min(at.x, area.right() - width));
    return at;
}

std::size_t PresetMenu::textureCount() const
{
    // Counts the tiles holding a texture handle; 0 means none.
    return std::size_t(std::count_if(tiles_.begin(), tiles_.end(), [](const auto& t) { return t.texture != 0; }));
}

std::optional<std::string> PresetMenu::contextFor() const
{
    // An index past the end (the tiles shrank) counts as no context menu.
    if (!context_ || *context_ >= tiles_.size()) return std::nullopt;
    return tiles_[*context_].id;
}

// Factory presets are searched first, so an id found in both lists resolves to the built-in one.
// The pointer points into those lists, which is why apply copies a preset before loading it.
const Preset* PresetMenu::find(const std::string& id) const
{
    for (const Preset& p : FactoryPresets::all())
        if (p.id == id) return &p;
    for (const Preset& p : library_.user.get())
        if (p.id == id) return &p;
    return nullptr;
}

void PresetMenu::update(const InstrumentState& state)
{
    // The first update after the menu is shown (or after hidden) asks for missing renders once for
    // that showing.
    if (!shown_) {
        shown_ = true;
        library_.renderMissingThumbnails();
    }
    if (library_.lastError.get() != error_) {
        error_ = library_.lastError.get();
        // Marks the wrapped lines as out of date so build wraps the new text instead of reusing
        // the old text's line breaks.
        errorLines_.width = -1;
    }
    // A rebuild also takes pictures from the cache, so the lighter refresh runs only when the
    // preset list itself is unchanged.
    if (stale_)
        rebuild(state);
    else if (picturesStale_)
        refreshPictures();
    // The highlight follows the state without making the tiles again.
    const std::optional<std::string>& active = state.activePresetId.get();
    if (active != active_) {
        active_ = active;
        for (PresetTileModel& t : tiles_) t.active = active_ && *active_ == t.id;
    }
}

// A tile found in the cache is marked decoded so decode does not ask the library again. A tile
// that lost its cached picture becomes undecoded, so decode fetches it again. A tile that is
// neither in the cache nor holds a picture is left alone.
void PresetMenu::refreshPictures()
{
    const auto& cache = library_.thumbnails.get();
    for (PresetTileModel& t : tiles_) {
        const auto it = cache.find(t.id);
        if (it != cache.end()) {
            t.picture = it->second;
            t.decoded = true;
        } else if (t.picture) { // taken out of the cache: the preset's picture changed
            t.picture.reset();
            t.decoded = false;
        }
    }
    picturesStale_ = false;
}

void PresetMenu::decode(PresetTileModel& t)
{
    // The decoded flag is set even when the preset is gone or the library has no picture, so a
    // tile without a picture is not asked for again until a refresh or rebuild clears the flag;
    // only found presets count against the budget.
    if (t.decoded || decodes_ >= decodesPerFrame) return;
    t.decoded = true;
    if (const Preset* preset = find(t.id)) {
        ++decodes_;
        t.picture = library_.thumbnail(*preset);
    }
}

void PresetMenu::rebuild(const InstrumentState& state)
{
    // Old tile index by id. With duplicate ids emplace keeps the first, so only that tile's
    // texture moves on.
    std::unordered_map<std::string, std::size_t> before;
    for (std::size_t i = 0; i < tiles_.size(); ++i) before.emplace(tiles_[i].id, i);
    std::vector<PresetTileModel> tiles;
    const std::vector<Preset>& factory = FactoryPresets::all();
    const std::vector<Preset>& user = library_.user.get();
    tiles.reserve(factory.size() + user.size());
    const std::optional<std::string>& active = state.activePresetId.get();
    const auto add = [&](const Preset& p) {
        PresetTileModel t;
        t.id = p.id;
        t.name = p.name;
        t.builtIn = p.isFactory();
        t.label = t.builtIn ? p.name + ", built in" : p.name;
        if (!t.builtIn) t.deleteLabel = "Delete " + p.name;
        t.pictureLabel = "Picture of " + p.name;
        t.letter = placeholderLetter(p.fractalType);
        t.active = active && *active == p.id;
        t.elementId = PresetMenuIds::tile(p.id);
        t.deleteId = PresetMenuIds::remove(p.id);
        if (const auto it = library_.thumbnails.get().find(p.id); it != library_.thumbnails.get().end()) {
            t.picture = it->second;
            t.decoded = true;
        }
        if (const auto it = before.find(p.id); it != before.end()) {
            PresetTileModel& old = tiles_[it->second];
            t.uploaded = std::move(old.uploaded);
            // Leaving 0 behind means the release loop below frees only the textures of presets
            // that are no longer listed.
            t.texture = std::exchange(old.texture, 0);
        }
        tiles.push_back(std::move(t));
    };
    for (const Preset& p : factory) add(p);
    for (const Preset& p : user) add(p);
    // The presets that went take their textures with them.
    for (PresetTileModel& old : tiles_)
        if (old.texture && textures_) textures_->release(old.texture);
    // Read before tiles_ is replaced. The open context menu follows its preset to its new index
    // and closes when the preset is gone; with a duplicate id the last match wins.
    std::optional<std::string> contextId = contextFor();
    tiles_ = std::move(tiles);
    active_ = active;
    context_.reset();
    if (contextId)
        for (std::size_t i = 0; i < tiles_.size(); ++i)
            if (tiles_[i].id == *contextId) context_ = i;
    stale_ = false;
    // The new tiles took their pictures from the cache just now, so there is nothing left to
    // refresh.
    picturesStale_ = false;
}

void PresetMenu::releaseTextures()
{
    for (PresetTileModel& t : tiles_) {
        if (t.texture && textures_) textures_->release(t.texture);
        t.texture = 0;
        // Clearing uploaded as well makes the next upload send the picture again rather than treat
        // it as already on the GPU.
        t.uploaded.reset();
    }
}

void PresetMenu::hidden()
{
    // Textures are kept across hiding; only the scroll position and an open context menu are
    // dropped.
    if (!shown_) return;
    shown_ = false;
    scroll_.reset();
    context_.reset();
}

void PresetMenu::upload(PresetTileModel& tile)
{
    // Compares shared pointers, not pixels: a new Image object is uploaded again even if it looks
    // the same.
    if (!textures_ || tile.uploaded == tile.picture) return;
    // Only a new picture uses the budget; dropping a texture whose picture went (picture null) is
    // done at once.
    if (tile.picture && uploads_ >= uploadsPerFrame) return;
    if (tile.texture) textures_->release(tile.texture);
    tile.texture = 0;
    tile.uploaded.reset();
    if (tile.picture) {
        ++uploads_;
        tile.texture = textures_->upload(*tile.picture);
        // A picture the renderer refused is not asked for again until it changes.
        tile.uploaded = tile.picture;
    }
}

float PresetMenu::tileHeight(HUDFrame& frame) const
{
    // Padding above and below the square, the square, the gap and one line for the name.
    return 2 * tilePadding + square + nameGap + frame.paint().lineHeight(textStyle.font);
}

float PresetMenu::gridHeight(HUDFrame& frame) const
{
    // Two columns, rows rounded up: 5 tiles give 3 rows, so 2 gridPaddingY + 3 tiles + 2 rowGap.
    const std::size_t rows = (tiles_.size() + 1) / 2;
    if (rows == 0) return 2 * gridPaddingY;
    return 2 * gridPaddingY + float(rows) * tileHeight(frame) + float(rows - 1) * rowGap;
}

// Requests are only recorded here while drawing; apply carries them out after the frame.
void PresetMenu::ask(Ask what, const std::string& id) { requests_.push_back({what, id}); }

void PresetMenu::build(HUDFrame& frame, UiPoint anchor, std::optional<UiRect> area, std::optional<float> bottom)
{
    UiPainter& p = frame.paint();
    const float x = anchor.x, top = anchor.y + drop;

    // The rows' heights first: the panel behind them is drawn before them.
    const float headerHeight =
        headerTop +
        std::max(p.lineHeight(titleStyle.font), p.lineHeight(smallButtonStyle.font) + 2 * smallButtonPaddingY) +
        headerBottom;
    float errorHeight = 0;
    if (error_) {
        hudWrap(p, *error_, textStyle, width - 2 * paddingX, errorLines_);
        errorHeight = float(errorLines_.lines.size()) * p.lineHeight(textStyle.font) + errorBottom;
    }
    const float footerHeight = 2 * footerPaddingY + p.lineHeight(textStyle.font);
    gridCap_ = maxHeight(area ? std::optional<float>(area->height) : std::nullopt);
    // Whatever the rule gives, the panel ends above the HUD's bottom edge (or what the root keeps
    // below it), or its last rows could never be scrolled into view.
    if (area && !bottom) bottom = area->bottom();
    // The grid gets what is left under the bottom after header, error and footer. For example,
    // bottom 700, top 100, header 30, no error and footer 25 leave at most 545.
    if (bottom) gridCap_ = std::min(gridCap_, *bottom - top - headerHeight - errorHeight - footerHeight);
    gridCap_ = FitScrollView::cap(gridCap_);
    const auto content = [this](HUDFrame& f, UiPoint topLeft, float) { return buildGrid(f, topLeft); };
    // Both budgets start anew each frame; tiles in view draw from them first, then the loop after
    // the grid.
    uploads_ = 0;
    decodes_ = 0;
    area_ = area;
    // Cleared each frame so that only a right-click in this frame keeps the context menu from
    // closing on its own opening press.
    contextOpened_ = false;
    // While measuring, buildGrid returns the full height without drawing any tile.
    measuring_ = true; // a movie frame measures the grid before drawing it
    const float grid = scroll_.layout(frame, gridCap_, width, content);
    measuring_ = false;
    panel_ = {x, top, width, headerHeight + errorHeight + grid + footerHeight};

    // The panel: shadow, fill, hit area; its content clipped to it; the border over the content.
    p.shadow(panel_, bottomRadius, UiColour::black(0.5), 16, {0, 12});
    p.fillRect(panel_, HUD::over(UiColour::rgb(10, 10, 15, 0.92), HUD::material), bottomRadius, UiCorners::bottom);
    HUDElement& panel = frame.tree().add(HUDRole::panel, PresetMenuIds::menu, "Presets", panel_);
    panel.hover = true;
    frame.interact(panel);
    p.pushClip(panel_);

    float y = top + buildHeader(frame, {x, top});
    if (error_) {
        const float line = p.lineHeight(textStyle.font);
        for (const auto& [from, length] : errorLines_.lines) {
            p.text({x + paddingX, y}, std::string_view(*error_).substr(from, length), textStyle, HUD::record);
            y += line;
        }
        // The accessible text covers the wrapped lines; y has moved past them, so their top is y -
        // errorHeight + errorBottom.
        frame.tree().add(
            HUDRole::text, hudId("error", PresetMenuIds::menu), *error_,
            {x + paddingX, y - errorHeight + errorBottom, width - 2 * paddingX, errorHeight - errorBottom});
        y += errorBottom;
    }
    gridTop_ = y;
    scroll_.build(frame, {x, y}, content);
    y += grid;
    buildFooter(frame, {x, y}, true);

    p.popClip();
    p.strokeRect(panel_, UiColour::white(0.08), bottomRadius, 1, UiCorners::bottom);

    // Pictures of the presets out of view, with what this frame's budgets left.
    for (PresetTileModel& t : tiles_) {
        if (uploads_ >= uploadsPerFrame && decodes_ >= decodesPerFrame) break;
        decode(t);
        if (t.uploaded != t.picture) upload(t);
    }
    // Built last so it is drawn over the grid and the panel's border.
    buildContextMenu(frame);
}

float PresetMenu::buildHeader(HUDFrame& frame, UiPoint at)
{
    UiPainter& p = frame.paint();
    const float buttonHeight = p.lineHeight(smallButtonStyle.font) + 2 * smallButtonPaddingY;
    const float rowHeight = std::max(p.lineHeight(titleStyle.font), buttonHeight);
    const float mid = at.y + headerTop + rowHeight / 2;
    p.text({at.x + paddingX, mid - p.lineHeight(titleStyle.font) / 2}, "Presets", titleStyle, UiColour::white(0.35));

    // The buttons from the trailing edge: Export last.
    float right = at.x + width - paddingX;
    const struct {
        std::string_view title;
        std::uint64_t id;
        Ask ask;
    } buttons[] = {{"Export", PresetMenuIds::exportButton, Ask::exportFiles},
                   {"Import", PresetMenuIds::importButton, Ask::importFiles}};
    for (const auto& b : buttons) {
        const float w = p.measure(b.title, smallButtonStyle).width + 2 * smallButtonPaddingX;
        const UiRect r{right - w, mid - buttonHeight / 2, w, buttonHeight};
        p.text({r.x + smallButtonPaddingX, r.y + smallButtonPaddingY}, b.title, smallButtonStyle, UiColour::white(0.5));
        p.strokeRect(r, UiColour::white(0.12), 3, 1);
        HUDElement& e = frame.tree().add(HUDRole::button, b.id, b.title, r);
        if (frame.interact(e).clicked) ask(b.ask, {});
        right = r.x - smallButtonGap;
    }
    // Must match headerHeight in build, which reserved this space before the header was drawn.
    return headerTop + rowHeight + headerBottom;
}

float PresetMenu::buildFooter(HUDFrame& frame, UiPoint at, bool draw)
{
    UiPainter& p = frame.paint();
    const float height = 2 * footerPaddingY + p.lineHeight(textStyle.font);
    // With draw false only the height is given.
    if (!draw) return height;
    float x = at.x + paddingX;
    const UiColour accent = frame.environment().accent;
    // The second footer piece is drawn in the accent colour; the pieces are laid end to end by
    // their measured widths.
    for (std::size_t i = 0; i < std::size(footerPieces); ++i)
        x += p.text({x, at.y + footerPaddingY}, footerPieces[i], textStyle, i == 1 ? accent : UiColour::white(0.35))
                 .width;
    p.fillRect({at.x, at.y, width, 1}, HUD::hairline);
    frame.tree().add(HUDRole::text, hudId("footer", PresetMenuIds::menu), "Press Ctrl+S to save current view",
                     {at.x, at.y, width, height});
    return height;
}

float PresetMenu::buildGrid(HUDFrame& frame, UiPoint topLeft)
{
    const float total = gridHeight(frame);
    // The scroll view asks for the full height, so the total is returned even when only some rows
    // are drawn.
    if (measuring_) return total;
    const float tile = tileHeight(frame);
    const float visibleTop = gridTop_, visibleBottom = gridTop_ + scroll_.height();
    const std::size_t rows = (tiles_.size() + 1) / 2;
    // Only the rows in view: the first whose bottom is below the area's top, to the last whose top
    // is above its bottom.
    const float pitch = tile + rowGap;
    // With tile 80 and rowGap 10 (pitch 90), a view top 250 below the first row's top gives
    // floor(170 / 90) + 1 = 2. Row 1 ends at 170, so row 2, from 180 to 260, is the first in view.
    const float first = std::floor((visibleTop - topLeft.y - gridPaddingY - tile) / pitch) + 1;
    // A view top above the grid gives a negative first row, started at 0.
    for (std::size_t row = std::size_t(std::max(first, 0.0f)); row < rows; ++row) {
        const float y = topLeft.y + gridPaddingY + float(row) * pitch;
        if (y >= visibleBottom) break;
        // Left column holds the even indices; an odd count leaves the last row's right cell empty.
        for (std::size_t c = 0; c < 2 && row * 2 + c < tiles_.size(); ++c)
            buildTile(frame, tiles_[row * 2 + c],
                      {topLeft.x + paddingX + float(c) * (column + columnGap), y, column, tile});
    }
    return total;
}

void PresetMenu::buildTile(HUDFrame& frame, PresetTileModel& t, UiRect r)
{
    UiPainter& p = frame.paint();
    const PresetTileLook colours = look(t.active, frame.environment().accent);
    p.fillRect(r, colours.fill, 6);
    p.strokeRect(r, colours.border, 6, 1);

    const UiRect sq{r.x + tilePadding, r.y + tilePadding, square, square};
    p.fillRect(sq, UiColour::white(0.04), 4);
    // Tiles in view spend the frame's budgets before build's loop over the rest.
    decode(t);
    upload(t);
    // A texture of 0 (an upload the renderer refused) or no uploaded picture leaves the
    // placeholder letter showing.
    if (t.texture && t.uploaded) {
        // Aspect fill: the picture's middle, as much of it as the square's shape takes.
        const Image& img = *t.uploaded;
        // A 256 x 128 picture gives aspect 2, so u runs from 0.25 to 0.75, its middle half; 128 x
        // 256 gives 0.5, so v runs from 0.25 to 0.75. A zero height counts as square.
        const float aspect = img.height > 0 ? float(img.width) / float(img.height) : 1;
        UiPoint uv0{0, 0}, uv1{1, 1};
        if (aspect > 1) {
            uv0.x = 0.5f - 0.5f / aspect;
            uv1.x = 0.5f + 0.5f / aspect;
        } else if (aspect < 1) {
            uv0.y = 0.5f - 0.5f * aspect;
            uv1.y = 0.5f + 0.5f * aspect;
        }
        p.roundedImage(t.texture, sq, 4, uv0, uv1);
        frame.tree().add(HUDRole::image, hudId("picture", t.elementId), t.pictureLabel, sq);
    } else {
        const char letter[2] = {t.letter, 0};
        const UiSize size = p.measure(letter, letterStyle);
        p.text({sq.centre().x - size.width / 2, sq.centre().y - size.height / 2}, letter, letterStyle,
               UiColour::white(0.1));
    }
    hudTextFitted(frame, {sq.x, sq.bottom() + nameGap}, t.name, textStyle, colours.name, square);

    HUDElement& e = frame.tree().add(HUDRole::button, t.elementId, t.label, r);
    if (t.active) e.traits |= hudSelected;
    const HUDInteraction in = frame.interact(e);
    if (in.clicked) ask(Ask::load, t.id);
    if (in.rightClicked) {
        // The index comes from t's place in tiles_, which holds because buildGrid passes elements
        // of tiles_.
        context_ = std::size_t(&t - tiles_.data());
        // The menu opens where button 1 was pressed, not where the pointer is now.
        contextAt_ = frame.input().pressedAt[1];
        contextOpened_ = true;
    }

    // A built-in tile shows a badge instead of the delete cross, so factory presets cannot be
    // deleted from their tile.
    if (t.builtIn) {
        const float w = p.measure("BUILT-IN", badgeStyle).width;
        p.text({r.right() - 4 - w, r.y + 2}, "BUILT-IN", badgeStyle, UiColour::white(0.2));
    } else {
        const UiRect cross{r.right() - deleteSide, r.y, deleteSide, deleteSide};
        const UiSize size = p.measure("\u00d7", crossStyle);
        p.text({cross.centre().x - size.width / 2, cross.centre().y - size.height / 2}, "\u00d7", crossStyle,
               UiColour::white(0.35));
        HUDElement& x = frame.tree().add(HUDRole::button, t.deleteId, t.deleteLabel, cross);
        x.help = "Delete preset";
        if (frame.interact(x).clicked) ask(Ask::remove, t.id);
    }
}

void PresetMenu::buildContextMenu(HUDFrame& frame)
{
    // An index past the tiles (the list shrank) closes the menu.
    if (!context_ || *context_ >= tiles_.size()) {
        context_.reset();
        return;
    }
    const UiInput& in = frame.input();
    // A press anywhere else closes it (the press still does what it does there). Where the press
    // happened counts, not where the pointer went after it within the frame.
    const auto pressedElsewhere = [&] {
        // contextRect_ is the menu's rectangle from the frame before, as this frame has not placed
        // it yet.
        for (std::size_t b = 0; b < UiInput::buttonCount; ++b)
            if (in.pressed[b] && !contextRect_.contains(in.pressedAt[b])) return true;
        return false;
    };
    // Skipped in the frame that opened the menu, whose own press would otherwise close it.
    if (!contextOpened_ && pressedElsewhere()) {
        context_.reset();
        contextRect_ = {};
        return;
    }
    const PresetTileModel& t = tiles_[*context_];
    UiPainter& p = frame.paint();
    const float rowHeight = p.lineHeight(contextStyle.font) + 2 * contextPaddingY;
    const std::string_view titles[] = {"Load", "Rename\u2026", "Delete"};
    const Ask asks[] = {Ask::load, Ask::rename, Ask::remove};
    // Load comes first in titles and asks, so a built-in preset gets only Load.
    const std::size_t count = t.builtIn ? 1 : 3;
    UiRect r{contextAt_.x, contextAt_.y, contextWidth, float(count) * rowHeight + 2 * contextInset};
    // At the pointer, but inside the HUD: a tile near its edge opens it towards the inside.
    if (area_) {
        // Clamped the same way as the panel: max last, so the area's top-left wins when the menu
        // is larger than the area.
        r.x = std::max(area_->x, std::min(r.x, area_->right() - r.width));
        r.y = std::max(area_->y, std::min(r.y, area_->bottom() - r.height));
    }
    contextRect_ = r;
    p.shadow(r, 6, UiColour::black(0.4), 12, {0, 6});
    p.fillRect(r, HUD::over(HUD::menuBackground, HUD::material), 6);
    p.strokeRect(r, UiColour::white(0.1), 6, 1);
    HUDElement& panel = frame.tree().add(HUDRole::panel, PresetMenuIds::contextMenu, t.name, r);
    panel.hover = true;
    frame.interact(panel);
    std::optional<Ask> chosen;
    for (std::size_t i = 0; i < count; ++i) {
        const UiRect row{r.x + contextInset, r.y + contextInset + float(i) * rowHeight, r.width - 2 * contextInset,
                         rowHeight};
        HUDElement& e = frame.tree().add(HUDRole::button, hudId(titles[i], PresetMenuIds::contextMenu), titles[i], row);
        const HUDInteraction hit = frame.interact(e);
        if (hit.hovered) p.fillRect(row, frame.environment().accent.opacity(0.25), 4);
        const UiColour colour = asks[i] == Ask::remove ? HUD::record : UiColour::white(0.85);
        p.text({row.x + contextPaddingX - contextInset, row.y + contextPaddingY}, titles[i], contextStyle, colour);
        if (hit.clicked) chosen = asks[i];
    }
    // A chosen row queues its request with the preset's id and closes the menu.
    if (chosen) {
        ask(*chosen, t.id);
        context_.reset();
        contextRect_ = {};
    }
}

void PresetMenu::apply(InstrumentState& state)
{
    if (requests_.empty()) return;
    // Taken first: what is carried out may change the list (a load closes the menu).
    std::vector<Request> requests;
    requests.swap(requests_);
    for (const Request& r : requests) {
        switch (r.ask) {
        case Ask::load:
            if (const Preset* preset = find(r.id)) {
                const Preset copy = *preset; // load may change the list it lies in
                state.load(copy);
            }
            break;
        case Ask::remove: library_.remove(r.id); break;
        case Ask::rename:
            if (const Preset* preset = find(r.id)) {
                Dialogs::TextEntry entry{std::string(renameMessage), preset->name, "Rename", "Cancel"};
                dialogs_.enterText(
                    entry, [alive = std::weak_ptr<char>(alive_), this, id = r.id](std::optional<std::string> text) {
                        if (!alive.lock() || !text) return;
                        // A name that trims to nothing is ignored, leaving the preset's name as it
                        // was.
                        const std::string name = trimmed(*text);
                        // Renaming a preset deleted meanwhile finds no preset and changes nothing.
                        if (!name.empty()) library_.rename(id, name);
                    });
            }
            break;
        case Ask::importFiles: library_.importFromPanel(); break;
        case Ask::exportFiles: library_.exportToPanel(); break;
        }
    }
    // If requests were queued while these ran, requests_ is not replaced and they wait for the
    // next apply.
    requests.clear();
    if (requests_.empty()) requests_.swap(requests); // keep the capacity
}

} // namespace veltrane
