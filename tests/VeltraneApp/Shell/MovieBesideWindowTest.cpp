// A movie rendered while the window's frame loop runs (the program on the head-less backend, lavapipe
// for both), judged by the order of what happens rather than by the clock: the window draws between
// the pieces of a movie frame's still, progress moves with every piece, and a cancel asked at a
// random moment lands before the next piece.
#include "../HUDToolkit/HUDHarness.h"
#include "../StateFixture.h"
#include "HeadlessOptions.h"
#include "FractalCore/BigComplex.h"
#include "Platform/Resources/Resources.h"
#include "Takes/TakeMovie.h"
#include "VeltraneApp/Shell/ContentView.h"
#include "VeltraneApp/Shell/VeltraneMain.h"

#include <atomic>
#include <future>
#include <mutex>
#include <random>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

// A still deep view near the edge of Burning Ship's folds, zooming a little from 5e4 to 6e4 over
// `frames` movie frames at 30 a second (each frame has an orbit of its own).
Take deepTake(int frames)
{
    const BigComplex centre(*BigFixed::fromDecimal("0.398594642054042958647013166814620368", 3),
                            *BigFixed::fromDecimal("0.365378421882872743219808483164300934", 3));
    const std::int64_t length = std::int64_t(frames) * 1600 + 100;
    auto view = [&](std::int64_t frame, double zoom) {
        return Take::View(frame, FractalType::burningship, centre, zoom, 0.2, {}, Palette::thermal, 4000, 0.5, 0.3, 0);
    };
    return Take(48000, "", length, {}, {}, {view(0, 5e4), view(length, 6e4)}, {});
}

class MovieBesideWindow : public StateFixture {
protected:
    MovieBesideWindow() { Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources"); }

    // On the movie's device: one queue for both, as in the program.
    VeltraneMain::Options options()
    {
        return headlessOptions(folder, dialogs, *library, nullptr, GpuDevice::systemDefault());
    }

    // What the movie's progress callback heard, and when the test cancelled, in the order it
    // happened, each with the count of window frames sent to the device by then.
    struct Event {
        enum class Kind { asked, cancelled } kind;
        double fraction = 0;
        std::uint64_t windowFrames = 0;
        bool answer = true;
    };

    // Renders `take` to a null writer on a thread of its own while the window's loop runs here;
    // `cancelWhen`, asked after every window frame with the events so far, says when to cancel.
    bool renderBesideTheWindow(const Take& take, const std::function<bool(const std::vector<Event>&)>& cancelWhen)
    {
        VeltraneMain app({"veltrane"}, options());
        EXPECT_EQ(app.launch(), 0);
        app.state().introVisible.set(false);
        TakeRenderer::Options o;
        o.width = 320;
        o.height = 180;
        o.fps = 30;
        o.samples = 16;
        auto movie = std::async(std::launch::async, [&] {
            return TakeRenderer::render(
                take, folder / "m.mov", o,
                [&](double fraction) {
                    std::lock_guard hold(lock);
                    events.push_back({Event::Kind::asked, fraction, windowFrames.load(), !cancelled});
                    return !cancelled;
                },
                {}, [&](const fs::path&, const video::MovieFormat& f) { return video::openNullMovie(f, writes); });
        });
        while (movie.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            EXPECT_TRUE(app.step());
            windowFrames = app.framesDrawn();
            std::lock_guard hold(lock);
            if (!cancelled && cancelWhen && cancelWhen(events)) {
                cancelled = true;
                events.push_back({Event::Kind::cancelled, 0, windowFrames.load(), false});
            }
        }
        app.shutdown();
        return movie.get();
    }

    // The asks made before pieces of frame `frame` of `count`: after the frame's first piece, before
    // its last (the set-up's asks, which repeat a fraction, are left out).
    std::vector<Event> piecesOf(int frame, int count) const
    {
        std::vector<Event> within;
        for (const Event& e : events)
            if (e.kind == Event::Kind::asked && e.fraction * count > frame && e.fraction * count < frame + 1 &&
                (within.empty() || e.fraction > within.back().fraction))
                within.push_back(e);
        return within;
    }

    Dialogs::ScriptedPresenter dialogs;
    std::shared_ptr<video::NullMovieLog> writes = std::make_shared<video::NullMovieLog>();
    std::mutex lock;
    std::vector<Event> events;
    bool cancelled = false;
    std::atomic<std::uint64_t> windowFrames = 0;
};

// Beside a movie the window's frames keep to a fifth of the device, at least 15 a second, but never
// take more than half the device for that floor: frames that cost more (a loaded machine) come less
// often, so the movie is never starved.
TEST(MovieBesideWindowRate, AFifthOfTheDeviceAtLeastFifteenFramesButNeverMoreThanHalf)
{
    const struct {
        double ownSeconds, framesPerSecond;
    } cases[] = {
        {0.001, VeltraneMain::maxFramesPerSecond}, // cheap frames: as many as the loop draws
        {0.004, 50},                               // a fifth of the device
        {0.020, 15},                               // the floor: 30 % of the device
        {0.030, 15},                               // 45 %
        {0.050, 10},                               // the floor would take 75 %: half
        {0.200, 2.5},
    };
    for (const auto& c : cases) {
        const double rate = VeltraneMain::framesPerSecondBesideMovie(c.ownSeconds);
        EXPECT_NEAR(rate, c.framesPerSecond, 1e-9) << c.ownSeconds << " s a frame";
        EXPECT_LE(rate * c.ownSeconds, VeltraneMain::mostDeviceShareBesideMovie + 1e-9);
    }
}

// The movie panel's measure times the movie as it will run: the window keeps to the same share of
// the device beside it as beside the render, and to its full rate once neither runs.
TEST_F(MovieBesideWindow, TheWindowKeepsItsShareBesideTheMeasureAsBesideTheRender)
{
    VeltraneMain app({"veltrane"}, options());
    ASSERT_EQ(app.launch(), 0);
    InstrumentState& s = app.state();
    RenderStats stats = s.renderStats.get();
    stats.gpuMs = 20;
    s.renderStats.set(stats);
    EXPECT_EQ(app.framesPerSecond(), VeltraneMain::maxFramesPerSecond);
    s.movieMeasuring.set(true);
    EXPECT_EQ(app.framesPerSecond(), VeltraneMain::framesPerSecondBesideMovie(0.020));
    s.movieMeasuring.set(false);
    s.movieProgress.set(0.5);
    EXPECT_EQ(app.framesPerSecond(), VeltraneMain::framesPerSecondBesideMovie(0.020));
    s.movieProgress.set(std::nullopt);
    EXPECT_EQ(app.framesPerSecond(), VeltraneMain::maxFramesPerSecond);
    app.shutdown();
}

TEST_F(MovieBesideWindow, TheWindowDrawsBetweenTheMoviesPiecesAndProgressMovesWithEach)
{
    constexpr int frames = 3;
    ASSERT_TRUE(renderBesideTheWindow(deepTake(frames), {}));
    ASSERT_EQ(writes->calls.back().kind, video::NullMovieLog::Call::Kind::finish);
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE(testing::Message() << "movie frame " << f);
        // The share of the frame grows piece by piece: many fractions between its first and its last.
        const std::vector<Event> pieces = piecesOf(f, frames);
        ASSERT_GE(pieces.size(), 4u);
        // Window frames went to the device between the pieces all through the still: one sent while a
        // piece ran ran before the next piece was sent. A window frame costs a few pieces' time (more
        // on a loaded machine, where its own work waits for a core), so not every gap has one; drawn
        // whole, the still would have left none.
        std::size_t between = 0, run = 0, longest = 0;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            const bool drew = pieces[i].windowFrames > pieces[i - 1].windowFrames;
            between += drew;
            run = drew ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        EXPECT_GE(between * 8, pieces.size()) << between << " of " << pieces.size() - 1 << " gaps";
        EXPECT_LE(longest * 4, pieces.size()) << "pieces in a row without a window frame: " << longest;
    }
    // Every report is at least the one before.
    double last = 0;
    for (const Event& e : events) {
        EXPECT_GE(e.fraction, last);
        last = e.fraction;
    }
}

TEST_F(MovieBesideWindow, ACancelAtARandomMomentLandsBeforeTheNextPiece)
{
    constexpr int frames = 6;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    // Some window frames after the second movie frame's first piece.
    const int after = std::uniform_int_distribution<int>(0, 12)(random);
    std::optional<std::uint64_t> started;
    EXPECT_FALSE(renderBesideTheWindow(deepTake(frames), [&](const std::vector<Event>& so) {
        if (!started) {
            for (const Event& e : so)
                if (e.fraction * frames > 1 && e.fraction * frames < 2) started = windowFrames.load();
            return false;
        }
        return windowFrames.load() >= *started + std::uint64_t(after);
    }));
    ASSERT_EQ(writes->calls.back().kind, video::NullMovieLog::Call::Kind::cancel);
    // The first ask after the cancel is answered no, and none follows it: no piece went to the device
    // after the one running when the cancel came.
    const auto cancel =
        std::find_if(events.begin(), events.end(), [](const Event& e) { return e.kind == Event::Kind::cancelled; });
    ASSERT_NE(cancel, events.end());
    ASSERT_EQ(events.end() - cancel, 2) << "one ask after the cancel";
    EXPECT_FALSE(cancel[1].answer);
    // And the render ended within a piece or two of the window's frames, not at the end of the still.
    EXPECT_LE(cancel[1].windowFrames, cancel->windowFrames + 3);
}

} // namespace
} // namespace veltrane::test
