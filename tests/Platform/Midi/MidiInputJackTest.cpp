// The MIDI input's connections on a JACK server: RtMidi takes a connection's port away before it
// closes the connection's client, and the input deactivates that client first. This executable
// stands in for libjack's activation calls and its port's unregistration (the dynamic linker finds the
// program's definitions first) to see in which state each port goes.
#include "../../Support/JackMidiPeer.h"
#include "../../Support/JackServer.h"
#include "../../Support/WaitFor.h"
#include "Platform/Midi/MidiPorts.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace {

struct Watch {
    std::mutex guard;
    std::set<jack_client_t*> active;
    std::vector<std::string> gone;            // every port unregistered, in order
    std::vector<std::string> goneWhileActive; // those whose client was active then
};
Watch& watch()
{
    static auto* w = new Watch; // a close may run during exit
    return *w;
}

template <class Function>
Function libjacks(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int jack_activate(jack_client_t* client)
{
    static const auto activate = libjacks<int (*)(jack_client_t*)>("jack_activate");
    const int result = activate(client);
    if (result == 0) {
        std::lock_guard lock(watch().guard);
        watch().active.insert(client);
    }
    return result;
}

extern "C" int jack_deactivate(jack_client_t* client)
{
    static const auto deactivate = libjacks<int (*)(jack_client_t*)>("jack_deactivate");
    const int result = deactivate(client);
    std::lock_guard lock(watch().guard);
    watch().active.erase(client);
    return result;
}

extern "C" int jack_port_unregister(jack_client_t* client, jack_port_t* port)
{
    static const auto unregister = libjacks<int (*)(jack_client_t*, jack_port_t*)>("jack_port_unregister");
    {
        std::lock_guard lock(watch().guard);
        const std::string name = jack_port_name(port);
        watch().gone.push_back(name);
        if (watch().active.contains(client)) watch().goneWhileActive.push_back(name);
    }
    return unregister(client, port);
}

namespace veltrane {
namespace {

struct Counting : MidiReceiver {
    void receiveMidi(const std::uint8_t*, std::size_t) noexcept override { count.fetch_add(1); }
    std::atomic<int> count{0};
};

// An active client's port taken away races libjack's notification thread, which walks the client's
// list of ports without a lock at every latency notice the server sends it (at each change of the
// graph). The input's port goes with its client inactive, and a source let go can be taken up again.
TEST(MidiInputClientJack, ASourceLetGoTakesTheInputsPortAwayWithItsClientInactive)
{
    testsupport::JackServer server;
    ASSERT_EQ(server.start(), "");
    testsupport::JackMidiPeer peer;
    ASSERT_TRUE(peer.open("peer"));
    const std::string keys = peer.addOutput("keys");
    ASSERT_FALSE(keys.empty());
    MidiInputClient input({MidiBackend::jack, "Ports check"});
    Counting received; // outlives a close left running
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(input.connect(keys, "check", received));
        const int before = received.count.load();
        // Sent until the connection is in the server's graph.
        ASSERT_TRUE(testsupport::waitFor([&] {
            peer.send(keys, {0xF8});
            return testsupport::waitFor([&] { return received.count.load() > before; }, 0.05);
        }));
        std::size_t gone = 0;
        {
            std::lock_guard lock(watch().guard);
            gone = watch().gone.size();
        }
        input.disconnect(keys);
        ASSERT_TRUE(testsupport::waitFor([&] {
            std::lock_guard lock(watch().guard);
            return watch().gone.size() > gone;
        }));
        std::lock_guard lock(watch().guard);
        EXPECT_NE(watch().gone.back().find(":check"), std::string::npos) << watch().gone.back();
        EXPECT_EQ(watch().goneWhileActive, std::vector<std::string>{});
    }
}

} // namespace
} // namespace veltrane
