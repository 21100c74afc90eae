/*
 * Implements the layer's system probes, the receiver-call wrapper and the dummy system's registry.
 * `receive` marks the calling thread with a thread-local flag for the length of one receiver call,
 * and restores the outer value so nested calls work. `closeWithin` hands a close to a detached
 * thread and waits on a heap-held record both sides share. The dummy system is one lazily built
 * registry guarded by a recursive mutex that stays held while receivers run. That lets a receiver
 * send again through the dummy system on the same thread, and makes a disconnect on another thread
 * wait for the delivery under way.
 */
#include "Platform/Midi/MidiSystem.h"

#include "Platform/Audio/JackServerSocket.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace veltrane {

const char* toText(MidiBackend backend)
{
    switch (backend) {
    case MidiBackend::automatic: return "automatic";
    case MidiBackend::jack: return "JACK";
    case MidiBackend::alsa: return "ALSA";
    case MidiBackend::dummy: return "dummy";
    case MidiBackend::none: return "none";
    }
    // Reached only for a value outside the enumerators, such as an integer cast to the enum.
    return "none";
}

std::int32_t midiPortId(const std::string& fullName) noexcept
{
    // FNV-1a: start from the offset basis, then for each byte xor it in and multiply by the prime,
    // wrapping modulo 2^32; the cast to int32 means ids may be negative.
    std::uint32_t h = 2166136261u;
    for (unsigned char c : fullName) {
        h ^= c;
        h *= 16777619u;
    }
    return static_cast<std::int32_t>(h);
}

namespace {
thread_local bool tlsInReceiver = false;
}

bool isInMidiCallback() noexcept { return tlsInReceiver; }

namespace midisystem {

bool closeWithin(std::function<void()> close, double seconds)
{
    struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    // Shared ownership keeps the record alive for the detached thread after a timed-out wait has
    // returned and this frame is gone.
    auto done = std::make_shared<Done>();
    std::thread([done, close = std::move(close)] {
        close();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->changed.notify_all();
    }).detach();
    std::unique_lock lock(done->mutex);
    // The predicate covers spurious wake-ups and a close that finished before the wait began;
    // false means the deadline passed, and a negative `seconds` is clamped to an immediate check.
    return done->changed.wait_for(lock, std::chrono::duration<double>(std::max(seconds, 0.0)),
                                  [&] { return done->done; });
}

void receive(MidiReceiver& receiver, const std::uint8_t* bytes, std::size_t count) noexcept
{
    // Saving the outer value means an inner call's return leaves the flag true for the rest of the
    // outer receiver.
    const bool outer = tlsInReceiver; // the dummy system's receivers may send in turn
    tlsInReceiver = true;
    receiver.receiveMidi(bytes, count);
    tlsInReceiver = outer;
}

namespace {
void quietJack(const char*) {}
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct Dummy {
    struct Source {
        MidiSourceInfo info;
        bool refuse = false;
    };
    std::recursive_mutex mutex; // held while receivers run: a disconnect waits for a delivery under way
    std::vector<Source> sources;
    std::vector<std::pair<std::string, MidiReceiver*>> connections;
    std::function<void(const std::string&, const std::uint8_t*, std::size_t)> tap;
};

Dummy& dummy()
{
    // Built on first use, with initialization that is thread-safe under C++11 rules.
    static Dummy d;
    return d;
}

// Caller holds the mutex.
bool deliver(Dummy& d, const std::string& key, const std::uint8_t* bytes, std::size_t count)
{
    // Every connection under the key is called, in the order they were made, so a receiver
    // connected twice is called twice.
    bool any = false;
    for (const auto& [k, receiver] : d.connections)
        if (k == key) {
            receive(*receiver, bytes, count);
            any = true;
        }
    return any;
}
} // namespace

void silenceLibraries()
{
    static std::once_flag once;
    // The handlers are installed once per process, even when several threads probe at the same
    // time.
    std::call_once(once, [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
        snd_lib_error_set_handler(quietAlsa);
    });
}

bool jackServerRuns()
{
    // A server that died leaves its socket behind, and a client opened on it still makes libjack set
    // up its shared files (which a server leaving elsewhere may be removing meanwhile). One runs when
    // its socket takes a connection, or has a queue too full to take one now.
    const std::string path = jackServerSocket();
    sockaddr_un address{};
    // Such a path cannot fit in `sun_path`, so the socket cannot be tried, and the file's
    // existence is taken as the answer.
    if (path.size() >= sizeof address.sun_path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    address.sun_family = AF_UNIX;
    // The size check above leaves room for the terminating nul, which is copied too.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const bool runs =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
    ::close(fd);
    return runs;
}

bool alsaSequencerOpens()
{
    silenceLibraries();
    snd_seq_t* seq = nullptr;
    // The handle is only a probe: it is closed again at once.
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
    snd_seq_close(seq);
    return true;
}

void dummyConnect(const std::string& key, MidiReceiver& receiver, bool& ok)
{
    Dummy& d = dummy();
    std::lock_guard lock(d.mutex);
    const auto it = std::find_if(d.sources.begin(), d.sources.end(), [&](const auto& s) { return s.info.key == key; });
    // A missing or refusing source records nothing; nothing stops the same key and receiver from
    // being connected twice.
    ok = it != d.sources.end() && !it->refuse;
    if (ok) d.connections.emplace_back(key, &receiver);
}

void dummyDisconnect(const std::string& key, MidiReceiver& receiver)
{
    Dummy& d = dummy();
    std::lock_guard lock(d.mutex);
    // Removes only this receiver's connections on the key, and leaves others on the same source in
    // place.
    std::erase_if(d.connections, [&](const auto& c) { return c.first == key && c.second == &receiver; });
}

std::vector<MidiSourceInfo> dummySources()
{
    Dummy& d = dummy();
    std::lock_guard lock(d.mutex);
    std::vector<MidiSourceInfo> out;
    for (const auto& s : d.sources) out.push_back(s.info);
    return out;
}

void dummyDeliver(const std::string& key, const std::uint8_t* bytes, std::size_t count)
{
    Dummy& d = dummy();
    std::lock_guard lock(d.mutex);
    deliver(d, key, bytes, count);
    // The tap sees every output message, even when no receiver is connected, and it runs under the
    // mutex.
    if (d.tap) d.tap(key, bytes, count);
}

} // namespace midisystem

namespace MidiDummy {

using midisystem::deliver;
using midisystem::dummy;

void reset()
{
    auto& d = dummy();
    std::lock_guard lock(d.mutex);
    d.sources.clear();
    d.connections.clear();
    d.tap = nullptr;
}

void addSource(const std::string& key, const std::string& name, std::int32_t id, bool offline, bool refuseConnections)
{
    auto& d = dummy();
    std::lock_guard lock(d.mutex);
    // Duplicate keys are not checked here; `removeSource` erases all entries with the key.
    d.sources.push_back({MidiSourceInfo{key, name, id, offline}, refuseConnections});
}

void removeSource(const std::string& key)
{
    auto& d = dummy();
    std::lock_guard lock(d.mutex);
    std::erase_if(d.sources, [&](const auto& s) { return s.info.key == key; });
    // As a system does when a port vanishes: its connections end.
    std::erase_if(d.connections, [&](const auto& c) { return c.first == key; });
}

bool send(const std::string& key, const std::vector<std::uint8_t>& bytes)
{
    auto& d = dummy();
    std::lock_guard lock(d.mutex);
    // The tap is not called here: it is fed only through `dummyDeliver`, which outputs use.
    return deliver(d, key, bytes.data(), bytes.size());
}

int connectionCount(const std::string& key)
{
    auto& d = dummy();
    std::lock_guard lock(d.mutex);
    return static_cast<int>(
        std::count_if(d.connections.begin(), d.connections.end(), [&](const auto& c) { return c.first == key; }));
}

void setOutputTap(std::function<void(const std::string&, const std::uint8_t*, std::size_t)> tap)
{
    auto& d = dummy();
    std::lock_guard lock(d.mutex);
    d.tap = std::move(tap);
}

} // namespace MidiDummy

} // namespace veltrane
