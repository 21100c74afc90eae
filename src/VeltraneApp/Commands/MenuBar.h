#pragma once
// The menu bar at the top of the window: the menus of VeltraneCommands drawn with ImGui's own menus
// (UiWidgets), as tall as the room the HUD leaves for it (HUDHost::menuBarHeight), over the HUD and
// its intro card, never faded and there while the HUD is hidden.
//
// Every frame it reads the rows of the menus that are open from the state (a menu that is closed
// costs nothing), and adds to the HUD's tree the bar, its titles, each open menu and its rows as hit
// areas, so clicks on them never reach the canvas; while a menu is open the whole window is one too,
// so the click that closes it does nothing else. A menu that would be taller than the window below
// the bar (the melody picker, with its hundred tunes) is cut to that height and scrolls, and the
// picker opens scrolled to the melody that is chosen. What a click chooses is carried out once the
// frame is built (`apply`).
#include "VeltraneApp/Commands/VeltraneCommands.h"
#include "VeltraneApp/HUD/HUDHost.h"

#include <optional>

namespace veltrane {

class MenuBar final : public HUDFrontLayer {
public:
    explicit MenuBar(VeltraneCommands& commands) : commands_(commands) {}

    void build(HUDFrame& frame, UiSize window) override;
    void apply() override;

    // Whether a menu was open in the last frame built.
    bool menuOpen() const { return open_; }
    // Closes the open menus at the next frame (Escape); false when none is open.
    bool closeMenus();

    // Room kept below a menu cut to the window, so that its shadowless edge stays clear of the
    // window's bottom edge.
    static constexpr float bottomMargin = 8;

private:
    void buildMenu(HUDFrame& frame, MenuId menu, std::uint64_t id, float maxHeight);
    void buildPicker(HUDFrame& frame, std::uint64_t id);
    void addRow(HUDFrame& frame, const MenuRow& row, std::uint64_t menuId, std::uint32_t place, UiRect clip);

    VeltraneCommands& commands_;
    struct Choice {
        Command command;
        std::int32_t index;
    };
    std::optional<Choice> chosen_;
    bool open_ = false;
    bool closing_ = false;
    int scrollFrames_ = 0; // frames left in which the picker scrolls to the chosen melody
};

} // namespace veltrane
