#pragma once
// The root of the HUD: one view over the whole HUD area that places every panel, hands the palette's
// accent down to them, fades the panels after the user has been idle and lets a click outside an
// open dropdown close it.
//
// Back to front: the fading HUD layer (present while the HUD is shown, or always in a movie), the
// virtual keyboard (while a tone is locked; it never fades) and the intro card. The HUD layer holds
// the menu-dismiss layer (a hit area only, never drawn: a full-area blend would cost a CPU device a
// whole frame) and the panels, each at its place from `HUDRootModel`. A faded layer takes no
// pointer input, so clicks reach the canvas. The melody menu, which sits on the keyboard and so never
// fades, has a dismiss layer of its own behind everything. A hidden HUD forgets its open dropdown, so
// showing it again never brings back a menu that nothing on screen explains.
//
// Stacking: the panels and the keyboard are the painter's first level; the top bar's dropdowns, the
// preset menu and the melody menu hang over them (HUDLevel::menus), and the intro card covers
// everything (HUDLevel::card), so nothing a panel draws live shows through what covers it. The
// keyboard is built before the top bar, so that a dropdown reaching down over it takes the pointer
// where it is drawn.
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

// What the views measure for the layout (their fonts decide it).
struct HUDPanelSizes {
    UiSize scopes;           // the scope panel
    float readoutHeight = 0; // the coordinate readout at its tallest
    float sideTabRow = 0;    // the side panel's tab row (less than the 40 its cap allows for it)
    UiRect introCard;        // where the intro card's column draws, while the card shows; else empty
};

// What the root shows for a state and an area: pure, computed once per frame.
//
// Places: the top bar across the top; the side panel 52 below the area's top and 8 in from its
// trailing edge; the help panel at the same height 8 in from the leading edge; the scopes in the
// bottom-trailing corner and the readout in the bottom-leading one, 12 up (with a tone locked the
// readout goes and the scopes rise by k = 172 above the keyboard). The side panel may take
// max(H - 196 - k, 200), the help panel max(H - 120, 200) and 480 wide, but never into the bottom
// band: it ends 8 above the readout (at its tallest) or at the keyboard's room, as the preset menu
// does above the keyboard's room.
//
// Where those do not fit (the smallest windows), the lower panel yields rather than anything
// overlapping: the scopes hide first (when the side panel would reach into them at its 200 floor, or
// when the readout's least width does not fit beside them); then the side panel too ends above the
// bottom band and scrolls in what is left, below its floor if need be; the help panel narrows to
// keep 8 from the side panel. Menus (the top bar's dropdowns, the preset and melody menus) lie over
// the panels; the intro card covers the whole area. The panels its column would lie over (in the
// smallest windows the top bar, the side panel and the readout) give way while it shows: its
// backdrop only dims what is under it, and a panel's controls between the card's lines would leave
// neither legible.
struct HUDRootModel {
    static constexpr float lockedKeyboardRoom = 172; // k: room kept for the keyboard while locked
    static constexpr float panelTop = 52;            // the side and help panels' top, below the bar
    static constexpr float edge = 8;                 // side panel, help panel and scopes from the sides
    static constexpr float bottomPadding = 12;       // the scopes and the readout from the bottom
    static constexpr float readoutLeading = 12;
    static constexpr float gap = 8; // between panels where they yield
    static constexpr float sidePanelFloor = 200;

    UiColour accent;
    bool hudLayer = true; // the fading layer: while the HUD is shown, or always in a movie
    bool dismissLayer = false;
    // Behind every panel and outside the fade: a click beside the open melody menu closes it.
    bool melodyDismissLayer = false;
    bool keyboard = false; // while a tone is locked
    bool intro = false;    // while the intro card is up, never in a movie
    float k = 0;
    bool topBar = true;
    bool side = true;    // the side panel
    bool readout = true; // hidden while a tone is locked
    UiPoint readoutBottomLeading;
    float readoutMaxWidth = 0;
    bool scopes = true;
    UiRect scopesPanel;
    float sidePanelMaxHeight = 200;
    bool help = false;
    // The help panel's place: its top-left corner, its width and the greatest height it may take.
    UiRect helpPanel;
    float helpMaxHeight = 200;
    // The lowest edge the preset menu may reach.
    float menuBottom = 0;
    float topBarLeadingInset = 0; // no full-screen tracking here: always flush left
    // The side panel's place: its top-left corner, its width and the greatest height it may take;
    // once the frame is built, the height it took (HUDView::model).
    UiRect sidePanel;

    static HUDRootModel make(const InstrumentState& state, UiRect area, bool recording, bool menuOpen,
                             const HUDPanelSizes& sizes);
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
    // What the views measured for the last frame's layout.
    const HUDPanelSizes& sizes() const { return sizes_; }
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
    HUDPanelSizes measure(HUDFrame& frame, UiRect area);
    void buildPanels(HUDFrame& frame, UiRect area);
    void buildTopBar(HUDFrame& frame, UiRect area);
    // The fading layer's opacity and input around what it holds.
    void pushLayer(HUDFrame& frame);
    void popLayer(HUDFrame& frame);

    InstrumentState& state_;
    const bool recording_;
    ActivityMonitor* activity_;
    HUDRootModel model_;
    HUDPanelSizes sizes_;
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
