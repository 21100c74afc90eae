#pragma once
// A head-less HUD frame loop for tests: an interface context with the program's fonts, a manual
// clock, the two trees and the memory, and scripted pointer input in window points.
#include "Platform/Clock/Clock.h"
#include "Platform/Ui/UiContext.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/HUDToolkit/HUDFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <string>
#include <vector>

namespace veltrane::test {

inline std::filesystem::path testFontDir()
{
    return std::filesystem::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts";
}

class HUDHarness {
public:
    explicit HUDHarness(UiSize size = {800, 600}, float pixelScale = 1)
        : size(size),
          ui(UiContext::Desc{pixelScale, hudFonts(), testFontDir(), [this](const std::string& l) { log.push_back(l); }})
    {}

    // One frame: `draw` builds it; the tree it made becomes the one input is routed by.
    template <class Draw>
    const HUDTree& frame(Draw&& draw)
    {
        HUDTree& next = last == &trees[0] ? trees[1] : trees[0];
        ui.beginFrame(clock.now(), size);
        HUDFrame f(ui, next, *last, memory, environment);
        draw(f);
        f.finish();
        ui.endFrame();
        last = &next;
        return *last;
    }

    void move(UiPoint p, std::uint32_t buttons = 0)
    {
        ui.handle({.kind = WindowEvent::Kind::mouseMoved, .x = p.x, .y = p.y, .buttons = buttons});
    }
    void press(UiPoint p, MouseButton button = MouseButton::left)
    {
        ui.handle({.kind = WindowEvent::Kind::mouseDown, .x = p.x, .y = p.y, .button = button});
    }
    void release(UiPoint p, MouseButton button = MouseButton::left)
    {
        ui.handle({.kind = WindowEvent::Kind::mouseUp, .x = p.x, .y = p.y, .button = button});
    }
    void click(UiPoint p)
    {
        press(p);
        release(p);
    }

    // The last frame's element with this id or label; when there is none, a failed expectation and
    // an empty element.
    const HUDElement& element(std::uint64_t id) const
    {
        const HUDElement* e = last->findId(id);
        EXPECT_TRUE(e) << std::hex << id;
        return e ? *e : none();
    }
    const HUDElement& element(std::string_view label) const
    {
        const HUDElement* e = last->find(label);
        EXPECT_TRUE(e) << label;
        return e ? *e : none();
    }

    UiSize size;
    ManualClock clock{100};
    std::vector<std::string> log;
    UiContext ui;
    HUDMemory memory;
    HUDTree trees[2];
    HUDTree* last = &trees[0];
    HUDEnvironment environment;

private:
    static const HUDElement& none()
    {
        static const HUDElement empty;
        return empty;
    }
};

} // namespace veltrane::test
