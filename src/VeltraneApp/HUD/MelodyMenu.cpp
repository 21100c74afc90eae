/*
 * Builds the melody menu, a scrolling panel of rows: the built-in tunes, a "MORE CLASSICS" header
 * and the classics, a "YOUR TUNES" header and the imports when there are any, then a divider and
 * an import row. `update` rebuilds the rows only when the watched library's imported list has
 * changed or another library is given, and marks the chosen melody's row active on every call.
 * `measure` computes row heights once per rebuild, and `size` and `build` use them. `drawRow`
 * posts `choose` with a row's menu index, `remove` with its import index, or `importFiles`; each
 * action maps the index back to a melody when it runs.
 */
#include "VeltraneApp/HUD/MelodyMenu.h"

#include "Music/Classics.h"
#include "Music/Melodies.h"
#include "Platform/Dialogs/Dialogs.h"

#include <algorithm>

namespace veltrane {

namespace {

const UiTextStyle titleStyle{{UiFace::system, UiWeight::regular, 11}, 0, false};
const UiTextStyle detailStyle{{UiFace::system, UiWeight::regular, 9}, 0, false};
const UiTextStyle headerStyle{{UiFace::mono, UiWeight::regular, 9}, 1, false};
const UiTextStyle removeStyle{{UiFace::system, UiWeight::regular, 13}, 0, false};
constexpr float headerTop = 10, headerBottom = 4, dividerPadding = 4;
constexpr float titleSpacing = 12, minGap = 8; // label: title, 12, spacer of at least 8, 12, detail
constexpr float indicatorWidth = 3, indicatorInset = 2, indicatorMinLength = 20;

// The menu's fill: HUD.menuBackground over the stand-in material.
constexpr UiColour menuFill = HUD::over(HUD::menuBackground, HUD::material);

// The id of the melody at `index` in the menu's order (built-in tunes, classics, imports); null past
// the end.
const std::string* melodyAt(const InstrumentState& state, std::int64_t index)
{
    // A negative index names no melody. Otherwise the index walks the three lists in turn, less
    // each list's size: with 10 tunes and 5 classics, index 12 is classics[2] and index 16 is
    // imported[1].
    if (index < 0) return nullptr;
    auto i = std::size_t(index);
    const std::vector<Melody>& tunes = Melodies::all();
    if (i < tunes.size()) return &tunes[i].id();
    i -= tunes.size();
    const std::vector<Melody>& classics = Classics::all();
    if (i < classics.size()) return &classics[i].id();
    i -= classics.size();
    const auto& imported = state.library.imported().get();
    return i < imported.size() ? &imported[i].id : nullptr;
}

// Title and detail share the room between them: each keeps its whole width when it needs no more
// than half, the other taking the rest; both longer: half each.
void share(float room, float title, float detail, float& titleWidth, float& detailWidth)
{
    room = std::max(room, 0.0f);
    // Example: with room 200, title 150 and detail 80, the pair needs 230. The title is over half
    // the room, but the detail is not, so the detail keeps 80 and the title gets 120.
    if (title + detail <= room) {
        titleWidth = title;
        detailWidth = detail;
    } else if (title <= room / 2) {
        titleWidth = title;
        detailWidth = room - title;
    } else if (detail <= room / 2) {
        detailWidth = detail;
        titleWidth = room - detail;
    } else {
        titleWidth = detailWidth = room / 2;
    }
}

} // namespace

// Ids come from the melody id under the menu's id, so a row keeps its id when other rows come or
// go. The remove button's id is derived from its row's id.
std::uint64_t MelodyMenuIds::row(std::string_view melodyID) { return hudId(melodyID, menu); }
std::uint64_t MelodyMenuIds::remove(std::string_view melodyID) { return hudId("remove", row(melodyID)); }

void MelodyMenu::update(const InstrumentState& state)
{
    // On the first call, or for another library, an observer is installed that marks the rows
    // stale whenever the imported list changes.
    if (watched_ != &state.library) {
        watched_ = &state.library;
        libraryWatch_ = state.library.imported().observe([this] { stale_ = true; });
        stale_ = true;
    }
    if (stale_) rebuild(state);
    const std::string& selected = state.melodyID.get();
    // Refreshed on every call, because the chosen melody can change without the list changing.
    // Headers, the divider and the import row are never active.
    for (MelodyMenuRow& row : rows_) row.active = row.kind == MelodyMenuRow::Kind::melody && row.melodyID == selected;
}

void MelodyMenu::rebuild(const InstrumentState& state)
{
    stale_ = false;
    // Resetting `measured_` makes the next `measure` size the new rows.
    measured_ = false;
    rows_.clear();
    std::int64_t index = 0;
    const auto melody = [&](const std::string& id, const std::string& name,
                            const std::string& credit) -> MelodyMenuRow& {
        // The reference returned holds only until the next row is added, since `emplace_back` may
        // move the rows.
        MelodyMenuRow& r = rows_.emplace_back();
        r.id = MelodyMenuIds::row(id);
        // Headers, the divider and the import row take no index, so indexes count melody rows only
        // and follow the order `melodyAt` walks.
        r.index = index++;
        r.melodyID = id;
        r.title = name;
        r.detail = credit;
        // The screen reader's label joins name and credit; with an empty credit it is the name
        // alone.
        r.label = credit.empty() ? name : name + ", " + credit;
        return r;
    };
    const auto header = [&](std::string_view title) {
        MelodyMenuRow& r = rows_.emplace_back();
        r.kind = MelodyMenuRow::Kind::header;
        r.id = hudId(title, MelodyMenuIds::menu);
        r.title = title;
        r.label = title;
    };
    for (const Melody& m : Melodies::all()) melody(m.id(), m.name(), m.credit());
    header("MORE CLASSICS");
    for (const Melody& m : Classics::all()) melody(m.id(), m.name(), m.credit());
    const auto& imported = state.library.imported().get();
    if (!imported.empty()) {
        header("YOUR TUNES");
        // The position in the imported list, which `remove` checks against that list when it runs.
        std::int64_t n = 0;
        for (const MelodyLibrary::Entry& e : imported) {
            MelodyMenuRow& r = melody(e.id, e.name, e.credit);
            r.removable = true;
            r.importIndex = n++;
            r.removeLabel = "Remove " + e.name;
            r.removeHelp = "Remove " + e.name + " from your tunes";
        }
    }
    MelodyMenuRow& divider = rows_.emplace_back();
    divider.kind = MelodyMenuRow::Kind::divider;
    MelodyMenuRow& import = rows_.emplace_back();
    import.kind = MelodyMenuRow::Kind::import;
    import.id = MelodyMenuIds::importRow;
    import.title = "Import MIDI File\u2026";
    import.detail = "or drop one on the window";
    import.label = import.title + ", " + import.detail;
}

void MelodyMenu::measure(HUDFrame& f)
{
    // Runs once per rebuild; only `rebuild` clears `measured_`.
    if (measured_) return;
    const UiPainter& p = f.paint();
    const float label = std::max(p.lineHeight(titleStyle.font), p.lineHeight(detailStyle.font)) + 2 * rowPaddingY;
    const float header = headerTop + p.lineHeight(headerStyle.font) + headerBottom;
    contentHeight_ = 2 * padding;
    for (MelodyMenuRow& r : rows_) {
        switch (r.kind) {
        case MelodyMenuRow::Kind::melody:
        // A removable row is at least as tall as its remove button. The import row is never
        // removable, so it takes the label's height.
        case MelodyMenuRow::Kind::import: r.height = r.removable ? std::max(label, removeSide) : label; break;
        case MelodyMenuRow::Kind::header: r.height = header; break;
        case MelodyMenuRow::Kind::divider: r.height = 2 * dividerPadding + 1; break;
        }
        contentHeight_ += r.height;
    }
    measured_ = true;
}

UiSize MelodyMenu::size(HUDFrame& f, float maxH)
{
    measure(f);
    // The panel is as tall as its content, capped by both the caller's `maxH` and the menu's own
    // `maxHeight`.
    return {width, std::min(contentHeight_, std::min(maxH, maxHeight))};
}

void MelodyMenu::build(HUDFrame& f, HUDDispatcher& d, UiPoint at, float maxH)
{
    UiPainter& p = f.paint();
    const UiSize size = this->size(f, maxH);
    const UiRect panel{at.x, at.y, size.width, size.height};
    p.shadow(panel, radius, UiColour::black(0.5), 16, {0, 6});
    p.fillRect(panel, menuFill, radius);
    HUDElement& back = f.tree().add(HUDRole::panel, MelodyMenuIds::menu, "Melodies", panel);
    f.interact(back);
    back.hover = true;

    const UiInput& in = f.input();
    // How far the content can scroll; 0 when it fits.
    const float overflow = std::max(contentHeight_ - panel.height, 0.0f);
    if (f.takesInput() && in.pointerInside && panel.contains(in.pointer) && in.wheelY != 0)
        scroll_ -= in.wheelY * wheelPointsPerNotch;
    // Clamped every frame, not only after a wheel turn, so the scroll also stays in range after
    // the list shrinks.
    scroll_ = std::clamp(scroll_, 0.0f, overflow);

    p.pushClip(panel);
    float y = panel.y + padding - scroll_;
    for (MelodyMenuRow& row : rows_) {
        const UiRect rect{panel.x, y, panel.width, row.height};
        y += row.height;
        // Rows lie top to bottom, so a row starting below the panel ends the loop.
        if (rect.bottom() <= panel.y) continue;
        if (rect.y >= panel.bottom()) break;
        drawRow(f, d, row, rect, panel);
    }
    if (overflow > 0) {
        // The indicator's length is the panel's share of the content, at least 20. Example: a
        // panel of 300 and content of 600 give 150; with overflow 300 and scroll 150, its top sits
        // 75 down.
        const float length = std::max(panel.height * panel.height / contentHeight_, indicatorMinLength);
        const float top = panel.y + (panel.height - length) * (scroll_ / overflow);
        p.fillRect({panel.right() - indicatorInset - indicatorWidth, top, indicatorWidth, length},
                   UiColour::white(0.35), indicatorWidth / 2);
    }
    p.popClip();
    hudPanelBorder(f, panel, radius, UiColour::white(0.08));
}

void MelodyMenu::drawRow(HUDFrame& f, HUDDispatcher& d, MelodyMenuRow& row, UiRect rect, UiRect view)
{
    UiPainter& p = f.paint();
    const UiColour accent = f.environment().accent;
    switch (row.kind) {
    case MelodyMenuRow::Kind::header: {
        p.text({rect.x + rowPaddingX, rect.y + headerTop}, row.title, headerStyle, UiColour::white(0.45));
        // Only the part in view is given to the tree, so hidden parts of a row are not reported or
        // hit.
        HUDElement& e = f.tree().add(HUDRole::header, row.id, row.label, rect.intersection(view));
        e.traits |= hudHeader;
        return;
    }
    case MelodyMenuRow::Kind::divider: {
        const UiRect line{rect.x, rect.y + dividerPadding, rect.width, 1};
        p.fillRect(line, HUD::hairline);
        p.fillRect(line, UiColour::white(0.08));
        return;
    }
    case MelodyMenuRow::Kind::melody:
    case MelodyMenuRow::Kind::import: break;
    }

    // Hover is the pointer over the row's part in view, as drawn this frame.
    const UiRect visible = rect.intersection(view);
    const UiInput& in = f.input();
    const bool hover = f.takesInput() && in.pointerInside && visible.contains(in.pointer);
    const MelodyRowLook look = MelodyMenu::look(row.active, hover, accent);
    p.fillRect(rect, look.fill);

    // A removable row keeps room at its right for the cross; `main` is the part that chooses the
    // melody.
    const float removeRoom = row.removable ? removeSide + removeTrailing : 0;
    const UiRect main{rect.x, rect.y, rect.width - removeRoom, rect.height};
    const float trailing = row.removable ? 4 : rowPaddingX;
    const float title = p.measure(row.title, titleStyle).width;
    const float detail = row.detail.empty() ? 0 : p.measure(row.detail, detailStyle).width;
    // With a detail, the gaps are two title spacings and the least spacer: 2 × 12 + 8 = 32.
    const float gaps = row.detail.empty() ? 0 : 2 * titleSpacing + minGap;
    float titleWidth = 0, detailWidth = 0;
    share(main.width - rowPaddingX - trailing - gaps, title, detail, titleWidth, detailWidth);
    const float middle = rect.y + rect.height / 2;
    hudTextFitted(f, {main.x + rowPaddingX, middle - p.lineHeight(titleStyle.font) / 2}, row.title, titleStyle,
                  look.title, titleWidth + 0.5f);
    // The width is 0 when there is no detail, or when no room is left for it.
    if (detailWidth > 0)
        hudTextFitted(f, {main.right() - trailing - detailWidth, middle - p.lineHeight(detailStyle.font) / 2},
                      row.detail, detailStyle, UiColour::white(0.5), detailWidth + 0.5f);

    // Clicks are taken only on the part of the row in view, and not on the remove button.
    HUDElement& e = f.tree().add(HUDRole::button, row.id, row.label, main.intersection(view));
    if (row.active) e.traits |= hudSelected;
    if (f.interact(e).clicked) {
        if (row.kind == MelodyMenuRow::Kind::import)
            d.post(importFiles);
        else
            d.post(choose, 0, row.index);
    }

    if (!row.removable) return;
    const UiRect button{main.right(), middle - removeSide / 2, removeSide, removeSide};
    const UiSize cross = p.measure("\u00D7", removeStyle);
    p.text({button.x + (removeSide - cross.width) / 2, middle - cross.height / 2}, "\u00D7", removeStyle, look.remove);
    HUDElement& r =
        f.tree().add(HUDRole::button, MelodyMenuIds::remove(row.melodyID), row.removeLabel, button.intersection(view));
    r.help.assign(row.removeHelp);
    // The import index is posted, not the menu index.
    if (f.interact(r).clicked) d.post(remove, 0, row.importIndex);
}

MelodyRowLook MelodyMenu::look(bool active, bool hover, UiColour accent)
{
    const UiColour remove = UiColour::white(hover ? 0.75 : 0.45);
    if (active) return {accent.opacity(0.1), accent, remove};
    if (hover) return {UiColour::white(0.05), UiColour::white(0.9), remove};
    return {UiColour::clear(), UiColour::white(0.75), remove};
}

void MelodyMenu::choose(HUDTarget& t, const HUDAction& a)
{
    const std::string* id = melodyAt(t.state, a.index);
    // An index past the lists names no melody, and nothing is chosen.
    if (!id) return;
    t.state.melodyID.set(std::string(*id));
    // The tempo override is cleared, so the new melody starts at its own tempo, and the menu
    // closes.
    t.state.melodyBPM.set(std::nullopt);
    t.state.melodyMenuOpen.set(false);
}

void MelodyMenu::remove(HUDTarget& t, const HUDAction& a)
{
    const auto& imported = t.state.library.imported().get();
    // An index out of range removes nothing.
    if (a.index < 0 || std::size_t(a.index) >= imported.size()) return;
    // A copy: removing changes the list the id lives in.
    const std::string id = imported[std::size_t(a.index)].id;
    t.state.removeMelody(id);
}

void MelodyMenu::importFiles(HUDTarget& t, const HUDAction&)
{
    t.state.melodyMenuOpen.set(false);
    // The menu is closed before the panel opens. The dialog presenter is the target's own when it
    // has one, else the system presenter.
    MelodyLibrary::importWithPanel(t.state, t.dialogs ? *t.dialogs : Dialogs::systemPresenter());
}

} // namespace veltrane
