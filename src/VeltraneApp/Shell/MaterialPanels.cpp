/*
 * Draws four glass panel backgrounds, each under its own id, placed from `area`: a full-width top
 * bar, two stacked columns at the right edge, and a bottom panel centred horizontally. A 1000-wide
 * area puts the bottom panel at x + 350.
 */
#include "VeltraneApp/Shell/MaterialPanels.h"

#include "VeltraneApp/HUDToolkit/HUDKit.h"

namespace veltrane {

void drawMaterialPanels(HUDFrame& frame, UiRect area)
{
    const UiRect bar{area.x, area.y, area.width, 44};
    hudPanelBackground(frame, hudId("materials.bar"), "Bar", bar, 0);
    const UiRect tall{area.right() - 8 - 320, area.y + 52, 320, 560};
    const UiRect wide{area.right() - 8 - 340, tall.bottom() + 8, 340, 140};
    hudPanelBackground(frame, hudId("materials.tall"), "Column", tall, 10);
    hudPanelBackground(frame, hudId("materials.wide"), "Column", wide, 10);
    const UiRect bottom{area.x + (area.width - 300) / 2, area.bottom() - 12 - 70, 300, 70};
    hudPanelBackground(frame, hudId("materials.bottom"), "Bottom", bottom, 8);
}

} // namespace veltrane
