#include "VeltraneApp/Commands/MenuBar.h"

#include "Platform/Ui/UiWidgets.h"

#include <algorithm>

namespace veltrane {

namespace {

HUDElement& hitArea(HUDFrame& frame, HUDRole role, std::uint64_t id, std::string_view label, UiRect rect)
{
    HUDElement& e = frame.tree().add(role, id, label, rect);
    e.takesPointer = true;
    return e;
}

// An open menu's own label, apart from its title's in the bar.
std::string_view menuLabel(std::string_view title)
{
    for (const std::string_view label : {"File menu", "Sound menu", "View menu", "Fractal menu", "Help menu"})
        if (label.substr(0, label.size() - 5) == title) return label;
    return title;
}

} // namespace

bool MenuBar::closeMenus()
{
    if (!open_) return false;
    closing_ = true;
    return true;
}

void MenuBar::build(HUDFrame& frame, UiSize window)
{
    UiWidgets& w = frame.ui().widgets();
    if (closing_) {
        w.closeMenus();
        closing_ = false;
    }
    // Behind the bar and its menus, over everything else, while a menu is open.
    if (w.menuOpen())
        hitArea(frame, HUDRole::layer, hudId("menubar.dismiss"), "Close menus", {0, 0, window.width, window.height});

    const std::uint64_t barId = hudId("menubar");
    if (!w.beginMenuBar(HUDHost::menuBarHeight)) {
        open_ = false;
        return;
    }
    hitArea(frame, HUDRole::panel, barId, "Menu bar", w.windowRect());
    const float maxHeight = std::max(window.height - HUDHost::menuBarHeight - bottomMargin, 40.0f);
    bool open = false;
    for (const MenuId menu : menuBarOrder) {
        const std::string_view title = menuTitle(menu);
        const std::uint64_t id = hudId(title, barId);
        const bool isOpen = w.beginMenu(title, std::uint32_t(menu), true, maxHeight);
        if (isOpen) {
            open = true;
            buildMenu(frame, menu, id, maxHeight);
            w.endMenu(); // the title is the last item again
        }
        HUDElement& e = hitArea(frame, HUDRole::button, id, title, w.lastItem());
        if (isOpen) e.traits |= hudSelected;
    }
    w.endMenuBar();
    open_ = open;
}

void MenuBar::buildMenu(HUDFrame& frame, MenuId menu, std::uint64_t id, float maxHeight)
{
    UiWidgets& w = frame.ui().widgets();
    if (w.windowShown()) hitArea(frame, HUDRole::panel, hudId("menu", id), menuLabel(menuTitle(menu)), w.windowRect());
    const UiRect clip = w.windowClip();
    // Ids of the rows: their place in the menu, which stays while their titles follow the state.
    std::uint32_t place = 0;
    for (const MenuRow& row : commands_.menu(menu)) {
        ++place;
        switch (row.kind) {
        case MenuRow::Kind::separator: w.separator(); break;
        case MenuRow::Kind::submenu: {
            if (w.beginMenu(row.title, place, row.enabled, maxHeight)) {
                buildPicker(frame, hudId(row.title, id));
                w.endMenu(); // the row is the last item again
            }
            addRow(frame, row, id, place, clip);
            break;
        }
        case MenuRow::Kind::item:
        case MenuRow::Kind::toggle:
            if (w.menuItem(row.title, place, row.shortcut, row.checked, row.enabled))
                chosen_ = Choice{row.command, row.index};
            addRow(frame, row, id, place, clip);
            break;
        }
    }
}

void MenuBar::buildPicker(HUDFrame& frame, std::uint64_t id)
{
    UiWidgets& w = frame.ui().widgets();
    if (w.windowShown()) hitArea(frame, HUDRole::panel, hudId("menu", id), "Melody menu", w.windowRect());
    const UiRect clip = w.windowClip();
    // Opening shows the melody that is chosen, wherever it is in the list: on the first frames, as
    // the menu's first frame is laid out unseen, before its height and how far it scrolls are known.
    if (w.appearing()) scrollFrames_ = 3;
    for (const MenuRow& row : commands_.melodyPicker()) {
        if (w.menuItem(row.title, std::uint32_t(row.index) + 1, {}, row.checked, true))
            chosen_ = Choice{row.command, row.index};
        if (scrollFrames_ > 0 && row.checked) w.scrollToLastItem();
        addRow(frame, row, id, std::uint32_t(row.index) + 1, clip);
    }
    if (scrollFrames_ > 0) --scrollFrames_;
}

void MenuBar::addRow(HUDFrame& frame, const MenuRow& row, std::uint64_t menuId, std::uint32_t place, UiRect clip)
{
    UiWidgets& w = frame.ui().widgets();
    // Rows scrolled out of sight, or of a menu not yet shown, are not on screen: no element, no hit
    // area.
    const UiRect shown = w.lastItem().intersection(clip);
    if (shown.empty() || !w.windowShown()) return;
    const HUDRole role = row.kind == MenuRow::Kind::toggle ? HUDRole::toggle : HUDRole::button;
    HUDElement& e = frame.tree().add(role, menuId + place, row.title, shown);
    e.value.assign(row.shortcut);
    if (row.checked) e.traits |= hudSelected;
    e.enabled = row.enabled;
    e.takesPointer = true;
}

void MenuBar::apply()
{
    if (!chosen_) return;
    const Choice choice = *chosen_;
    chosen_.reset();
    commands_.choose(choice.command, choice.index);
}

} // namespace veltrane
