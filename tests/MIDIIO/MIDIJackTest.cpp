// MIDI input and output through a private JACK server on its dummy backend, with a JACK MIDI client
// of the test's own on the other side.
#include "../Support/JackMidiPeer.h"
#include "../Support/JackServer.h"
#include "../Support/PumpUntil.h"
#include "../Support/WaitFor.h"

#include "MIDIIO/HostTime.h"
#include "MIDIIO/MIDIClock.h"
#include "MIDIIO/MIDIInput.h"
#include "MIDIIO/MIDIOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace veltrane;
using E = MIDIEvent;
using testsupport::JackMidiPeer;

namespace {

// Which of `expected` are not in `got`, matched in order, as ranges of their indices ("0-99 300-999"):
// whole bursts missing, a tail not yet arrived and scattered losses tell different stories.
std::string missingRanges(const std::vector<MIDIEvent>& expected, const std::vector<MIDIEvent>& got)
{
    std::string text;
    std::size_t g = 0, from = 0;
    bool open = false;
    for (std::size_t i = 0; i <= expected.size(); ++i) {
        const bool found = i < expected.size() && g < got.size() && got[g] == expected[i];
        if (found) ++g;
        const bool missing = i < expected.size() && !found;
        if (missing && !open) from = i, open = true;
        if (!missing && open) {
            text += (text.empty() ? "" : " ") + std::to_string(from) + "-" + std::to_string(i - 1);
            open = false;
        }
    }
    return text.empty() ? "none" : text;
}

// The periods the messages were written in, as "frame:count" pairs in order.
std::string periodsWritten(const std::vector<JackMidiPeer::Message>& sent)
{
    std::string text;
    for (std::size_t i = 0; i < sent.size();) {
        std::size_t n = i;
        while (n < sent.size() && sent[n].frame == sent[i].frame) ++n;
        text += (text.empty() ? "" : " ") + std::to_string(sent[i].frame) + ":" + std::to_string(n - i);
        i = n;
    }
    return text;
}

class MIDIJack : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = server.start(48000, 256, false, /*synchronous*/ true);
        ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;
        ASSERT_TRUE(peer.open("peer"));
    }
    void TearDown() override { peer.close(); }

    bool pumpUntil(const std::function<bool()>& done, double seconds)
    {
        return testsupport::pumpUntil(queue, done, seconds);
    }

    // Collects what the peer's input port `rec` records until `done(all so far)` or the time is up.
    bool receiveUntil(const std::string& rec, std::vector<JackMidiPeer::Message>& into,
                      const std::function<bool(const std::vector<JackMidiPeer::Message>&)>& done, double seconds)
    {
        return testsupport::waitFor(
            [&] {
                for (auto& m : peer.received(rec)) into.push_back(std::move(m));
                return done(into);
            },
            seconds);
    }

    // Sends `probe` until one arrives at the peer's input `rec` (a new connection is in the server's
    // graph a period or more after it was made); what arrived is added to `received`.
    bool sendUntilArrives(MIDIOutput& out, const MIDIEvent& probe, const std::string& rec,
                          std::vector<JackMidiPeer::Message>& received)
    {
        return testsupport::waitFor([&] {
            out.send(probe, 0);
            return receiveUntil(
                rec, received, [](const auto& r) { return !r.empty(); }, 0.05);
        });
    }

    // Starts `out` on JACK and connects its port to a new input of the peer, until `probe` arrives
    // there: the input's name, "" when that fails.
    std::string startAndConnect(MIDIOutput& out, const MIDIEvent& probe, std::vector<JackMidiPeer::Message>& received)
    {
        out.start();
        if (out.backend() != MidiBackend::jack) return "";
        const std::string rec = peer.addInput("rec");
        if (!peer.connect(outputPortName(), rec) || !sendUntilArrives(out, probe, rec, received)) return "";
        return rec;
    }

    std::string outputPortName()
    {
        const char** ports = jack_get_ports(peer.client(), "^Veltrane Out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        std::string name = ports && ports[0] ? ports[0] : "";
        jack_free(ports);
        return name;
    }

    testsupport::JackServer server;
    JackMidiPeer peer;
    MainQueue queue; // on the steady clock: the polling timer runs in real time
};

bool contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

TEST_F(MIDIJack, ThousandEventsInBurstsArriveInOrderAroundMalformedOnes)
{
    const std::string keys = peer.addOutput("keys");
    MIDIInput input("Veltrane", MidiBackend::automatic, queue);
    std::vector<MIDIEvent> got;
    std::vector<std::int32_t> ids;
    input.onEvent = [&](const MIDIEvent& e, std::int32_t id) {
        got.push_back(e);
        ids.push_back(id);
    };
    input.start();
    ASSERT_EQ(input.backend(), MidiBackend::jack);
    ASSERT_TRUE(contains(input.sourceNames(), keys));
    // The source is listed once its connection is asked for; the server puts the connection into its
    // graph at a later period, and what is sent before then reaches no one (on a loaded machine a
    // whole burst). Probes until one arrives, so that the burst goes over a live connection; late
    // probes are left out of the comparison.
    const MIDIEvent probe = E::noteOn(127, 1, 15);
    for (int tries = 0; got.empty() && tries < 200; ++tries) {
        peer.send(keys, {0x9F, 127, 1});
        pumpUntil([&] { return !got.empty(); }, 0.05);
    }
    ASSERT_FALSE(got.empty()) << "no probe arrived";
    const auto probes = [&] { return static_cast<std::size_t>(std::count(got.begin(), got.end(), probe)); };

    std::vector<MIDIEvent> expected;
    std::vector<std::vector<std::uint8_t>> messages;
    for (int i = 0; i < 1000; ++i) {
        const auto ch = static_cast<std::uint8_t>(i % 16), a = static_cast<std::uint8_t>(i % 128),
                   b = static_cast<std::uint8_t>(1 + i % 127);
        switch (i % 5) {
        case 0:
            messages.push_back({std::uint8_t(0x90 | ch), a, b});
            expected.push_back(E::noteOn(a, b, ch));
            break;
        case 1:
            messages.push_back({std::uint8_t(0x80 | ch), a, b});
            expected.push_back(E::noteOff(a, b, ch));
            break;
        case 2:
            messages.push_back({std::uint8_t(0xB0 | ch), 74, a});
            expected.push_back(E::controlChange(74, a, ch));
            break;
        case 3:
            messages.push_back({0xB0, 64, std::uint8_t(i % 2 ? 127 : 0)});
            expected.push_back(E::controlChange(64, i % 2 ? 127 : 0, 0));
            break;
        case 4:
            messages.push_back({0xF8});
            expected.push_back(E::clock());
            break;
        }
        // Malformed messages between them change nothing around them.
        if (i % 97 == 0) messages.push_back({0x92});
        if (i % 89 == 0) messages.push_back({60, 64});
        if (i % 101 == 0) {
            std::vector<std::uint8_t> sysex(1 + i % 700, 0x11);
            sysex.front() = 0xF0;
            sysex.push_back(0xF7);
            messages.push_back(sysex);
        }
    }
    // Bursts of about a hundred messages in one period each.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        peer.send(keys, messages[i]);
        if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    if (!pumpUntil([&] { return got.size() - probes() >= expected.size(); }, 20)) {
        std::vector<MIDIEvent> arrived = got;
        std::erase(arrived, probe);
        const auto sent = peer.sent(keys);
        FAIL() << arrived.size() << " arrived, " << input.dropped() << " dropped, source "
               << (contains(input.sourceNames(), keys) ? "listed" : "not listed") << ", peer sent " << sent.size()
               << "; missing " << missingRanges(expected, arrived) << "; written at " << periodsWritten(sent);
    }
    queue.pump();
    std::erase(got, probe);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), [&](std::int32_t id) { return id == midiPortId(keys); }));
}

TEST_F(MIDIJack, PortsThatComeAndGoAreFollowed)
{
    MIDIInput input("Veltrane", MidiBackend::automatic, queue);
    std::vector<MIDIEvent> got;
    input.onEvent = [&](const MIDIEvent& e, std::int32_t) { got.push_back(e); };
    int changes = 0;
    auto token = input.sources().observe([&] { ++changes; });
    input.start();
    EXPECT_TRUE(input.sources().get().empty());

    // Seen at one of the input's looks at the list, about once a second, while it runs (a busy machine
    // runs the main queue's timer late).
    const std::string late = peer.addOutput("late");
    ASSERT_TRUE(pumpUntil([&] { return contains(input.sourceNames(), late); }, 20));
    EXPECT_EQ(changes, 1);
    // The input connects to the port once it has seen it; a note sent before JACK's graph holds that
    // connection is lost, so the note goes again until one arrives.
    ASSERT_TRUE(testsupport::waitFor([&] {
        peer.send(late, {0x90, 60, 100});
        return pumpUntil([&] { return !got.empty(); }, 0.1);
    }));
    EXPECT_EQ(got.front(), E::noteOn(60, 100, 0));

    peer.removePort(late);
    ASSERT_TRUE(pumpUntil([&] { return input.sources().get().empty(); }, 20));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(input.isRunning().get());
    input.stop();
}

TEST_F(MIDIJack, TimedSendsLeaveAtTheFrameOfTheirStamp)
{
    MIDIOutput out("Veltrane");
    out.start();
    ASSERT_TRUE(out.isRunning());
    ASSERT_EQ(out.backend(), MidiBackend::jack);
    const std::string source = outputPortName();
    EXPECT_EQ(out.uniqueID(), midiPortId(source));
    const std::string rec = peer.addInput("rec");
    ASSERT_TRUE(peer.connect(source, rec));
    // The connection is in the server's graph a period or more after it was made (on a loaded
    // machine, later than the first stamp below): probes go until one arrives, and are left out of
    // what is compared.
    const auto probe = E::noteOff(0, 0, 15);
    const auto isProbe = [](const JackMidiPeer::Message& m) {
        return m.bytes == std::vector<std::uint8_t>{0x8F, 0, 0};
    };
    std::vector<JackMidiPeer::Message> probes;
    ASSERT_TRUE(sendUntilArrives(out, probe, rec, probes)) << "the output never reached the peer";

    // Notes stamped 2.7 ms apart (so they fall at every offset of the 5.3 ms periods), then clock.
    std::vector<std::uint64_t> stamps;
    const std::uint64_t first = HostTime::fromNow(0.1);
    for (int i = 0; i < 300; ++i) {
        stamps.push_back(first + static_cast<std::uint64_t>(i) * 2'700'000u);
        out.send(E::noteOn(static_cast<std::uint8_t>(i % 128), 100, static_cast<std::uint8_t>(i / 128)), stamps.back());
    }
    MIDIClockOut clock(120);
    clock.start(0.95);
    for (std::uint64_t t : clock.pump(1.2)) {
        out.send(E::clock(), t);
        stamps.push_back(t);
    }
    // The last stamp is 1.2 s ahead; a loaded machine may run the server's periods late.
    std::vector<JackMidiPeer::Message> received;
    ASSERT_TRUE(receiveUntil(
        rec, received,
        [&](const auto& r) {
            return std::size_t(std::count_if(r.begin(), r.end(), std::not_fn(isProbe))) >= stamps.size();
        },
        30))
        << received.size() << " of " << stamps.size() << " arrived";
    std::erase_if(received, isProbe);
    ASSERT_EQ(received.size(), stamps.size());
    std::int64_t worst = 0;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        worst = std::max(worst, std::abs(received[i].frameHostNs - static_cast<std::int64_t>(stamps[i])));
        EXPECT_EQ(received[i].bytes.size(), i < 300 ? 3u : 1u);
    }
    // 1 ms = 48 frames at the server's 48 kHz.
    EXPECT_LE(worst, 1'000'000) << "ns between a stamp and the time of its JACK frame";
    EXPECT_EQ(received.back().bytes, (std::vector<std::uint8_t>{0xF8}));

    // Stopping releases what it turned on, also with the note-off still far ahead.
    const auto has = [](std::vector<std::uint8_t> bytes) {
        return [bytes](const std::vector<JackMidiPeer::Message>& r) {
            return std::any_of(r.begin(), r.end(), [&](const auto& m) { return m.bytes == bytes; });
        };
    };
    out.send(E::noteOn(70, 80, 9), 0);
    out.send(E::noteOff(70, 0, 9), HostTime::fromNow(60));
    std::vector<JackMidiPeer::Message> after;
    ASSERT_TRUE(receiveUntil(rec, after, has({0x99, 70, 80}), 20));
    out.stop();
    EXPECT_TRUE(receiveUntil(rec, after, has({0x89, 70, 0}), 20));
}

// A stop while the server's periods run late (here: held up by the peer, which a synchronous server
// waits for) still releases the notes it turned on: the note-offs leave once the periods run again.
TEST_F(MIDIJack, AStopWhileThePeriodsRunLateStillReleasesItsNotes)
{
    MIDIOutput out("Veltrane");
    std::vector<JackMidiPeer::Message> received;
    const std::string rec = startAndConnect(out, E::noteOn(64, 90, 2), received);
    ASSERT_NE(rec, "") << "the output never reached the peer";
    std::atomic<bool> held{false};
    std::thread hold([&] { peer.holdPeriods(0.6, held); });
    while (!held) std::this_thread::yield();
    // The period under way reaches the peer and stops there; no later one begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out.stop();
    hold.join();
    EXPECT_TRUE(receiveUntil(
        rec, received,
        [](const auto& r) {
            return std::any_of(r.begin(), r.end(), [](const auto& m) {
                return m.bytes == std::vector<std::uint8_t>{0x82, 64, 0};
            });
        },
        20))
        << "the note-off did not leave";
}

// A stop whose client's close outlasts its two seconds (the periods held up longer, as by a server
// that stopped answering) returns without it, and what the output left to that close is freed once
// the close has ended: under the leak checker, a leak otherwise.
TEST_F(MIDIJack, AStopPastItsCloseDeadlineLeavesTheCloseWhatItNeedsAndNoMore)
{
    std::vector<JackMidiPeer::Message> received;
    {
        MIDIOutput out("Veltrane");
        ASSERT_NE(startAndConnect(out, E::clock(), received), "") << "the output never reached the peer";
        // The probes still on their way leave first, so that the stop waits only for the close (two
        // seconds; the hold stays under the server's client timeout of five).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::atomic<bool> held{false};
        std::thread hold([&] { peer.holdPeriods(3.5, held); });
        while (!held) std::this_thread::yield();
        out.stop();
        hold.join();
    }
    // The close ends once the periods run again: its client's port goes.
    EXPECT_TRUE(testsupport::waitFor([&] { return outputPortName().empty(); }));
}

TEST_F(MIDIJack, ABurstLargerThanAPeriodsPortBufferLeavesWholeAndInOrder)
{
    MIDIOutput out("Veltrane");
    std::vector<JackMidiPeer::Message> received;
    const std::string rec = startAndConnect(out, E::stop(), received);
    ASSERT_NE(rec, "") << "the output never reached the peer";

    // 6000 messages due at once: more than twice what one period's port buffer holds here (about
    // 2700 of three bytes), fewer than the output's queue holds.
    std::vector<MIDIEvent> burst;
    for (int i = 0; i < 6000; ++i)
        burst.push_back(E::controlChange(static_cast<std::uint8_t>(i >> 7 & 0x7F), static_cast<std::uint8_t>(i & 0x7F),
                                         static_cast<std::uint8_t>(i >> 14)));
    received.clear();
    out.send(burst, 0);
    // A late probe may come among the burst, and is left out.
    const auto isProbe = [](const JackMidiPeer::Message& m) { return m.bytes == std::vector<std::uint8_t>{0xFC}; };
    EXPECT_TRUE(receiveUntil(
        rec, received,
        [&](const auto& r) {
            return r.size() - static_cast<std::size_t>(std::count_if(r.begin(), r.end(), isProbe)) >= burst.size();
        },
        30));
    std::erase_if(received, isProbe);
    ASSERT_EQ(received.size(), burst.size());
    for (std::size_t i = 0; i < burst.size(); ++i) {
        std::uint8_t b[3];
        burst[i].bytes(b);
        ASSERT_EQ(received[i].bytes, std::vector<std::uint8_t>(b, b + 3)) << i;
        if (i > 0) {
            ASSERT_GE(received[i].frame, received[i - 1].frame) << i;
        }
    }
    EXPECT_GT(received.back().frame, received.front().frame) << "the burst fit one period: it proves nothing";
    EXPECT_EQ(out.dropped(), 0u);
}

namespace {

// Another JACK client of this process whose notification thread runs late, as a busy machine has it:
// held in its client registration callback while `hold` is set, and for half a second at every
// client that leaves. libjack's clients in one process share their table of the other clients'
// wake-up primitives, and a client takes the news that another left by unmapping that one's entry:
// taken late, it unmaps the entry of whichever client has the number since.
class LaggingClient {
public:
    ~LaggingClient()
    {
        // Closing cancels the notification thread: it must not be waiting in the callback then.
        {
            std::unique_lock lock(mutex_);
            hold_ = false;
            closing_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return inCallback_ == 0; });
        }
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool open()
    {
        jack_status_t status;
        client_ = jack_client_open("lagging", JackNoStartServer, &status);
        return client_ && jack_set_client_registration_callback(client_, &LaggingClient::registration, this) == 0 &&
               jack_activate(client_) == 0;
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }

private:
    static void registration(const char*, int registered, void* arg)
    {
        auto& self = *static_cast<LaggingClient*>(arg);
        std::unique_lock lock(self.mutex_);
        ++self.inCallback_;
        if (registered)
            self.changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !self.hold_; });
        else
            self.changed_.wait_for(lock, std::chrono::milliseconds(500), [&] { return self.closing_; });
        --self.inCallback_;
        self.changed_.notify_all();
    }

    jack_client_t* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = true;
    bool closing_ = false;
    int inCallback_ = 0;
};

} // namespace

// The input and the output open their JACK clients while another client of the process lags behind
// in taking the server's news of clients that come and go; both run once it has caught up.
TEST_F(MIDIJack, InputAndOutputBesideAClientThatHearsOfOthersLateRun)
{
    LaggingClient lagging;
    ASSERT_TRUE(lagging.open());
    const std::string keys = peer.addOutput("keys");
    const std::string rec = peer.addInput("rec");
    MIDIInput input("Veltrane", MidiBackend::automatic, queue);
    std::vector<MIDIEvent> got;
    input.onEvent = [&](const MIDIEvent& e, std::int32_t) { got.push_back(e); };
    input.start();
    ASSERT_EQ(input.backend(), MidiBackend::jack);
    MIDIOutput out("Veltrane");
    out.start();
    ASSERT_EQ(out.backend(), MidiBackend::jack);
    // Each way, a message goes again until one arrives (a new connection is in the server's graph a
    // period or more after it was made).
    const auto inputRuns = [&] {
        got.clear();
        return testsupport::waitFor([&] {
            peer.send(keys, {0x90, 60, 100});
            return pumpUntil([&] { return !got.empty(); }, 0.05);
        });
    };
    const auto outputRuns = [&] {
        std::vector<JackMidiPeer::Message> received;
        return sendUntilArrives(out, E::clock(), rec, received);
    };
    // The news the lagging client held back while they opened: it catches up, then both run.
    lagging.release();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(peer.connect(outputPortName(), rec));
    EXPECT_TRUE(inputRuns()) << "the input does not run after the lagging client caught up";
    EXPECT_TRUE(outputRuns()) << "the output does not run after the lagging client caught up";
    out.stop();
    input.stop();
}
