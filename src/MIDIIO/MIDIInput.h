#pragma once
// MIDI from every source at once: every online source connected, the list of them kept up to date
// and observable, and each incoming message decoded and handed, on the main thread, to one callback
// with the id of the source it came from.
//
// The MIDI system gives no word when ports come and go: while running, the input looks at the
// system's sources on a main-queue timer (`pollInterval`) and connects new ones and drops vanished
// ones by port name.
//
// How events reach the main thread: each connection has a receiver with a ring of its own (SpscRing,
// `ringCapacity` events), filled on the system's thread, which may be JACK's real-time process
// thread. The receiver decodes the message's bytes straight into free slots and publishes them
// together; it allocates, locks and waits for nothing, and a message whose events do not all fit is
// dropped whole and counted (`dropped`), and then tells the main queue (MainQueue::notify), which wakes
// the main thread between frames. While running, the input has a drain on its main queue that empties
// every ring at the start of each pump, source by source, each source's events in the order it sent
// them. They are delivered only while the input's generation (bumped by every start and stop)
// is the one they were received under, and while `onEvent` is set. Stopping frees the rings with
// whatever they still hold; a source that vanishes (or is ignored) is disconnected at once and what its
// ring holds is delivered at the next pump.
//
// `sources` and `isRunning` follow the program's change-notification rule (Observable): an equal
// write notifies nobody. Everything else is main-thread state too.
#include "MIDIIO/MIDIEvent.h"
#include "Platform/Midi/MidiPorts.h"
#include "Platform/Queues/MainQueue.h"
#include "Support/Observable.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrane {

class MIDIInput {
public:
    struct Source {
        std::int32_t id = 0; // the identity
        std::string name;    // the system's, repaired where it is not UTF-8
        friend bool operator==(const Source&, const Source&) = default;
    };

    class Failure : public std::runtime_error {
    public:
        enum class Kind { clientNotCreated, portNotCreated };
        Failure(Kind kind, std::int32_t status);
        Kind kind;
        std::int32_t status;
        friend bool operator==(const Failure& a, const Failure& b) { return a.kind == b.kind && a.status == b.status; }
    };

    using EventCallback = std::function<void(const MIDIEvent& event, std::int32_t sourceID)>;

    static constexpr double pollInterval = 1.0; // seconds
    // Events a source may have waiting for the main thread: four seconds of a main thread that does
    // not pump (a frame held up by a long load) at 1000 messages a second, about the most a MIDI 1.0
    // cable carries; a keyboard's densest playing is far below. 20 kB a source.
    static constexpr std::size_t ringCapacity = 4096;
    static constexpr const char* unnamedSource = "MIDI source";

    explicit MIDIInput(std::string clientName, MidiBackend backend = MidiBackend::automatic,
                       MainQueue& queue = MainQueue::main());
    ~MIDIInput();
    MIDIInput(const MIDIInput&) = delete;
    MIDIInput& operator=(const MIDIInput&) = delete;

    // Connects every source and starts watching the list. With no MIDI system there are no sources
    // (one that appears later is found by the polling). Does nothing while running.
    void start();
    // Drops every connection and the sources; events still on their way are not delivered.
    void stop();
    // Brings the connections and `sources` up to date with the system now; nothing while stopped.
    void refresh();

    const Observable<std::vector<Source>>& sources() const { return sources_; }
    const Observable<bool>& isRunning() const { return isRunning_; }
    std::vector<std::string> sourceNames() const;

    // Receiver of every event; may be changed or cleared at any time, also from inside itself.
    EventCallback onEvent;

    // Sources never connected (the program's own output among them). Every change refreshes at once.
    const std::set<std::int32_t>& ignoredSourceIDs() const { return ignoredSourceIDs_; }
    void setIgnoredSourceIDs(std::set<std::int32_t> ids);

    // Messages lost because their source's ring was full, since the input was made.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

    const std::string& clientName() const { return clientName_; }
    MidiBackend backend() const { return client_ ? client_->backend() : MidiBackend::none; }

private:
    class Receiver;

    // The main queue's drain: delivers what the rings hold; returns how many messages.
    std::size_t drain();

    std::string clientName_;
    MidiBackend backendWanted_;
    MainQueue& queue_;
    Observable<std::vector<Source>> sources_;
    Observable<bool> isRunning_{false};
    std::set<std::int32_t> ignoredSourceIDs_;
    std::unique_ptr<MidiInputClient> client_; // made on the first start and kept
    struct Connection {
        std::int32_t id;
        std::shared_ptr<Receiver> receiver; // shared with a drain under way
    };
    std::map<std::string, Connection> connected_; // by port name
    // Disconnected while running, with events still in their rings for the next drain.
    std::vector<std::shared_ptr<Receiver>> retired_;
    std::uint64_t generation_ = 0;
    MainQueue::TimerId timer_ = 0;
    MainQueue::DrainId drain_ = 0;
    std::atomic<std::uint64_t> dropped_{0}; // added to by every receiver, on its system's thread
};

} // namespace veltrane
