/*
 * Implements the side panel's tab row and hosts one tab view at a time. Each frame `update`
 * refreshes the row's model from the state's `hudTab`. When there is no view, or the selection
 * differs from the tab the current view was made for, it makes a new view through the factory
 * table, then passes the state on to the view. `build` lays the scroll area out around the view
 * and draws the backdrop, the tab row and the content inside one clip. The row's buttons post
 * `selectTab` with their position. The constructor fills the factory table, and `setTabView` can
 * replace an entry.
 */
#include "VeltraneApp/HUD/SidePanel.h"

#include "VeltraneApp/HUD/MovementTab.h"
#include "VeltraneApp/HUD/SoundTab.h"
#include "VeltraneApp/HUD/VisualTab.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"

namespace veltrane {

namespace {

using Tab = InstrumentState::Tab;

// Applied from a tab click. The index is the button's position, and button i always stands for
// allCases<Tab>[i], so it maps straight back to a tab. An index outside the cases is ignored.
void selectTab(HUDTarget& t, const HUDAction& a)
{
    constexpr auto& tabs = allCases<Tab>;
    if (a.index >= 0 && a.index < std::int64_t(tabs.size())) t.state.hudTab.set(tabs[std::size_t(a.index)]);
}

// A tab whose view draws from a model of its own, read from the state each frame.
template <class Model, class View>
class ModelTab final : public SidePanelTab {
public:
    void update(const InstrumentState& state) override { model_.update(state); }
    float build(HUDFrame& frame, HUDDispatcher& dispatcher, UiRect column) override
    {
        return view_.build(frame, dispatcher, model_, column);
    }

private:
    Model model_;
    View view_;
};

// Has the shape of SidePanelTabFactory, so each instantiation can go directly into the factory
// table.
template <class Model, class View>
std::unique_ptr<SidePanelTab> makeModelTab()
{
    return std::make_unique<ModelTab<Model, View>>();
}

// The Sound tab carries its own model and open sections inside the view, so it is made directly
// rather than through ModelTab.
std::unique_ptr<SidePanelTab> makeSoundTab() { return std::make_unique<SoundTab>(); }

// Shared by the row's drawing and tabRowHeight, so the measured row height matches the text that
// is drawn.
UiTextStyle tabStyle()
{
    return {{UiFace::system, UiWeight::semibold, SidePanel::labelSize}, SidePanel::labelTracking, true};
}

} // namespace

void SidePanelModel::update(const InstrumentState& state)
{
    // Button i is rebuilt from allCases<Tab>[i] every frame, which keeps a button's index usable
    // as the action's index.
    selected = state.hudTab.get();
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        SidePanelTabButton& b = tabs[i];
        b.tab = allCases<Tab>[i];
        b.title.assign(toText(b.tab));
        b.label.assign(b.title).append(" tab");
        b.selected = b.tab == selected;
    }
}

SidePanel::SidePanel()
{
    factories_[std::size_t(caseIndex(Tab::sound))] = makeSoundTab;
    factories_[std::size_t(caseIndex(Tab::movement))] = makeModelTab<MovementTabModel, MovementTab>;
    factories_[std::size_t(caseIndex(Tab::visual))] = makeModelTab<VisualTabModel, VisualTab>;
}

void SidePanel::setTabView(Tab tab, SidePanelTabFactory make)
{
    // A tab with no case index (negative) is ignored. The view already shown is kept; the new
    // factory is used only when that tab's view is next made.
    if (const int i = caseIndex(tab); i >= 0) factories_[std::size_t(i)] = make;
}

void SidePanel::update(const InstrumentState& state)
{
    model_.update(state);
    // True on the first frame, after `hide`, and whenever the selection moved. A null factory
    // leaves the panel with no view, and its content then measures 0.
    if (!view_ || viewTab_ != model_.selected) {
        view_.reset(); // the old view goes before the new one is made
        const int i = caseIndex(model_.selected);
        if (i >= 0 && factories_[std::size_t(i)]) view_ = factories_[std::size_t(i)]();
        viewTab_ = model_.selected;
        scroll_.scrollToTop();
    }
    if (view_) view_->update(state);
}

void SidePanel::hide()
{
    view_.reset();
    scroll_.reset();
}

float SidePanel::tabRowHeight(const UiPainter& painter) { return painter.lineHeight(tabStyle().font) + 2 * tabPadding; }

UiRect SidePanel::build(HUDFrame& frame, HUDDispatcher& dispatcher, UiPoint topLeft, float maxHeight)
{
    // Measured from the painter, so it follows the label font rather than a fixed number.
    const float rowHeight = tabRowHeight(frame.paint());
    // The tab's column: the scrolling content less its insets.
    const auto content = [&](HUDFrame& f, UiPoint at, float w) {
        if (!view_) return 0.0f;
        // Views ignore the column's height, so 0 is passed. The two insets are added back so the
        // content includes padding below the view as well as above.
        return view_->build(f, dispatcher, {at.x + inset, at.y + inset, w - 2 * inset, 0}) + 2 * inset;
    };
    // The scroll area is capped at maxHeight less the row allowance. The panel is as tall as the
    // row plus the height the scroll area reports.
    const float scrollHeight = scroll_.layout(frame, maxHeight - tabRowAllowance, width, content);
    const UiRect panel{topLeft.x, topLeft.y, width, rowHeight + scrollHeight};

    UiPainter& p = frame.paint();
    p.pushClip(panel);
    hudPanelBackground(frame, SidePanelIds::panel, "Side panel", panel, radius);
    buildTabRow(frame, dispatcher, {panel.x, panel.y, width, rowHeight});
    scroll_.build(frame, {panel.x, panel.y + rowHeight}, content);
    // Drawn after the content so the border stays over it.
    hudPanelBorder(frame, panel, radius, UiColour::white(0.07));
    p.popClip();
    return panel;
}

void SidePanel::buildTabRow(HUDFrame& frame, HUDDispatcher& dispatcher, UiRect row)
{
    UiPainter& p = frame.paint();
    const UiTextStyle style = tabStyle();
    // The buttons share the row's width equally, and each title is centred horizontally in its
    // button.
    const float buttonWidth = row.width / float(model_.tabs.size());
    const UiColour accent = frame.environment().accent;
    for (std::size_t i = 0; i < model_.tabs.size(); ++i) {
        const SidePanelTabButton& b = model_.tabs[i];
        const UiRect box{row.x + buttonWidth * float(i), row.y, buttonWidth, row.height};
        const UiSize text = p.measure(b.title, style);
        p.text({box.x + (box.width - text.width) / 2, box.y + tabPadding}, b.title, style,
               b.selected ? accent : UiColour::white(0.35));
        if (b.selected) p.fillRect({box.x, box.bottom() - underline, box.width, underline}, accent);
        HUDElement& e = frame.tree().add(HUDRole::button, SidePanelIds::tab(b.tab), b.label, box);
        if (b.selected) e.traits |= hudSelected;
        // The click is posted with a zero value and the button's index, which selectTab turns back
        // into a tab.
        if (frame.interact(e).clicked) dispatcher.post(selectTab, 0, std::int64_t(i));
    }
    p.fillRect({row.x, row.bottom() - 1, row.width, 1}, HUD::hairline);
}

} // namespace veltrane
