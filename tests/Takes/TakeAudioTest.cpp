#include "Takes/TakeRenderer.h"

#include <gtest/gtest.h>

#include "../Support/ReadFile.h"
#include "Platform/Files/Files.h"
#include "Synth/WAV.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include <unistd.h>

using namespace veltrane;

// Every orbit slot written and every reverb build asked for, in order.
namespace {
std::vector<int> writtenSlots;
std::vector<float> builds;
} // namespace

extern "C" {
void __real_vk_write_orbit(vk_state* state, int slot, const float* re, const float* im);
int __real_vk_reverb_build(vk_state* state, float decaySeconds);
void __wrap_vk_write_orbit(vk_state* state, int slot, const float* re, const float* im)
{
    writtenSlots.push_back(slot);
    __real_vk_write_orbit(state, slot, re, im);
}
int __wrap_vk_reverb_build(vk_state* state, float decaySeconds)
{
    builds.push_back(decaySeconds);
    return __real_vk_reverb_build(state, decaySeconds);
}
}

namespace {

constexpr double kRate = 48000;

Take takeWith(std::int64_t length, std::vector<Take::Event> events, std::vector<Take::OrbitSnapshot> orbits = {})
{
    return Take(kRate, "", length, std::move(events), std::move(orbits), {}, {});
}

// The same events straight into a kernel, all at once before the first frame: the kernel holds
// the future ones itself and applies each at its frame.
std::pair<std::vector<float>, std::vector<float>> direct(const std::vector<Take::Event>& events, std::int64_t frames)
{
    vk_state* k = vk_create(kRate);
    for (const auto& e : events) {
        const vk_event ke = e.kernelEvent();
        EXPECT_EQ(vk_push_event(k, &ke), 0);
    }
    std::vector<float> l(frames), r(frames);
    for (std::int64_t at = 0; at < frames; at += 128) {
        float* planes[2] = {l.data() + at, r.data() + at};
        vk_render(k, planes, 2, int(std::min<std::int64_t>(128, frames - at)), at);
    }
    vk_destroy(k);
    return {l, r};
}

double energy(const std::vector<float>& x)
{
    double e = 0;
    for (float v : x) e += double(v) * v;
    return e;
}

} // namespace

TEST(TakeAudio, LengthIsExactAndEventsBeyondItMakeNoSound)
{
    for (std::int64_t length : {0, 1, 127, 1000, 48000}) {
        const auto [l, r] = TakeRenderer::renderAudio(takeWith(length, {}));
        EXPECT_EQ(l.size(), size_t(length));
        EXPECT_EQ(r.size(), size_t(length));
    }
    const auto silent = TakeRenderer::renderAudio(takeWith(4800, {}));
    const auto late = TakeRenderer::renderAudio(
        takeWith(4800, {{4800, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0}, {9000, VK_EVENT_KEY_ON, 0, 1, 440, 0, 1}}));
    EXPECT_EQ(late, silent);
    // A negative length renders nothing.
    EXPECT_TRUE(TakeRenderer::renderAudio(takeWith(-5, {{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0}})).first.empty());
}

// Unsorted events, events on and between block edges, ramped and unramped parameters: each applies
// at its own frame, as when the kernel is handed them all at once.
TEST(TakeAudio, EventsApplyAtTheirOwnFrames)
{
    const std::vector<Take::Event> events{
        {0, VK_EVENT_PARAM_NO_RAMP, VK_P_VOLUME, 0, 0.8f, 0, 0},
        {300, VK_EVENT_KEY_ON, 0, 3, 330, 0, 0.9f},
        {1, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0},
        {128, VK_EVENT_PARAM, VK_P_FILTER_CUTOFF, 0, 800, 0, 0},
        {4097, VK_EVENT_KEY_OFF, 0, 3, 0, 0, 0},
        {2000, VK_EVENT_STEP, 0, 0, 660, 0.05f, 1},
        {6000, VK_EVENT_PARAM, VK_P_FREQUENCY, 0, 110, 0, 0},
    };
    const std::int64_t length = 9000;
    auto sorted = events;
    std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.frame < b.frame; });
    const auto offline = TakeRenderer::renderAudio(takeWith(length, events));
    EXPECT_GT(energy(offline.first), 1.0);
    EXPECT_EQ(offline, direct(sorted, length));
}

TEST(TakeAudio, OrbitSnapshotsAlternateSlotsFromZero)
{
    writtenSlots.clear();
    const std::vector<double> a{0, 0, 0.3, 0.1, -0.2, 0.4}, b{0, 0, -0.5, 0.5, 0.1, 0.1};
    // The third snapshot shares its frame with the second and comes after the event of that frame.
    TakeRenderer::renderAudio(takeWith(2000,
                                       {{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0}, {500, VK_EVENT_KEY_ON, 0, 1, 440, 0, 1}},
                                       {{10, a, 3}, {500, b, 3}, {500, a, 2}}));
    EXPECT_EQ(writtenSlots, (std::vector<int>{0, 1, 0}));
}

TEST(TakeAudio, ReverbRebuildsOnlyWhenTheDecayMovesPastTheBand)
{
    builds.clear();
    TakeRenderer::renderAudio(takeWith(150000, {{0, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 2.5f, 0, 0},
                                                {48000, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 2.5f, 0, 0},
                                                {60000, VK_EVENT_PARAM, VK_P_REVERB_DECAY, 0, 2.54f, 0, 0},
                                                {96000, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 2.6f, 0, 0},
                                                {97000, VK_EVENT_KEY_ON, VK_P_REVERB_DECAY, 0, 5.0f, 0, 0}}));
    // A new kernel's response already has the default decay of 2.5 s.
    EXPECT_EQ(builds, (std::vector<float>{2.6f}));

    // Two changes a frame apart: the second waits, rendering blocks, while the kernel has not taken
    // the first; such blocks are part of the sound, which is then longer than the take.
    builds.clear();
    const auto [l, r] =
        TakeRenderer::renderAudio(takeWith(1000, {{0, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 1.0f, 0, 0},
                                                  {1, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 4.0f, 0, 0}}));
    ASSERT_GE(builds.size(), 2u);
    EXPECT_EQ(builds.front(), 1.0f);
    EXPECT_EQ(builds.back(), 4.0f);
    EXPECT_GT(l.size(), 1000u);
    EXPECT_EQ((l.size() - 1) % 128, 0u) << "whole blocks after the first frame";
}

// More than the kernel's ring holds at one frame: the ring is emptied by one block and nothing is
// lost (the key, queued last, sounds; the rest comes a block late).
TEST(TakeAudio, AFullEventRingLosesNothing)
{
    std::vector<Take::Event> events{{0, VK_EVENT_PARAM_NO_RAMP, VK_P_VOLUME, 0, 0.9f, 0, 0}};
    for (int i = 0; i < VK_EVENT_RING_SIZE + 100; ++i)
        events.push_back({1000, VK_EVENT_PARAM, VK_P_FILTER_CUTOFF, 0, 500.0f + i, 0, 0});
    events.push_back({1000, VK_EVENT_KEY_ON, 0, 1, 440, 0, 1});
    const auto [l, r] = TakeRenderer::renderAudio(takeWith(6000, events));
    EXPECT_EQ(l.size(), 6000u);
    EXPECT_GT(energy(l), 1.0);
}

// The sound asked for in pieces of any size is the sound rendered whole: the kernel sees the same
// blocks and the same events between them.
TEST(TakeAudio, PiecesOfAnySizeMakeTheSameSound)
{
    std::vector<Take::Event> flood{{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0}};
    for (int i = 0; i < VK_EVENT_RING_SIZE + 10; ++i)
        flood.push_back({700, VK_EVENT_PARAM, VK_P_FILTER_CUTOFF, 0, 500.0f + i, 0, 0});
    const std::vector<double> orbit{0, 0, 0.3, 0.1, -0.2, 0.4};
    const Take takes[] = {
        takeWith(70'001, {{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0}, {30'000, VK_EVENT_KEY_ON, 0, 1, 440, 0, 1}}),
        // reverb waits that make the sound longer than the take, one of them past its end
        takeWith(1000, {{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0},
                        {0, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 1.0f, 0, 0},
                        {1, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 4.0f, 0, 0},
                        {5000, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 7.0f, 0, 0}}),
        takeWith(9000, flood, {{10, orbit, 3}, {4000, orbit, 2}}),
        takeWith(0, {{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0}}),
    };
    for (const Take& take : takes) {
        const auto whole = TakeRenderer::renderAudio(take);
        for (std::int64_t piece : {1, 127, 4800, 65'539}) {
            SCOPED_TRACE(testing::Message() << take.length << " frames in pieces of " << piece);
            TakeRenderer::SoundStream sound(take);
            std::vector<float> left, right;
            for (;;) {
                const auto [l, r] = sound.next(piece);
                ASSERT_EQ(l.size(), r.size());
                ASSERT_LE(std::int64_t(l.size()), piece);
                left.insert(left.end(), l.begin(), l.end());
                right.insert(right.end(), r.begin(), r.end());
                if (std::int64_t(l.size()) < piece) break; // the end
            }
            EXPECT_TRUE(sound.next(piece).first.empty());
            EXPECT_FALSE(sound.stopped());
            EXPECT_TRUE(left == whole.first && right == whole.second);
        }
    }
}

// Between the pieces of its work the stream asks whether to go on: a take that rebuilds its reverb
// a hundred times at one frame stops after the build it was asked at, not after all of them.
TEST(TakeAudio, TheSoundStopsBetweenReverbBuildsWhenAskedTo)
{
    std::vector<Take::Event> events;
    for (int i = 0; i < 100; ++i)
        events.push_back({0, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, i % 2 ? 1.0f : 9.0f, 0, 0});
    const Take take = takeWith(48000, events);
    builds.clear();
    TakeRenderer::SoundStream sound(take);
    int asked = 0;
    // Each change waits, block by block, for the kernel to take the build before it: the sound of
    // this take is 100 x 2048 frames longer than the take.
    sound.next(1'000'000, [&] { return ++asked < 50; });
    EXPECT_TRUE(sound.stopped());
    EXPECT_EQ(asked, 50);
    EXPECT_GE(builds.size(), 2u);
    EXPECT_LE(builds.size(), 50u);
    const std::size_t before = builds.size();
    sound.next(1'000'000);
    EXPECT_EQ(builds.size(), before) << "stopped for good";

    builds.clear();
    TakeRenderer::renderAudio(take);
    EXPECT_GE(builds.size(), 100u);
}

// The WAV beside a movie is written piece by piece: byte for byte the image of the whole sound, its
// header sized once the sound has ended (here and there longer than the take, by reverb waits).
TEST(TakeAudio, TheWAVOfATakeIsTheImageOfItsWholeSound)
{
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) / ("take-wav-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "sound.wav";
    const Take takes[] = {
        takeWith(70'001, {{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0}, {30'000, VK_EVENT_KEY_ON, 0, 1, 440, 0, 1}}),
        takeWith(1000, {{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0},
                        {0, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 1.0f, 0, 0},
                        {1, VK_EVENT_PARAM_NO_RAMP, VK_P_REVERB_DECAY, 0, 4.0f, 0, 0}}),
        takeWith(0, {}),
    };
    for (const Take& take : takes) {
        auto [left, right] = TakeRenderer::renderAudio(take);
        ASSERT_TRUE(TakeRenderer::writeWAV(take, file));
        EXPECT_EQ(testsupport::readBytes(file), WAV::encode({left, right}, 48000, 24)) << take.length;
    }

    // Five hours are past what a WAV file holds: refused before an hour of sound is rendered.
    EXPECT_THROW(TakeRenderer::writeWAV(takeWith(48000LL * 3600 * 5, {}), file), WAV::EncodeError);
    // Told to stop, it stops.
    int asked = 0;
    EXPECT_FALSE(TakeRenderer::writeWAV(takeWith(48000 * 60, {}), file, [&] { return ++asked < 3; }));
    EXPECT_EQ(asked, 3);
    try {
        TakeRenderer::writeWAV(takes[0], folder / "missing" / "sound.wav");
        ADD_FAILURE() << "written into a missing folder";
    } catch (const Files::Error& error) {
        EXPECT_EQ(error.path(), folder / "missing" / "sound.wav");
        EXPECT_STREQ(error.what(), "No such file or directory");
    }
    std::filesystem::remove_all(folder);
}
