#pragma once
// What the program's own stand-ins for libjack's client calls (AudioOutput.cpp) know of the JACK
// clients of this process. Every client opens through them, whichever library opens it (RtAudio,
// RtMidi, this program's own code), so a layer that holds only a library's object can learn which
// client that object opened. Nothing here opens, closes or changes a client.
#include <jack/types.h>

namespace veltrane {

// The JACK client the calling thread opened last, and forgets it: null when the thread has opened
// none since it last asked (or none at all).
jack_client_t* takeJackClientOpenedHere() noexcept;

} // namespace veltrane
