/*
 * Builds the HUD once per display frame into one of two trees. The new tree becomes current only
 * after the frame, so pointer claims and hover checks read the last finished frame. After each
 * frame the root's posted actions run first, then each front layer's, and hover feeds the idle
 * monitor.
 */
#include "VeltraneApp/HUD/HUDHost.h"

#include "FractalCore/Palette.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"

namespace veltrane {

std::vector<UiFontKey> hudFonts()
{
    std::vector<UiFontKey> fonts;
    for (const float size : {7.f, 8.f, 9.f, 10.f, 11.f, 12.f, 13.f, 14.f, 15.f, 16.f})
        fonts.push_back({UiFace::system, UiWeight::regular, size});
    for (const float size : {8.f, 10.f, 11.f, 12.f, 13.f}) fonts.push_back({UiFace::system, UiWeight::medium, size});
    for (const float size : {10.f, 11.f, 12.f, 13.f, 14.f, 16.f, 20.f, 28.f})
        fonts.push_back({UiFace::system, UiWeight::semibold, size});
    for (const float size : {7.f, 8.f, 9.f, 10.f, 11.f}) fonts.push_back({UiFace::mono, UiWeight::regular, size});
    fonts.push_back({UiFace::mono, UiWeight::semibold, 11});
    return fonts;
}

HUDHost::HUDHost(InstrumentState& state, Desc desc)
    : state_(state), clock_(desc.clock ? *desc.clock : Clock::steady()),
      ui_(std::make_unique<UiContext>(UiContext::Desc{desc.pixelScale, hudFonts(), desc.fontDir, desc.log})),
      activity_(clock_), view_(state, false, &activity_)
{
    // Without a queue the monitor never starts, so `active` keeps its initial true.
    if (desc.queue) activity_.start(*desc.queue);
}

bool HUDHost::keyDown(const KeyEvent& event)
{
    // Ctrl+Escape skips the view's escape handling and goes straight to the intro card.
    if (event.key == KeyEvent::Key::escape && !event.has(KeyEvent::ctrl) && view_.escape()) return true;
    return IntroCard::keyDown(state_, event, view_.dispatcher());
}

bool HUDHost::claimsPointer(UiPoint point) const { return memory_.captured() != 0 || last_->hitTest(point); }

void HUDHost::build(double now, UiSize size)
{
    // The tree not used last becomes the new one; the frame gets both, the new one to fill and the
    // previous one.
    HUDTree* next = last_ == &trees_[0] ? &trees_[1] : &trees_[0];
    ui_->beginFrame(now, size);
    HUDEnvironment environment{UiColour::hex(accentRGB(state_.palette().get())), false};
    HUDFrame frame(*ui_, *next, *last_, memory_, environment);
    view_.build(frame, area(size));
    hudTooltip(frame);
    for (HUDFrontLayer* layer : front_) layer->build(frame, ui_->size());
    frame.finish();
    ui_->endFrame();
    // `last_` switches only after the frame has ended. Actions and the hover check that follow
    // then read the tree just built.
    last_ = next;
    view_.apply();
    for (HUDFrontLayer* layer : front_) layer->apply();
    // Resting on a panel keeps the HUD up.
    const UiInput& in = ui_->input();
    activity_.setHovering(in.pointerInside && last_->hovering(in.pointer));
}

} // namespace veltrane
