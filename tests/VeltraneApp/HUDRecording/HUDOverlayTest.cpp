// The HUD drawn into a movie's frames: its size, the keys a take lights, the state it shows for each
// frame, its cache, and its dealings with the render thread and the main queue (drawn on lavapipe).
#include "../../Music/MIDIBuilder.h"
#include "../../Support/CpuDevice.h"
#include "../HUDToolkit/HUDHarness.h"
#include "../StateFixture.h"
#include "FractalCore/Orbits.h"
#include "Music/MelodyPlayer.h"
#include "VeltraneApp/SoundBridge.h"
#include "VeltraneApp/HUDRecording/HUDOverlay.h"
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"
#include "Support/Utf8.h"

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

namespace veltrane::test {
namespace {

constexpr int movieWidth = 640, movieHeight = 360; // 0.4 pixels to the point: quick to draw

Take takeOf(std::vector<Take::HUDFrame> hud, std::vector<Take::Event> events = {}, std::int64_t length = 48000)
{
    Take::View view;
    view.x = "-0.5";
    view.y = "0";
    return Take(48000, "2026-01-01T00:00:00Z", length, std::move(events), {}, {view}, std::move(hud));
}

Take::Event keyOn(std::int64_t frame, std::int32_t id, float hertz)
{
    return {frame, VK_EVENT_KEY_ON, 0, id, hertz, 0, 0.8f};
}
Take::Event keyOff(std::int64_t frame, std::int32_t id) { return {frame, VK_EVENT_KEY_OFF, 0, id, 0, 0, 0}; }

TakeRenderer::OverlayFrame frameAt(std::int64_t frame, std::int64_t iterations = 256, float level = 0)
{
    TakeRenderer::OverlayFrame f;
    f.frame = frame;
    f.time = double(frame) / 48000;
    f.view = RenderView(FractalType::mandelbrot, -0.75, 0.1, 3, 0, iterations, InstrumentState::defaultJuliaC,
                        Palette::obsidian);
    f.waveform.assign(256, level);
    f.spectrumDB.assign(128, -90 + level);
    return f;
}

class HUDOverlayTest : public StateFixture {
protected:
    std::string snapshotOf(const std::function<void(InstrumentState&)>& change = {})
    {
        InstrumentState s(*library, clock);
        if (change) change(s);
        return HUDSnapshot::capture(s).encoded();
    }

    std::unique_ptr<HUDOverlay> overlayFor(const Take& take, int width = movieWidth, int height = movieHeight)
    {
        return HUDOverlay::make(
            take, width, height,
            HUDOverlay::Canvas::make(HUDOverlay::scaleFor(width), testsupport::sharedCpuDevice(), testFontDir(), log()),
            *library);
    }

    std::function<void(const std::string&)> log()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }

    std::vector<std::string> lines;
};

TEST_F(HUDOverlayTest, TheLayoutIs1600PointsWideAtTheMoviesPixels)
{
    const struct {
        int width, height;
        float layoutHeight, scale;
    } cases[] = {{3840, 2160, 900, 2.4f},    {1920, 1080, 900, 1.2f}, {1000, 1000, 1600, 0.625f},
                 {1000, 1001, 1602, 0.625f}, {640, 361, 903, 0.4f},   {3200, 1, 1, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(HUDOverlay::layoutSize(c.width, c.height), (UiSize{1600, c.layoutHeight}))
            << c.width << "x" << c.height;
        EXPECT_FLOAT_EQ(HUDOverlay::scaleFor(c.width), c.scale);
    }

    // The image has the movie's pixels, premultiplied: clear where no panel lies, the top bar drawn.
    const Take take = takeOf({{0, snapshotOf()}});
    const auto overlay = overlayFor(take);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->size(), (UiSize{1600, 900}));
    const auto image = overlay->image(frameAt(0));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, movieWidth);
    EXPECT_EQ(image->height, movieHeight);
    EXPECT_TRUE(image->premultipliedAlpha);
    auto pixel = [&](int x, int y) { return &image->bgrx[(std::size_t(y) * movieWidth + std::size_t(x)) * 4]; };
    EXPECT_EQ(pixel(movieWidth / 2, movieHeight / 2)[3], 0) << "the middle of the picture is clear";
    int drawn = 0;
    for (int x = 0; x < movieWidth; ++x) drawn += pixel(x, 8)[3] > 0;
    EXPECT_GT(drawn, movieWidth / 4) << "the top bar runs along the top";
    for (std::size_t i = 0; i < image->bgrx.size(); i += 4)
        ASSERT_LE(std::max({image->bgrx[i], image->bgrx[i + 1], image->bgrx[i + 2]}), image->bgrx[i + 3]);

    // No overlay without HUD states or below one pixel.
    EXPECT_FALSE(overlayFor(takeOf({})));
    EXPECT_FALSE(overlayFor(take, 0, movieHeight));
    EXPECT_FALSE(overlayFor(take, movieWidth, 0));
}

TEST_F(HUDOverlayTest, TheKeysATakeLightsFromItsNotes)
{
    const std::int32_t melody = MelodyPlayer::firstID, bass = MelodyPlayer::firstBassID;
    const Take take = takeOf({{0, "{}"}},
                             {
                                 keyOn(100, 7, 440),         // A4, off at 200
                                 keyOn(120, melody, 261.63), // C4 of the melody, renewed at 150
                                 keyOn(150, melody, 452),    // still A4
                                 keyOff(200, 7),
                                 keyOn(210, bass, 453), // B flat 4 of the bass, all off at 300
                                 keyOn(220, 8, 0),      // no note: nothing, and nothing closes
                                 keyOn(230, 9, -5),
                                 keyOn(240, 7, std::numeric_limits<float>::quiet_NaN()),
                                 keyOn(250, 7, std::numeric_limits<float>::infinity()),
                                 keyOn(260, 10, 20000), // note 135: beyond the keys
                                 keyOn(270, 11, 1),     // note -36
                                 {300, VK_EVENT_ALL_KEYS_OFF, 0, 0, 0, 0, 0},
                                 keyOn(400, 12, 880), // sounds to the end of the take
                                 keyOff(450, 99),     // an id never on: nothing
                             },
                             1000);
    const std::vector<HUDOverlay::Lit> expected{
        {100, 200, 69, std::nullopt},       {120, 150, 60, Melody::Part::melody}, {150, 300, 69, Melody::Part::melody},
        {210, 300, 70, Melody::Part::bass}, {400, 1000, 81, std::nullopt},
    };
    EXPECT_EQ(HUDOverlay::keys(take), expected);

    // Lit for frames on ... off - 1, each in its part's set.
    const Take withState = takeOf({{0, snapshotOf()}}, take.events, take.length);
    const auto overlay = overlayFor(withState);
    const struct {
        std::int64_t frame;
        std::set<std::int64_t> keyboard, melody, bass;
    } frames[] = {
        {99, {}, {}, {}},    {100, {69}, {}, {}},   {149, {69}, {60}, {}}, {150, {69}, {69}, {}}, {199, {69}, {69}, {}},
        {200, {}, {69}, {}}, {250, {}, {69}, {70}}, {300, {}, {}, {}},     {999, {81}, {}, {}},   {1000, {}, {}, {}},
    };
    for (const auto& f : frames) {
        overlay->prepare(frameAt(f.frame));
        EXPECT_EQ(overlay->state().activeNotes.get(), f.keyboard) << f.frame;
        EXPECT_EQ(overlay->state().melodyNotes.get(), f.melody) << f.frame;
        EXPECT_EQ(overlay->state().melodyBassNotes.get(), f.bass) << f.frame;
    }
}

// What each frame shows: the HUD state at or before it, the frame's view and scopes; nothing before
// the first state; a state that does not decode is no image, tried again with the next frame.
TEST_F(HUDOverlayTest, EachFrameShowsItsStateViewAndScopes)
{
    Take take = takeOf({{500, snapshotOf([](InstrumentState& s) { s.setPalette(Palette::ember); })},
                        {1000, "{\"fractalType\":\"mandelbrot\"}"},
                        {2000, snapshotOf([](InstrumentState& s) { s.mappingMode.set("depth"); })}});
    const auto overlay = overlayFor(take);
    EXPECT_FALSE(overlay->image(frameAt(0)));
    EXPECT_FALSE(overlay->image(frameAt(499)));
    EXPECT_EQ(overlay->draws(), 0);
    EXPECT_TRUE(overlay->image(frameAt(500)));
    const InstrumentState& s = overlay->state();
    EXPECT_EQ(s.palette().get(), Palette::ember);
    EXPECT_FALSE(s.introVisible.get());
    EXPECT_EQ(s.fractalType.get(), FractalType::mandelbrot);
    EXPECT_EQ(s.centre.get().doubles(), (Complex{-0.75, 0.1}));
    EXPECT_EQ(s.zoom.get(), 3);
    EXPECT_EQ(s.maxIterations.get(), 256) << "the frame's limit, not the zoom's automatic one";
    EXPECT_EQ(s.scopeWaveform.get(), frameAt(500).waveform);
    EXPECT_EQ(s.scopeSpectrum.get(), frameAt(500).spectrumDB);
    const Orbits::Centre web = SoundMapping::orbit(s);
    EXPECT_EQ(s.scopeOrbit.get(), web.points);
    EXPECT_EQ(s.scopeOrbitLength.get(), web.length);

    EXPECT_FALSE(overlay->image(frameAt(1000))) << "a state that does not decode";
    EXPECT_EQ(s.palette().get(), Palette::ember) << "the state before it stays";
    take.hud[1].state = snapshotOf([](InstrumentState& st) { st.setPalette(Palette::glacier); });
    EXPECT_TRUE(overlay->image(frameAt(1001)));
    EXPECT_EQ(s.palette().get(), Palette::glacier);

    // In "depth" mapping the scope shows the centre's escape tail of 48 points.
    EXPECT_TRUE(overlay->image(frameAt(2000)));
    EXPECT_EQ(s.mappingMode.get(), "depth");
    const Orbits::Centre tail = Orbits::tail(FractalType::mandelbrot, s.centre.get(), InstrumentState::defaultJuliaC,
                                             256, HUDOverlay::depthTailPoints, [] { return false; });
    EXPECT_EQ(s.scopeOrbit.get(), tail.points);
    EXPECT_EQ(s.scopeOrbitLength.get(), tail.length);
}

TEST_F(HUDOverlayTest, AFrameLikeTheOneBeforeReusesItsImage)
{
    const Take take = takeOf({{0, snapshotOf()}});
    const auto overlay = overlayFor(take);
    const auto first = overlay->image(frameAt(10));
    ASSERT_TRUE(first);
    EXPECT_EQ(overlay->draws(), 1);

    const auto same = overlay->image(frameAt(11));
    EXPECT_EQ(same, first) << "the same state, view, keys and scopes: the same picture, not drawn";
    TakeRenderer::OverlayFrame turned = frameAt(12);
    turned.view.rotation = 0.5;
    EXPECT_EQ(overlay->image(turned), first) << "rotation alone is not shown";
    EXPECT_EQ(overlay->draws(), 1);

    EXPECT_NE(overlay->image(frameAt(13, 256, 0.5f)), first) << "new scope samples";
    EXPECT_EQ(overlay->draws(), 2);
    // The readout shows the iteration limit, which the orbit's key leaves out.
    overlay->image(frameAt(14, 512, 0.5f));
    EXPECT_EQ(overlay->draws(), 3);
    EXPECT_EQ(overlay->state().maxIterations.get(), 512);
}

// The frames of a movie come from the render thread: each is built on the main queue's thread, between
// the live HUD's frames (whose context stays current), and rasterised on the render thread. The
// canvas goes back for the next movie at its scale once the function is let go.
TEST_F(HUDOverlayTest, FramesFromAnotherThreadAreBuiltOnTheMainQueue)
{
    MainQueue queue(clock);
    queue.pump(); // this thread pumps it
    HUDHarness live;
    live.frame([](HUDFrame&) {});
    ASSERT_TRUE(live.ui.isCurrent());

    HUDOverlays overlays({&queue, testsupport::sharedCpuDevice(), testFontDir(), library.get(), log()});
    const Take take = takeOf({{0, snapshotOf()}});
    TakeRenderer::Overlay overlay = overlays.overlay(take, movieWidth, movieHeight);
    ASSERT_TRUE(overlay);
    EXPECT_TRUE(live.ui.isCurrent());
    EXPECT_TRUE(overlay(frameAt(0))) << "on the main thread it runs directly";
    EXPECT_TRUE(live.ui.isCurrent());

    auto image = std::async(std::launch::async, [&] { return overlay(frameAt(100, 256, 0.25f)); });
    while (image.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) queue.pump();
    const auto picture = image.get();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, movieWidth);
    EXPECT_TRUE(live.ui.isCurrent());

    EXPECT_EQ(overlays.keptCanvases(), 0u);
    overlay = nullptr;
    EXPECT_EQ(overlays.keptCanvases(), 1u);
    TakeRenderer::Overlay again = overlays.overlay(take, movieWidth, movieHeight);
    EXPECT_EQ(overlays.keptCanvases(), 0u) << "the next movie at that scale takes it";
    // Let go on another thread, it comes back through the queue.
    std::thread([&] { again = nullptr; }).join();
    EXPECT_EQ(overlays.keptCanvases(), 0u);
    queue.pump();
    EXPECT_EQ(overlays.keptCanvases(), 1u);
    EXPECT_TRUE(lines.empty());
}

// A render thread that waits for a main queue nobody pumps gives up once its render is cancelled or
// the overlays are closed (the window's content is going), and a frame it dropped does nothing when
// the queue runs after all.
TEST_F(HUDOverlayTest, ACancelOrACloseEndsTheWaitForTheMainQueue)
{
    MainQueue queue(clock);
    queue.pump();
    HUDOverlays overlays({&queue, testsupport::sharedCpuDevice(), testFontDir(), library.get(), log()});
    const Take take = takeOf({{0, snapshotOf()}});
    std::atomic<bool> cancelled{false};
    TakeRenderer::Overlay overlay = overlays.overlay(take, movieWidth, movieHeight, [&] { return cancelled.load(); });

    auto waiting = std::async(std::launch::async, [&] { return overlay(frameAt(0)); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "it waits for the queue";
    cancelled = true;
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return overlay(frameAt(1)); }).get()) << "at once now";
    EXPECT_EQ(queue.pump(), 1u) << "the dropped frame runs and does nothing";

    cancelled = false;
    auto closing = std::async(std::launch::async, [&] { return overlay(frameAt(2)); });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    overlays.close();
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(closing.get());
    EXPECT_FALSE(overlay(frameAt(3))) << "closed: no image even on the main thread";
    overlay = nullptr;
    queue.pump();
    EXPECT_EQ(overlays.keptCanvases(), 0u) << "closed overlays keep nothing";
    EXPECT_FALSE(overlays.overlay(take, movieWidth, movieHeight));
    EXPECT_FALSE(overlays.maker()(take, movieWidth, movieHeight, {}));
}

TEST_F(HUDOverlayTest, AMovieTooLargeForTheDevicesImagesGetsNoHUDAndOneLine)
{
    MainQueue queue(clock);
    HUDOverlays overlays({&queue, testsupport::sharedCpuDevice(), testFontDir(), library.get(), log()});
    const Take take = takeOf({{0, snapshotOf()}});
    const int side = int(testsupport::sharedCpuDevice()->maxImageSide());
    EXPECT_FALSE(overlays.overlay(take, side + 1, 2));
    EXPECT_FALSE(overlays.overlay(take, 2, side + 1));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "HUD left out of the movie: " + std::to_string(side + 1) +
                            " x 2 is larger than the GPU's largest image side of " + std::to_string(side));
    EXPECT_FALSE(overlays.overlay(takeOf({}), movieWidth, movieHeight)) << "no HUD states: no line";
    EXPECT_EQ(lines.size(), 2u);
}

// A take recorded with a melody from a file named in Latin-1 ("caf\xE9.mid" in the melody folder):
// its HUD states go through the take file and read back, and its movie draws the controls with the
// melody's name repaired. The states once held the byte as it was, which no reader takes: the movie
// had no controls at all.
TEST_F(HUDOverlayTest, AMelodyNamedInLatin1ShowsInTheMovie)
{
    const std::string repaired = "caf\xEF\xBF\xBD";
    test::TrackBuilder track;
    track.tempo(500000).melody({60, 64, 67}, 480).end();
    storeMelody("caf\xE9.mid", test::smf(0, 480, {track}));
    ASSERT_EQ(library->imported().get().size(), 1u);

    InstrumentState& s = *state;
    s.melodyID.set(library->imported().get().front().id);
    s.toneLocked.set(true);                                           // the keyboard and its melody bar are shown
    const std::optional<std::string> logged = HUDSnapshot::encode(s); // what the take recorder keeps
    ASSERT_TRUE(logged);
    const Take take = Take::decode(takeOf({{0, *logged}}).encoded());

    MainQueue queue(clock);
    queue.pump(); // this thread pumps it: frames are drawn directly
    HUDOverlays overlays({&queue, testsupport::sharedCpuDevice(), testFontDir(), library.get(), log()});
    TakeRenderer::Overlay overlay = overlays.overlay(take, movieWidth, movieHeight);
    ASSERT_TRUE(overlay);
    const auto image = overlay(frameAt(0));
    ASSERT_TRUE(image) << "the controls are drawn";
    int drawn = 0;
    for (int x = 0; x < movieWidth; ++x) drawn += image->bgrx[std::size_t(8 * movieWidth + x) * 4 + 3] > 0;
    EXPECT_GT(drawn, movieWidth / 4) << "the top bar runs along the top";
    EXPECT_TRUE(lines.empty());

    // The overlay's own state finds the melody by the id it logged, and shows its repaired name.
    const auto shown = HUDOverlay::make(take, movieWidth, movieHeight,
                                        HUDOverlay::Canvas::make(HUDOverlay::scaleFor(movieWidth),
                                                                 testsupport::sharedCpuDevice(), testFontDir(), log()),
                                        *library);
    ASSERT_TRUE(shown->image(frameAt(0)));
    EXPECT_EQ(shown->state().melodyID.get(), "midi:" + repaired + ".mid");
    EXPECT_EQ(shown->state().melody().name(), repaired);
}

// A take of an older build may hold a HUD state no reader takes (a name with a Latin-1 byte): its
// frames have no controls, and the movie says why once, with the reader's message, in well-formed text.
TEST_F(HUDOverlayTest, AStateThatCannotBeReadIsToldOnce)
{
    std::string old = snapshotOf([](InstrumentState& s) { s.melodyID.set("midi:cafX.mid"); });
    old.replace(old.find("cafX") + 3, 1, "\xE9");
    const Take take = takeOf({{0, old}});
    MainQueue queue(clock);
    queue.pump(); // this thread pumps it: frames are drawn directly
    HUDOverlays overlays({&queue, testsupport::sharedCpuDevice(), testFontDir(), library.get(), log()});
    TakeRenderer::Overlay overlay = overlays.overlay(take, movieWidth, movieHeight);
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay(frameAt(0)));
    EXPECT_FALSE(overlay(frameAt(100)));
    ASSERT_EQ(lines.size(), 1u);
    const std::string prefix = "HUD left out of the movie where its state can't be read: ";
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix);
    EXPECT_NE(lines[0].find("UTF-8"), std::string::npos) << lines[0];
    EXPECT_TRUE(Utf8::isWellFormed(lines[0]));
}

} // namespace
} // namespace veltrane::test
