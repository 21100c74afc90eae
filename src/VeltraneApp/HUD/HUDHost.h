#pragma once
// The HUD in a window: the interface context, the HUD's root view and its idle monitor, the trees of
// the frame being built and of the last one, and the memory that lives between frames.
//
// The window's content routes input through it: every event of the program's windows is noted for
// the idle fade (`note`) before it goes anywhere; a pointer press on a hit area of the last frame
// built, or anything while the HUD holds the pointer, is the HUD's (`claimsPointer`). Each display
// frame `build` makes the HUD's view models and its drawing for the frame; the window's renderer
// then draws the context's draw data over the picture.
//
// The HUD's area is the window below its menu bar (kept at the bar's height even before the bar is
// drawn). The window's own layers over the HUD (its menu bar and dialogs, `HUDFrontLayer`) are built
// in the same frame, after the root. Main thread only.
#include "Platform/Ui/UiContext.h"
#include "VeltraneApp/HUD/ActivityMonitor.h"
#include "VeltraneApp/HUD/HUDView.h"
#include "VeltraneApp/HUDToolkit/HUDFrame.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace veltrane {

// What the window draws over the HUD's root in the same frame: its menu bar, its dialogs. Built
// after the root and its tooltip, in the order added, never faded and taking input whatever the
// HUD's fade; what its clicks ask for is carried out after the root's actions.
class HUDFrontLayer {
public:
    virtual ~HUDFrontLayer() = default;
    virtual void build(HUDFrame& frame, UiSize window) = 0;
    virtual void apply() = 0;
};

class HUDHost {
public:
    // The in-window menu bar's height, which the HUD leaves free at the top.
    static constexpr float menuBarHeight = 22;

    struct Desc {
        const Clock* clock = nullptr; // the frames' and the idle fade's; null: steady
        MainQueue* queue = nullptr;   // where the idle check runs; null: no idle fade (never fades)
        float pixelScale = 1;
        std::filesystem::path fontDir; // empty: the resources' Fonts
        std::function<void(const std::string&)> log;
    };

    HUDHost(InstrumentState& state, Desc desc);

    // Input.
    void note(const WindowEvent& event) { activity_.note(event); }
    bool claimsPointer(UiPoint point) const;
    void handle(const WindowEvent& event) { ui_->handle(event); }
    void pointerLeft() { ui_->pointerLeft(); }
    // A key the HUD claims before the canvas (Return on the intro card, Escape on an open
    // dropdown); true when it was used.
    bool keyDown(const KeyEvent& event);

    // One frame over a window of `size` points at time `now`: the HUD's views, then their actions.
    void build(double now, UiSize size);
    // A layer built over the HUD from the next frame on; it outlives the host or is removed first.
    void addFrontLayer(HUDFrontLayer& layer) { front_.push_back(&layer); }
    void removeFrontLayer(HUDFrontLayer& layer) { std::erase(front_, &layer); }

    const HUDTree& tree() const { return *last_; }
    UiContext& ui() { return *ui_; }
    ActivityMonitor& activity() { return activity_; }
    HUDView& view() { return view_; }
    HUDMemory& memory() { return memory_; }
    UiRect area(UiSize window) const
    {
        return {0, menuBarHeight, window.width, std::max(window.height - menuBarHeight, 0.0f)};
    }

private:
    InstrumentState& state_;
    const Clock& clock_;
    std::unique_ptr<UiContext> ui_;
    ActivityMonitor activity_;
    HUDView view_;
    HUDMemory memory_;
    HUDTree trees_[2];
    HUDTree* last_ = &trees_[0];
    std::vector<HUDFrontLayer*> front_;
};

// The faces, weights and sizes the HUD's views draw with: one list, rasterised once.
std::vector<UiFontKey> hudFonts();

} // namespace veltrane
