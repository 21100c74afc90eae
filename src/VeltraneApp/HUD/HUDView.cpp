#include "VeltraneApp/HUD/HUDView.h"

#include "FractalCore/Palette.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"

#include <algorithm>

namespace veltrane {

HUDRootModel HUDRootModel::make(const InstrumentState& state, UiRect area, bool recording, bool menuOpen,
                                const HUDPanelSizes& sizes)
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
    m.help = state.helpOpen.get();
    m.topBarLeadingInset = 0;

    const float top = area.y + panelTop;
    const float sideX = area.right() - edge - SidePanel::width;
    // The lowest edge of what stands above the bottom band: the keyboard's room, or the readout
    // with a gap (the tallest it gets).
    const float readoutTop = area.bottom() - bottomPadding - sizes.readoutHeight;
    const float lowest = m.keyboard ? area.bottom() - bottomPadding - m.k : readoutTop - gap;
    // The side panel ends this far above its cap: its tab row is shorter than the cap allows for.
    const float slack = std::max(SidePanel::tabRowAllowance - sizes.sideTabRow, 0.0f);

    // The scopes stand under the side panel at its usual height, beside the readout at its least
    // width; where either does not fit, they give way first.
    const float usual = area.height - 196 - m.k;
    m.scopesPanel = {area.right() - edge - sizes.scopes.width,
                     area.bottom() - bottomPadding - m.k - sizes.scopes.height, sizes.scopes.width,
                     sizes.scopes.height};
    const bool besideReadout =
        !m.readout || area.x + readoutLeading + CoordinateReadout::minWidth + gap <= m.scopesPanel.x;
    m.scopes = usual >= sidePanelFloor && top + usual - slack <= m.scopesPanel.y && besideReadout;
    // Without them the side panel scrolls in what is left above the bottom band.
    m.sidePanelMaxHeight = m.scopes ? usual : lowest - top + slack;
    m.sidePanel = {sideX, top, SidePanel::width, m.sidePanelMaxHeight};

    m.readoutBottomLeading = {area.x + readoutLeading, area.bottom() - bottomPadding};
    m.readoutMaxWidth = m.scopes ? m.scopesPanel.x - gap - m.readoutBottomLeading.x : area.width - 2 * readoutLeading;

    // The help panel: as the panel places itself, narrowed to keep clear of the side panel and
    // ended above the bottom band.
    m.helpPanel = HelpPanel::place(area);
    m.helpPanel.width = std::min(m.helpPanel.width, sideX - gap - m.helpPanel.x);
    m.helpPanel.height = std::min(m.helpPanel.height, lowest - m.helpPanel.y);
    m.helpMaxHeight = m.helpPanel.height;

    m.menuBottom = m.keyboard ? lowest : area.bottom();

    if (m.intro && !sizes.introCard.empty()) {
        const auto under = [&](UiRect panel) { return !panel.intersection(sizes.introCard).empty(); };
        m.topBar = !under({area.x, area.y, area.width, TopBar::height});
        m.side = !under(m.sidePanel);
        m.scopes = m.scopes && !under(m.scopesPanel);
        m.readout =
            m.readout && !under({m.readoutBottomLeading.x, readoutTop,
                                 std::max(m.readoutMaxWidth, CoordinateReadout::minWidth), sizes.readoutHeight});
        m.help = m.help && !under(m.helpPanel);
    }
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

HUDPanelSizes HUDView::measure(HUDFrame& frame, UiRect area)
{
    scopes_.update(state_, frame.now());
    HUDPanelSizes sizes{scopes_.size(frame), CoordinateReadout::greatestHeight(frame.paint()),
                        SidePanel::tabRowHeight(frame.paint())};
    if (state_.introVisible.get() && !recording_)
        sizes.introCard = intro_.footprint(frame.paint(), IntroCardModel::make(state_, introLogo), area);
    return sizes;
}

void HUDView::build(HUDFrame& frame, UiRect area)
{
    sizes_ = measure(frame, area);
    model_ = HUDRootModel::make(state_, area, recording_, openMenu.has_value(), sizes_);
    if (model_.melodyDismissLayer) {
        HUDElement& e = frame.tree().add(HUDRole::layer, hudId("dismiss.melody"), "Dismiss the melody menu", area);
        if (frame.interact(e).clicked) dispatcher_.post(dismissMenus);
    }
    if (model_.hudLayer) {
        buildPanels(frame, area);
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
    if (model_.hudLayer && model_.topBar) {
        buildTopBar(frame, area);
    } else if (model_.hudLayer && presetMenu) {
        presetMenu->hidden(); // it hangs from the bar
    }
    // The intro card, over everything, never faded (not even with the HUD hidden).
    if (model_.intro) {
        frame.pushLevel(HUDLevel::card);
        intro_.build(frame, dispatcher_, IntroCardModel::make(state_, introLogo), area);
        frame.popLevel();
    }
}

void HUDView::pushLayer(HUDFrame& frame)
{
    const bool active = recording_ || !activity_ || activity_->active().get();
    // The fade in and out take half a second, eased at both ends.
    layerOpacity_ = recording_ ? 1.0
                               : frame.animate(hudId("hud.layer"), active ? 1 : 0, ActivityMonitor::fadeSeconds,
                                               HUDCurve::easeInOut);
    frame.paint().pushOpacity(float(layerOpacity_));
    frame.pushInput(active && !recording_);
}

void HUDView::popLayer(HUDFrame& frame)
{
    frame.popInput();
    frame.paint().popOpacity();
}

void HUDView::buildPanels(HUDFrame& frame, UiRect area)
{
    pushLayer(frame);
    if (model_.dismissLayer) {
        HUDElement& e = frame.tree().add(HUDRole::layer, hudId("dismiss"), "Dismiss menus", area);
        if (frame.interact(e).clicked) dispatcher_.post(dismissMenus);
    }
    // The panels, back to front, each at its place in the HUD area.
    if (model_.readout) {
        readout_.update(state_);
        readout_.build(frame, model_.readoutBottomLeading, model_.readoutMaxWidth);
    }
    if (model_.scopes) scopes_.build(frame, {model_.scopesPanel.x, model_.scopesPanel.y});
    if (model_.side) {
        sidePanel_.update(state_);
        model_.sidePanel =
            sidePanel_.build(frame, dispatcher_, {model_.sidePanel.x, model_.sidePanel.y}, model_.sidePanelMaxHeight);
    }
    if (model_.help) helpPanel_.build(frame, dispatcher_, HelpPanelModel::make(state_), model_.helpPanel);
    popLayer(frame);
}

void HUDView::buildTopBar(HUDFrame& frame, UiRect area)
{
    pushLayer(frame);
    // After the keyboard: its dropdowns lie over every other panel.
    topBar_.leadingInset = model_.topBarLeadingInset;
    topBar_.update(state_, openMenu, frame.now());
    topBar_.build(frame, dispatcher_, area);
    // The preset menu hangs from the Presets chip, over the bar.
    if (presetMenu && state_.presetMenuOpen.get()) {
        presetMenu->update(state_);
        frame.pushLevel(HUDLevel::menus);
        presetMenu->build(frame, PresetMenu::place(topBar_.presetsAnchor(), area), area, model_.menuBottom);
        frame.popLevel();
    } else if (presetMenu) {
        presetMenu->hidden();
    }
    popLayer(frame);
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
