// A take recorded on the live engine (a private JACK dummy server) sounds, rendered offline, like a
// recording of the live output made at the same time.
#include "Takes/TakeRecorder.h"
#include "Takes/TakeRenderer.h"

#include "../Support/JackServer.h"
#include "../Support/WaitFor.h"
#include "../Support/WavFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <unistd.h>

using namespace veltrane;
using namespace std::chrono_literals;

namespace {

std::vector<double> orbitPoints(int k)
{
    std::vector<double> points;
    double x = 0, y = 0;
    const double cx = -0.75 + 0.05 * std::sin(k), cy = 0.1 + 0.05 * std::cos(k);
    for (int i = 0; i < 64; ++i) {
        points.push_back(x);
        points.push_back(y);
        const double nx = x * x - y * y + cx;
        y = 2 * x * y + cy;
        x = nx;
    }
    return points;
}

} // namespace

// What may differ, by the timing rules: an event sent "at once" (frame 0) and an orbit install are
// recorded at the frame the kernel had rendered when they were sent, and apply live at the start of
// the next audio callback to begin after the send reached the kernel's queue. That is the recorded
// frame unless callbacks began in between: a callback already running when the event was queued
// makes it one period (256 frames) late, and a sending thread held up for longer makes it later
// still, up to a period past the frame rendered once the send returned. An event stamped ahead whose
// frame had passed when it was queued is likewise applied at the start of the next callback. Sends
// "at once" are made just after a callback ended, so all of this is rare. A send of several events
// can also be split by a callback that began while it was being made: the events queued before
// that callback read the queue apply on time, the rest a period later. Where the recording shows a
// send applied late, the comparison moves that send (or the part of it after such a split) to the
// callback start it can have had and goes on. Everything else, every event stamped ahead in time included, must match sample for sample. (A
// reverb rebuild would also differ, built in the background live and inline offline; this
// performance keeps the decay.)
TEST(TakeLive, RecordedTakeRendersLikeTheLiveOutput)
{
    testsupport::JackServer server;
    const std::string why = server.start(48000, 256);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;

    MainQueue queue;
    SoundEngine engine({}, queue);
    ASSERT_EQ(engine.audio().backend(), AudioBackend::jack);
    const auto path = std::filesystem::temp_directory_path() / ("veltrane-" + std::to_string(getpid()) + "-take.wav");
    engine.startRecording(path); // before the start: the file and the take both begin at frame 0
    TakeRecorder recorder;
    recorder.start(engine);
    engine.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return engine.currentFrame() > 0; })) << "the audio callback never ran";

    // What one send put into the take, and the frame the kernel had rendered once it returned: the
    // send applied live at a callback start after its recorded frames and at most a period past that.
    constexpr std::int64_t period = 256;
    struct Send {
        std::int64_t first; // its earliest recorded frame
        std::int64_t after;
        std::vector<Take::Event> events;
        std::vector<Take::OrbitSnapshot> orbits;
    };
    std::vector<Send> sends;
    int stampedLate = 0;
    auto record = [&](auto&& send) {
        const size_t events = recorder.events().size(), orbits = recorder.orbits().size();
        send();
        Send s{std::numeric_limits<std::int64_t>::max(),
               engine.currentFrame(),
               {recorder.events().begin() + events, recorder.events().end()},
               {recorder.orbits().begin() + orbits, recorder.orbits().end()}};
        for (const auto& e : s.events) s.first = std::min(s.first, e.frame);
        for (const auto& o : s.orbits) s.first = std::min(s.first, o.frame);
        return s;
    };
    auto atCallbackEnd = [&](auto&& send) {
        const std::int64_t before = engine.currentFrame();
        while (engine.currentFrame() == before) std::this_thread::sleep_for(20us);
        Send s = record(send);
        if (!s.events.empty() || !s.orbits.empty()) sends.push_back(std::move(s));
    };
    // A send stamped ahead is kept only when the callback that would have played its frame may
    // already have begun (the sending thread held up past the margin the stamp leaves).
    auto stampedAhead = [&](auto&& send) {
        Send s = record(send);
        if (!s.events.empty() && s.first < s.after + period) {
            ++stampedLate;
            sends.push_back(std::move(s));
        }
    };

    AudioParams params = AudioParams::defaults();
    params.volume = 0.7;
    atCallbackEnd([&] {
        engine.apply(params, Waveform::sawtooth, Waveform::triangle, 0, 0);
        engine.play();
    });
    const std::int64_t ahead = std::int64_t(0.12 * 48000) + engine.outputLatencyFrames();
    int id = 1;
    for (int tick = 0; engine.currentFrame() < 10 * 48000; ++tick) {
        std::this_thread::sleep_for(16ms); // a display frame
        const std::int64_t now = engine.currentFrame();
        if (tick % 6 == 0) { // key notes, stamped ahead as the melody and movement runners send them
            stampedAhead([&] {
                engine.keyOn(id, 220 * std::pow(2.0, (tick % 24) / 12.0), 0.8, now + ahead);
                engine.keyOff(id, now + ahead + 9000);
            });
            ++id;
        }
        if (tick % 9 == 3) { // the view moves: new parameters, at once
            params.frequency = 110 + 4 * (tick % 50);
            params.filterCutoff = 600 + 30 * (tick % 40);
            params.delayWet = 0.1 + 0.01 * (tick % 20);
            atCallbackEnd([&] { engine.apply(params, Waveform::sawtooth, Waveform::triangle, 0, 0); });
        }
        if (tick % 14 == 7) { // the orbit under the centre changes
            atCallbackEnd([&] { engine.setOrbit(orbitPoints(tick), 64); });
        }
        if (tick == 200) { // into orbit mode and back, stamped ahead
            params.synthMode = AudioParams::SynthMode::orbit;
            stampedAhead([&] { engine.apply(params, Waveform::sawtooth, Waveform::triangle, 0, now + ahead); });
        }
        if (tick == 450) {
            params.synthMode = AudioParams::SynthMode::fm;
            atCallbackEnd([&] { engine.apply(params, Waveform::sine, Waveform::triangle, 0, 0); });
        }
        queue.pump();
    }
    auto take = recorder.stop();
    ASSERT_EQ(engine.stopRecording(), path);
    engine.stop();
    ASSERT_TRUE(take);
    EXPECT_GE(take->seconds(), 10.0);
    EXPECT_GT(take->orbits.size(), 20u);
    EXPECT_GT(take->events.size(), 300u);

    const Take decoded = Take::decode(take->encoded());
    const auto wav = testsupport::readWav(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(wav);
    ASSERT_GE(wav->samples.size() / 2, size_t(decoded.length));

    // Where a send applied live: from its event `from` on (in the order sent; its orbits too) at the
    // callback start `start`, the events before it on time; start 0: all of it on time.
    struct Applied {
        std::int64_t start = 0;
        size_t from = 0;
    };
    // The take with each send's recorded frames moved as `applied` says, rendered; the first frame
    // at which it differs from the recording, or -1.
    auto firstDifference = [&](const std::vector<Applied>& applied, double* energy = nullptr) {
        Take t = decoded;
        for (size_t i = 0; i < sends.size(); ++i) {
            const std::int64_t start = applied[i].start;
            if (start == 0) continue;
            for (size_t k = applied[i].from; k < sends[i].events.size(); ++k)
                if (auto it = std::find(t.events.begin(), t.events.end(), sends[i].events[k]); it != t.events.end())
                    it->frame = std::max(it->frame, start);
            for (const auto& o : sends[i].orbits)
                if (auto it = std::find(t.orbits.begin(), t.orbits.end(), o); it != t.orbits.end())
                    it->frame = std::max(it->frame, start);
        }
        std::stable_sort(t.events.begin(), t.events.end(), [](auto& a, auto& b) { return a.frame < b.frame; });
        const auto [left, right] = TakeRenderer::renderAudio(t);
        EXPECT_EQ(left.size(), size_t(t.length));
        for (std::int64_t i = 0; i < t.length; ++i) {
            if (energy) *energy += double(left[i]) * left[i];
            if (wav->samples[2 * i] != testsupport::expectedPcm24(left[i]) ||
                wav->samples[2 * i + 1] != testsupport::expectedPcm24(right[i]))
                return i;
        }
        return std::int64_t{-1};
    };

    // A send applied late shows as a first difference at its own frame (or later, when its effect
    // is not heard at once): the latest sends at or before the difference are tried at each callback
    // start they can have had, whole and split after each of their events.
    std::vector<Applied> applied(sends.size());
    int moved = 0, split = 0;
    for (std::int64_t d = firstDifference(applied); d >= 0;) {
        bool explained = false;
        int tried = 0;
        std::string near;
        for (size_t i = sends.size(); i-- > 0 && tried < 3 && !explained;) {
            const Send& s = sends[i];
            if (s.first > d || applied[i].start != 0) continue;
            ++tried;
            near += " [" + std::to_string(s.first) + ", rendered " + std::to_string(s.after) + " after]";
            // The way that takes the difference furthest, or away: a wrong one can move it a little
            // later without being the one the send had (the whole of a split send moved, say).
            std::int64_t best = d;
            Applied bestWay;
            for (size_t from = 0; from < std::max<size_t>(s.events.size(), 1) && best >= 0; ++from)
                for (std::int64_t start = (s.first / period + 1) * period; start <= s.after + period && best >= 0;
                     start += period) {
                    applied[i] = {start, from};
                    const std::int64_t next = firstDifference(applied);
                    if (next < 0 || next > best) {
                        best = next;
                        bestWay = applied[i];
                    }
                }
            applied[i] = bestWay;
            if (bestWay.start != 0) {
                explained = true;
                d = best;
                ++moved;
                split += bestWay.from > 0;
            }
        }
        if (!explained)
            for (const auto& e : decoded.events)
                if (e.frame > d - 4 * period && e.frame <= d)
                    near += " (the take's event at " + std::to_string(e.frame) + ": type " + std::to_string(e.type) +
                            ", parameter " + std::to_string(e.param) + ")";
        ASSERT_TRUE(explained) << "the live output differs at frame " << d
                               << " beyond what a late send explains; the latest sends before it, by their "
                                  "recorded frames, and the take's events just before it:"
                               << near;
        // Each late send must explain the difference exactly, so the count only bounds the search: a
        // loaded machine makes more sends late (11 of 110 once with three test runs at once).
        ASSERT_LE(moved, static_cast<int>(sends.size()) / 4) << "too many sends overtaken to call this timing";
    }
    double energy = 0;
    EXPECT_EQ(firstDifference(applied, &energy), -1);
    EXPECT_GT(energy, 10.0);
    std::printf("%zu sends made at once or stamped with their frame already near (%d); %d of them applied late (%d "
                "split by a callback)\n",
                sends.size(), stampedLate, moved, split);
}
