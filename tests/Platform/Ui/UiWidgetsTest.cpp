// ImGui's widgets through our calls on a head-less context: the menu bar's height and where ImGui's
// windows land among the painter's layers, and the window layer's events reaching the widgets in the
// order they happened, several of them within one frame.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

#include "Platform/Ui/UiContext.h"
#include "Platform/Ui/UiPainter.h"
#include "Platform/Ui/UiWidgets.h"

using namespace veltrane;

namespace {

class UiWidgetsTest : public ::testing::Test {
protected:
    static constexpr UiSize kSize{640, 480};

    UiContext ui{UiContext::Desc{1,
                                 {{UiFace::system, UiWeight::regular, 13}, {UiFace::system, UiWeight::semibold, 13}},
                                 std::filesystem::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts",
                                 [](const std::string&) {}}};
    double now = 1;

    void frame(const std::function<void(UiWidgets&)>& build)
    {
        ui.beginFrame(now += 1.0 / 60, kSize);
        build(ui.widgets());
        ui.endFrame();
    }
    void move(UiPoint p) { ui.handle({.kind = WindowEvent::Kind::mouseMoved, .x = p.x, .y = p.y}); }
    void press(UiPoint p) { ui.handle({.kind = WindowEvent::Kind::mouseDown, .x = p.x, .y = p.y}); }
    void release(UiPoint p) { ui.handle({.kind = WindowEvent::Kind::mouseUp, .x = p.x, .y = p.y}); }
    void key(KeyInput::Key k, std::string characters = {}, std::uint32_t modifiers = 0)
    {
        ui.handle({.kind = WindowEvent::Kind::keyDown, .key = {k, std::move(characters), modifiers, false}});
    }

    // A dialog holding a button that counts its clicks and a text field.
    int clicks = 0;
    std::string text = "name";
    bool focus = true;
    UiRect buttonRect, fieldRect;
    std::vector<bool> escapes;
    void dialog()
    {
        frame([&](UiWidgets& w) {
            if (!w.beginDialog({300, 200}, false)) return;
            if (w.button("Count", 1, true, false, 100)) ++clicks;
            buttonRect = w.lastItem();
            w.textField(2, text, 200, focus);
            fieldRect = w.lastItem();
            escapes.push_back(w.keyPressed(KeyInput::Key::escape));
            w.endDialog();
        });
    }
};

} // namespace

TEST_F(UiWidgetsTest, TheMenuBarIsAsTallAsAskedAndImGuiWindowsLieOverBothLayers)
{
    for (int i = 0; i < 2; ++i)
        frame([&](UiWidgets& w) {
            ui.painter().fillRect({0, 0, 10, 10}, UiColour::white());
            ui.painter().pushLive();
            ui.painter().fillRect({20, 0, 10, 10}, UiColour::white());
            ui.painter().popLive();
            ASSERT_TRUE(w.beginMenuBar(22));
            EXPECT_EQ(w.windowRect(), (UiRect{0, 0, kSize.width, 22}));
            if (w.beginMenu("File", 1)) w.endMenu();
            w.endMenuBar();
        });
    const ImDrawData& data = *ui.drawData();
    std::vector<std::string> owners;
    for (int n = 0; n < data.CmdListsCount; ++n)
        owners.emplace_back(data.CmdLists[n]->_OwnerName ? data.CmdLists[n]->_OwnerName : "");
    ASSERT_GE(owners.size(), 3u);
    EXPECT_EQ(owners[0], "##Background");
    EXPECT_EQ(owners[1], "##Foreground");
    EXPECT_EQ(owners.back(), "##MainMenuBar");
}

TEST_F(UiWidgetsTest, ClicksWithinOneFrameReachTheWidgetsWhereAndAsOftenAsTheyHappened)
{
    focus = false;
    for (int i = 0; i < 3; ++i) dialog();
    const UiPoint on = buttonRect.centre(), away{5, 5};
    // Pressed and released on the button, and the pointer gone before the frame.
    move(on);
    press(on);
    release(on);
    move(away);
    for (int i = 0; i < 3; ++i) dialog();
    EXPECT_EQ(clicks, 1);
    // Two clicks within one frame are two.
    press(on);
    release(on);
    press(on);
    release(on);
    for (int i = 0; i < 5; ++i) dialog();
    EXPECT_EQ(clicks, 3);
    // A press whose release the window never sees (the focus went elsewhere) ends, and is no click.
    press(on);
    ui.handle({.kind = WindowEvent::Kind::focusLost});
    move(on);
    for (int i = 0; i < 5; ++i) dialog();
    EXPECT_EQ(clicks, 3);
    press(on);
    release(on);
    for (int i = 0; i < 3; ++i) dialog();
    EXPECT_EQ(clicks, 4) << "the button is up again for the next click";
}

TEST_F(UiWidgetsTest, TextAndEditingKeysReachAFieldInTheirOrderAndEscapeOnce)
{
    for (int i = 0; i < 3; ++i) dialog();
    focus = false;
    // The focused field's text is selected: what is typed replaces it. All within one frame.
    key(KeyInput::Key::other, "x");
    key(KeyInput::Key::other, "y");
    key(KeyInput::Key::backspace);
    key(KeyInput::Key::other, "z");
    key(KeyInput::Key::left);
    key(KeyInput::Key::other, "A", KeyInput::shift);
    for (int i = 0; i < 6; ++i) dialog();
    EXPECT_EQ(text, "xAz");
    // Ctrl with a letter is no text.
    key(KeyInput::Key::other, "q", KeyInput::ctrl);
    for (int i = 0; i < 3; ++i) dialog();
    EXPECT_EQ(text, "xAz");
    escapes.clear();
    key(KeyInput::Key::escape, "\x1b");
    for (int i = 0; i < 3; ++i) dialog();
    EXPECT_EQ(std::count(escapes.begin(), escapes.end(), true), 1);
}
