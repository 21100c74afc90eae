// The fit-to-height scroll area on a head-less interface context: as tall as its content up to its
// cap (one point until the content is measured), scrolling a taller content under what lies above it
// with the wheel and the scroll bar, and in a movie frame cut at the cap with no bar (read through
// the tree, and in pixels rendered off screen on lavapipe).
#include "HUDHarness.h"
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUDToolkit/FitScrollView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace veltrane::test {
namespace {

// A content of `count` rows 20 points tall, each a hit area, leaving the trailing 20 points free.
struct Rows {
    int count = 5;
    float operator()(HUDFrame& f, UiPoint at, float width) const
    {
        for (int i = 0; i < count; ++i) {
            const UiRect rect{at.x, at.y + 20 * float(i), width - 20, 18};
            f.paint().fillRect(rect, UiColour::rgb(255, 0, 0));
            f.interact(f.tree().add(HUDRole::button, row(i), "row", rect));
        }
        return 20 * float(count);
    }
    static std::uint64_t row(int i) { return hudId("row", std::uint64_t(i) + 1); }
};

class FitScrollViewTest : public testing::Test {
protected:
    static constexpr UiPoint at{10, 50};
    static constexpr float width = 200;
    static constexpr UiRect tabRow{10, 20, 200, 30};

    // One frame: a fixed row above the area, then the area, then what lies over it; returns the
    // area's height.
    float frame(float maxHeight = 200)
    {
        float height = 0;
        h.frame([&](HUDFrame& f) {
            f.interact(f.tree().add(HUDRole::button, hudId("tab"), "tab", tabRow));
            height = scroll.layout(f, maxHeight, width, rows);
            scroll.build(f, at, rows);
            if (!over.empty()) f.interact(f.tree().add(HUDRole::panel, hudId("dropdown"), "dropdown", over));
        });
        return height;
    }
    UiRect rowRect(int i) const
    {
        const HUDElement* e = h.last->findId(Rows::row(i));
        EXPECT_TRUE(e) << i;
        return e ? e->rect : UiRect{};
    }
    void wheel(UiPoint p, double notches)
    {
        h.ui.handle({.kind = WindowEvent::Kind::wheel, .x = p.x, .y = p.y, .dy = notches});
    }

    HUDHarness h{{400, 400}};
    FitScrollView scroll{hudId("scroll")};
    Rows rows;
    UiRect over; // a dropdown drawn over the area, when not empty
};

TEST_F(FitScrollViewTest, IsOnePointTallUntilMeasuredThenExactlyItsContent)
{
    rows.count = 5;
    EXPECT_EQ(frame(), 1) << "nothing measured yet";
    EXPECT_EQ(frame(), 100) << "the next frame, with no input";
    EXPECT_EQ(frame(), 100);
    EXPECT_FALSE(scroll.barShown());
    EXPECT_FALSE(h.last->findId(scroll.barId()));
    EXPECT_EQ(rowRect(4), (UiRect{10, 130, 180, 18})) << "nothing to scroll, nothing cut";

    // It follows the content as it changes, one frame behind.
    rows.count = 3;
    EXPECT_EQ(frame(), 100);
    EXPECT_EQ(frame(), 60);
    // Forgotten as new: one point again.
    scroll.reset();
    EXPECT_EQ(frame(), 1);
}

TEST_F(FitScrollViewTest, TheCapIsNeverBelowSixty)
{
    rows.count = 50;
    const struct {
        float maxHeight, cap;
    } cases[] = {{30, 60}, {-5, 60}, {std::numeric_limits<float>::quiet_NaN(), 60}, {60, 60}, {61, 61}, {160, 160}};
    for (const auto& c : cases) {
        EXPECT_EQ(FitScrollView::cap(c.maxHeight), c.cap) << c.maxHeight;
        frame(c.maxHeight);
        EXPECT_EQ(frame(c.maxHeight), c.cap) << c.maxHeight;
    }
}

TEST_F(FitScrollViewTest, TallContentScrollsUnderAFixedRowByWheelAndBar)
{
    rows.count = 30; // 600 tall, cap 200
    frame();
    ASSERT_EQ(frame(), 200);
    ASSERT_TRUE(scroll.barShown());
    EXPECT_EQ(rowRect(0).y, 50);
    EXPECT_FALSE(h.last->findId(Rows::row(10))->takesPointer) << "below the area: out of sight";
    EXPECT_EQ(rowRect(9).height, 18) << "the last row that shows ends at 248";
    EXPECT_EQ(rowRect(9).y, 230);

    // A quarter notch towards the user: 10 points down the content, the top row cut where the
    // area begins.
    wheel({100, 150}, -0.25);
    frame();
    EXPECT_EQ(scroll.offset(), 10);
    EXPECT_EQ(rowRect(0), (UiRect{10, 50, 180, 8}));
    // Two notches in all: 80 points; the row above stays where it was.
    wheel({100, 150}, -1.75);
    frame();
    EXPECT_EQ(scroll.offset(), 80);
    EXPECT_EQ(rowRect(5).y, 50 + 100 - 80);
    EXPECT_EQ(h.last->find("tab")->rect, tabRow);
    ASSERT_TRUE(h.last->hitTest({100, 40}));
    EXPECT_EQ(h.last->hitTest({100, 40})->label, "tab") << "a row scrolled under it takes none of its clicks";
    EXPECT_FALSE(h.last->findId(Rows::row(3))->takesPointer);

    // The ends hold; a wheel outside the area, or over the row above it, scrolls nothing.
    wheel({100, 150}, -100);
    frame();
    EXPECT_EQ(scroll.offset(), 400);
    wheel({300, 150}, 5);
    frame();
    wheel({100, 30}, 5);
    frame();
    EXPECT_EQ(scroll.offset(), 400);
    wheel({100, 150}, 100);
    frame();
    EXPECT_EQ(scroll.offset(), 0);
    // Over a dropdown that lies over the area, the wheel is not the area's.
    over = {50, 100, 100, 100};
    frame();
    wheel({100, 150}, -1);
    frame();
    EXPECT_EQ(scroll.offset(), 0);
    wheel({30, 150}, -1);
    frame();
    EXPECT_EQ(scroll.offset(), 40) << "beside it, it is";
    wheel({30, 150}, 1);
    over = {};
    frame();

    // The bar's thumb (a third of the track: 200 of 600) follows a drag: the 188 - 62.7 points of
    // travel cover the 400 of content.
    const HUDElement* bar = h.last->findId(scroll.barId());
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->rect.right(), at.x + width);
    const UiPoint grip{bar->rect.centre().x, bar->rect.y + 10};
    h.press(grip);
    frame();
    h.move({grip.x, grip.y + 62.67f}, 1);
    frame();
    EXPECT_NEAR(scroll.offset(), 200, 0.5);
    h.move({grip.x + 80, grip.y + 1000}, 1);
    frame();
    EXPECT_EQ(scroll.offset(), 400) << "a drag keeps the bar wherever the pointer goes";
    h.release({grip.x + 80, grip.y + 1000});
    frame();

    // Shorter content pulls the scroll back within it.
    rows.count = 12; // 240: 40 to scroll
    frame();
    EXPECT_EQ(frame(), 200);
    EXPECT_EQ(scroll.offset(), 40);
}

TEST_F(FitScrollViewTest, AMovieFrameShowsTheTopCutAtTheCapWithNoBarFromItsFirstFrame)
{
    h.environment.recording = true;
    rows.count = 30;
    EXPECT_EQ(frame(), 200) << "measured within the frame: no one-point frame in a movie";
    EXPECT_FALSE(scroll.barShown());
    EXPECT_FALSE(h.last->findId(scroll.barId()));
    EXPECT_EQ(rowRect(0).y, 50);
    int shown = 0;
    for (const HUDElement& e : *h.last) shown += e.label == "row";
    EXPECT_EQ(shown, 30) << "what was built to measure is not in the tree";
    wheel({100, 150}, -3);
    frame();
    EXPECT_EQ(scroll.offset(), 0);
    EXPECT_EQ(rowRect(0).y, 50);
    EXPECT_EQ(scroll.contentHeight(), 0) << "nothing is remembered in a movie";
    rows.count = 4;
    EXPECT_EQ(frame(), 80) << "a short content looks as on screen";
}

// The movie frame in pixels: the rows end at the cap, and the column where the bar would be stays
// empty (on screen the same content shows the bar there).
TEST_F(FitScrollViewTest, AMovieFrameRendersNoScrollBarPixels)
{
    auto device = GpuDevice::create({.preferCpu = true});
    UiRenderer renderer(device);
    const UiContext::FontAtlas atlas = h.ui.fontAtlas();
    h.ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                              atlas.width, atlas.height, atlas.whitePixel));
    rows.count = 30;
    const auto painted = [](const Image& image, int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += image.alpha(x, y) > 0;
        return n;
    };
    const int barLeft = int(at.x + width - FitScrollView::barHitWidth), areaRight = int(at.x + width);
    const int top = int(at.y), bottom = int(at.y) + 200;

    frame();
    frame();
    const Image screen = renderer.renderOffscreen(*h.ui.drawData(), 400, 400);
    EXPECT_GT(painted(screen, barLeft, areaRight, top, bottom), 0) << "on screen the bar shows";

    h.environment.recording = true;
    frame();
    const Image movie = renderer.renderOffscreen(*h.ui.drawData(), 400, 400);
    EXPECT_EQ(painted(movie, barLeft, areaRight, top, bottom), 0);
    EXPECT_GT(painted(movie, int(at.x), barLeft, top, top + 10), 0) << "the top row shows";
    EXPECT_GT(painted(movie, int(at.x), barLeft, bottom - 10, bottom), 0) << "rows down to the cap";
    EXPECT_EQ(painted(movie, 0, 400, bottom, 400), 0) << "and nothing below it";
}

} // namespace
} // namespace veltrane::test
