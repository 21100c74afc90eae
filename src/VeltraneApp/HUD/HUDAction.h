#pragma once
// What a HUD view asks the instrument to do, and the one dispatcher that does it.
#include "VeltraneApp/InstrumentState.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrane {

namespace Dialogs {
class Presenter;
}

// The top bar's dropdowns; the open one is the root's view state.
enum class TopBarMenu : std::uint8_t { fractal, theme, key, presets };

// What HUD actions act on: the state, the root's own view state, and where panels and alerts go.
struct HUDTarget {
    InstrumentState& state;
    std::optional<TopBarMenu>& openMenu;
    Dialogs::Presenter* dialogs = nullptr; // null: the system's (Dialogs::systemPresenter)
};

// What a click (or a drag, or a key) in the HUD asks for: a function of the view that asked, with
// what it needs to know. A view model holds the actions its controls carry out; the drawing posts the
// one the user chose, and the dispatcher carries them out in order once the frame is built, so a
// frame reads one consistent state. Posting allocates nothing once the list has grown.
struct HUDAction {
    using Apply = void (*)(HUDTarget& target, const HUDAction& action);
    Apply apply = nullptr;
    double value = 0;
    std::int64_t index = 0;
};

class HUDDispatcher {
public:
    void post(HUDAction action)
    {
        if (action.apply) actions_.push_back(action);
    }
    void post(HUDAction::Apply apply, double value = 0, std::int64_t index = 0) { post({apply, value, index}); }
    // Carries out what was posted, in order, and forgets it.
    void apply(HUDTarget target)
    {
        for (std::size_t i = 0; i < actions_.size(); ++i) actions_[i].apply(target, actions_[i]);
        actions_.clear();
    }
    bool empty() const { return actions_.empty(); }

private:
    std::vector<HUDAction> actions_;
};

} // namespace veltrane
