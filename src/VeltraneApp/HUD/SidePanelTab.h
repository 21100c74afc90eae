#pragma once
// A tab's view as the side panel hosts it. The panel makes one afresh each time its tab is shown
// (a change of tab from wherever, or the HUD shown again), so whatever the view keeps of its own look
// (the Sound tab's open sections) starts from its first state then; it destroys the view when the
// tab is left. Only the selected tab's view exists.
//
// Each frame the panel calls `update` once, then `build`, which draws the tab into its column (the
// panel's scrolling content less its insets: 292 points wide, as tall as the tab wants) and says how
// tall it was. In a movie frame `build` may run twice, the first time unseen to measure the tab; it
// must do nothing there but draw (clicks reach it only through the frame's input, which is off).
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUDToolkit/HUDFrame.h"
#include "VeltraneApp/InstrumentState.h"

#include <memory>

namespace veltrane {

class SidePanelTab {
public:
    virtual ~SidePanelTab() = default;
    // Reads the state into the view's model.
    virtual void update(const InstrumentState& state) = 0;
    // Draws the tab with its top-left corner and width from `column` (its height is not used) and
    // returns the height it took.
    virtual float build(HUDFrame& frame, HUDDispatcher& dispatcher, UiRect column) = 0;
};

// Makes a tab's view afresh.
using SidePanelTabFactory = std::unique_ptr<SidePanelTab> (*)();

} // namespace veltrane
