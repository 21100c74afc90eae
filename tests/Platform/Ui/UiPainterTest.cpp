// The painter's two layers: what it draws lands in ImGui's background list (cached) or, between
// pushLive and popLive, in the foreground list (live), with one clip and opacity stack for both; its
// stacking levels, each with its two lists, come out in the draw data level by level.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "Platform/Ui/UiContext.h"
#include "Platform/Ui/UiPainter.h"

using namespace veltrane;

namespace {

// A square drawn (two triangles): the clip rectangle it is cut by and its opacity.
struct Drawn {
    UiRect clip;
    int alpha;
};

std::vector<Drawn> drawnIn(const ImDrawData& data, const char* owner)
{
    std::vector<Drawn> drawn;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        if (!list._OwnerName || std::strcmp(list._OwnerName, owner) != 0) continue;
        for (const ImDrawCmd& cmd : list.CmdBuffer)
            for (unsigned k = 0; k < cmd.ElemCount; k += 6) {
                const ImU32 colour = list.VtxBuffer[int(cmd.VtxOffset + list.IdxBuffer[int(cmd.IdxOffset + k)])].col;
                drawn.push_back(
                    {{cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z - cmd.ClipRect.x, cmd.ClipRect.w - cmd.ClipRect.y},
                     int(colour >> IM_COL32_A_SHIFT)});
            }
    }
    return drawn;
}

class UiPainterTest : public ::testing::Test {
protected:
    static constexpr UiSize kSize{200, 150};
    static constexpr UiRect kWhole{0, 0, 200, 150};

    UiContext ui{UiContext::Desc{
        1, {{}}, std::filesystem::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts", [](const std::string&) {}}};

    // Square `i` of a row, opaque white: which is which shows in the draw data by its place.
    void square(int i) { ui.painter().fillRect({float(i) * 20, 10, 10, 10}, UiColour::white()); }
};

} // namespace

TEST_F(UiPainterTest, LiveDrawingGoesToTheForegroundListUnderTheSameClipsAndOpacity)
{
    ui.beginFrame(1, kSize);
    UiPainter& p = ui.painter();
    const UiRect a{10, 10, 100, 100}, b{50, 0, 100, 60};
    p.pushClip(a);
    p.pushOpacity(0.5f);
    square(0); // cached: a, half
    p.pushLive();
    EXPECT_TRUE(p.live());
    square(1); // live: a, half
    p.pushClip(b);
    square(2);    // live: a and b
    p.pushLive(); // nested: still live
    p.popOpacity();
    square(3); // live: a and b, opaque
    p.popLive();
    p.popClip();
    square(4); // live: a
    p.pushClip(b);
    p.popLive();
    EXPECT_FALSE(p.live());
    square(5); // cached: the clip pushed while live still holds
    p.popClip();
    square(6); // cached: a
    p.popClip();
    square(7);   // cached: whole
    p.popLive(); // unmatched: nothing
    square(8);
    ui.endFrame();

    const UiRect ab = a.intersection(b);
    const ImDrawData& data = *ui.drawData();
    const std::vector<Drawn> cached = drawnIn(data, "##Background"), live = drawnIn(data, "##Foreground");
    const std::vector<std::pair<UiRect, int>> wantCached = {
        {a, 128}, {ab, 255}, {a, 255}, {kWhole, 255}, {kWhole, 255}};
    const std::vector<std::pair<UiRect, int>> wantLive = {{a, 128}, {ab, 128}, {ab, 255}, {a, 255}};
    ASSERT_EQ(cached.size(), wantCached.size());
    ASSERT_EQ(live.size(), wantLive.size());
    for (size_t i = 0; i < cached.size(); ++i) {
        EXPECT_EQ(cached[i].clip, wantCached[i].first) << "cached " << i;
        EXPECT_EQ(cached[i].alpha, wantCached[i].second) << "cached " << i;
    }
    for (size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(live[i].clip, wantLive[i].first) << "live " << i;
        EXPECT_EQ(live[i].alpha, wantLive[i].second) << "live " << i;
    }
}

TEST_F(UiPainterTest, AFrameEndsWithBothListsAsImGuiMadeThem)
{
    // Left live and clipped at the end of a frame: the next frame starts cached and unclipped, and
    // nothing of ours is left on either list's clip stack.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        ui.beginFrame(1 + frame, kSize);
        UiPainter& p = ui.painter();
        EXPECT_FALSE(p.live());
        square(0);
        p.pushClip({10, 10, 20, 20});
        p.pushLive();
        square(1);
        ImDrawList* background = ImGui::GetBackgroundDrawList();
        ImDrawList* foreground = ImGui::GetForegroundDrawList();
        ui.endFrame();
        EXPECT_EQ(background->_ClipRectStack.Size, 1);
        EXPECT_EQ(foreground->_ClipRectStack.Size, 1);
        const ImDrawData& data = *ui.drawData();
        ASSERT_EQ(drawnIn(data, "##Background").size(), 1u);
        EXPECT_EQ(drawnIn(data, "##Background")[0].clip, kWhole);
        EXPECT_EQ(drawnIn(data, "##Foreground").size(), 1u);
    }
}

TEST_F(UiPainterTest, LevelsComeOutInOrderEachCachedThenLiveUnderImGuisWindows)
{
    // Twice: ImGui's window fits itself to its text in the first frame and shows in the second.
    for (int frame = 1; frame <= 2; ++frame) {
        ui.beginFrame(frame, kSize);
        UiPainter& p = ui.painter();
        p.pushClip({0, 0, 100, 100});
        p.pushLive();
        square(0); // level 0, live
        p.pushLevel(2);
        EXPECT_EQ(p.level(), 2);
        EXPECT_TRUE(p.live()) << "the live layer stays chosen across a change of level";
        square(1); // level 2, live
        p.popLive();
        square(2);      // level 2, cached
        p.pushLevel(7); // clamped to the last level
        EXPECT_EQ(p.level(), uiLevelCount - 1);
        p.popLevel();
        p.pushLevel(1);
        square(3); // level 1, cached
        p.popLevel();
        p.popLevel();
        EXPECT_EQ(p.level(), 0);
        p.popLevel(); // unmatched: nothing
        square(4);    // level 0, cached
        p.popClip();
        ImGui::SetNextWindowPos({10, 10});
        ImGui::Begin("window", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted("over everything");
        ImGui::End();
        ui.endFrame();
    }
    const ImDrawData& data = *ui.drawData();
    std::vector<std::string> order;
    for (int n = 0; n < data.CmdListsCount; ++n) order.emplace_back(data.CmdLists[n]->_OwnerName);
    // Only the lists that hold anything (level 1's live one does not); ImGui's window last.
    ASSERT_EQ(order.size(), 6u);
    EXPECT_EQ(order[0], uiCachedListNames[0]);
    EXPECT_EQ(order[1], uiLiveListNames[0]);
    EXPECT_EQ(order[2], uiCachedListNames[1]);
    EXPECT_EQ(order[3], uiCachedListNames[2]);
    EXPECT_EQ(order[4], uiLiveListNames[2]);
    EXPECT_EQ(order[5], "window");
    int vertices = 0;
    for (int n = 0; n < data.CmdListsCount; ++n) vertices += data.CmdLists[n]->VtxBuffer.Size;
    EXPECT_EQ(data.TotalVtxCount, vertices);
    // Every level keeps the one clip stack.
    for (int level = 0; level < uiLevelCount; ++level)
        for (const char* name : {uiCachedListNames[level], uiLiveListNames[level]})
            for (const Drawn& d : drawnIn(data, name)) EXPECT_EQ(d.clip, (UiRect{0, 0, 100, 100})) << name;

    // A new frame starts at level 0, cached, and the last frame's levels are empty again.
    ui.beginFrame(3, kSize);
    EXPECT_EQ(ui.painter().level(), 0);
    square(5);
    ui.endFrame();
    ASSERT_EQ(ui.drawData()->CmdListsCount, 1);
    EXPECT_STREQ(ui.drawData()->CmdLists[0]->_OwnerName, uiCachedListNames[0]);
}

TEST_F(UiPainterTest, ALiveColourMarksWhatIsDrawnLiveOpaque)
{
    ui.beginFrame(1, kSize);
    UiPainter& p = ui.painter();
    p.setLiveColour(UiColour::rgb(255, 0, 255));
    p.pushOpacity(0.5f);
    p.fillRect({0, 0, 10, 10}, UiColour::rgb(0, 255, 0, 0.5)); // cached: as drawn
    p.pushLive();
    p.fillRect({20, 0, 10, 10}, UiColour::rgb(0, 255, 0, 0.5)); // live: marked
    p.popLive();
    ui.endFrame();
    const ImDrawData& data = *ui.drawData();
    const auto firstColour = [&](const char* owner) {
        for (int n = 0; n < data.CmdListsCount; ++n)
            if (std::strcmp(data.CmdLists[n]->_OwnerName, owner) == 0) return data.CmdLists[n]->VtxBuffer[0].col;
        return ImU32(0);
    };
    EXPECT_EQ(firstColour(uiCachedListNames[0]), IM_COL32(0, 255, 0, 64));
    EXPECT_EQ(firstColour(uiLiveListNames[0]), IM_COL32(255, 0, 255, 255));
}

// Text that is not UTF-8 draws as the program writes it: one replacement character for each maximal
// subpart of an ill-formed sequence, the bytes after it kept. The tracking after every character
// makes a character too many or too few show in the width.
TEST_F(UiPainterTest, IllFormedTextDrawsAsItsRepairedText)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xE9", "caf" + fffd},
        {"\xE2\x82x", fffd + "x"},            // cut off: one replacement, and the x
        {"\xF0\x9F\x8E", fffd},               // cut off at the end
        {"\xED\xA0\x80", fffd + fffd + fffd}, // a surrogate is no character
        {"\xC0\xAF!", fffd + fffd + "!"},     // nor an overlong form
    };
    const UiTextStyle style{{}, 50};
    ui.beginFrame(1, kSize);
    UiPainter& p = ui.painter();
    for (const auto& [text, repaired] : cases) {
        const float width = p.measure(repaired, style).width;
        EXPECT_EQ(p.measure(text, style).width, width) << text;
        EXPECT_EQ(p.text({0, 20}, text, style, UiColour::white()).width, width) << text;
    }
    ui.endFrame();
}
