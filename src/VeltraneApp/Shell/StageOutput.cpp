/*
 * Holds the one stage output for the program, as a function-local static. connect stores the
 * window system and main window without owning them; until it is called, show does nothing. show
 * picks a display, builds a renderer, opens the window and builds a canvas on it, and owns all of
 * these until hide destroys them. draw forwards to the canvas. handle follows display changes by
 * display id, and it claims every event for the stage's own window.
 */
#include "VeltraneApp/Shell/StageOutput.h"

#include <algorithm>

namespace veltrane {

StageOutput& StageOutput::shared()
{
    static StageOutput stage;
    return stage;
}

void StageOutput::connect(WindowSystem* system, Window* mainWindow, std::shared_ptr<GpuDevice> device)
{
    system_ = system;
    main_ = mainWindow;
    device_ = std::move(device);
}

std::optional<int> StageOutput::stageScreen() const
{
    if (!system_) return std::nullopt;
    const auto displays = system_->displays();
    // Without a main window, display 0 counts as the main one, so the stage avoids it.
    const std::optional<int> reference = main_ ? std::optional<int>(main_->display()) : std::optional<int>(0);
    // For example, with three displays and the main window on display 1, the stage gets display 0.
    for (int i = 0; i < int(displays.size()); ++i)
        if (!reference || i != *reference) return i;
    return std::nullopt;
}

void StageOutput::show(InstrumentState& state, bool testOnSameScreen)
{
    // At most one stage window: a second show while one is open, or before connect, does nothing.
    if (window_ || !system_) return;
    std::optional<int> screen = stageScreen();
    const auto displays = system_->displayList();
    // With no other display, only test mode falls back to display 0. Otherwise the stage stays
    // closed.
    if (!screen) {
        if (!testOnSameScreen || displays.empty()) return;
        screen = 0;
    }
    std::shared_ptr<FractalRenderer> renderer;
    // Uses the device given to connect, or else the system default. A null device, or a renderer
    // whose constructor throws, leaves the stage closed.
    std::shared_ptr<GpuDevice> device = device_ ? device_ : GpuDevice::systemDefault();
    try {
        if (!device) return;
        renderer = std::make_shared<FractalRenderer>(device);
    } catch (const std::exception&) {
        return;
    }
    const WindowRect bounds = displays.at(size_t(*screen)).bounds;
    WindowDesc desc;
    desc.title = title;
    desc.display = *screen;
    desc.takeFocus = false;
    if (testOnSameScreen) {
        // 80 points right of and above the display's lower-left corner.
        desc.width = testWidth;
        desc.height = testHeight;
        desc.x = bounds.x + testInset;
        // On a display at y 0 that is 1080 high: 0 + 1080 - 80 - 600 = 400.
        desc.y = bounds.y + bounds.height - testInset - testHeight;
        desc.resizable = true;
    } else {
        desc.coverDisplay = true;
    }
    try {
        auto window = system_->open(desc);
        window->attach(device, {device->isCpu() ? 1 : 2});
        // The canvas is built before window_ takes the window. If it throws, the local window is
        // destroyed on unwind, window_ stays null and show can be tried again.
        canvas_ = std::make_unique<FractalCanvas>(*window, state, std::move(renderer), true);
        window_ = std::move(window);
    } catch (const std::exception&) {
        canvas_.reset();
        return;
    }
    testMode_ = testOnSameScreen;
    // Kept so that a later display change can find this display by id and compare its bounds.
    screen_ = displays.at(size_t(*screen));
    window_->raise(false);
    state.stageOutput.set(true);
}

void StageOutput::hide(InstrumentState& state)
{
    // Waits for the window to go idle, then destroys the canvas, which was built on the window,
    // before the window itself. The state flag is cleared even when nothing was open.
    if (window_) window_->waitIdle();
    canvas_.reset();
    window_.reset();
    state.stageOutput.set(false);
}

void StageOutput::draw()
{
    if (canvas_) canvas_->draw();
}

bool StageOutput::handle(const WindowEvent& event, InstrumentState& state)
{
    if (event.kind == WindowEvent::Kind::displaysChanged) {
        // Returns false so that others also see display changes. A test-mode window is never moved
        // or closed by them.
        if (!window_ || testMode_ || !system_) return false;
        const auto displays = system_->displayList();
        const auto same =
            std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.id == screen_.id; });
        if (same == displays.end()) {
            hide(state);
        } else if (same->bounds != screen_.bounds) {
            // Another resolution, or the display moved on the desktop: covered again.
            screen_ = *same;
            window_->setFrame(screen_.bounds);
        }
        return false;
    }
    // Events for other windows pass through unclaimed.
    if (!window_ || event.window != window_->id()) return false;
    if (event.kind == WindowEvent::Kind::closeRequested) hide(state);
    // The stage takes no input: clicks and keys on it do nothing.
    return true;
}

} // namespace veltrane
