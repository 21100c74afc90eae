#include "MIDIIO/MIDIInput.h"

#include "Platform/Queues/SpscRing.h"
#include "Support/Utf8.h"

#include <algorithm>
#include <optional>
#include <type_traits>

namespace veltrane {

namespace {

// One decoded event in a source's ring.
struct Record {
    MIDIEvent event;
    bool endsMessage = false; // the last event of its message (the pump counts messages)
};
static_assert(std::is_trivially_copyable_v<Record> && sizeof(Record) <= 8,
              "records are copied by the system's thread into slots made beforehand");

} // namespace

// One per connected source. receiveMidi runs on the system's thread and keeps MidiReceiver's contract:
// the ring's slots are made with the receiver, and filling them allocates, locks and waits for
// nothing. Everything else is the main thread's.
class MIDIInput::Receiver final : public MidiReceiver {
public:
    Receiver(std::uint64_t generation, std::int32_t id, std::atomic<std::uint64_t>& dropped, MainQueue& queue)
        : generation(generation), id(id), ring(ringCapacity), dropped_(dropped), queue_(queue)
    {}

    void receiveMidi(const std::uint8_t* bytes, std::size_t count) noexcept override
    {
        // The events go straight into free slots and are published together, or not at all.
        const std::uint64_t begin = ring.writeBegin(), end = ring.writeEnd();
        std::uint64_t w = begin;
        UMP::ByteDecoder decoder;
        for (std::size_t i = 0; i < count; ++i) {
            const std::optional<MIDIEvent> event = decoder.feed(bytes[i]);
            if (!event) continue;
            if (w == end) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            ring.slotAt(w++) = Record{*event, false};
        }
        if (w == begin) return; // nothing we carry
        ring.slotAt(w - 1).endsMessage = true;
        ring.writeTo(w);
        // The main thread, asleep between frames, drains the ring now rather than at the next frame.
        queue_.notify();
    }

    bool holdsEvents() const noexcept { return ring.readBegin() != ring.readEnd(); }

    const std::uint64_t generation;
    const std::int32_t id;
    SpscRing<Record> ring; // produced on the system's thread, consumed by the drain

private:
    std::atomic<std::uint64_t>& dropped_;
    MainQueue& queue_;
};

namespace {
const char* kindText(MIDIInput::Failure::Kind kind)
{
    return kind == MIDIInput::Failure::Kind::clientNotCreated ? "clientNotCreated" : "portNotCreated";
}
} // namespace

MIDIInput::Failure::Failure(Kind kind, std::int32_t status)
    : std::runtime_error(std::string(kindText(kind)) + "(" + std::to_string(status) + ")"), kind(kind), status(status)
{}

MIDIInput::MIDIInput(std::string clientName, MidiBackend backend, MainQueue& queue)
    : clientName_(std::move(clientName)), backendWanted_(backend), queue_(queue)
{}

MIDIInput::~MIDIInput() { stop(); }

void MIDIInput::start()
{
    if (isRunning_.get()) return;
    if (!client_) client_ = std::make_unique<MidiInputClient>(MidiClientDesc{backendWanted_, clientName_});
    ++generation_;
    isRunning_.set(true);
    timer_ = queue_.addTimer(pollInterval, [this] { refresh(); });
    drain_ = queue_.addDrain([this] { return drain(); });
    refresh();
}

void MIDIInput::stop()
{
    if (!isRunning_.get()) return;
    queue_.cancelTimer(timer_);
    timer_ = 0;
    queue_.removeDrain(drain_);
    drain_ = 0;
    // Disconnected before the rings go: a receiver must not outlive its last push.
    for (const auto& [key, connection] : connected_) client_->disconnect(key);
    connected_.clear();
    retired_.clear();
    ++generation_;
    isRunning_.set(false);
    sources_.set({});
}

void MIDIInput::refresh()
{
    if (!isRunning_.get()) return;
    std::map<std::string, MidiSourceInfo> found;
    for (MidiSourceInfo& s : client_->sources())
        if (!ignoredSourceIDs_.contains(s.id)) found.emplace(s.key, std::move(s));

    for (auto it = connected_.begin(); it != connected_.end();) {
        const auto f = found.find(it->first);
        if (f == found.end() || f->second.id != it->second.id) {
            client_->disconnect(it->first);
            // What the source sent before it went is still delivered (its last note-offs).
            if (it->second.receiver->holdsEvents()) retired_.push_back(std::move(it->second.receiver));
            it = connected_.erase(it);
        } else {
            ++it;
        }
    }

    std::vector<Source> list;
    for (const auto& [key, info] : found) {
        if (!connected_.contains(key)) {
            auto receiver = std::make_shared<Receiver>(generation_, info.id, dropped_, queue_);
            // A source that refuses is left out and tried again at the next refresh.
            if (!client_->connect(key, clientName_ + " In", *receiver)) continue;
            connected_.emplace(key, Connection{info.id, std::move(receiver)});
        }
        // A device's name need not be UTF-8; it is shown in the HUD and logged in takes repaired.
        if (!info.offline)
            list.push_back(Source{info.id, info.name.empty() ? std::string(unnamedSource) : Utf8::repaired(info.name)});
    }
    std::sort(list.begin(), list.end(),
              [](const Source& a, const Source& b) { return a.name != b.name ? a.name < b.name : a.id < b.id; });
    sources_.set(std::move(list));
}

std::vector<std::string> MIDIInput::sourceNames() const
{
    std::vector<std::string> names;
    for (const Source& s : sources_.get()) names.push_back(s.name);
    return names;
}

void MIDIInput::setIgnoredSourceIDs(std::set<std::int32_t> ids)
{
    ignoredSourceIDs_ = std::move(ids);
    refresh();
}

std::size_t MIDIInput::drain()
{
    // The callback may stop, restart or refresh the input, which frees receivers: the ones with events
    // are held here while they are emptied, and one of an older generation delivers nothing more.
    std::vector<std::shared_ptr<Receiver>> holding;
    for (const auto& r : retired_)
        if (r->holdsEvents()) holding.push_back(r);
    for (const auto& [key, connection] : connected_)
        if (connection.receiver->holdsEvents()) holding.push_back(connection.receiver);
    std::size_t messages = 0;
    for (const auto& r : holding) {
        // What the ring holds now, no more: a source that keeps sending cannot hold the frame here.
        const std::uint64_t end = r->ring.readEnd();
        for (std::uint64_t at = r->ring.readBegin(); at != end && r->generation == generation_;) {
            const Record record = r->ring.at(at);
            r->ring.readTo(++at);
            if (onEvent) {
                // A copy: the callback may clear or replace `onEvent` while it runs.
                const EventCallback callback = onEvent;
                callback(record.event, r->id);
            }
            messages += record.endsMessage ? 1 : 0;
        }
    }
    std::erase_if(retired_, [](const auto& r) { return !r->holdsEvents(); });
    return messages;
}

} // namespace veltrane
