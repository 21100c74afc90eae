#pragma once
// What the fractal canvas does with the pointer: one row per gesture, in the order the manual lists
// them. The canvas finds the gesture of each press and wheel movement here, and the manual's rows
// on navigation are these rows, so what the help says is what the canvas does.
#include "VeltraneApp/KeyEvent.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace veltrane {

enum class CanvasGesture : std::uint8_t { pan, zoom, zoomIn, save, magnify, rotate };

struct CanvasGestureRow {
    enum class Input : std::uint8_t { press, doublePress, rightPress, wheel };
    CanvasGesture gesture;
    Input input;
    std::uint32_t modifier; // the KeyEvent modifier it takes held; 0: none of the rows' own
    bool touchpad;          // listed with the touchpad and wheel gestures
    std::string_view name;  // as the manual names it
    std::string_view does;
};

namespace CanvasGestures {

using Input = CanvasGestureRow::Input;
// The touchpad's pinch and twist have no events on this platform: a modifier on the wheel stands in
// for them. A two-finger scroll is the wheel, in finer steps.
inline constexpr std::array<CanvasGestureRow, 7> table{{
    {CanvasGesture::pan, Input::press, 0, false, "Click + drag", "Pan fractal"},
    {CanvasGesture::zoom, Input::wheel, 0, false, "Scroll wheel",
     "Zoom toward the cursor (to 10\u00b3\u2070\u2070\u00d7)"},
    {CanvasGesture::zoomIn, Input::doublePress, 0, false, "Double-click", "Zoom in 2x at cursor"},
    {CanvasGesture::save, Input::rightPress, 0, false, "Right-click", "Save preset at location"},
    {CanvasGesture::zoom, Input::wheel, 0, true, "Two-finger scroll", "Zoom toward the cursor"},
    {CanvasGesture::magnify, Input::wheel, KeyEvent::ctrl, true, "Ctrl+scroll", "Magnify at the cursor"},
    {CanvasGesture::rotate, Input::wheel, KeyEvent::alt, true, "Alt+scroll", "Rotate fractal"},
}};

// The gesture of an input with the KeyEvent modifiers `held`: a row whose modifier is held, the
// first in the table when several are, else the row that takes none; nothing for an input no row
// takes.
constexpr std::optional<CanvasGesture> find(Input input, std::uint32_t held)
{
    for (const CanvasGestureRow& r : table)
        if (r.input == input && r.modifier != 0 && (held & r.modifier) != 0) return r.gesture;
    for (const CanvasGestureRow& r : table)
        if (r.input == input && r.modifier == 0) return r.gesture;
    return std::nullopt;
}

} // namespace CanvasGestures
} // namespace veltrane
