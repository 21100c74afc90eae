// The MIDI output's queue: time order, cancelling, what it drops, and a sender and a consumer on
// threads of their own (the ThreadSanitizer run takes this program).
#include "Platform/Midi/TimedMidiQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

using veltrane::midiqueue::TimedMidiQueue;

namespace {

bool push(TimedMidiQueue& q, std::uint64_t time, std::uint8_t tag)
{
    const std::uint8_t bytes[3] = {0x90, tag, 100};
    return q.push(time, bytes, 3);
}

// The tags of everything the consumer holds, in the order it leaves.
std::vector<int> popAll(TimedMidiQueue& q)
{
    std::vector<int> tags;
    for (q.drain(); const auto* m = q.top(); q.pop()) tags.push_back(m->bytes[1]);
    return tags;
}

} // namespace

TEST(TimedMidiQueue, LeavesInTimeOrderAndEqualTimesInSendOrder)
{
    TimedMidiQueue q(64);
    EXPECT_EQ(q.earliest(), std::numeric_limits<std::uint64_t>::max());
    // Tag: the expected place in the order. Two batches, the second drained while the first waits.
    const std::pair<std::uint64_t, int> first[] = {{300, 8}, {100, 3}, {200, 5}, {100, 4}, {0, 0}, {200, 6}};
    for (const auto& [time, tag] : first) push(q, time, static_cast<std::uint8_t>(tag));
    EXPECT_TRUE(q.hasUnread());
    q.drain();
    EXPECT_FALSE(q.hasUnread());
    EXPECT_EQ(q.taken(), 6u);
    EXPECT_EQ(q.earliest(), 0u);
    const std::pair<std::uint64_t, int> second[] = {{0, 1}, {200, 7}, {50, 2}, {300, 9}};
    for (const auto& [time, tag] : second) push(q, time, static_cast<std::uint8_t>(tag));
    EXPECT_EQ(q.pushed(), 10u);
    EXPECT_EQ(popAll(q), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(q.earliest(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(q.dropped(), 0u);
}

TEST(TimedMidiQueue, CancelDropsWhatWasSentBeforeItWhereverItWaits)
{
    TimedMidiQueue q(16);
    push(q, 10, 1);
    push(q, 20, 2);
    q.drain();     // in the consumer's heap
    push(q, 5, 3); // still in the ring
    q.cancel();
    push(q, 30, 4);
    push(q, 0, 5);
    EXPECT_EQ(popAll(q), (std::vector<int>{5, 4}));
    q.cancel(); // nothing after it: nothing left
    push(q, 1, 6);
    q.cancel();
    EXPECT_TRUE(popAll(q).empty());
    EXPECT_EQ(q.dropped(), 0u);
}

TEST(TimedMidiQueue, AFullRingOrHeapDropsAndCounts)
{
    TimedMidiQueue q(10); // 16 slots: the least
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(push(q, 1000 + i, static_cast<std::uint8_t>(i)));
    EXPECT_FALSE(push(q, 0, 99));
    EXPECT_EQ(q.dropped(), 1u);
    q.drain(); // the heap holds all 16, none due yet

    // The heap is as large as the ring and does not grow past it: what no longer fits is dropped
    // when the consumer takes it in.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(push(q, i, static_cast<std::uint8_t>(100 + i)));
    q.drain();
    EXPECT_EQ(q.dropped(), 4u);
    EXPECT_EQ(q.earliest(), 1000u);
    q.pop();
    push(q, 7, 77);
    const std::vector<int> left = popAll(q);
    ASSERT_EQ(left.size(), 16u);
    EXPECT_EQ(left.front(), 77);
    EXPECT_EQ(left.back(), 15);
}

TEST(TimedMidiQueue, ASenderAndAConsumerOnTheirOwnThreads)
{
    TimedMidiQueue q(64);
    constexpr int count = 100000;
    std::thread sender([&] {
        for (int i = 0; i < count; ++i) {
            const std::uint8_t bytes[3] = {0xB0, static_cast<std::uint8_t>(i >> 7 & 0x7F),
                                           static_cast<std::uint8_t>(i & 0x7F)};
            q.push(static_cast<std::uint64_t>(i), bytes, 3);
            if (i % 512 == 511) std::this_thread::yield();
        }
    });
    // Every message leaves once, in time order, or is counted as dropped; its bytes are the ones sent
    // with its time.
    std::uint64_t left = 0;
    std::int64_t last = -1;
    bool ordered = true;
    while (left + q.dropped() < count) {
        q.drain();
        for (; const auto* m = q.top(); q.pop()) {
            const auto time = static_cast<std::int64_t>(m->time);
            ordered = ordered && time > last && m->bytes[1] == (time >> 7 & 0x7F) && m->bytes[2] == (time & 0x7F);
            last = time;
            ++left;
        }
    }
    sender.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(left + q.dropped(), static_cast<std::uint64_t>(count));
    EXPECT_GT(left, 0u);
}
