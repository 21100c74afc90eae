#pragma once
// Work done on a thread another library owns and may cancel.
//
// JACK (through libjack directly, or through RtAudio and RtMidi) calls our audio and MIDI callbacks
// on its own process thread, and deactivating or closing a client can cancel that thread with an
// asynchronous pthread_cancel. glibc acts on such a cancel by unwinding the thread's stack wherever
// it stands; reaching a `noexcept` function of ours on the way, the unwind ends in std::terminate
// ("terminate called without an active exception"), and a frame of ours that holds a lock or a
// half-written state would be abandoned even without one.
//
// `runUncancellable` holds cancellation off while `work` runs and restores the thread's previous
// state afterwards: a cancel that arrives meanwhile stays pending and takes effect once the thread is
// back in the library's code, where the library expects it. Real-time safe: two
// pthread_setcancelstate calls, no allocation, no lock. The wrapper itself is deliberately not
// `noexcept`, so that a cancel acted on while restoring the state may unwind through it.
#include <pthread.h>

#include <utility>

namespace veltrane {

template <class Work>
decltype(auto) runUncancellable(Work&& work)
{
    struct Hold {
        int previous = PTHREAD_CANCEL_ENABLE;
        Hold() noexcept { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous); }
        ~Hold() noexcept(false) { pthread_setcancelstate(previous, nullptr); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    } hold;
    return std::forward<Work>(work)();
}

} // namespace veltrane
