#include "Platform/Audio/AudioOutput.h"

#include "../../Support/ChildProcess.h"
#include "../../Support/JackServer.h"
#include "../../Support/RealtimeWatch.h"
#include "../../Support/WaitFor.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace veltrane;
namespace testsupport = veltrane::testsupport;

using veltrane::testsupport::waitFor;

namespace {

// Writes a ramp 0, 1, 2, ... continuing across calls into every plane, plane c offset by 1000 c.
struct RampSource : AudioRenderCallback {
    std::atomic<long> frames{0};
    std::atomic<int> calls{0};
    std::atomic<int> lastChannels{0};
    bool allocate = false;
    void renderAudio(float* const* planes, int channels, int n) noexcept override
    {
        if (allocate) {
            auto p = std::make_unique<int>(1);
            asm volatile("" : : "g"(p.get()) : "memory"); // keep the allocation
        }
        const long start = frames.load(std::memory_order_relaxed);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i) planes[c][i] = static_cast<float>(start + i + 1000 * c);
        frames.store(start + n, std::memory_order_relaxed);
        lastChannels.store(channels, std::memory_order_relaxed);
        calls.fetch_add(1, std::memory_order_relaxed);
    }
};

struct InputSink : AudioInputCallback {
    std::atomic<long> frames{0};
    std::atomic<int> channels{0};
    float first[2] = {};
    void receiveAudio(const float* const* planes, int ch, int n) noexcept override
    {
        if (n > 0)
            for (int c = 0; c < ch && c < 2; ++c) first[c] = planes[c][0];
        channels.store(ch, std::memory_order_relaxed);
        frames.fetch_add(n, std::memory_order_relaxed);
    }
};

} // namespace

TEST(AudioNull, RendersOnlyWhenDrivenAndAppliesVolumeAfterTheCallback)
{
    RampSource source;
    AudioOutput out(source, {.backend = AudioBackend::null});
    EXPECT_TRUE(out.hasDevice());
    EXPECT_EQ(out.sampleRate(), 48000);
    EXPECT_EQ(out.channels(), 2);
    EXPECT_EQ(out.renderNull(64), nullptr); // not started
    out.start();
    out.setVolume(0.5f);
    const float* const* planes = out.renderNull(64);
    ASSERT_NE(planes, nullptr);
    EXPECT_EQ(planes[0][10], 5.0f);
    EXPECT_EQ(planes[1][10], 505.0f);
    planes = out.renderNull(3);
    EXPECT_EQ(planes[0][0], 32.0f); // frame 64 at half volume
    EXPECT_EQ(source.frames.load(), 67);
    EXPECT_EQ(out.stats().callbacks, 2u);
    out.stop();
    EXPECT_EQ(out.renderNull(64), nullptr);
}

TEST(AudioNull, MicrophoneIsDrivenByTheOwnerAndMayBeAbsent)
{
    RampSource source;
    InputSink sink;
    AudioOutput out(source, {.backend = AudioBackend::null});
    AudioInput in(sink, out);
    in.start();
    const float left[2] = {0.25f, 0}, right[2] = {0.75f, 0};
    const float* planes[2] = {left, right};
    in.pushNull(planes, 2, 2);
    EXPECT_EQ(sink.frames.load(), 2);
    EXPECT_EQ(sink.channels.load(), 2);
    EXPECT_EQ(sink.first[1], 0.75f);

    AudioOutput deaf(source, {.backend = AudioBackend::null, .nullInputChannels = 0});
    AudioInput none(sink, deaf);
    try {
        none.start();
        FAIL() << "expected an error";
    } catch (const AudioError& e) {
        EXPECT_STREQ(e.what(), "No audio input");
    }
    EXPECT_FALSE(none.isRunning());
}

// The callback's own cost is told apart from time its thread spent not running: a callback that
// computes shows processor time near its wall time; one that is kept waiting shows wall time only.
// The waiting one is judged against its own wall time, not a fixed figure: the few system calls it
// makes took 5.8 ms of processor time once under AddressSanitizer on a loaded machine.
TEST(AudioNull, CallbackCostIsProcessorTimeBesideWallTime)
{
    struct Timed : AudioRenderCallback {
        bool compute = false;
        void renderAudio(float* const*, int, int) noexcept override
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            if (compute) {
                volatile double x = 0;
                while (std::chrono::steady_clock::now() < until) x = x + 1;
            } else {
                std::this_thread::sleep_until(until);
            }
        }
    };
    for (const bool compute : {false, true}) {
        Timed source;
        source.compute = compute;
        AudioOutput out(source, {.backend = AudioBackend::null});
        out.start();
        out.renderNull(16);
        const AudioStats s = out.stats();
        EXPECT_GE(s.worstCallbackSeconds, 0.050) << compute;
        EXPECT_LE(s.worstCallbackCpuSeconds, s.worstCallbackSeconds) << compute;
        EXPECT_EQ(s.totalCallbackCpuSeconds, s.worstCallbackCpuSeconds) << compute;
        if (compute)
            EXPECT_GT(s.worstCallbackCpuSeconds, 0.001);
        else
            EXPECT_LT(s.worstCallbackCpuSeconds, s.worstCallbackSeconds / 2);
    }
}

TEST(AudioNull, TheWatchSeesAnAllocationInsideACallback)
{
    if (!testsupport::kWatching) GTEST_SKIP() << "the allocation watch is compiled out under sanitizers";
    const long before = testsupport::callbackAllocations.load();
    RampSource source;
    source.allocate = true;
    AudioOutput out(source, {.backend = AudioBackend::null});
    out.start();
    out.renderNull(16);
    EXPECT_GT(testsupport::callbackAllocations.load(), before);
}

TEST(AudioNoServer, NoDeviceIsReportedCleanlyAndNothingElseBreaks)
{
    // A server name nobody runs: JACK finds nothing, as on a machine without a sound server.
    setenv("JACK_DEFAULT_SERVER", "veltrane-nobody-runs-this", 1);
    RampSource source;
    AudioOutput out(source, {.backend = AudioBackend::jack});
    EXPECT_FALSE(out.hasDevice());
    EXPECT_EQ(out.sampleRate(), 48000);
    EXPECT_EQ(out.bufferFrames(), 0u);
    EXPECT_EQ(out.latencyFrames(), 0);
    try {
        out.start();
        FAIL() << "expected an error";
    } catch (const AudioError& e) {
        EXPECT_STREQ(e.what(), "No audio output device");
    }
    EXPECT_FALSE(out.isRunning());
    out.stop(); // harmless

    InputSink sink;
    AudioInput in(sink, out);
    EXPECT_THROW(in.start(), AudioError);
}

// Synchronous: the device plays a period only once the client has rendered it, so that the frames
// the device played and those the client rendered agree however late a loaded machine runs the
// client (an asynchronous server plays on without a late client).
class AudioJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = server.start(48000, 256, false, /*synchronous*/ true);
        ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;
    }
    testsupport::JackServer server;
};

TEST_F(AudioJack, OutputRunsAtTheServersRateWithItsBuffer)
{
    RampSource source;
    AudioOutput out(source);
    ASSERT_TRUE(out.hasDevice());
    EXPECT_EQ(out.backend(), AudioBackend::jack);
    EXPECT_EQ(out.sampleRate(), 48000);
    EXPECT_EQ(out.channels(), 2);
    EXPECT_EQ(out.bufferFrames(), 256u);
    EXPECT_GE(out.latencyFrames(), 0);
    out.start();
    EXPECT_TRUE(out.isRunning());
    ASSERT_TRUE(waitFor([&] { return source.calls.load() > 4; })) << "the callback never ran";
    // The callback keeps pace with the device: as many frames as the server played over half a
    // second of its frames, up to the period being rendered when each was read.
    const auto rendered = [&] { return std::int64_t(source.frames.load()); };
    const auto [f0, j0] = server.readWithPeriod(rendered);
    ASSERT_TRUE(waitFor([&] { return server.periodStart() - j0 >= 48000 / 2; }));
    const auto [f1, j1] = server.readWithPeriod(rendered);
    EXPECT_NEAR(double(f1 - f0), double(j1 - j0), 256);
    EXPECT_EQ(source.lastChannels.load(), 2);

    // Stop, then start again: the stream resumes. Stopped means no callback in the next 50 ms (a
    // known time, in which several periods would have called back).
    out.stop();
    EXPECT_FALSE(out.isRunning());
    const int calls = source.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source.calls.load(), calls);
    out.start();
    EXPECT_TRUE(waitFor([&] { return source.calls.load() > calls + 4; }));
}

// A stop that never returns (RtAudio's stopStream on JACK loses its drain signal now and then and
// waits for good) cannot be failed from the same process in an orderly way: the watchdog reports
// which round hung, and in which step, and ends the process. A start or a stop waits for the server
// to take the client into its graph or out of it at its next period, which a loaded machine delays
// by up to seconds; how long stops take is measured in bench/Platform/Audio. A step that has not
// returned after half a minute never will.
// The server runs asynchronously here, as jackd does by default: a synchronous one, on a loaded
// machine, now and then waits ten times its client timeout for the end of a graph that a client left
// while a period ran late (its driver waits for a signal no client is left to give), and the stop
// waits with it; that is the server's, not the stop's.
TEST_F(AudioJack, StopReturnsAThousandTimesInARow)
{
    using Clock = std::chrono::steady_clock;
    server.stop();
    ASSERT_EQ(server.start(48000, 256, false, /*synchronous*/ false), "");
    RampSource source;
    InputSink sink;
    AudioOutput out(source);
    AudioInput in(sink, out);
    ASSERT_TRUE(out.hasDevice());
    std::atomic<int> round{-1};
    static constexpr const char* steps[] = {"", "the output's start", "the microphone's start", "the stop"};
    std::atomic<int> step{0};             // in `steps`; 0: between steps
    std::atomic<Clock::rep> stepBegan{0}; // when it began
    const auto begin = [&](int s) {
        stepBegan.store(Clock::now().time_since_epoch().count());
        step.store(s);
    };
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        while (!finished.load()) {
            const int s = step.load();
            const Clock::rep began = stepBegan.load();
            if (s != 0 && Clock::now() - Clock::time_point(Clock::duration(began)) > std::chrono::seconds(30)) {
                std::fprintf(stderr, "round %d: %s did not return within 30 s\n", round.load(), steps[s]);
                std::_Exit(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    struct Join {
        std::atomic<bool>& finished;
        std::thread& thread;
        ~Join()
        {
            finished.store(true);
            thread.join();
        }
    } join{finished, watchdog};

    for (int r = 0; r < 1000; ++r) {
        round.store(r);
        const int calls = source.calls.load();
        begin(1);
        out.start();
        begin(2);
        if (r % 10 == 0) in.start();
        step.store(0);
        // Stop while the callback runs: that is the moment a drain handshake could be missed.
        ASSERT_TRUE(waitFor([&] { return source.calls.load() > calls; })) << "round " << r;
        begin(3);
        in.stop();
        out.stop();
        step.store(0);
        ASSERT_FALSE(out.isRunning());
    }
    // Stopped means stopped: no callback after the last stop, in a known time of several periods.
    const int calls = source.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(source.calls.load(), calls);
}

// RtAudio closes a stream whose JACK server goes away from a thread of its own; a stop or close of
// ours at the same time must neither deadlock with it nor close the client twice (the sound bridge's
// tests, which stop their server under a running engine, hung there now and then). A close that
// hangs cannot be failed in an orderly way: past 20 s the watchdog ends the process. (Each of the two
// closes may wait two seconds for RtAudio's own; the rest is room for a loaded machine.)
class AudioJackServerLoss : public AudioJack {
protected:
    void closeAfterTheServerGoes(std::chrono::milliseconds pause)
    {
        RampSource source;
        InputSink sink;
        auto out = std::make_unique<AudioOutput>(source);
        auto in = std::make_unique<AudioInput>(sink, *out);
        out->start();
        in->start();
        ASSERT_TRUE(waitFor([&] { return source.calls.load() > 4 && sink.frames.load() > 0; }));
        EXPECT_FALSE(out->serverLost());
        server.stop();
        // Told only after a moment without callbacks; the close right after the server goes asks nothing.
        if (pause.count() > 0) {
            EXPECT_TRUE(waitFor([&] { return out->serverLost(); }, 10));
        }
        std::this_thread::sleep_for(pause); // which of the two closes comes first
        std::atomic<bool> closed{false};
        std::thread watchdog([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!closed.load()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    std::fprintf(stderr, "the streams did not close within 20 s of their server going\n");
                    std::_Exit(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        in.reset();
        out.reset();
        closed.store(true);
        watchdog.join();
    }
};

TEST_F(AudioJackServerLoss, StreamsCloseRightAfterTheirServerGoes) { closeAfterTheServerGoes({}); }

TEST_F(AudioJackServerLoss, StreamsCloseAfterRtAudioHasClosedThemForTheServerThatWent)
{
    closeAfterTheServerGoes(std::chrono::milliseconds(300));
}

// Once a client of the process has been shut down, libjack's next open (even one that finds no server)
// closes and frees every client the process still has, under whoever holds it: a close under way at
// that moment (here held up by its client's notification thread, busy in a callback) went on into
// freed memory and crashed, as did the later close of a client still held. Such an open now waits
// for the closes under way, fails as if there were no server while a client is left, and goes on
// once none is.
TEST_F(AudioJack, ClientsLeftByTheirServerOutliveTheOpenAfterItAndCloseAsUsual)
{
    struct Lagging {
        std::mutex mutex;
        std::condition_variable changed;
        bool hold = true;
        int calls = 0;
    } lagging;
    jack_status_t status{};
    jack_client_t* closing = jack_client_open("closing", JackNoStartServer, &status);
    ASSERT_NE(closing, nullptr);
    jack_set_client_registration_callback(
        closing,
        [](const char*, int, void* arg) {
            // A close cancels the thread: not in the middle of this wait.
            int cancel = 0;
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel);
            {
                auto& l = *static_cast<Lagging*>(arg);
                std::unique_lock lock(l.mutex);
                ++l.calls;
                l.changed.notify_all();
                l.changed.wait_for(lock, std::chrono::seconds(20), [&] { return !l.hold; });
            }
            pthread_setcancelstate(cancel, nullptr);
        },
        &lagging);
    ASSERT_EQ(jack_activate(closing), 0);
    jack_client_t* held = jack_client_open("held", JackNoStartServer, &status);
    ASSERT_NE(held, nullptr);
    std::atomic<bool> shutDown{false};
    jack_on_shutdown(
        held, [](void* flag) { static_cast<std::atomic<bool>*>(flag)->store(true); }, &shutDown);
    ASSERT_EQ(jack_activate(held), 0);
    {
        std::unique_lock lock(lagging.mutex);
        ASSERT_TRUE(lagging.changed.wait_for(lock, std::chrono::seconds(20), [&] { return lagging.calls > 0; }));
    }
    std::thread closer([&] { jack_client_close(closing); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the close waits for the callback
    server.stop();
    ASSERT_TRUE(waitFor([&] { return shutDown.load(); }, 10)) << "the client's shutdown handler never ran";

    // The callback ends a second into the open, and the close then.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::lock_guard lock(lagging.mutex);
        lagging.hold = false;
        lagging.changed.notify_all();
    });
    status = {};
    EXPECT_EQ(jack_client_open("after", JackNoStartServer, &status), nullptr);
    EXPECT_TRUE(status & JackServerFailed) << status;
    release.join();
    closer.join();
    EXPECT_STREQ(jack_get_client_name(held), "held");
    jack_deactivate(held);
    jack_client_close(held);

    // With nothing left, a new server takes clients again.
    ASSERT_EQ(server.start(), "");
    jack_client_t* next = jack_client_open("next", JackNoStartServer, &status);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(jack_activate(next), 0);
    EXPECT_EQ(jack_client_close(next), 0);
}

// A stream stopped when its server went keeps its client open, and the output keeps the stream unused
// for the rest of the process: that client holds up no later open.
TEST_F(AudioJack, AStoppedStreamWhoseServerWentHoldsUpNoLaterStream)
{
    RampSource source;
    {
        AudioOutput out(source);
        ASSERT_TRUE(out.hasDevice());
        out.start();
        ASSERT_TRUE(waitFor([&] { return source.calls.load() > 4; }));
        out.stop();
        server.stop();
        ASSERT_TRUE(waitFor([&] { return out.serverLost(); }, 10));
    }
    ASSERT_EQ(server.start(), "");
    AudioOutput again(source);
    ASSERT_EQ(again.backend(), AudioBackend::jack);
    const int calls = source.calls.load();
    again.start();
    EXPECT_TRUE(waitFor([&] { return source.calls.load() > calls + 4; })) << "the new stream never ran";
}

// When a server goes, libjack calls a client's shutdown handler on one of the client's threads, and a
// close of the client made meanwhile from another thread (RtAudio's handler starts one) cancels those
// threads asynchronously. The handler runs with cancellation held off, so that close waits for it:
// a cancel landing in the middle of it (here a noexcept busy wait; in RtAudio's handler, its write of
// a notice to std::cerr) would end the process in std::terminate, as it did here every time before.
TEST_F(AudioJack, AShutdownHandlerRunsToItsEndWhileAnotherThreadClosesTheClient)
{
    jack_status_t status{};
    jack_client_t* client = jack_client_open("shutdown-probe", JackNoStartServer, &status);
    ASSERT_NE(client, nullptr);
    struct Handler {
        std::atomic<int> cancelState{-1};
        std::atomic<bool> entered{false}, closing{false}, ended{false};
    } handler;
    jack_set_process_callback(
        client, [](jack_nframes_t, void*) { return 0; }, nullptr);
    jack_on_shutdown(
        client,
        [](void* arg) noexcept {
            auto& h = *static_cast<Handler*>(arg);
            int state = PTHREAD_CANCEL_ENABLE;
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
            if (state == PTHREAD_CANCEL_ENABLE) pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
            h.cancelState.store(state);
            h.entered.store(true);
            // Busy until the close has had a good while to cancel this thread.
            while (!h.closing.load()) {}
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < until) {}
            h.ended.store(true);
        },
        &handler);
    ASSERT_EQ(jack_activate(client), 0);
    server.stop();
    ASSERT_TRUE(waitFor([&] { return handler.entered.load(); }, 20)) << "no shutdown handler ran";
    auto closed = std::make_shared<std::atomic<bool>>(false);
    std::thread([client, closed] {
        jack_client_close(client);
        closed->store(true);
    }).detach(); // left to itself should the close hang: the test has failed by then
    handler.closing.store(true);
    EXPECT_TRUE(waitFor([&] { return closed->load(); }, 20)) << "the close did not end";
    EXPECT_EQ(handler.cancelState.load(), PTHREAD_CANCEL_DISABLE);
    EXPECT_TRUE(handler.ended.load());
}

// Deactivating a client cancels its process thread asynchronously, and an asynchronous server lets
// that happen while a period is still being processed. The process callback runs with cancellation
// held off, so the cancel waits for it to return. Landing in the middle of it, the cancel unwinds
// the callback half-way (here the busy wait never ends, as it did not in 3 runs of 3 before), and
// in code with cleanups, as RtAudio's handling of a period around ours has, it ends the process in
// std::terminate.
TEST_F(AudioJack, AProcessCallbackRunsToItsEndWhileTheClientIsDeactivated)
{
    // An asynchronous server switches its graph at the next period without waiting for the period
    // before to end (a synchronous one waits).
    server.stop();
    const std::string why = server.start(48000, 256, false, /*synchronous*/ false);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;
    jack_status_t status{};
    jack_client_t* client = jack_client_open("deactivate-probe", JackNoStartServer, &status);
    ASSERT_NE(client, nullptr);
    struct Callback {
        std::atomic<bool> hold{false}, inside{false}, ended{false};
    } callback;
    jack_set_process_callback(
        client,
        [](jack_nframes_t, void* arg) noexcept {
            auto& c = *static_cast<Callback*>(arg);
            if (!c.hold.load() || c.ended.load()) return 0;
            c.inside.store(true);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < until) {}
            c.ended.store(true);
            return 0;
        },
        &callback);
    ASSERT_EQ(jack_activate(client), 0);
    callback.hold.store(true);
    ASSERT_TRUE(waitFor([&] { return callback.inside.load(); }, 20)) << "the process callback never ran";
    EXPECT_EQ(jack_deactivate(client), 0);
    EXPECT_TRUE(callback.ended.load());
    EXPECT_EQ(jack_client_close(client), 0);
}

// libjack's close cancels the client's notification thread asynchronously. While that thread notes
// another client's departure it holds libjack's lock for the whole process, and cancelled there it
// leaves the lock held for good (every later JACK call of the process then waits on it). A close
// therefore waits for the thread to be done with the notices it was sent. Here the notice ends in a
// client registration callback held up for 300 ms, which the close, active or deactivated before,
// would otherwise cut short (it did in 3 runs of 3 each); the lock is taken just before it.
TEST_F(AudioJack, AClosingClientFinishesTheNoticesItWasSentFirst)
{
    struct Notices {
        std::atomic<bool> inside{false}, ended{false};
    };
    for (const bool deactivateFirst : {false, true}) {
        SCOPED_TRACE(deactivateFirst ? "deactivated before its close" : "closed while active");
        jack_status_t status{};
        jack_client_t* client = jack_client_open("notice-probe", JackNoStartServer, &status);
        ASSERT_NE(client, nullptr);
        Notices notices;
        jack_set_client_registration_callback(
            client,
            [](const char* name, int registered, void* arg) {
                auto& n = *static_cast<Notices*>(arg);
                if (registered || std::string_view(name) != "notice-leaver") return;
                n.inside.store(true);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                n.ended.store(true);
            },
            &notices);
        ASSERT_EQ(jack_activate(client), 0);
        jack_client_t* leaver = jack_client_open("notice-leaver", JackNoStartServer, &status);
        ASSERT_NE(leaver, nullptr);
        EXPECT_EQ(jack_client_close(leaver), 0);
        ASSERT_TRUE(waitFor([&] { return notices.inside.load(); }, 20)) << "the departure was never noted";
        if (deactivateFirst) EXPECT_EQ(jack_deactivate(client), 0);
        EXPECT_EQ(jack_client_close(client), 0);
        EXPECT_TRUE(notices.ended.load()) << "the close cut the notice short";
    }
}

// A JACK server may answer a client's activation before the period that takes the client into its
// graph, and a client deactivated in between stays in the graph for good: the server then waits every
// period for it and switches its graph only once its client timeout has passed, so every later start
// and stop on that server takes that long. A stop right after a start therefore comes after the
// stream's first period, which shows the client is in the graph.
TEST_F(AudioJack, AStopRightAfterAStartComesAfterTheFirstPeriod)
{
    server.stop();
    const std::string why = server.start(48000, 256, false, /*synchronous*/ false);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;
    RampSource source;
    InputSink sink;
    AudioOutput out(source);
    AudioInput in(sink, out);
    for (int round = 0; round < 20; ++round) {
        const int calls = source.calls.load();
        out.start();
        out.stop();
        EXPECT_GT(source.calls.load(), calls) << "the output, round " << round;
        const long frames = sink.frames.load();
        out.start();
        in.start();
        in.stop();
        EXPECT_GT(sink.frames.load(), frames) << "the microphone, round " << round;
        out.stop();
    }
}

TEST_F(AudioJack, MicrophoneDeliversTheCaptureChannelsAtTheSameRate)
{
    RampSource source;
    InputSink sink;
    AudioOutput out(source);
    AudioInput in(sink, out);
    out.start();
    in.start();
    EXPECT_EQ(in.channels(), 2);
    EXPECT_TRUE(waitFor([&] { return sink.frames.load() > 4096; })) << "the input callback never ran";
    in.stop();
    in.stop();
}

TEST_F(AudioJack, CallbacksNeitherAllocateNorLock)
{
    const long allocations = testsupport::callbackAllocations.load();
    const long locks = testsupport::callbackLocks.load();
    RampSource source;
    InputSink sink;
    AudioOutput out(source);
    AudioInput in(sink, out);
    out.start();
    in.start();
    ASSERT_TRUE(waitFor([&] { return source.calls.load() > 50 && sink.frames.load() > 50 * 256; }));
    in.stop();
    out.stop();
    EXPECT_EQ(testsupport::callbackAllocations.load(), allocations);
    EXPECT_EQ(testsupport::callbackLocks.load(), locks);
}

// libjack names a client's socket after the client alone, whatever its server: two processes, each on
// a server of its own (two test runs on one machine), that open clients of one name at the same moments
// take each other's socket. Without turns taken for the opens this test failed 3 runs of 3, with 1 to
// 3 of a process's 100 opens failing.
namespace {
constexpr const char* oneName = "one-name-on-two-servers";
constexpr int opensOfOneName = 100;

// The opens of one name that failed.
int openClientsOfOneName()
{
    int failed = 0;
    for (int i = 0; i < opensOfOneName; ++i) {
        jack_status_t status{};
        if (jack_client_t* client = jack_client_open(oneName, JackNoStartServer, &status))
            jack_client_close(client);
        else
            ++failed;
    }
    return failed;
}
} // namespace

TEST_F(AudioJack, ClientsOfOneNameOpenAtOnceOnTwoServers)
{
    namespace fs = std::filesystem;
    const fs::path go = fs::temp_directory_path() / ("veltrane-one-name-" + std::to_string(getpid()));
    fs::remove(go);
    fs::remove(fs::path(go) += ".ready");
    const pid_t peer = testsupport::spawnSelf("AudioJackRole.OpensClientsOfOneNameOnAServerOfItsOwn",
                                              {"VELTRANE_ONE_NAME_GO=" + go.string()});
    ASSERT_GT(peer, 0);
    const bool ready = waitFor([&] { return fs::exists(fs::path(go) += ".ready"); }, 120);
    std::ofstream{go};
    EXPECT_TRUE(ready) << "the other process's server did not come up";
    EXPECT_EQ(openClientsOfOneName(), 0) << "opens that failed here, of " << opensOfOneName;
    EXPECT_EQ(testsupport::exitStatus(peer), 0) << "opens failed in the other process";
    fs::remove(go);
    fs::remove(fs::path(go) += ".ready");
}

TEST(AudioJackRole, OpensClientsOfOneNameOnAServerOfItsOwn)
{
    const char* go = std::getenv("VELTRANE_ONE_NAME_GO");
    if (!go) GTEST_SKIP() << "run by AudioJack.ClientsOfOneNameOpenAtOnceOnTwoServers";
    testsupport::JackServer own;
    ASSERT_EQ(own.start(), "");
    std::ofstream{std::string(go) + ".ready"};
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(go); }, 120));
    EXPECT_EQ(openClientsOfOneName(), 0) << "opens that failed here, of " << opensOfOneName;
}
