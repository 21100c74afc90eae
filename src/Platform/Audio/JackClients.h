#pragma once
// What the program's own stand-ins for libjack's client calls (AudioOutput.cpp) know of the JACK
// clients of this process. Every client opens through them, whichever library opens it (RtAudio,
// RtMidi, this program's own code), so a layer that holds only a library's object can learn which
// client that object opened. Nothing here opens, closes or changes a client.
//
// After a client of the process has been shut down (its server went, or threw it out), the process
// opens no other client while a client is left that its owner may still use: libjack's next open
// would free them all under their owners. It waits for the closes under way, and fails as if there
// were no server while such a client is left.
//
// Opens in the processes of this program (and of its tools and tests) take turns machine-wide:
// libjack names a client's socket after the client alone, whatever its server, so two clients of one
// name opening at once on two servers fail each other.
#include <jack/types.h>

namespace veltrane {

// The JACK client the calling thread opened last, and forgets it: null when the thread has opened
// none since it last asked (or none at all).
jack_client_t* takeJackClientOpenedHere() noexcept;

// Its owner makes no further call on the client, not even its close (a stream kept unused after its
// server went): it no longer holds up the opens after a shutdown, and libjack frees it at the next.
void abandonJackClient(jack_client_t* client) noexcept;

} // namespace veltrane
