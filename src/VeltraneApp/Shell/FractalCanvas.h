#pragma once
// The fractal canvas: the surface on which the user flies through the fractal.
//
// `FractalCanvas` draws one frame per display frame through its own FractalRenderer into a
// window of the window layer, and turns mouse, wheel and keyboard input on that window into
// changes of the InstrumentState's view: dragging pans the exact centre, the wheel zooms about the
// pointer, Ctrl+wheel magnifies and Alt+wheel rotates (the window system has no pinch or twist
// gestures; `magnify` and `rotate` take them as abstract inputs), a double-click zooms in by 2, a
// right click asks for the view to be saved, and keys go to the state's key handling. Which press
// or wheel movement is which gesture is CanvasGestures' table, which the manual repeats.
//
// A frame is drawn in two steps the application's frame sequence calls in its place
// (VeltraneMain::step): `encode` takes the window's next drawable and encodes the picture with the
// state's AudioVisuals of that frame, `present` presents it and writes the render statistics into
// the state; whatever else goes into the frame (the HUD) is encoded between the two. The stage
// variant (`isStage`) draws the same state with a renderer of its own; it takes no input and reports
// nothing back.
//
// Coordinates: view points with the origin at the bottom-left corner and y growing upwards; the
// shorter side of the view spans 2.5 / zoom plane units, and screen directions turn into plane
// directions by the view's rotation exactly as the renderer turns its pixels, so the picture stays
// under the pointer at any rotation. Events of the window layer (y down) are converted on entry.
//
// Main thread only.
#include "FractalRender/FractalRenderer.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Window/Window.h"
#include "VeltraneApp/CanvasGestures.h"
#include "VeltraneApp/InstrumentState.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltrane {

struct ViewPoint {
    double x = 0, y = 0;
};

class FractalCanvas {
public:
    // Zoom factors of the inputs: 2^(d / 300) for a wheel movement of d points, a notch counting 40.
    static constexpr double wheelPointsPerNotch = 40;
    static constexpr double wheelPointsPerDoubling = 300;
    // What a modified wheel notch stands for: a magnification of 0.1 and a turn of 5 degrees.
    static constexpr double magnificationPerNotch = 0.1;
    static constexpr double degreesPerNotch = 5;

    FractalCanvas(Window& window, InstrumentState& state, std::shared_ptr<FractalRenderer> renderer,
                  bool isStage = false, const Clock& clock = Clock::steady());
    // The main canvas: a renderer on `device` drawing into `window`. Throws what the renderer's
    // construction throws (the caller ends the program with rendererStartFailure).
    static std::unique_ptr<FractalCanvas> makeMain(Window& window, InstrumentState& state,
                                                   std::shared_ptr<GpuDevice> device,
                                                   const Clock& clock = Clock::steady());
    FractalCanvas(const FractalCanvas&) = delete;
    FractalCanvas& operator=(const FractalCanvas&) = delete;

    InstrumentState& state;
    std::shared_ptr<FractalRenderer> renderer;
    const bool isStage;
    const double startTime;
    std::optional<ViewPoint> lastDrag;

    Window& window() const { return window_; }
    bool acceptsFirstResponder() const { return !isStage; }
    double width() const { return window_.width(); }
    double height() const { return window_.height(); }

    // A movement in view points as a movement in the plane.
    std::pair<double, double> fractalDelta(double dx, double dy) const;
    // Zooms the state by `factor`, keeping the plane point under `around` (view points) where it is,
    // or about the centre without a point.
    void zoom(double factor, std::optional<ViewPoint> around = std::nullopt);

    // The input handlers, in view points.
    void mouseDown(ViewPoint location, int clickCount);
    void mouseDragged(ViewPoint location);
    void mouseUp();
    // `delta`: the wheel's movement (> 0 away from the user); `precise` false for notches.
    void scrollWheel(double delta, bool precise, ViewPoint location);
    void magnify(double magnification, ViewPoint location);
    void rotate(double degrees);
    void rightMouseDown();
    // False when the key was not used (it then goes on to the menus).
    bool keyDown(const KeyEvent& event);
    bool keyUp(const KeyEvent& event);

    // Turns one window event into the handlers above; the stage variant ignores input. True when
    // the event was the canvas's.
    bool handle(const WindowEvent& event);

    // One frame in the making: the drawable it goes to and the command buffer that draws it. Empty
    // when there is nothing to draw into (no drawable, no renderer, or a failure already logged).
    struct Frame {
        std::optional<Drawable> drawable;
        std::shared_ptr<GpuCommandBuffer> commands;
        explicit operator bool() const { return drawable && commands; }
    };
    // Takes the next drawable and encodes the picture of the state's view at media time `now`.
    // Failures are logged as "render failed: " and never thrown.
    Frame encode(double now);
    // Presents the frame (a drawable handed out is always presented) and reports the render
    // statistics into the state (the main canvas only).
    void present(Frame& frame);
    // Both steps at the canvas's clock (the stage output draws this way).
    void draw();

    const Clock& clock() const { return clock_; }
    // The drawable's size in pixels.
    std::vector<std::int64_t> drawableSize() const { return {window_.pixelWidth(), window_.pixelHeight()}; }

    // A point of the window layer (y down) in view points.
    ViewPoint viewPoint(double windowX, double windowY) const { return {windowX, height() - windowY}; }
    static KeyEvent keyEvent(const KeyInput& key);
    // The window layer's modifier bits as KeyEvent's.
    static std::uint32_t keyModifiers(std::uint32_t held);

private:
    std::pair<double, double> normalisedOffset(ViewPoint point) const;

    Window& window_;
    const Clock& clock_;
};

} // namespace veltrane
