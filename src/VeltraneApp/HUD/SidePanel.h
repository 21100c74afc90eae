#pragma once
// The side panel: the HUD's column of instrument controls in its top-trailing corner, 320 points
// wide, with a row of three tabs (SOUND, MOVEMENT, VISUAL) over the selected tab's view.
//
// The selected tab is the state's `hudTab`: a click on a tab button sets it at once, with no
// animation, and the panel follows any other change of it on the next frame. Clicking the selected
// tab writes the same value, which notifies nobody. The panel has no controls of its own beyond the
// tab row.
//
// Top to bottom: the tab row (three buttons of equal width, a 2-point underline on each, in the
// accent on the selected one and clear on the others so the row never changes height, and a hairline
// along its bottom), then a FitScrollView capped at maxHeight - 40 holding the tab's view with 14
// points of inset on every side, inside the scrolling. Behind it the glass backdrop (radius 10) with
// a border of white at 0.07 over it; the whole panel, the backdrop's shadow included, is cut to the
// panel's rectangle.
//
// Only the selected tab's view exists (SidePanelTab.h): the panel makes it afresh on a change of tab
// and when the HUD is shown again (`hide` while it is not drawn). The scroll area keeps its last
// measured height across a change of tab, and goes back to the top.
//
// Usage, once per frame while the HUD layer is shown (`hide` while it is not):
//   panel.update(state);
//   const UiRect drawn = panel.build(frame, dispatcher, topLeft, maxHeight);
// The root places it 52 points below the top of the HUD area and 8 in from its trailing edge, with
// maxHeight = max(H - 196 - k, 200) (H the area's height, k the keyboard's room while a tone is
// locked). Main thread only.
#include "VeltraneApp/HUDToolkit/FitScrollView.h"
#include "VeltraneApp/HUD/SidePanelTab.h"

#include <array>
#include <memory>
#include <string>

namespace veltrane {

struct SidePanelTabButton {
    InstrumentState::Tab tab = InstrumentState::Tab::sound;
    std::string title; // the raw value, drawn in capitals
    std::string label; // "sound tab"
    bool selected = false;
};

// What the tab row shows for a state.
struct SidePanelModel {
    std::array<SidePanelTabButton, 3> tabs;
    InstrumentState::Tab selected = InstrumentState::Tab::sound;

    void update(const InstrumentState& state);
};

namespace SidePanelIds {
inline constexpr std::uint64_t panel = hudId("side"), scroll = hudId("side.scroll");
constexpr std::uint64_t tab(InstrumentState::Tab tab) { return hudId("side.tab", std::uint64_t(tab) + 1); }
} // namespace SidePanelIds

class SidePanel {
public:
    static constexpr float width = 320, radius = 10, inset = 14, tabRowAllowance = 40;
    static constexpr float tabPadding = 10, underline = 2, labelSize = 10, labelTracking = 0.8f;

    // The Sound, Movement and Visual tabs' own views.
    SidePanel();

    // The view the panel makes for a tab (when it is next shown anew).
    void setTabView(InstrumentState::Tab tab, SidePanelTabFactory make);

    // Reads the state; a tab shown anew gets a new view.
    void update(const InstrumentState& state);
    // Draws the panel with its top-left corner at `topLeft`, no taller than `maxHeight`; returns the
    // rectangle it took.
    UiRect build(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint topLeft, float maxHeight);
    // Not drawn in this frame (the HUD is hidden): the tab's view and the scroll area start afresh
    // when it is drawn again.
    void hide();

    const SidePanelModel& model() const { return model_; }
    const FitScrollView& scroll() const { return scroll_; }
    // The selected tab's view (null before the first update and after `hide`).
    SidePanelTab* tabView() const { return view_.get(); }
    // The tab row's height: its labels' line and 10 points above and below.
    static float tabRowHeight(const UiPainter& painter);

private:
    void buildTabRow(HUDFrame& frame, HUDDispatcher& dispatcher, UiRect row);

    SidePanelModel model_;
    std::array<SidePanelTabFactory, 3> factories_{};
    std::unique_ptr<SidePanelTab> view_;
    InstrumentState::Tab viewTab_ = InstrumentState::Tab::sound;
    FitScrollView scroll_{SidePanelIds::scroll};
};

} // namespace veltrane
