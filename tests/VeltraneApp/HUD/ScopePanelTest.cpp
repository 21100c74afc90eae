// The scope panel on a head-less interface context: the rules that turn the scope arrays into what is
// drawn (bands, trigger, orbit segments, marker, opacity), and the panel as the tree and the draw data
// show it, with arrays holding numbers that are not finite or far outside the scopes.
#include "../StateFixture.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/HUD/ScopePanel.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace veltrane::test {
namespace {

namespace R = ScopeRules;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr float fnan = std::numeric_limits<float>::quiet_NaN();
constexpr float finf = std::numeric_limits<float>::infinity();
constexpr float fmax = std::numeric_limits<float>::max();

// ---- spectrum ----

TEST(ScopeRules, BandsReadTheLoudestOfTheirBinsAndNeverBinZero)
{
    // Every bin its own level, rising with the bin, so a band's level names the highest bin it read;
    // bin 0 is the loudest of all.
    std::vector<float> d(512);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = -130 + 0.25f * float(i);
    d[0] = 0;
    std::array<float, 64> v{};
    R::bandLevels(d, v);
    const auto bin = [](float level) { return int(std::lround((level + 130) / 0.25f)); };
    // With 512 bins, N^(g/64) = 2^(9g/64) stays below 2 up to g = 7 and N^(8/64) is 2.18: bars 0 to 7
    // read bin 1 alone.
    for (int g = 0; g <= 7; ++g) {
        EXPECT_EQ(R::bandBins(512, g).lo, 1u) << g;
        EXPECT_EQ(R::bandBins(512, g).hi, 2u) << g;
        EXPECT_EQ(bin(v[g]), 1) << g;
    }
    struct Case {
        int g;
        std::size_t lo, hi; // ⌊2^(9g/64)⌋ and max(⌊2^(9(g+1)/64)⌋, lo + 1), in integers: L^64 ≤ 2^(9g)
    } cases[] = {{8, 2, 3},    {15, 4, 5},   {16, 4, 5},     {23, 9, 10},
                 {32, 22, 24}, {40, 49, 54}, {56, 234, 258}, {63, 464, 512}};
    for (const Case& c : cases) {
        const R::BinRange r = R::bandBins(512, c.g);
        EXPECT_EQ(r.lo, c.lo) << c.g;
        EXPECT_EQ(r.hi, c.hi) << c.g;
        EXPECT_EQ(bin(v[c.g]), int(c.hi) - 1) << c.g;
    }
    // The bands cover bins 1 ... N - 1 without a gap, for counts large and small.
    for (const std::size_t n : {2u, 3u, 64u, 513u, 4096u}) {
        EXPECT_EQ(R::bandBins(n, 0).lo, 1u) << n;
        EXPECT_EQ(R::bandBins(n, 63).hi, n) << n;
        for (int g = 1; g < 64; ++g) EXPECT_LE(R::bandBins(n, g).lo, R::bandBins(n, g - 1).hi) << n << " " << g;
    }
}

TEST(ScopeRules, BandLevelsAtTheEdges)
{
    struct Case {
        const char* what;
        std::vector<float> spectrum;
        float bar0, bar63;
    } cases[] = {
        {"no bins", {}, -140, -140},
        {"one bin: nothing to show", {-20}, -140, -140},
        {"two bins: every bar reads bin 1", {0, -30}, -30, -30},
        {"below the floor", {0, -200, -200}, -140, -140},
        {"not a number reads as the floor", {0, float(nan), -60}, -140, -60},
        {"nor does infinity", {0, finf, -finf}, -140, -140},
    };
    for (const Case& c : cases) {
        std::array<float, 64> v{};
        v.fill(7);
        R::bandLevels(c.spectrum, v);
        EXPECT_EQ(v[0], c.bar0) << c.what;
        EXPECT_EQ(v[63], c.bar63) << c.what;
        for (const float level : v) EXPECT_TRUE(std::isfinite(level)) << c.what;
    }
    // Heights in a 46-point scope: -90 and below empty, -10 and above full (44), linear between.
    for (const auto& [db, height] : {std::pair{-140.f, 0.f}, std::pair{-95.f, 0.f}, std::pair{-90.f, 0.f},
                                     std::pair{-50.f, 22.f}, std::pair{-10.f, 44.f}, std::pair{0.f, 44.f}})
        EXPECT_FLOAT_EQ(R::barHeight(db, 46), height) << db;
}

// ---- waveform ----

TEST(ScopeRules, TheWaveformStartsAtTheFirstRisingZeroOfItsFirstHalf)
{
    struct Case {
        const char* what;
        std::vector<float> w;
        std::size_t start;
    } cases[] = {
        {"rising from exactly 0", {0.5f, 0, 0.2f, 0.4f, 0.1f, -0.1f, 0.3f, 0.2f}, 2},
        {"rising from below", {0.3f, -0.2f, 0.1f, 0.2f, 0.3f, 0.4f}, 2},
        {"the first of two", {-1, 1, -1, 1, -1, 1, -1, 1}, 1},
        {"last index of the first half (c / 2 - 1)", {1, 1, -1, 1, 1, 1, 1, 1, 1, 1}, 3},
        {"at c / 2 it is the second half: none", {1, 1, 1, -1, 1, 1, 1, 1}, 0},
        {"only falling", {1, 0.5f, 0, -0.5f, -1, -1}, 0},
        {"rests at zero, never above", {0, 0, 0, 0, 0, 0}, 0},
        {"a sample that is no number is 0 and rises to the next", {0.4f, fnan, 0.3f, 0.2f, 0.1f, 0.1f}, 2},
        {"infinity is 0 as well", {0.4f, 0.1f, finf, 0.2f, -finf, 0.1f, 0.1f, 0.1f}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(R::trigger(c.w), c.start) << c.what;
}

TEST(ScopeRules, TheWaveformDrawsAtMost512PointsFromTheTrigger)
{
    const UiSize box{196, 46};
    std::vector<UiPoint> points;
    std::vector<std::uint32_t> runs;
    for (const std::size_t c : {0u, 1u, 2u}) {
        R::wavePolyline(std::vector<float>(c, 0.5f), box, points, runs);
        EXPECT_TRUE(points.empty() && runs.empty()) << c << " samples draw only the midline";
    }
    // Three samples, no trigger: x = W·j/3, y = 23 - 21·w; a sample of 1 is 2 below the top edge.
    R::wavePolyline(std::vector<float>{1, -1, 0}, box, points, runs);
    ASSERT_EQ(runs, std::vector<std::uint32_t>{3});
    EXPECT_EQ(points[0], (UiPoint{0, 2}));
    EXPECT_FLOAT_EQ(points[1].x, 196.0f / 3);
    EXPECT_FLOAT_EQ(points[1].y, 44);
    EXPECT_FLOAT_EQ(points[2].x, 2 * 196.0f / 3);
    EXPECT_FLOAT_EQ(points[2].y, 23);

    // A long buffer with a rising zero at 100: 512 points from there, the last short of the right edge.
    std::vector<float> w(2048, -0.5f);
    for (std::size_t i = 100; i < w.size(); ++i) w[i] = 0.25f;
    R::wavePolyline(w, box, points, runs);
    ASSERT_EQ(runs, std::vector<std::uint32_t>{512});
    EXPECT_EQ(points[0], (UiPoint{0, 23 - 21 * 0.25f}));
    EXPECT_FLOAT_EQ(points[511].x, 196.0f * 511 / 512);
    // A short one: all its c - s points.
    R::wavePolyline(std::vector<float>{-0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, box, points, runs);
    EXPECT_EQ(runs, std::vector<std::uint32_t>{5});
}

TEST(ScopeRules, AWaveformBeyondItsBoxIsCutAtTheEdgesAndNumbersThatAreNotFiniteDrawAsZero)
{
    const UiSize box{196, 46};
    std::vector<UiPoint> points;
    std::vector<std::uint32_t> runs;
    // Leaves through the top at sample 2 and comes back at sample 4; then a sample that is no number.
    const std::vector<float> w{0.5f, 0.5f, 50, fmax, 0.5f, 0.5f, fnan, 0.5f};
    R::wavePolyline(w, box, points, runs);
    ASSERT_EQ(runs.size(), 2u);
    for (const UiPoint& q : points) {
        EXPECT_TRUE(q.x >= 0 && q.x <= 196 && q.y >= 0 && q.y <= 46) << q.x << ", " << q.y;
    }
    // The first run ends on the top edge on its way to sample 2, the second starts there on the way
    // back from sample 3 and runs through the sample that is no number at the midline.
    EXPECT_EQ(runs[0], 3u);
    EXPECT_EQ(points[2].y, 0);
    EXPECT_EQ(points[3].y, 0);
    EXPECT_EQ(points.back(), (UiPoint{196.0f * 7 / 8, 23 - 21 * 0.5f}));
    EXPECT_EQ(points[points.size() - 2], (UiPoint{196.0f * 6 / 8, 23}));
    // The first cut lies on the true line from (24.5, 12.5) to (49, -1027).
    EXPECT_NEAR(points[2].x, 24.5 + 24.5 * 12.5 / 1039.5, 1e-4);
}

// ---- orbit ----

// An orbit as interleaved coordinates.
std::vector<double> orbit(std::initializer_list<std::pair<double, double>> points)
{
    std::vector<double> v;
    for (const auto& [x, y] : points) {
        v.push_back(x);
        v.push_back(y);
    }
    return v;
}

TEST(ScopeRules, OrbitPointsStopAtTheArrayTheLengthOrTheFirstPointThatIsNotFinite)
{
    const std::vector<double> three = orbit({{0, 0}, {1, 1}, {-1, 0.5}});
    struct Case {
        const char* what;
        std::vector<double> points;
        std::int64_t length;
        std::size_t count;
    } cases[] = {
        {"empty", {}, 0, 0},
        {"a length beyond the array: the points present", three, 10, 3},
        {"a shorter length hides the rest", three, 2, 2},
        {"a negative length", three, -4, 0},
        {"an odd count of values ignores the lone one", {0, 0, 1, 1, 5}, 3, 2},
        {"stops before a point that is no number", orbit({{0, 0}, {1, 1}, {nan, 0}, {1, 0}}), 4, 2},
        {"or infinite in y", orbit({{0, 0}, {0.5, inf}, {1, 0}}), 3, 1},
        {"a first point that is no number draws nothing", orbit({{nan, nan}, {1, 1}}), 2, 0},
        {"far but finite points count", orbit({{0, 0}, {1e300, -1e300}}), 2, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(R::orbitCount(c.points, c.length), c.count) << c.what;
}

TEST(ScopeRules, TheMarkerRuns7Point2PointsASecondAndWraps)
{
    struct Case {
        double seconds;
        std::size_t count, index;
    } cases[] = {
        {0, 10, 0},       {1, 10, 7},   {1.0 / 7.2 * 3 + 1e-9, 10, 3},
        {2, 10, 4},                    // 14.4 wraps to 4
        {1e9 + 1, 48, 7},              // 7.2e9 is a whole number of turns
        {1, 1, 0},        {-1, 10, 2}, // -7.2 wraps forwards to 2.8
        {-1e-300, 10, 9},              // wraps to a hair below 10, which rounds to 10
        {nan, 10, 0},     {inf, 10, 0}, {-inf, 10, 0},
        {1e308, 10, 0}, // the product overflows: the start
    };
    for (const Case& c : cases) EXPECT_EQ(R::markerIndex(c.seconds, c.count), c.index) << c.seconds << " " << c.count;
}

TEST(ScopeRules, OrbitSegmentsFadeFromTheStartAndAreCutToTheScope)
{
    std::vector<R::Segment> s;
    const std::vector<double> two = orbit({{0, 0}, {1.1, 2.2}});
    R::orbitSegments(two, 2, 104, s);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].from, (UiPoint{52, 52}));
    EXPECT_EQ(s[0].to, (UiPoint{78, 0}));
    EXPECT_FLOAT_EQ(s[0].opacity, 0.45f); // (1 - 1/2)·0.6 + 0.15

    // Opacity (1 - i/n)·0.6 + 0.15 for segment i of n = 4.
    const std::vector<double> four = orbit({{0, 0}, {0.1, 0}, {0.2, 0}, {0.3, 0}});
    R::orbitSegments(four, 4, 104, s);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_FLOAT_EQ(s[0].opacity, 0.6f);
    EXPECT_FLOAT_EQ(s[2].opacity, 0.3f);

    // An escape tail: out through the right edge, then ever farther; the farthest of all does not
    // even fit a float. Only the part inside is drawn, and every end lies in the scope.
    const std::vector<double> tail = orbit({{0, 0}, {4.4, 1.1}, {1e20, 3e19}, {-1e300, 1e300}, {1.7e308, 1.7e308}});
    R::orbitSegments(tail, 5, 104, s);
    ASSERT_EQ(s.size(), 1u) << "the segments between far points never cross the scope";
    EXPECT_EQ(s[0].from, (UiPoint{52, 52}));
    EXPECT_FLOAT_EQ(s[0].to.x, 104);
    EXPECT_FLOAT_EQ(s[0].to.y, 52 - 13); // (2.2, 0.55)
    // A segment between two far points that crosses the scope: cut where the line meets the edges.
    const std::vector<double> across = orbit({{-1e300, 1e299}, {1e300, 1e299}, {-1e6, -1e6}, {1e6, 1e6}});
    R::orbitSegments(across, 4, 104, s);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_NEAR(s[0].from.x, 0, 1e-4);
    EXPECT_NEAR(s[0].from.y, 104, 1e-4);
    EXPECT_NEAR(s[0].to.x, 104, 1e-4);
    EXPECT_NEAR(s[0].to.y, 0, 1e-4);
}

TEST(ScopeRules, OpacityIsFullWhilePlayingOrInTheOrbitMode)
{
    struct Case {
        bool playing, orbit;
        float opacity;
    } cases[] = {{false, false, 0.75f}, {true, false, 1}, {false, true, 1}, {true, true, 1}};
    for (const Case& c : cases) EXPECT_EQ(R::opacityTarget(c.playing, c.orbit), c.opacity) << c.playing << c.orbit;
}

// ---- the panel ----

class ScopePanelTest : public StateFixture {
protected:
    const HUDTree& frame()
    {
        return h.frame([&](HUDFrame& f) {
            panel.update(*state, f.now());
            size = panel.size(f);
            panel.build(f, at);
        });
    }
    void setMode(AudioParams::SynthMode mode)
    {
        AudioParams a = state->audioParams.get();
        a.synthMode = mode;
        state->audioParams.set(a);
    }
    float panelOpacity() const { return h.last->find("Scopes")->opacity; }

    HUDHarness h{{800, 600}};
    ScopePanel panel;
    UiPoint at{400, 300};
    UiSize size;
};

TEST_F(ScopePanelTest, LaysOutTheThreeScopesAndDescribesThem)
{
    state->scopeOrbit.set(orbit({{0, 0}, {1, 1}, {-1, 0.5}}));
    state->scopeOrbitLength.set(3);
    const HUDTree& tree = frame();

    const HUDElement* p = tree.find("Scopes");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->role, HUDRole::panel);
    EXPECT_TRUE(p->hover && p->takesPointer) << "hovering the panel keeps the HUD awake";
    EXPECT_TRUE(tree.hovering(p->rect.centre()));
    EXPECT_EQ(p->rect, (UiRect{at.x, at.y, size.width, size.height}));
    EXPECT_FLOAT_EQ(size.width, 8 + 104 + 10 + 196 + 8);

    const HUDElement* o = tree.find("Orbit of the centre point, 3 steps");
    const HUDElement* w = tree.find("Waveform");
    const HUDElement* s = tree.find("Spectrum");
    ASSERT_TRUE(o && w && s);
    EXPECT_EQ(o->role, HUDRole::image);
    const float line = o->rect.y - at.y - 8 - 3; // the titles' line height
    EXPECT_GT(line, 8);
    EXPECT_EQ(o->rect, (UiRect{at.x + 8, at.y + 8 + line + 3, 104, 104}));
    EXPECT_EQ(w->rect, (UiRect{at.x + 8 + 104 + 10, o->rect.y, 196, 46}));
    EXPECT_EQ(s->rect, (UiRect{w->rect.x, w->rect.bottom() + 3 + line + 3, 196, 46}));
    EXPECT_FLOAT_EQ(size.height, std::max(s->rect.bottom(), o->rect.bottom()) + 8 - at.y);
    for (const char* t : {"orbit", "wave", "spectrum"}) EXPECT_TRUE(tree.find(t)) << t;

    // The orbit mode names the voice; the label follows the state's length as it is.
    setMode(AudioParams::SynthMode::orbit);
    state->scopeOrbitLength.set(1200);
    const HUDTree& voiced = frame();
    EXPECT_TRUE(voiced.find("orbit · voice"));
    EXPECT_FALSE(voiced.find("orbit"));
    EXPECT_TRUE(voiced.find("Orbit of the centre point, 1200 steps"));
}

TEST_F(ScopePanelTest, OrbitsOfNoneOneAndTwoPoints)
{
    struct Case {
        std::vector<double> points;
        std::size_t segments;
        bool dots;
    } cases[] = {{{}, 0, false}, {orbit({{0.5, 0.5}}), 0, false}, {orbit({{0.5, 0.5}, {-1, 1}}), 1, true}};
    for (const Case& c : cases) {
        state->scopeOrbit.set(c.points);
        state->scopeOrbitLength.set(std::int64_t(c.points.size() / 2));
        frame();
        const ScopePanelModel& m = panel.model();
        EXPECT_EQ(m.segments.size(), c.segments) << c.points.size();
        EXPECT_EQ(m.showMarker, c.dots) << c.points.size();
        EXPECT_EQ(m.showStart, c.dots) << c.points.size();
    }
    // The start dot sits on point 0, the marker on point ⌊7.2·t⌋ mod 2 (the harness's clock is at 100).
    EXPECT_EQ(panel.model().start, R::orbitPoint(0.5, 0.5));
    EXPECT_EQ(panel.model().marker, R::orbitPoint(0.5, 0.5)); // 720 mod 2 = 0
    h.clock.advance(1.0 / 7.2 + 1e-6);
    frame();
    EXPECT_EQ(panel.model().marker, R::orbitPoint(-1, 1));
}

// Every vertex is finite, and each one drawn under a scope's clip lies in that scope, give or take
// what a line's join at a sharp turn (ten half widths at most) or a dot reaches past a point inside.
void expectDrawnInside(const ImDrawData* data, const std::vector<UiRect>& boxes, const char* what)
{
    ASSERT_TRUE(data);
    int clipped = 0;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawVert& v : list->VtxBuffer)
            ASSERT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y)) << what;
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            const auto isClip = [&](const UiRect& b) {
                return std::abs(cmd.ClipRect.x - b.x) < 1e-3f && std::abs(cmd.ClipRect.y - b.y) < 1e-3f &&
                       std::abs(cmd.ClipRect.z - b.right()) < 1e-3f && std::abs(cmd.ClipRect.w - b.bottom()) < 1e-3f;
            };
            const auto box = std::find_if(boxes.begin(), boxes.end(), isClip);
            if (box == boxes.end()) continue;
            ++clipped;
            const UiRect near = box->inset(-10, -10);
            for (unsigned i = 0; i < cmd.ElemCount; ++i) {
                const ImDrawVert& v = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i)])];
                ASSERT_TRUE(v.pos.x >= near.x && v.pos.x <= near.right() && v.pos.y >= near.y &&
                            v.pos.y <= near.bottom())
                    << what << ": (" << v.pos.x << ", " << v.pos.y << ") outside " << box->x << ", " << box->y;
            }
        }
    }
    EXPECT_GT(clipped, 0) << what << ": the curves are drawn under their scopes' clips";
}

TEST_F(ScopePanelTest, NoNumberThatIsNotFiniteOrFarOutsideLeavesItsScope)
{
    struct Case {
        const char* what;
        std::vector<double> orbit;
        std::vector<float> wave, spectrum;
    } cases[] = {
        {"an orbit with a point that is no number",
         orbit({{0, 0}, {0.5, 0.5}, {nan, 1}, {1, 1}}),
         {0.1f, fnan, 0.3f, finf, -finf, 0.2f},
         {0, fnan, -20, finf, -finf, -40}},
        {"an escape tail far outside ±2.2",
         orbit({{0.1, 0.2}, {1.5, -1}, {30, 8}, {4e6, 1e7}, {1e30, -1e29}, {1e300, 1e300}, {-1.7e308, 1.7e308}}),
         {0.5f, -0.5f, 40, fmax, -fmax, 0.5f, 1e30f, -3},
         {0, 300, 1e30f, -1e30f, fmax}},
    };
    for (const Case& c : cases) {
        state->scopeOrbit.set(c.orbit);
        state->scopeOrbitLength.set(std::int64_t(c.orbit.size() / 2));
        state->scopeWaveform.set(c.wave);
        state->scopeSpectrum.set(c.spectrum);
        // Marker times that land on every point, the far ones included.
        for (int step = 0; step < 8; ++step) {
            h.clock.advance(1.0 / 7.2);
            frame();
            expectDrawnInside(h.ui.drawData(), {panel.orbitBox(), panel.waveBox(), panel.spectrumBox()}, c.what);
        }
    }
}

TEST_F(ScopePanelTest, StartingTheSoundFadesInOverAThirdOfASecondAndTheOrbitModeShowsAtOnce)
{
    frame();
    EXPECT_FLOAT_EQ(panelOpacity(), 0.75f) << "idle";
    state->isPlaying.set(true);
    frame();
    h.clock.advance(0.15);
    frame();
    EXPECT_GT(panelOpacity(), 0.75f + 0.25f * 0.5f) << "eased out: past the middle at half time";
    EXPECT_LT(panelOpacity(), 1.0f);
    h.clock.advance(0.15);
    frame();
    EXPECT_FLOAT_EQ(panelOpacity(), 1) << "playing";

    state->isPlaying.set(false);
    frame();
    h.clock.advance(0.3);
    frame();
    EXPECT_FLOAT_EQ(panelOpacity(), 0.75f);
    // A change of mode alone is not animated.
    setMode(AudioParams::SynthMode::orbit);
    frame();
    EXPECT_FLOAT_EQ(panelOpacity(), 1) << "orbit mode";
    // Stopping in the orbit mode keeps it opaque.
    state->isPlaying.set(true);
    frame();
    state->isPlaying.set(false);
    frame();
    EXPECT_FLOAT_EQ(panelOpacity(), 1);
}

} // namespace
} // namespace veltrane::test
