#pragma once
// The root of the HUD: one view over the whole HUD area that places every panel, hands the palette's
// accent down to them, fades the panels after the user has been idle and lets a click outside an
// open dropdown close it.
//
// Back to front: the fading HUD layer (present while the HUD is shown, or always in a movie), the
// virtual keyboard (while a tone is locked; it never fades) and the intro card. The HUD layer holds
// the menu-dismiss layer (a hit area only, never drawn: a full-area blend would cost a CPU device a
// whole frame) and the panels, each at its place from the table in `HUDRootModel`. A faded layer
// takes no pointer input, so clicks reach the canvas. The melody menu, which sits on the keyboard
// and so never fades, has a dismiss layer of its own behind everything. A hidden HUD forgets its
// open dropdown, so showing it again never brings back a menu that nothing on screen explains.
#include "VeltraneApp/HUD/ActivityMonitor.h"
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUD/CoordinateReadout.h"
#include "VeltraneApp/HUD/HelpPanel.h"
#include "VeltraneApp/HUD/IntroCard.h"
#include "VeltraneApp/HUD/ScopePanel.h"
#include "VeltraneApp/HUD/SidePanel.h"
#include "VeltraneApp/HUD/TopBar.h"
#include "VeltraneApp/HUD/VirtualKeyboard.h"
#include "VeltraneApp/HUDToolkit/HUDFrame.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/Presets/PresetMenu.h"

#include <optional>
#include <vector>

namespace veltrane {

// What the root shows for a state and an area: pure, computed once per frame.
struct HUDRootModel {
    static constexpr float lockedKeyboardRoom = 172; // k: room kept for the keyboard while locked

    UiColour accent;
    bool hudLayer = true; // the fading layer: while the HUD is shown, or always in a movie
    bool dismissLayer = false;
    // Behind every panel and outside the fade: a click beside the open melody menu closes it.
    bool melodyDismissLayer = false;
    bool keyboard = false; // while a tone is locked
    bool intro = false;    // while the intro card is up, never in a movie
    float k = 0;
    bool readout = true; // hidden while a tone is locked
    float sidePanelMaxHeight = 200;
    bool help = false;
    float helpMaxHeight = 200;
    float topBarLeadingInset = 0; // no full-screen tracking here: always flush left
    // The side panel's place: its top-left corner, its width and the greatest height it may take;
    // once the frame is built, the height it took (HUDView::model).
    UiRect sidePanel;

    static HUDRootModel make(const InstrumentState& state, UiRect area, bool recording, bool menuOpen);
};

class HUDView {
public:
    HUDView(InstrumentState& state, bool recording, ActivityMonitor* activity);

    // Builds one frame of the HUD over `area` (points of the frame: below the window's menu bar).
    void build(HUDFrame& frame, UiRect area);
    // Carries out what the frame's clicks asked for.
    void apply();
    HUDDispatcher& dispatcher() { return dispatcher_; }

    std::optional<TopBarMenu> openMenu;
    IntroLogo introLogo; // the intro card's picture, once the window's renderer holds it
    // The preset menu the window's content makes over its library (it outlives the root or is
    // taken away first); none: the Presets chip opens nothing.
    PresetMenu* presetMenu = nullptr;
    const HUDRootModel& model() const { return model_; }
    const VirtualKeyboard& keyboard() const { return keyboard_; }
    const TopBar& topBar() const { return topBar_; }
    SidePanel& sidePanel() { return sidePanel_; }
    // The fading layer's opacity as last drawn (0 faded out, 1 shown).
    double layerOpacity() const { return layerOpacity_; }

    // A click outside every panel: the dropdowns, the preset menu and the melody menu close.
    static void dismissMenus(HUDTarget& target, const HUDAction&);
    // Escape, before the canvas's keys: an open dropdown closes, and every other open overlay with
    // it (InstrumentState::closeOverlays). False when no dropdown was open: the key goes on.
    bool escape();

private:
    void buildHudLayer(HUDFrame& frame, UiRect area);

    InstrumentState& state_;
    const bool recording_;
    ActivityMonitor* activity_;
    HUDRootModel model_;
    double layerOpacity_ = 1;
    HUDDispatcher dispatcher_;
    IntroCard intro_;
    CoordinateReadout readout_;
    ScopePanel scopes_;
    SidePanel sidePanel_;
    TopBar topBar_;
    HelpPanel helpPanel_;
    VirtualKeyboard keyboard_;
    ObservationToken helpWatch_, presetWatch_;
};

} // namespace veltrane
