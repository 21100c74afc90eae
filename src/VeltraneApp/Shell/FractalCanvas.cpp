/*
 * Turns window input on the canvas into changes of the shared InstrumentState's view, and draws
 * each frame through the renderer. `handle` filters events by window and by `isStage`, and maps
 * each press or wheel movement through CanvasGestures to a handler. The handlers go through
 * `zoom`, `fractalDelta` and `normalisedOffset`, which all use one view-to-plane mapping built
 * from the shorter side, the state's zoom and its rotation. `lastDrag` is the only input state
 * kept between events: a single press sets it, each drag reads and advances it, and a release or
 * double-click clears it. Drawing is `encode` then `present`; `draw` runs both at the canvas's
 * clock.
 */
#include "VeltraneApp/Shell/FractalCanvas.h"

#include "FractalCore/ZoomRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace veltrane {

// startTime is read from the clock once here, and encode passes now - startTime to the renderer as
// the elapsed time.
FractalCanvas::FractalCanvas(Window& window, InstrumentState& state, std::shared_ptr<FractalRenderer> renderer,
                             bool isStage, const Clock& clock)
    : state(state), renderer(std::move(renderer)), isStage(isStage), startTime(clock.now()), window_(window),
      clock_(clock)
{}

// The renderer places a pixel at offset d (points, y up) from the centre at the plane offset
// R(rotation) d x 2.5 / (m x zoom); the canvas inverts exactly that.
std::pair<double, double> FractalCanvas::fractalDelta(double dx, double dy) const
{
    // The 1-point floor keeps the divisor positive when the window has zero width or height.
    const double m = std::max(std::min(width(), height()), 1.0);
    // Example: a 400 x 600 view at zoom 2 gives m = 400 and s = 2.5 / 800 = 0.003125 plane units
    // per point.
    const double s = 2.5 / (m * state.zoom.get());
    const double r = state.rotation.get();
    const double c = std::cos(r), sn = std::sin(r);
    // At r = pi/2 a drag of (10, 0) points becomes (0, 10 s) in the plane.
    return {s * (dx * c - dy * sn), s * (dx * sn + dy * c)};
}

// Gives the point's offset from the view centre in units of the shorter side, turned by the
// rotation like fractalDelta but without the 2.5 / zoom scale, so that zoom can scale it by the
// change in span.
std::pair<double, double> FractalCanvas::normalisedOffset(ViewPoint p) const
{
    const double w = width(), h = height();
    const double m = std::max(std::min(w, h), 1.0);
    // Example: in a 400 x 600 view the point (300, 300) gives a = 0.25 and b = 0.
    const double a = (p.x - w * 0.5) / m, b = (p.y - h * 0.5) / m;
    const double r = state.rotation.get();
    const double c = std::cos(r), sn = std::sin(r);
    return {a * c - b * sn, a * sn + b * c};
}

void FractalCanvas::zoom(double factor, std::optional<ViewPoint> around)
{
    const double z = state.zoom.get();
    double z2 = factor * z;
    // Any non-NaN product, infinities included, is held between ZoomRules::minZoom and
    // InstrumentState::maxZoom; a NaN product goes on unclamped.
    if (!std::isnan(z2)) z2 = std::clamp(z2, ZoomRules::minZoom, InstrumentState::maxZoom);
    double dx = 0, dy = 0;
    // Without a point, or with a non-finite new zoom, the centre is not shifted.
    if (around && std::isfinite(z2)) {
        const auto [a, b] = normalisedOffset(*around);
        // The plane point under the pointer lies at centre + offset x 2.5 / zoom, so keeping it
        // fixed shifts the centre by offset x (2.5/z - 2.5/z2). Example: with a = 0.25, zooming
        // from 1 to 2 gives k = 1.25 and dx = 0.3125.
        const double k = (1 / z - 1 / z2) * 2.5;
        dx = a * k;
        dy = b * k;
    }
    // The new zoom and the centre shift reach the state together in one call.
    state.zoomTo(z2, dx, dy);
}

void FractalCanvas::mouseDown(ViewPoint location, int clickCount)
{
    state.userTookControl();
    // A second click zooms in by 2 about the pointer and drops the drag, so a drag after a
    // double-click does nothing until the next single press.
    if (clickCount == 2) {
        zoom(2, location);
        lastDrag.reset();
    } else {
        lastDrag = location;
    }
}

void FractalCanvas::mouseDragged(ViewPoint p)
{
    // Drags are ignored until a single press sets lastDrag, and again after a release or a
    // double-click.
    if (!lastDrag) return;
    const double dx = p.x - lastDrag->x, dy = p.y - lastDrag->y;
    // lastDrag advances on every event, so each drag moves the view only by the step since the
    // previous event.
    lastDrag = p;
    const auto [x, y] = fractalDelta(dx, dy);
    state.userTookControl();
    // The centre moves against the drag so that the picture follows the pointer.
    state.centre.set(state.centre.get().offset(-x, -y));
}

void FractalCanvas::mouseUp() { lastDrag.reset(); }

void FractalCanvas::scrollWheel(double delta, bool precise, ViewPoint location)
{
    // Notched wheels report notches and are scaled to points here; precise devices already report
    // points. Example: one notch is 40 points, a factor of 2^(40/300) ≈ 1.097.
    const double d = precise ? delta : delta * wheelPointsPerNotch;
    // A zero or non-finite movement returns before userTookControl, so it leaves control with the
    // state.
    if (d == 0 || !std::isfinite(d)) return;
    state.userTookControl();
    zoom(std::exp2(d / wheelPointsPerDoubling), location);
}

void FractalCanvas::magnify(double magnification, ViewPoint location)
{
    state.userTookControl();
    // The magnification is a relative change: 0.1 zooms by 1.1 and -0.1 by 0.9.
    zoom(1 + magnification, location);
}

void FractalCanvas::rotate(double degrees)
{
    state.userTookControl();
    // userTookControl runs even when the angle is rejected.
    if (!std::isfinite(degrees)) return;
    // The angle is converted from degrees to radians and added to the state's rotation without
    // wrapping.
    state.rotation.set(state.rotation.get() + degrees * M_PI / 180);
}

void FractalCanvas::rightMouseDown()
{
    // Nothing happens when the state holds no save handler.
    if (const auto& save = state.onSaveRequested.get()) save();
}

bool FractalCanvas::keyDown(const KeyEvent& event) { return state.handleKey(event); }

bool FractalCanvas::keyUp(const KeyEvent& event) { return state.handleKeyUp(event); }

std::uint32_t FractalCanvas::keyModifiers(std::uint32_t held)
{
    // Each of the four window-layer bits maps to its KeyEvent bit; any other bit is dropped.
    std::uint32_t m = 0;
    if (held & KeyInput::shift) m |= KeyEvent::shift;
    if (held & KeyInput::ctrl) m |= KeyEvent::ctrl;
    if (held & KeyInput::alt) m |= KeyEvent::alt;
    if (held & KeyInput::super) m |= KeyEvent::super;
    return m;
}

KeyEvent FractalCanvas::keyEvent(const KeyInput& key)
{
    KeyEvent e;
    switch (key.key) {
    // Keys the state gives no meaning of their own all become other, so they reach it only through
    // their characters.
    case KeyInput::Key::other:
    case KeyInput::Key::modifier:
    case KeyInput::Key::backspace:
    case KeyInput::Key::forwardDelete:
    case KeyInput::Key::tab:
    case KeyInput::Key::home:
    case KeyInput::Key::end: e.key = KeyEvent::Key::other; break;
    case KeyInput::Key::returnKey: e.key = KeyEvent::Key::returnKey; break;
    case KeyInput::Key::keypadEnter: e.key = KeyEvent::Key::keypadEnter; break;
    case KeyInput::Key::escape: e.key = KeyEvent::Key::escape; break;
    case KeyInput::Key::left: e.key = KeyEvent::Key::left; break;
    case KeyInput::Key::right: e.key = KeyEvent::Key::right; break;
    case KeyInput::Key::down: e.key = KeyEvent::Key::down; break;
    case KeyInput::Key::up: e.key = KeyEvent::Key::up; break;
    }
    // Keys that only stand for themselves (Return, Escape) carry no text here: the state knows them
    // by position.
    if (e.key == KeyEvent::Key::other) e.characters = key.characters;
    e.modifiers = keyModifiers(key.modifiers);
    e.isRepeat = key.isRepeat;
    return e;
}

bool FractalCanvas::handle(const WindowEvent& e)
{
    // Events for the stage canvas or for other windows are declined with false, so they can go
    // elsewhere.
    if (isStage || e.window != window_.id()) return false;
    using Kind = WindowEvent::Kind;
    using Input = CanvasGestures::Input;
    switch (e.kind) {
    case Kind::mouseDown: {
        // A right press is rightPress whatever its click count; only a left press can be
        // doublePress.
        const Input input = e.button == MouseButton::right ? Input::rightPress
                            : e.clicks == 2                ? Input::doublePress
                                                           : Input::press;
        const auto gesture = CanvasGestures::find(input, keyModifiers(e.modifiers));
        // A left press reaches mouseDown only when the gesture table names pan or zoomIn for it,
        // so other modifiers leave lastDrag as it was; the event is consumed either way.
        if (e.button == MouseButton::left && (gesture == CanvasGesture::pan || gesture == CanvasGesture::zoomIn))
            mouseDown(viewPoint(e.x, e.y), e.clicks);
        else if (e.button == MouseButton::right && gesture == CanvasGesture::save)
            rightMouseDown();
        return true;
    }
    case Kind::mouseMoved:
        // A move counts as a drag only while the left button's bit is set in buttons.
        if (e.buttons & (1u << unsigned(MouseButton::left))) mouseDragged(viewPoint(e.x, e.y));
        return true;
    case Kind::mouseUp:
        if (e.button == MouseButton::left) mouseUp();
        return true;
    case Kind::wheel: {
        const ViewPoint at = viewPoint(e.x, e.y);
        // notches is in notch units for either device: precise points are divided by 40.
        const double notches = e.dy * (e.precise ? 1 / wheelPointsPerNotch : 1);
        // With no table entry for these modifiers, the wheel zooms.
        switch (CanvasGestures::find(Input::wheel, keyModifiers(e.modifiers)).value_or(CanvasGesture::zoom)) {
        case CanvasGesture::magnify: magnify(notches * magnificationPerNotch, at); break;
        case CanvasGesture::rotate: rotate(notches * degreesPerNotch); break;
        // scrollWheel gets the raw dy and does its own notch scaling.
        default: scrollWheel(e.dy, e.precise, at); break;
        }
        return true;
    }
    case Kind::keyDown: return keyDown(keyEvent(e.key));
    case Kind::keyUp: return keyUp(keyEvent(e.key));
    default: return false;
    }
}

FractalCanvas::Frame FractalCanvas::encode(double now)
{
    Frame frame;
    // Without a renderer the frame stays empty, and present skips it.
    if (!renderer) return frame;
    try {
        frame.drawable = window_.nextDrawable();
        // When no drawable is available, nothing is encoded this frame.
        if (!frame.drawable) return frame;
        frame.commands = renderer->device()->makeCommandBuffer("frame");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "render failed: %s\n", error.what());
        // A drawable handed out must still be presented; without a command buffer it cannot be.
        frame.commands.reset();
        return frame;
    }
    // An encoding failure is only logged: the frame still returns with its drawable and command
    // buffer, so present still presents it.
    try {
        renderer->encodeFrame(state.renderView(), state.audioVisuals.get(),
                              state.postSettings(state.screenHeadroom.get()), now - startTime, frame.drawable->texture,
                              *frame.commands, now);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "render failed: %s\n", error.what());
    }
    return frame;
}

void FractalCanvas::present(Frame& frame)
{
    // An empty frame is neither presented nor reported.
    if (!frame) return;
    try {
        window_.present(*frame.drawable, frame.commands);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "render failed: %s\n", error.what());
    }
    // Clearing the frame releases the drawable and the command buffer, so presenting the same
    // Frame again does nothing.
    frame = {};
    // This is reached only with a non-empty frame, which encode makes only when a renderer exists.
    if (!isStage) state.renderStats.set(renderer->stats());
}

void FractalCanvas::draw()
{
    Frame frame = encode(clock_.now());
    present(frame);
}

std::unique_ptr<FractalCanvas> FractalCanvas::makeMain(Window& window, InstrumentState& state,
                                                       std::shared_ptr<GpuDevice> device, const Clock& clock)
{
    // A null device throws before any renderer is built.
    if (!device) throw RendererError::noDevice();
    auto renderer = std::make_shared<FractalRenderer>(std::move(device));
    return std::make_unique<FractalCanvas>(window, state, std::move(renderer), false, clock);
}

} // namespace veltrane
