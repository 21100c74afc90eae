#pragma once
// The output's queue of messages waiting for their time: an SpscRing the sender fills, and a
// time-ordered heap only the consumer (JACK's process callback or the scheduler thread) touches. Both
// are allocated once; pushing and consuming allocate, lock and wait for nothing.
#include "Platform/Queues/SpscRing.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

namespace veltrane::midiqueue {

struct Message {
    std::uint64_t time = 0;  // host time, 0 = at once
    std::uint64_t order = 0; // position in the ring: equal times leave in the order they were sent
    std::uint8_t bytes[3] = {};
    std::uint8_t size = 0;
};
static_assert(std::is_trivially_copyable_v<Message>, "the sender copies messages into the ring's slots");

class TimedMidiQueue {
public:
    // At least 16 messages, rounded up to a power of two; the heap holds as many.
    explicit TimedMidiQueue(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 16))
    {
        heap_.reserve(ring_.capacity());
    }

    // ---- producer ----
    bool push(std::uint64_t time, const std::uint8_t* bytes, std::uint8_t size) noexcept
    {
        Message m;
        m.time = time;
        m.order = ring_.writeBegin();
        m.size = size;
        std::copy(bytes, bytes + size, m.bytes);
        if (ring_.push(m)) return true;
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Everything pushed so far is dropped by the consumer, whether in the ring or the heap.
    void cancel() noexcept { cancelAt_.store(ring_.writeBegin(), std::memory_order_release); }

    // ---- any thread ----
    std::uint64_t pushed() const noexcept { return ring_.pushedCount(); }
    bool hasUnread() const noexcept { return ring_.pushedCount() != ring_.poppedCount(); }
    // The time of the earliest message the consumer holds (max when none), and how many pushes it has
    // taken in.
    std::uint64_t earliest() const noexcept { return earliest_.load(std::memory_order_acquire); }
    std::uint64_t taken() const noexcept { return ring_.poppedCount(); }
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

    // ---- consumer ----
    // Moves what was pushed into the time order.
    void drain() noexcept
    {
        const std::uint64_t cancelAt = cancelAt_.load(std::memory_order_acquire);
        if (cancelAt != seenCancel_) {
            seenCancel_ = cancelAt;
            heap_.clear();
        }
        const std::uint64_t end = ring_.readEnd();
        std::uint64_t r = ring_.readBegin();
        for (; r != end; ++r) {
            const Message& m = ring_.at(r);
            if (m.order < seenCancel_) continue;
            if (heap_.size() == heap_.capacity()) { // dropped rather than grown on this thread
                dropped_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            heap_.push_back(m);
            std::push_heap(heap_.begin(), heap_.end(), later);
        }
        ring_.readTo(r);
        publishEarliest();
    }
    const Message* top() const noexcept { return heap_.empty() ? nullptr : &heap_.front(); }
    void pop() noexcept
    {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
        publishEarliest();
    }

private:
    static bool later(const Message& a, const Message& b) noexcept
    {
        return a.time != b.time ? a.time > b.time : a.order > b.order;
    }
    void publishEarliest() noexcept
    {
        earliest_.store(heap_.empty() ? std::numeric_limits<std::uint64_t>::max() : heap_.front().time,
                        std::memory_order_release);
    }

    SpscRing<Message> ring_;
    std::atomic<std::uint64_t> cancelAt_{0}, earliest_{std::numeric_limits<std::uint64_t>::max()};
    std::atomic<std::uint64_t> dropped_{0};
    std::vector<Message> heap_; // consumer only; never grows past its reserve
    std::uint64_t seenCancel_ = 0;
};

} // namespace veltrane::midiqueue
