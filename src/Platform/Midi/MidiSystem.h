#pragma once
// Inside the MIDI layer: finding the system, and the dummy system's registry.
#include "Platform/Midi/MidiPorts.h"

#include <cstdint>
#include <functional>
#include <string>

namespace veltrane::midisystem {

// libjack and libasound print to standard error when there is no server or no sequencer; here
// that is an ordinary answer.
void silenceLibraries();
// Read from the server's request socket, never asked through a client opened for the question.
// libjack's clients in one process share a table of each other's wake-up primitives, indexed by the
// number the server gives each client, and every client, on hearing that another has left, unmaps
// that one's entry. It hears on a thread of its own, which a busy machine may hold up past the
// opening of the next client, which has been given the same number: the unmapped entry is then the
// new client's, whose process thread crashes on it or stops. A client opened and closed to ask is
// such a departure right before every client the layer opens.
bool jackServerRuns();
// RtMidi's ALSA client writes to standard error before it throws: ask first.
bool alsaSequencerOpens();

// Runs `close` (a client's close: on JACK it takes libjack's locks for the whole process) on a thread
// of its own and waits at most `seconds` for it. Once a JACK server has gone under running audio
// streams, RtAudio's closes of them can leave one of those locks held by a thread that has ended, and
// every close after that waits for good: past the deadline the close is left waiting, with all that
// `close` holds, and false is returned, so that a disconnect or a quit goes on.
bool closeWithin(std::function<void()> close, double seconds = 2);

// Calls the receiver with isInMidiCallback() true on this thread. Real-time: sets a thread-local flag.
void receive(MidiReceiver& receiver, const std::uint8_t* bytes, std::size_t count) noexcept;

// Dummy system: connections, and outputs' ports as sources.
void dummyConnect(const std::string& key, MidiReceiver& receiver, bool& ok);
void dummyDisconnect(const std::string& key, MidiReceiver& receiver);
std::vector<MidiSourceInfo> dummySources();
void dummyDeliver(const std::string& key, const std::uint8_t* bytes, std::size_t count);

} // namespace veltrane::midisystem
