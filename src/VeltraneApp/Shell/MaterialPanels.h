#pragma once
// The live benchmark's test panels (`--bench SCRIPT --materials`): three glass shapes over the whole
// canvas in the places of the HUD's own panels, so a benchmark can measure what translucent panels
// cost the frame without the HUD's views. A full-width bar 44 high at the top; at the trailing edge a
// column of two rounded rectangles (radius 10) of 320 x 560 and 340 x 140, 8 apart, 52 from the top,
// 8 from the trailing edge; at the bottom centre a rounded rectangle (radius 8) of 300 x 70, 12 up.
#include "VeltraneApp/HUDToolkit/HUDFrame.h"

namespace veltrane {

void drawMaterialPanels(HUDFrame& frame, UiRect area);

} // namespace veltrane
