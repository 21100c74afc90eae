#pragma once
// Dear ImGui's request for the mouse cursor (ImGui::GetMouseCursor) as the window layer's pointer
// shape.

#include "Platform/Window/Window.h"

namespace veltrane {

// `cursor` is an ImGuiMouseCursor (ImGuiMouseCursor_None hides the pointer); values ImGui does not
// define give the arrow.
PointerShape uiPointerShape(int cursor);

} // namespace veltrane
