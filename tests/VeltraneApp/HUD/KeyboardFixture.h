#pragma once
// The virtual keyboard with its melody bar and menu on a head-less interface context, over a real
// instrument state whose sound actions count the notes they are asked for, with a scripted dialogs
// presenter answering on a main queue of the state's clock.
#include "../StateFixture.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Queues/MainQueue.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/HUD/HUDAction.h"
#include "VeltraneApp/HUD/VirtualKeyboard.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace veltrane::test {

class KeyboardFixture : public StateFixture {
protected:
    KeyboardFixture()
    {
        SoundActions a;
        a.keyOn = [this](std::int32_t note, double, double) { keyOns.push_back(note); };
        a.keyOff = [this](std::int32_t note) { keyOffs.push_back(note); };
        a.toggleMelodyCapture = [this] { ++captures; };
        state->actions.set(a);
        state->toneLocked.set(true);
        lock(72, 523.25); // the computer keyboard starts on C4 (60)
    }

    void lock(int baseNote, double frequency)
    {
        LockedTone tone;
        tone.baseMidiNote = baseNote;
        tone.baseFrequency = frequency;
        state->lockedTone.set(tone);
    }

    // The HUD's area of the window, below the menu bar.
    UiRect area() const { return {0, HUDHost::menuBarHeight, h.size.width, h.size.height - HUDHost::menuBarHeight}; }

    // One frame of the keyboard as the root builds it, then what it posted.
    const HUDTree& frame()
    {
        const HUDTree& tree = h.frame([&](HUDFrame& f) {
            keyboard.update(*state, area().width);
            keyboard.build(f, dispatcher, area());
        });
        dispatcher.apply({*state, openMenu, &dialogs});
        return tree;
    }

    const HUDElement& element(std::uint64_t id) { return h.element(id); }
    const HUDElement& element(std::string_view label) { return h.element(label); }
    const HUDElement& key(std::int64_t note) { return element(KeyboardIds::key(note)); }

    // Clicks the point, builds the frame that sees it and one more with what it did.
    void click(UiPoint at)
    {
        h.click(at);
        frame();
        frame();
    }
    void click(const HUDElement& e) { click(e.rect.centre()); }

    HUDHarness h{{1440, 880}};
    MainQueue queue{clock};
    Dialogs::ScriptedPresenter dialogs{queue};
    VirtualKeyboard keyboard;
    HUDDispatcher dispatcher;
    std::optional<TopBarMenu> openMenu;
    std::vector<std::int32_t> keyOns, keyOffs;
    int captures = 0;
};

} // namespace veltrane::test
