/*
 * These tests check the take recorder against a started engine on the null audio backend, where
 * frames pass only when the test renders them. Each test starts a recorder on the engine and feeds
 * it parameter changes, notes, orbits, views and HUD states. It then checks what stop() hands
 * back: events moved onto the take's own clock and stably sorted by frame, orbit snapshots, and
 * views and HUD states with repeats dropped. Other tests check the ends by file size and by
 * length, and that a stopped or destroyed recorder leaves the engine's taps empty.
 */
#include "Takes/TakeRecorder.h"

#include "Platform/Clock/Clock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <regex>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

struct Recording : ::testing::Test {
    MainQueue queue;
    SoundEngine engine{AudioOutputDesc{.backend = AudioBackend::null}, queue};
    TakeRecorder recorder;

    void SetUp() override { engine.start(); }
    // Renders frames with no audio device, so currentFrame advances by exactly this many; nothing
    // else moves time here.
    void advance(int frames) { engine.audio().renderNull(frames); }
};

// Only x varies between calls; y stays "0", so two views differ exactly when their x strings do.
Take::View viewAt(const char* x)
{
    Take::View v;
    v.x = x;
    v.y = "0";
    return v;
}

} // namespace

TEST_F(Recording, SeedsTheSoundTheEngineHasAtFrameZero)
{
    // 1000 silent frames before the start check that startFrame is the engine's frame at start and
    // not zero.
    advance(1000);
    // Nothing sent yet: no parameter seeds, no orbit, no drone.
    recorder.start(engine);
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_EQ(recorder.startFrame(), 1000);
    EXPECT_TRUE(recorder.events().empty());
    EXPECT_TRUE(recorder.orbits().empty());
    recorder.stop();

    engine.apply(AudioParams::defaults(), Waveform::sine, Waveform::triangle, 0.25, 0);
    engine.setOrbit({0, 0, 0.25, 0.5, -0.1, 0.2}, 3);
    engine.play();
    advance(500);
    // Once the engine has sound, a start seeds the take at frame 0: one no-ramp event per sent
    // parameter, carrying the engine's sent value, then a drone-on because play() ran.
    recorder.start(engine);
    const auto& events = recorder.events();
    // 31 parameter seeds plus the drone-on.
    ASSERT_EQ(events.size(), 32u);
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(events[i], (Take::Event{0, VK_EVENT_PARAM_NO_RAMP, i, 0, engine.sentParameters()[i], 0, 0})) << i;
    }
    EXPECT_EQ(events[31], (Take::Event{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0}));
    ASSERT_EQ(recorder.orbits().size(), 1u);
    EXPECT_EQ(recorder.orbits()[0], (Take::OrbitSnapshot{0, {0, 0, 0.25, 0.5, -0.1, 0.2}, 3}));
}

TEST_F(Recording, EventsLandRelativeToTheStartAndAreSortedAtTheEnd)
{
    advance(2000);
    recorder.start(engine);
    // Relative to the start at 2000, this lands at 1000 and the keyOn below at 500; the step lands
    // at 0.
    engine.keyOff(5, 3000); // scheduled ahead, received first
    engine.keyOn(5, 440, 0.5, 2500);
    engine.step(220, 0.1, 1, 0); // at once: the current frame
    // Frame 100 is before the start frame, and the expected list shows it clamped to 0, not
    // dropped or made negative.
    recorder.add({vk_event{.frame = 100, .type = VK_EVENT_KEY_ON, .id = 9, .value = 330}}); // before the start
    advance(256);
    engine.setOrbit({0, 0, 0.5, 0.5}, 2);
    recorder.start(engine); // a second start changes nothing
    EXPECT_EQ(recorder.startFrame(), 2000);
    // 256 frames before the second start plus these 300 give the 556 checked below.
    advance(300);
    EXPECT_NEAR(recorder.seconds(), 556 / 48000.0, 1e-12);

    const auto take = recorder.stop();
    ASSERT_TRUE(take);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.seconds(), 0);
    EXPECT_EQ(take->length, 556);
    EXPECT_EQ(take->sampleRate, 48000);
    EXPECT_EQ(take->version, 1);
    EXPECT_TRUE(std::regex_match(take->createdAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << take->createdAt;
    // The step and the added event both sit at frame 0, and the step was received first, so it
    // comes first.
    const std::vector<std::pair<int, std::int64_t>> want{
        {VK_EVENT_STEP, 0}, {VK_EVENT_KEY_ON, 0}, {VK_EVENT_KEY_ON, 500}, {VK_EVENT_KEY_OFF, 1000}};
    ASSERT_EQ(take->events.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(take->events[i].type, want[i].first) << i;
        EXPECT_EQ(take->events[i].frame, want[i].second) << i;
    }
    EXPECT_EQ(take->events[1].id, 9) << "equal frames keep the order received";
    ASSERT_EQ(take->orbits.size(), 1u);
    // The orbit was set after the first 256 frames, so its snapshot is at 256.
    EXPECT_EQ(take->orbits[0].frame, 256);

    // Stopped: the engine's observers are gone and nothing more is taken.
    EXPECT_FALSE(engine.eventTap);
    EXPECT_FALSE(engine.orbitTap);
    engine.keyOn(1, 100, 1);
    recorder.add({vk_event{.frame = 0, .type = VK_EVENT_KEY_OFF}});
    recorder.addHUD("x");
    EXPECT_TRUE(recorder.events().empty()) << "handed over to the take, and nothing taken since";
    EXPECT_TRUE(recorder.hud().empty());
    EXPECT_FALSE(recorder.stop());
}

// The stop orders events as a stable sort by frame would (the reference), however they arrived:
// in order, with notes scheduled ahead, with runs of equal frames, backwards, at random.
TEST_F(Recording, EventsEndInTheOrderOfAStableSortByFrame)
{
    // A fixed seed makes every arrival pattern reproducible from run to run.
    std::mt19937 random(7);
    const auto uniform = [&](int below) { return std::int64_t(random() % unsigned(below)); };
    // Each pattern maps an arrival index to a frame. "notes ahead" pushes every seventh event 40
    // to 439 frames later, and "ahead onto equal frames" puts every fifth onto a later multiple of
    // ten shared with in-order events.
    const std::vector<std::pair<const char*, std::function<std::int64_t(int)>>> arrivals{
        {"in order", [](int i) { return std::int64_t(i / 3); }},
        {"notes ahead", [&](int i) { return i % 7 == 0 ? i + 40 + uniform(400) : std::int64_t(i); }},
        {"ahead onto equal frames", [&](int i) { return i % 5 == 0 ? (i / 10 + 3) * 10 : std::int64_t(i / 10 * 10); }},
        {"backwards", [](int i) { return std::int64_t(3000 - i / 2); }},
        {"at random", [&](int) { return uniform(50); }},
    };
    for (const auto& [name, frameOf] : arrivals) {
        std::vector<vk_event> sent;
        for (int i = 0; i < 3000; ++i)
            sent.push_back(vk_event{.frame = frameOf(i), .type = VK_EVENT_KEY_ON, .id = i, .value = 440});
        // Reusing one recorder across patterns also checks that a stop fully clears it for the
        // next start.
        recorder.start(engine);
        recorder.add(sent);
        std::vector<Take::Event> want;
        for (const vk_event& e : sent) want.emplace_back(e, 0);
        // Stable by frame alone: among equal frames, arrival order is the tie-break the recorder
        // must match.
        std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
        const auto take = recorder.stop();
        ASSERT_TRUE(take);
        ASSERT_EQ(take->events.size(), want.size());
        // Arrival ids (the frames follow from them): a failure prints something readable.
        std::vector<int> got, wanted;
        for (std::size_t i = 0; i < want.size(); ++i) {
            got.push_back(take->events[i].id);
            wanted.push_back(want[i].id);
        }
        EXPECT_EQ(got, wanted) << name;
    }
}

TEST_F(Recording, StillViewsAndRepeatedHudStatesCostOneEntry)
{
    recorder.addView(viewAt("1"));
    EXPECT_TRUE(recorder.views().empty()) << "idle";
    recorder.start(engine);
    // Trace: "1" at 0 is kept, "1" at 100 repeats and is skipped, "2" at 100 is kept, and "1" at
    // 200 differs from the last and is kept, giving three views.
    recorder.addView(viewAt("1"));
    advance(100);
    recorder.addView(viewAt("1"));
    recorder.addView(viewAt("2"));
    advance(100);
    recorder.addView(viewAt("1"));
    // The HUD runs at frames 200, 210, 220 and 230. The second "A" repeats and is skipped, so "B"
    // is entry 1 at 220.
    for (const char* s : {"A", "A", "B", "A"}) {
        recorder.addHUD(s);
        advance(10);
    }
    ASSERT_EQ(recorder.views().size(), 3u);
    EXPECT_EQ(recorder.views()[0].frame, 0);
    EXPECT_EQ(recorder.views()[1].frame, 100);
    EXPECT_EQ(recorder.views()[2].frame, 200);
    ASSERT_EQ(recorder.hud().size(), 3u);
    EXPECT_EQ(recorder.hud()[1], (Take::HUDFrame{220, "B"}));
}

TEST_F(Recording, ARecorderThatIsGoneLeavesTheEngineAlone)
{
    {
        TakeRecorder shortLived;
        shortLived.start(engine);
    }
    // Destroying a recorder while it is still recording must clear the engine's tap; otherwise the
    // play() below would call into a destroyed object.
    EXPECT_FALSE(engine.eventTap);
    engine.play(); // no observer to call
}

// Numbers a file cannot hold are kept as the sound they make: a parameter the kernel ignores is
// left out, an orbit point that went to infinity becomes the (0, 0) it counts as.
TEST_F(Recording, ATakeWithEscapedOrbitsAndUnsentValuesStillSaves)
{
    recorder.start(engine);
    const double inf = std::numeric_limits<double>::infinity();
    // Pairs (inf, 1) and (NaN, 2) are the escaped points expected as (0, 0).
    engine.setOrbit({0, 0, 0.5, 0.25, inf, 1, std::nan(""), 2}, 4);
    AudioParams params = AudioParams::defaults();
    params.filterQ = std::nan("");
    engine.apply(params, Waveform::sine, Waveform::triangle, 0, 0);
    advance(100);
    const auto take = recorder.stop();
    ASSERT_TRUE(take);
    EXPECT_EQ(take->orbits[0].points, (std::vector<double>{0, 0, 0.5, 0.25, 0, 0, 0, 0}));
    // Without play() there is no drone-on, and filterQ is left out, leaving 30 seeds.
    EXPECT_EQ(take->events.size(), 30u);
    for (const auto& e : take->events) EXPECT_NE(e.param, VK_P_FILTER_Q);
    // The decode round-trip shows that the cleaned values encode into a readable file.
    EXPECT_EQ(Take::decode(take->encoded()), *take);
}

// Every kind of item fills a take towards a limit of a few kilobytes: the take stops taking in
// before its file could pass it, ends where it did, and its file reads back.
TEST_F(Recording, ATakeEndsBeforeItsFileCouldPassItsLimitAndReadsBack)
{
    constexpr std::uint64_t limit = 24 << 10;
    TakeRecorder small(limit);
    engine.apply(AudioParams::defaults(), Waveform::sine, Waveform::triangle, 0.25, 0);
    engine.play();
    small.start(engine);
    std::int64_t reached = -1;
    for (int i = 0; i < 1000 && reached < 0; ++i) {
        // Changing x and zoom each time keeps every view distinct, so none is deduplicated away.
        Take::View view = viewAt(("-0.5" + std::string(i % 40, '1')).c_str());
        view.zoom = 1 + i;
        small.addView(view);
        // A changing number plus 300 spaces makes each HUD state distinct and large, so the size
        // limit comes within a few dozen iterations.
        small.addHUD(R"({"melodyProgress":)" + std::to_string(i) + std::string(300, ' ') + "}");
        // Notes scheduled 100 frames ahead put events past the current frame while the limit is
        // being approached.
        engine.keyOn(i, 440, 0.5, engine.currentFrame() + 100);
        if (i % 10 == 0) engine.setOrbit({0, 0, 0.1 * i, 0.5, -0.25, 0.125 * i}, 3);
        EXPECT_LE(small.fileBytes(), limit);
        // Records the take-relative frame at the first iteration the limit shows, which the take's
        // length must equal.
        if (small.limitReached()) reached = engine.currentFrame() - small.startFrame();
        advance(128);
    }
    ASSERT_GE(reached, 0);
    EXPECT_EQ(small.limitReached(), TakeRecorder::Limit::fileSize);
    // After the limit, views, HUD states, notes and orbits of every kind must all be refused.
    const std::size_t items = small.events().size() + small.views().size() + small.hud().size() + small.orbits().size();
    small.addView(viewAt("7"));
    small.addHUD("{}");
    engine.keyOn(5000, 440, 0.5);
    engine.setOrbit({0, 0, 0.75, 0.75}, 2);
    EXPECT_EQ(small.events().size() + small.views().size() + small.hud().size() + small.orbits().size(), items);

    const auto take = small.stop();
    ASSERT_TRUE(take);
    EXPECT_EQ(take->length, reached);
    EXPECT_FALSE(take->events.empty() || take->orbits.size() < 2 || take->views.empty() || take->hud.empty());
    const std::string file = take->encoded();
    EXPECT_LE(file.size(), limit);
    // The recorder's running byte count must stay within 1 KiB below the real encoded size.
    EXPECT_GT(file.size(), limit - 1024) << "the count keeps close to the file";
    // The process id keeps concurrent test runs from writing the same file.
    const fs::path path = fs::path(testing::TempDir()) / ("limit-" + std::to_string(::getpid()) + ".veltranetake");
    std::ofstream(path, std::ios::binary) << file;
    EXPECT_EQ(Take::read(path), *take);
    fs::remove(path);
    // Stopping resets the limit state.
    EXPECT_FALSE(small.limitReached()) << "idle";
}

// A take as long as a take may be ends there, however late it is stopped.
TEST_F(Recording, ATakeEndsAtTheLongestATakeMayBe)
{
    TakeRecorder brief(Take::maxFileBytes, 0.01); // 480 frames at 48 kHz
    brief.start(engine);
    // 256 frames is under 480; the next 256 pass it, so the limit appears only after the second
    // advance.
    advance(256);
    EXPECT_FALSE(brief.limitReached());
    advance(256);
    EXPECT_EQ(brief.limitReached(), TakeRecorder::Limit::length);
    advance(256);
    EXPECT_EQ(brief.stop()->length, 480);
}

TEST(InternetDateTime, WritesUtcWithoutFractions)
{
    const auto moment =
        std::chrono::system_clock::time_point(std::chrono::seconds(1714564800)) + std::chrono::milliseconds(999);
    // The 999 ms are truncated, not rounded up to the next second.
    EXPECT_EQ(internetDateTime(moment), "2024-05-01T12:00:00Z");
}
