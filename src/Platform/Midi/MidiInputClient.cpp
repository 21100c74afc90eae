#include "Platform/Audio/JackClients.h"
#include "Platform/Midi/MidiPorts.h"
#include "Platform/Midi/MidiSystem.h"
#include "Platform/Queues/ForeignThread.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <memory>

namespace veltrane {

namespace {

struct Connection {
    MidiReceiver* receiver = nullptr;
    std::unique_ptr<RtMidiIn> rt;  // null on the dummy system
    jack_client_t* jack = nullptr; // the JACK client RtMidi opened for it, on JACK
    bool failed = false;
};

void onError(RtMidiError::Type type, const std::string&, void* user)
{
    if (type != RtMidiError::WARNING && type != RtMidiError::DEBUG_WARNING && user)
        static_cast<Connection*>(user)->failed = true;
}

// The system's thread (see MidiReceiver): RtMidi's process callback on JACK, its input thread on ALSA.
void onMessage(double, std::vector<unsigned char>* message, void* user)
{
    if (message && !message->empty())
        runUncancellable(
            [&] { midisystem::receive(*static_cast<Connection*>(user)->receiver, message->data(), message->size()); });
}

std::unique_ptr<RtMidiIn> openRt(RtMidi::Api api, const std::string& clientName, Connection* errors)
{
    try {
        auto rt = std::make_unique<RtMidiIn>(api, clientName);
        rt->setErrorCallback(onError, errors);
        return rt;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

} // namespace

struct MidiInputClient::Impl {
    MidiClientDesc desc;
    MidiBackend backend = MidiBackend::none;
    RtMidi::Api api = RtMidi::UNSPECIFIED;
    // The system's source list: on JACK a client of our own, which also tells whether the server
    // answers (RtMidi's JACK client complains on standard error when it does not, before an error
    // callback can be set); on ALSA RtMidi's.
    jack_client_t* jackLister = nullptr;
    std::unique_ptr<RtMidiIn> lister;
    std::map<std::string, std::unique_ptr<Connection>> connections;

    ~Impl()
    {
        if (jackLister) midisystem::closeWithin([client = jackLister] { jack_client_close(client); });
    }

    void find()
    {
        if (backend != MidiBackend::none) return;
        if (desc.backend == MidiBackend::dummy) {
            backend = MidiBackend::dummy;
            return;
        }
        midisystem::silenceLibraries();
        const bool jackWanted = desc.backend == MidiBackend::automatic || desc.backend == MidiBackend::jack;
        const bool alsaWanted = desc.backend == MidiBackend::automatic || desc.backend == MidiBackend::alsa;
        jack_status_t status{};
        if (jackWanted && midisystem::jackServerRuns() &&
            (jackLister = jack_client_open(desc.clientName.c_str(), JackNoStartServer, &status))) {
            backend = MidiBackend::jack;
            api = RtMidi::UNIX_JACK;
        } else if (alsaWanted && midisystem::alsaSequencerOpens() &&
                   (lister = openRt(RtMidi::LINUX_ALSA, desc.clientName, nullptr))) {
            backend = MidiBackend::alsa;
            api = RtMidi::LINUX_ALSA;
        }
    }

    // In the order RtMidi numbers them for openPort (on JACK it lists the same way).
    std::vector<std::string> portNames()
    {
        std::vector<std::string> names;
        if (jackLister) {
            const char** ports = jack_get_ports(jackLister, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
            for (const char** p = ports; p && *p; ++p) names.emplace_back(*p);
            jack_free(ports);
            return names;
        }
        const unsigned count = lister->getPortCount();
        for (unsigned i = 0; i < count; ++i)
            if (std::string name = lister->getPortName(i); !name.empty()) names.push_back(std::move(name));
        return names;
    }
};

MidiInputClient::MidiInputClient(const MidiClientDesc& desc) : impl_(std::make_unique<Impl>())
{
    impl_->desc = desc;
    if (impl_->desc.clientName.empty()) impl_->desc.clientName = "Veltrane";
}

MidiInputClient::~MidiInputClient()
{
    while (!impl_->connections.empty()) disconnect(impl_->connections.begin()->first);
}

MidiBackend MidiInputClient::backend() const { return impl_->backend; }

std::vector<MidiSourceInfo> MidiInputClient::sources()
{
    impl_->find();
    if (impl_->backend == MidiBackend::dummy) return midisystem::dummySources();
    std::vector<MidiSourceInfo> out;
    if (impl_->backend == MidiBackend::none) return out;
    for (std::string& name : impl_->portNames()) {
        const std::int32_t id = midiPortId(name);
        out.push_back(MidiSourceInfo{name, name, id, false});
    }
    return out;
}

bool MidiInputClient::connect(const std::string& key, const std::string& portName, MidiReceiver& receiver)
{
    impl_->find();
    if (impl_->connections.contains(key) || impl_->backend == MidiBackend::none) return false;
    auto connection = std::make_unique<Connection>();
    connection->receiver = &receiver;
    if (impl_->backend == MidiBackend::dummy) {
        bool ok = false;
        midisystem::dummyConnect(key, receiver, ok);
        if (!ok) return false;
    } else {
        const auto names = impl_->portNames();
        const auto at = std::find(names.begin(), names.end(), key);
        if (at == names.end()) return false;
        takeJackClientOpenedHere(); // whatever this thread opened before
        connection->rt = openRt(impl_->api, impl_->desc.clientName, connection.get());
        if (impl_->api == RtMidi::UNIX_JACK) connection->jack = takeJackClientOpenedHere();
        if (!connection->rt) return false;
        try {
            // Everything through: the decoder above skips what it does not use, in one place.
            connection->rt->ignoreTypes(false, false, false);
            connection->rt->setCallback(onMessage, connection.get());
            connection->rt->openPort(static_cast<unsigned>(at - names.begin()), portName);
        } catch (const RtMidiError&) {
            connection->failed = true;
        }
        if (connection->failed) return false;
    }
    impl_->connections.emplace(key, std::move(connection));
    return true;
}

void MidiInputClient::disconnect(const std::string& key)
{
    const auto it = impl_->connections.find(key);
    if (it == impl_->connections.end()) return;
    if (impl_->backend == MidiBackend::dummy) {
        midisystem::dummyDisconnect(key, *it->second->receiver);
        impl_->connections.erase(it);
        return;
    }
    // Destroying the RtMidi client closes its port and waits for a callback under way. A close that
    // does not end keeps the connection, which its callback may still be given.
    // On JACK, RtMidi unregisters its port before it closes its client, and libjack's notification
    // thread walks an active client's list of ports without a lock whenever the server sends it a
    // latency notice (at every change of the graph, another program's included), while unregistering
    // takes the port out of that list: the client is deactivated first, and an inactive client is
    // sent no such notice.
    std::shared_ptr<Connection> connection(std::move(it->second));
    impl_->connections.erase(it);
    midisystem::closeWithin([connection] {
        if (connection->jack) jack_deactivate(connection->jack);
        connection->rt.reset();
    });
}

} // namespace veltrane
