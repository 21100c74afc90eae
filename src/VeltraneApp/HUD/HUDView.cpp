#include "VeltraneApp/HUD/HUDView.h"

#include "FractalCore/Palette.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <algorithm>

namespace veltrane {

HUDRootModel HUDRootModel::make(const InstrumentState& state, UiRect area, bool recording, bool menuOpen)
{
    HUDRootModel m;
    m.accent = UiColour::hex(accentRGB(state.palette().get()));
    m.hudLayer = state.hudVisible.get() || recording;
    m.dismissLayer = menuOpen || state.presetMenuOpen.get();
    m.keyboard = state.toneLocked.get();
    m.melodyDismissLayer = m.keyboard && state.melodyMenuOpen.get();
    m.intro = state.introVisible.get() && !recording;
    m.k = m.keyboard ? lockedKeyboardRoom : 0;
    m.readout = !m.keyboard;
    m.sidePanelMaxHeight = std::max(area.height - 196 - m.k, 200.0f);
    m.help = state.helpOpen.get();
    m.helpMaxHeight = std::max(area.height - 120, 200.0f);
    m.topBarLeadingInset = 0;
    m.sidePanel = {area.right() - 8 - SidePanel::width, area.y + 52, SidePanel::width, m.sidePanelMaxHeight};
    return m;
}

HUDView::HUDView(InstrumentState& state, bool recording, ActivityMonitor* activity)
    : state_(state), recording_(recording), activity_(activity)
{
    // Opening the help or the preset menu (by a key, say) brings a faded HUD back.
    if (activity_) {
        helpWatch_ = state_.helpOpen.observe([this] {
            if (state_.helpOpen.get()) activity_->wake();
        });
        presetWatch_ = state_.presetMenuOpen.observe([this] {
            if (state_.presetMenuOpen.get()) activity_->wake();
        });
    }
}

void HUDView::build(HUDFrame& frame, UiRect area)
{
    model_ = HUDRootModel::make(state_, area, recording_, openMenu.has_value());
    if (model_.melodyDismissLayer) {
        HUDElement& e = frame.tree().add(HUDRole::layer, hudId("dismiss.melody"), "Dismiss the melody menu", area);
        if (frame.interact(e).clicked) dispatcher_.post(dismissMenus);
    }
    if (model_.hudLayer) {
        buildHudLayer(frame, area);
    } else {
        openMenu.reset();
        layerOpacity_ = 0;
        sidePanel_.hide(); // shown again, it starts afresh
        if (presetMenu) presetMenu->hidden();
    }

    // The keyboard at the bottom centre, never faded: it stays while the HUD is hidden.
    if (model_.keyboard) {
        keyboard_.update(state_, area.width);
        keyboard_.build(frame, dispatcher_, area);
    } else {
        keyboard_.hidden();
    }
    // The intro card, over everything, never faded (not even with the HUD hidden).
    if (model_.intro) intro_.build(frame, dispatcher_, IntroCardModel::make(state_, introLogo), area);
}

void HUDView::buildHudLayer(HUDFrame& frame, UiRect area)
{
    UiPainter& p = frame.paint();
    const bool active = recording_ || !activity_ || activity_->active().get();
    // The fade in and out take half a second, eased at both ends.
    const double opacity = recording_ ? 1.0
                                      : frame.animate(hudId("hud.layer"), active ? 1 : 0, ActivityMonitor::fadeSeconds,
                                                      HUDCurve::easeInOut);
    layerOpacity_ = opacity;
    p.pushOpacity(float(opacity));
    frame.pushInput(active && !recording_);

    if (model_.dismissLayer) {
        HUDElement& e = frame.tree().add(HUDRole::layer, hudId("dismiss"), "Dismiss menus", area);
        if (frame.interact(e).clicked) dispatcher_.post(dismissMenus);
    }
    // The panels, back to front, each at its place in the HUD area.
    if (model_.readout) {
        readout_.update(state_);
        readout_.build(frame, {area.x + 12, area.bottom() - 12}, area.width - 24);
    }
    scopes_.update(state_, frame.now());
    const UiSize scopes = scopes_.size(frame);
    scopes_.build(frame, {area.right() - 8 - scopes.width, area.bottom() - 12 - model_.k - scopes.height});
    sidePanel_.update(state_);
    model_.sidePanel =
        sidePanel_.build(frame, dispatcher_, {model_.sidePanel.x, model_.sidePanel.y}, model_.sidePanelMaxHeight);

    if (model_.help) helpPanel_.build(frame, dispatcher_, HelpPanelModel::make(state_), HelpPanel::place(area));
    // The top bar last: its dropdowns lie over every other panel.
    topBar_.leadingInset = model_.topBarLeadingInset;
    topBar_.update(state_, openMenu, frame.now());
    topBar_.build(frame, dispatcher_, area);
    // The preset menu hangs from the Presets chip, over the bar.
    if (presetMenu && state_.presetMenuOpen.get()) {
        presetMenu->update(state_);
        presetMenu->build(frame, PresetMenu::place(topBar_.presetsAnchor(), area), area);
    } else if (presetMenu) {
        presetMenu->hidden();
    }

    frame.popInput();
    p.popOpacity();
}

void HUDView::apply()
{
    dispatcher_.apply({state_, openMenu});
    if (presetMenu) presetMenu->apply(state_);
}

void HUDView::dismissMenus(HUDTarget& target, const HUDAction&)
{
    target.openMenu.reset();
    target.state.presetMenuOpen.set(false);
    if (target.state.toneLocked.get()) target.state.melodyMenuOpen.set(false);
}

bool HUDView::escape()
{
    if (!openMenu) return false;
    openMenu.reset();
    state_.closeOverlays();
    return true;
}

} // namespace veltrane
