/*
 * Translates the cursor Dear ImGui asks for into the window layer's pointer shape, case by case,
 * with any cursor not listed here, such as one ImGui adds later, drawn as the arrow.
 */
#include "Platform/Ui/UiPointerShape.h"

#include <imgui.h>

namespace veltrane {

PointerShape uiPointerShape(int cursor)
{
    switch (cursor) {
    case ImGuiMouseCursor_None: return PointerShape::hidden;
    case ImGuiMouseCursor_Arrow: return PointerShape::arrow;
    case ImGuiMouseCursor_TextInput: return PointerShape::textBeam;
    case ImGuiMouseCursor_ResizeAll: return PointerShape::resizeAll;
    case ImGuiMouseCursor_ResizeNS: return PointerShape::resizeUpDown;
    case ImGuiMouseCursor_ResizeEW: return PointerShape::resizeLeftRight;
    // NESW is the diagonal from top-right to bottom-left, hence upRightDownLeft; NWSE below is the
    // other diagonal.
    case ImGuiMouseCursor_ResizeNESW: return PointerShape::resizeUpRightDownLeft;
    case ImGuiMouseCursor_ResizeNWSE: return PointerShape::resizeUpLeftDownRight;
    case ImGuiMouseCursor_Hand: return PointerShape::pointingHand;
    case ImGuiMouseCursor_NotAllowed: return PointerShape::notAllowed;
    default: return PointerShape::arrow;
    }
}

} // namespace veltrane
