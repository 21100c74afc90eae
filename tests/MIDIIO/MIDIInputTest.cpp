// The MIDI input's way from the system's thread to the main thread: each source's ring, what a full
// ring drops, what stopping leaves undelivered, senders on threads of their own (the ThreadSanitizer
// run takes this program), and on a private JACK server that the receivers allocate and lock nothing on
// JACK's process thread. This program counts allocations and locks inside real-time callbacks (malloc
// is replaced), so it stands alone.
#include "../Support/JackMidiPeer.h"
#include "../Support/JackServer.h"
#include "../Support/PumpUntil.h"
#include "../Support/RealtimeWatch.h"
#include "../Support/WaitFor.h"

#include "MIDIIO/MIDIInput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace veltrane;
using E = MIDIEvent;

namespace {

struct Received {
    MIDIEvent event;
    std::int32_t id;
    friend bool operator==(const Received&, const Received&) = default;
};

class MIDIInputRing : public ::testing::Test {
protected:
    void SetUp() override
    {
        MidiDummy::reset();
        MidiDummy::addSource("hw:a", "A", 11);
        input.onEvent = [this](const MIDIEvent& e, std::int32_t id) { got.push_back({e, id}); };
    }
    void TearDown() override { MidiDummy::reset(); }

    ManualClock clock;
    MainQueue queue{clock};
    MIDIInput input{"Veltrane", MidiBackend::dummy, queue};
    std::vector<Received> got;
};

// A sequence number (18 bits) carried in a control change's fields, so that order and loss show.
std::vector<std::uint8_t> numbered(std::uint32_t n)
{
    return {static_cast<std::uint8_t>(0xB0 | (n >> 14 & 0x0F)), static_cast<std::uint8_t>(n >> 7 & 0x7F),
            static_cast<std::uint8_t>(n & 0x7F)};
}

std::uint32_t numberOf(const MIDIEvent& e)
{
    return std::uint32_t(e.channel()) << 14 | std::uint32_t(e.controller()) << 7 | e.value();
}

} // namespace

TEST_F(MIDIInputRing, AFullRingDropsWholeMessagesAndCountsThem)
{
    input.start();
    constexpr std::size_t capacity = MIDIInput::ringCapacity;
    for (std::uint32_t i = 0; i + 1 < capacity; ++i) MidiDummy::send("hw:a", numbered(i));
    // One slot left: a message of two events (running status) does not fit and goes whole, a message
    // of one still fits, and everything after it is dropped.
    MidiDummy::send("hw:a", {0x91, 1, 1, 2, 2});
    EXPECT_EQ(input.dropped(), 1u);
    MidiDummy::send("hw:a", {0xB0, 7, 100});
    for (int i = 0; i < 10; ++i) MidiDummy::send("hw:a", {0xF8});
    EXPECT_EQ(input.dropped(), 11u);

    EXPECT_EQ(queue.pump(), capacity);
    ASSERT_EQ(got.size(), capacity);
    for (std::uint32_t i = 0; i + 1 < capacity; ++i) {
        const auto b = numbered(i);
        ASSERT_EQ(got[i], (Received{*MIDIEvent::make(b[0], b[1], b[2]), 11})) << i;
    }
    EXPECT_EQ(got.back(), (Received{E::controlChange(7, 100, 0), 11}));

    // Emptied, the ring takes messages again.
    got.clear();
    MidiDummy::send("hw:a", {0xFA});
    EXPECT_EQ(queue.pump(), 1u);
    EXPECT_EQ(got, (std::vector<Received>{{E::start(), 11}}));
    EXPECT_EQ(input.dropped(), 11u);
}

TEST_F(MIDIInputRing, WhatARingHoldsIsDeliveredUnlessTheInputStopped)
{
    MidiDummy::addSource("hw:b", "B", 22);
    input.start();

    // A source that goes while its events wait: they still arrive (its last note-offs matter).
    MidiDummy::send("hw:b", {0x80, 60, 0});
    MidiDummy::send("hw:a", {0x90, 61, 1});
    MidiDummy::removeSource("hw:b");
    input.refresh();
    EXPECT_EQ(input.sourceNames(), (std::vector<std::string>{"A"}));
    EXPECT_EQ(queue.pump(), 2u);
    std::sort(got.begin(), got.end(), [](const Received& x, const Received& y) { return x.id < y.id; });
    EXPECT_EQ(got, (std::vector<Received>{{E::noteOn(61, 1, 0), 11}, {E::noteOff(60, 0, 0), 22}}));

    // Stopped with events in a ring: none arrives, also not after a new start.
    got.clear();
    MidiDummy::send("hw:a", {0xB0, 1, 1});
    input.stop();
    EXPECT_EQ(queue.pump(), 0u);
    input.start();
    EXPECT_EQ(queue.pump(), 0u);
    EXPECT_TRUE(got.empty());

    // A callback that stops and restarts the input: the rest of what was received before is not
    // delivered, what comes after is.
    input.onEvent = [&](const MIDIEvent& e, std::int32_t id) {
        got.push_back({e, id});
        input.stop();
        input.start();
    };
    for (std::uint8_t n = 1; n <= 3; ++n) MidiDummy::send("hw:a", {0x90, n, 1});
    queue.pump();
    EXPECT_EQ(got, (std::vector<Received>{{E::noteOn(1, 1, 0), 11}}));
    input.onEvent = [&](const MIDIEvent& e, std::int32_t id) { got.push_back({e, id}); };
    MidiDummy::send("hw:a", {0x90, 4, 1});
    queue.pump();
    EXPECT_EQ(got.back(), (Received{E::noteOn(4, 1, 0), 11}));
    EXPECT_EQ(got.size(), 2u);

    // Destroyed with events in a ring: its drain is gone with it.
    {
        MIDIInput other("Other", MidiBackend::dummy, queue);
        other.onEvent = [&](const MIDIEvent&, std::int32_t) { ADD_FAILURE() << "delivered after destruction"; };
        other.start();
        MidiDummy::send("hw:a", {0x90, 1, 1});
    }
    queue.pump();
}

TEST_F(MIDIInputRing, APumpDeliversWhatCameBeforeItAndNoMore)
{
    // A source that keeps sending while its events are delivered cannot hold the main thread in one
    // pump: here every delivery makes the source send again (a hundred times, so that a pump that
    // delivered everything would end too).
    input.start();
    input.onEvent = [&](const MIDIEvent& e, std::int32_t id) {
        got.push_back({e, id});
        if (got.size() < 100) MidiDummy::send("hw:a", {0xF8});
    };
    MidiDummy::send("hw:a", {0xF8, 0xF8});
    EXPECT_EQ(queue.pump(), 1u);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(queue.pump(), 2u);
    EXPECT_EQ(got.size(), 4u);
    input.stop();
}

TEST_F(MIDIInputRing, SendersOnTheirOwnThreadsArriveInOrderWhileTheMainThreadPumps)
{
    MidiDummy::addSource("hw:b", "B", 22);
    input.start();
    std::vector<std::uint32_t> fromA, fromB;
    input.onEvent = [&](const MIDIEvent& e, std::int32_t id) { (id == 11 ? fromA : fromB).push_back(numberOf(e)); };
    // Each source's messages from a thread of its own, as JACK gives each connection its own; the
    // main thread pumps meanwhile. A message either arrives, in order, or is counted as dropped.
    constexpr std::uint32_t perSource = 30000;
    const auto sender = [](const char* key) {
        return std::thread([key] {
            for (std::uint32_t i = 0; i < perSource; ++i) {
                MidiDummy::send(key, numbered(i));
                if (i % 256 == 255) std::this_thread::yield();
            }
        });
    };
    std::thread a = sender("hw:a"), b = sender("hw:b");
    const auto all = [&] { return fromA.size() + fromB.size() + input.dropped() == 2 * perSource; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!all() && std::chrono::steady_clock::now() < deadline) queue.pump();
    a.join();
    b.join();
    queue.pump();
    EXPECT_EQ(fromA.size() + fromB.size() + input.dropped(), 2 * perSource);
    const auto increasing = [](const std::vector<std::uint32_t>& v) {
        return std::adjacent_find(v.begin(), v.end(), std::greater_equal<>()) == v.end();
    };
    EXPECT_TRUE(increasing(fromA));
    EXPECT_TRUE(increasing(fromB));
    EXPECT_FALSE(fromA.empty());
    EXPECT_FALSE(fromB.empty());
}

namespace {

// Allocates on every message: shows that the watch sees the receivers on JACK's thread at all.
struct AllocatingReceiver final : MidiReceiver {
    void receiveMidi(const std::uint8_t*, std::size_t count) noexcept override
    {
        keep = std::make_unique<std::vector<std::uint8_t>>(count);
        calls.fetch_add(1);
    }
    std::unique_ptr<std::vector<std::uint8_t>> keep;
    std::atomic<int> calls{0};
};

} // namespace

TEST(MIDIInputJack, ABurstMakesNoAllocationOrLockOnJacksThreadAndArrivesInOrder)
{
    if (!testsupport::kWatching) GTEST_SKIP() << "the allocation watch is compiled out under sanitizers";
    testsupport::JackServer server;
    const std::string why = server.start(48000, 256, false, /*synchronous*/ true);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;
    testsupport::JackMidiPeer peer;
    ASSERT_TRUE(peer.open("peer"));
    const std::string keys = peer.addOutput("keys");

    // The watch counts what a receiver does on JACK's thread.
    {
        MidiInputClient client({MidiBackend::jack, "Watch check"});
        AllocatingReceiver allocating;
        ASSERT_TRUE(client.connect(keys, "check", allocating));
        const long before = testsupport::callbackAllocations.load();
        // Sent until the connection is in the server's graph.
        ASSERT_TRUE(testsupport::waitFor([&] {
            peer.send(keys, {0xF8});
            return testsupport::waitFor([&] { return allocating.calls.load() > 0; }, 0.05);
        }));
        client.disconnect(keys);
        EXPECT_GT(testsupport::callbackAllocations.load(), before);
    }

    MainQueue queue;
    MIDIInput input("Veltrane", MidiBackend::jack, queue);
    std::vector<MIDIEvent> got;
    input.onEvent = [&](const MIDIEvent& e, std::int32_t id) {
        EXPECT_EQ(id, midiPortId(keys));
        got.push_back(e);
    };
    input.start();
    ASSERT_EQ(input.backend(), MidiBackend::jack);
    const auto pumpUntil = [&](const std::function<bool()>& done, double seconds) {
        return testsupport::pumpUntil(queue, done, seconds);
    };
    // Probes until one arrives, so that the burst goes over a connection the graph holds; a late probe
    // may still come among the burst, and is left out of the comparison.
    ASSERT_TRUE(pumpUntil(
        [&] {
            peer.send(keys, {0xFC});
            return pumpUntil([&] { return !got.empty(); }, 0.05);
        },
        20))
        << "no probe arrived";
    got.clear();

    const long allocations = testsupport::callbackAllocations.load();
    const long locks = testsupport::callbackLocks.load();
    // 3000 messages, up to 1000 in one period; some of several events (running status, real-time
    // bytes inside), some with none.
    std::vector<MIDIEvent> expected;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        std::vector<std::uint8_t> bytes = numbered(i);
        expected.push_back(*MIDIEvent::make(bytes[0], bytes[1], bytes[2]));
        if (i % 7 == 0) {
            bytes.insert(bytes.end(), {0xF8, 64, 127});
            expected.push_back(E::clock());
            expected.push_back(*MIDIEvent::make(bytes[0], 64, 127));
        }
        peer.send(keys, bytes);
        if (i % 11 == 0) peer.send(keys, {0xF0, 1, 2, 3, 0xF7});
    }
    const auto probes = [&] { return static_cast<std::size_t>(std::count(got.begin(), got.end(), E::stop())); };
    ASSERT_TRUE(pumpUntil([&] { return got.size() - probes() >= expected.size(); }, 60)) << got.size() << " arrived";
    std::erase(got, E::stop());
    EXPECT_EQ(testsupport::callbackAllocations.load(), allocations) << "allocations on JACK's thread";
    EXPECT_EQ(testsupport::callbackLocks.load(), locks) << "locks on JACK's thread";
    EXPECT_EQ(input.dropped(), 0u);
    EXPECT_EQ(got, expected);
    input.stop();
}
