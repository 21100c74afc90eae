#include "Platform/Audio/AudioOutput.h"
#include "Platform/Audio/JackClients.h"

#include "Platform/Audio/JackServerSocket.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Files/Files.h"
#include "Platform/Queues/ForeignThread.h"

#include <rtaudio/RtAudio.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <jack/thread.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace veltrane {

// Only the plain-C part of the callbacks' signature is shared with RtAudio's header.
static_assert(std::is_same_v<RtAudioStreamStatus, unsigned>);

namespace {

constexpr int kMaxPlanes = 8;
constexpr int kNullMaxFrames = 8192;
constexpr unsigned kDefaultBufferFrames = 256;
constexpr double kFallbackRate = 48000;

thread_local bool tlsInCallback = false;

struct CallbackScope {
    CallbackScope() noexcept { tlsInCallback = true; }
    ~CallbackScope() { tlsInCallback = false; }
};

void quietJack(const char*) {}

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// libjack and libasound write several lines to standard error every time an API is asked for its
// devices while there is no server or no card; "no device" is an ordinary answer here, and the
// caller reports it in one line.
void silenceLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quietJack);
        jack_set_info_function(quietJack);
        snd_lib_error_set_handler(quietAlsa);
    });
}

std::optional<RtAudio::Api> rtApi(AudioBackend backend)
{
    switch (backend) {
    case AudioBackend::jack: return RtAudio::UNIX_JACK;
    case AudioBackend::pulse: return RtAudio::LINUX_PULSE;
    case AudioBackend::alsa: return RtAudio::LINUX_ALSA;
    default: return std::nullopt;
    }
}

struct Found {
    AudioBackend backend;
    std::unique_ptr<RtAudio> rt;
    unsigned device = 0;
    std::string name;
    unsigned rate = 0;
    int channels = 0;
};

// The default device of that direction when it has channels in it, else the first that has.
// Devices named after our own client are skipped: on JACK every client is a device, and the
// microphone must not pick up our own output (nor the output play into our microphone client).
std::optional<Found> findDevice(AudioBackend wanted, bool input, const std::string& ownName)
{
    silenceLibraries();
    std::vector<AudioBackend> order;
    if (wanted == AudioBackend::automatic)
        order = {AudioBackend::jack, AudioBackend::pulse, AudioBackend::alsa};
    else
        order = {wanted};
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    for (AudioBackend backend : order) {
        const auto api = rtApi(backend);
        if (!api || std::find(compiled.begin(), compiled.end(), *api) == compiled.end()) continue;
        try {
            auto rt = std::make_unique<RtAudio>(*api);
            rt->showWarnings(false);
            const unsigned count = rt->getDeviceCount();
            if (count == 0) continue;
            const unsigned preferred = input ? rt->getDefaultInputDevice() : rt->getDefaultOutputDevice();
            std::vector<unsigned> candidates{preferred};
            for (unsigned i = 0; i < count; ++i)
                if (i != preferred) candidates.push_back(i);
            for (unsigned i : candidates) {
                if (i >= count) continue;
                // JACK answers each question through a fresh client, which a busy server now and
                // then refuses; the answer then comes back without a name (and with `probed` left
                // uninitialised by RtAudio 5.2, so that flag cannot be trusted). Ask again.
                RtAudio::DeviceInfo info{};
                for (int attempt = 0; attempt < 10; ++attempt) {
                    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    try {
                        info = rt->getDeviceInfo(i);
                    } catch (const RtAudioError&) {
                        info = {};
                    }
                    if (!info.name.empty() && info.inputChannels + info.outputChannels > 0) break;
                }
                const int channels = static_cast<int>(input ? info.inputChannels : info.outputChannels);
                if (info.name.empty() || channels <= 0 || info.name.rfind(ownName, 0) == 0) continue;
                Found found{backend, std::move(rt), i, info.name, info.preferredSampleRate, channels};
                return found;
            }
        } catch (const RtAudioError&) {
            continue;
        }
    }
    return std::nullopt;
}

} // namespace

const char* toText(AudioBackend backend)
{
    switch (backend) {
    case AudioBackend::automatic: return "none";
    case AudioBackend::jack: return "JACK";
    case AudioBackend::pulse: return "PulseAudio";
    case AudioBackend::alsa: return "ALSA";
    case AudioBackend::null: return "null";
    }
    return "none";
}

bool isInAudioCallback() noexcept { return tlsInCallback; }

} // namespace veltrane

// ---- JACK callbacks run with cancellation held off ----
//
// libjack runs a client's process callback and, when the server goes, its shutdown handler on
// threads of the client's own, and it cancels those threads asynchronously as the client is
// deactivated or closed. A cancel that lands in the middle of C++ code (RtAudio's handling of a
// period around ours, or RtAudio's shutdown handler, which writes its notice to std::cerr) can end
// the process in std::terminate ("terminate called without an active exception"). So every process
// callback and shutdown handler registered in this process, RtAudio's among them, runs with
// cancellation disabled:
//   - a process callback for the length of the call: a cancel that arrives meanwhile waits and takes
//     effect as the callback returns into libjack, where libjack expects it;
//   - a shutdown handler for good: its thread ends by itself once the handler returns (the process
//     thread calls pthread_exit, the notification thread leaves its loop), and the close that
//     cancels it waits for that instead of unwinding it wherever it stands.
//
// A close also cancels the client's notification thread asynchronously, so it first waits for that
// thread to be done with the notices it was sent (see `jack_client_close` below); to know the thread,
// this process starts libjack's threads itself and notes the last one each open starts.
//
// Once any client of the process has been shut down (its server went, or threw it out), libjack's
// next open, even one that finds no server, first closes and frees every client the process still
// has, under whoever holds them: their later close or any other call on them reads freed memory.
// So every client's shutdown comes through a handler of ours, which notes it and passes it on to
// the handler its owner registered; and after a shutdown an open waits for the closes under way and
// opens nothing while a client is left (see `jack_client_open` below).
//
// These definitions stand in for libjack's own for the whole program (the dynamic linker finds the
// program's first) and pass on to libjack's: registering a callback registers the wrapped one, and a
// client's close forgets what it registered once the close has returned.
namespace {

struct Registered {
    jack_client_t* client;
    JackProcessCallback process;
    void* arg;
};

// A handler an owner registered: set before its client is active, called on libjack's threads (the
// function is stored after its argument).
template <class Function>
struct OwnersHandler {
    std::atomic<void*> arg{nullptr};
    std::atomic<Function> function{nullptr};
    void set(Function f, void* a)
    {
        arg.store(a, std::memory_order_relaxed);
        function.store(f, std::memory_order_release);
    }
};

// An open client: its notification thread, the last of the threads libjack starts while the client
// opens (the first client of the process also starts libjack's message thread, before it), and the
// shutdown handlers its owner registered, which the handler of ours registered at the open calls.
struct OpenClient {
    jack_client_t* client = nullptr;
    int started = 0; // threads started during the open, counted by the opening thread
    // The thread with the highest number among those started that has run: number << 32 | its id.
    std::atomic<std::uint64_t> last{0};
    OwnersHandler<JackShutdownCallback> shutdown;
    OwnersHandler<JackInfoShutdownCallback> infoShutdown;
    bool abandoned = false; // its owner makes no further call on it (under the registry's lock)

    // Until the thread waits in `read` on a channel with nothing left to read, or has ended, or two
    // seconds have passed. Where the kernel does not show a thread's system call, at once.
    void awaitIdle() const;
};

// What the open clients registered: a few, each looked up only as a client registers or closes.
// Never destroyed: a client may close during exit.
struct Registry {
    std::mutex guard;
    std::condition_variable closed; // a close has ended
    std::vector<std::unique_ptr<Registered>> all;
    std::vector<std::unique_ptr<OpenClient>> open;
    // Kept for good: a thread they know may yet run (of a failed open, or of a client libjack frees).
    std::vector<std::unique_ptr<OpenClient>> retired;
    int closing = 0; // closes under way
    // Shutdowns of clients so far, and how many of them an open that reached a server had seen
    // before it began: libjack forgets a shutdown once an open reaches a server.
    std::atomic<std::uint64_t> shutdowns{0};
    std::uint64_t shutdownsAnswered = 0;

    OpenClient* find(jack_client_t* client)
    {
        for (const auto& c : open)
            if (c->client == client) return c.get();
        return nullptr;
    }

    Registered* keep(const Registered& r)
    {
        std::lock_guard lock(guard);
        return all.emplace_back(new Registered(r)).get();
    }
};
Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

// The two wrappers below are the first frames of ours on threads that libjack cancels
// asynchronously, and a cancel can land before they have turned cancellation off. The unwinder
// passes a frame with nothing to clean up, but ends the process in std::terminate at one that has
// cleanups and is stopped at a call its exception table does not list: a sanitizer's hook at a
// function's entry is such a call. So both are left out of the sanitizers' instrumentation, and hold
// nothing that needs cleaning up (no `runUncancellable`, whose guard is a cleanup).
//
// Every client has this as its handler for shutdowns with their reason, which libjack calls instead
// of the plain one: it calls the owner's, whichever the owner registered.
__attribute__((no_sanitize("thread", "address", "undefined"))) void runShutdownHandler(jack_status_t code,
                                                                                       const char* reason, void* record)
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    registry().shutdowns.fetch_add(1, std::memory_order_acq_rel);
    const auto* c = static_cast<const OpenClient*>(record);
    if (const JackInfoShutdownCallback info = c->infoShutdown.function.load(std::memory_order_acquire))
        info(code, reason, c->infoShutdown.arg.load(std::memory_order_relaxed));
    else if (const JackShutdownCallback plain = c->shutdown.function.load(std::memory_order_acquire))
        plain(c->shutdown.arg.load(std::memory_order_relaxed));
}

// Not noexcept: a cancel acted on as the state is restored unwinds through it into libjack.
__attribute__((no_sanitize("thread", "address", "undefined"))) int runProcessCallback(jack_nframes_t frames,
                                                                                      void* registration)
{
    const auto* r = static_cast<const Registered*>(registration);
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    const int result = r->process(frames, r->arg);
    pthread_setcancelstate(previous, nullptr);
    return result;
}

template <class Function>
Function libjacks(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

enum class ThreadState { idle, busy, unknown };

// What /proc shows of one of this process's threads: waiting in `read` on a descriptor with nothing
// to read is idle, an ended thread too; anything else (running, or waiting elsewhere) is busy.
ThreadState stateOf(pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ThreadState::idle : ThreadState::unknown;
    char text[256] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return ThreadState::unknown;
    // "<number> <first argument> ..." while in a system call, "running" or "-1 ..." otherwise.
    char* end = nullptr;
    const long call = std::strtol(text, &end, 10);
    if (end == text) return ThreadState::busy;
    if (call != SYS_read) return ThreadState::busy;
    const long channel = std::strtol(end, nullptr, 16);
    int unread = 0;
    if (::ioctl(static_cast<int>(channel), FIONREAD, &unread) != 0) return ThreadState::unknown;
    return unread == 0 ? ThreadState::idle : ThreadState::busy;
}

void OpenClient::awaitIdle() const
{
    if (started == 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::uint64_t seen = last.load(std::memory_order_acquire);
        // Until the last thread started has run, an earlier one may stand in its place.
        if (seen >> 32 == std::uint64_t(started)) {
            const ThreadState state = stateOf(static_cast<pid_t>(seen & 0xffffffffu));
            if (state != ThreadState::busy) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Set while this thread opens a client.
thread_local OpenClient* tlsOpening = nullptr;
// The client this thread opened last, until it is taken (see JackClients.h).
thread_local jack_client_t* tlsOpened = nullptr;

// How long an open after a shutdown waits for the closes under way: a close waits two seconds at most
// for its client's notification thread, and then closes.
constexpr std::chrono::seconds closesAwaitedByAnOpen{5};

// libjack names a client's notification socket after the client alone, /dev/shm/jack_<client>_<uid>_0,
// whatever its server: an open binds it anew (removing whatever was there) and removes it once its
// server has connected to it. Two processes that open clients of one name at one moment, each on a
// server of its own (test programs on their private servers, or two of our programs), take each
// other's socket: one open fails, or one server talks to the other's client. So every open of ours
// holds the FileLock of a file beside those sockets, and our processes open one at a time. An open takes
// milliseconds; one that waits on a server that does not answer holds the others up, and after a
// minute they open without the lock.
constexpr const char* jackOpenLockFile = "/dev/shm/veltrane-jack-open";
constexpr double jackOpenPatience = 60; // seconds

struct ThreadStart {
    void* (*routine)(void*);
    void* arg;
    OpenClient* notices;
    int number; // among the threads started during the same open, from 1
};

// The first frame of every thread libjack starts, which libjack may cancel asynchronously: left out
// of the sanitizers' instrumentation and holding nothing to clean up (see the wrappers above). The
// thread starts with deferred cancellation, and `gettid` and `delete` are no cancellation points.
__attribute__((no_sanitize("thread", "address", "undefined"))) void* startJackThread(void* p)
{
    auto* start = static_cast<ThreadStart*>(p);
    void* (*routine)(void*) = start->routine;
    void* arg = start->arg;
    if (start->notices) {
        const std::uint64_t mine = std::uint64_t(start->number) << 32 | std::uint32_t(gettid());
        std::uint64_t seen = start->notices->last.load(std::memory_order_relaxed);
        while (seen >> 32 < mine >> 32 &&
               !start->notices->last.compare_exchange_weak(seen, mine, std::memory_order_release))
            ;
    }
    delete start;
    return routine(arg);
}

int createJackThread(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* arg)
{
    OpenClient* notices = tlsOpening;
    auto* start = new ThreadStart{routine, arg, notices, notices ? notices->started + 1 : 0};
    const int result = pthread_create(thread, attributes, startJackThread, start);
    if (result != 0)
        delete start;
    else if (notices)
        ++notices->started;
    return result;
}

} // namespace

extern "C" jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status, ...)
{
    using Open = jack_client_t* (*)(const char*, jack_options_t, jack_status_t*, ...);
    static const auto openClient = libjacks<Open>("jack_client_open");
    static const bool ownThreads = [] {
        jack_set_thread_creator(createJackThread);
        return true;
    }();
    (void)ownThreads;
    if (!openClient) {
        if (status) *status = static_cast<jack_status_t>(JackFailure);
        return nullptr;
    }
    // The optional arguments libjack reads, each a string, in this order.
    const char* extra[4] = {};
    int count = 0;
    va_list rest;
    va_start(rest, status);
    for (const int option : {JackServerName, JackLoadName, JackLoadInit, JackSessionID})
        if (options & option) extra[count++] = va_arg(rest, const char*);
    va_end(rest);

    // After a shutdown, libjack's open would free the clients left (above): it waits for the closes
    // under way, and fails as if there were no server while any client is left.
    Registry& reg = registry();
    const std::uint64_t shutdowns = reg.shutdowns.load(std::memory_order_acquire);
    {
        std::unique_lock lock(reg.guard);
        if (shutdowns > reg.shutdownsAnswered) {
            reg.closed.wait_for(lock, closesAwaitedByAnOpen, [&reg] { return reg.closing == 0; });
            if (std::ranges::any_of(reg.open, [](const auto& c) { return !c->abandoned; })) {
                if (status) *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
                return nullptr;
            }
            // What is left, libjack frees, and stops its threads as it does.
            std::ranges::move(reg.open, std::back_inserter(reg.retired));
            reg.open.clear();
        }
    }
    auto record = std::make_unique<OpenClient>();
    tlsOpening = record.get();
    jack_client_t* client = nullptr;
    {
        std::optional<veltrane::Files::FileLock> oneAtATime;
        try {
            oneAtATime.emplace(jackOpenLockFile, jackOpenPatience);
        } catch (const veltrane::Files::Error&) {
            // Held up a minute, or no lock file to be had: the open goes ahead without the lock.
        }
        client = openClient(name, options, status, extra[0], extra[1], extra[2], extra[3]);
    }
    tlsOpening = nullptr;
    if (client) {
        tlsOpened = client;
        static const auto registerHandler =
            libjacks<void (*)(jack_client_t*, JackInfoShutdownCallback, void*)>("jack_on_info_shutdown");
        record->client = client;
        if (registerHandler) registerHandler(client, runShutdownHandler, record.get());
    }
    std::lock_guard lock(reg.guard);
    if (client) {
        // It reached a server, which libjack takes for the answer to the shutdowns before.
        reg.shutdownsAnswered = std::max(reg.shutdownsAnswered, shutdowns);
        reg.open.push_back(std::move(record));
    } else if (record->started > 0) {
        reg.retired.push_back(std::move(record));
    }
    return client;
}

namespace {
// The owner's shutdown handlers are kept for the handler of ours registered at the open.
template <class Function>
void keepOwnersHandler(jack_client_t* client, OwnersHandler<Function> OpenClient::*which, Function function, void* arg)
{
    Registry& reg = registry();
    std::lock_guard lock(reg.guard);
    if (OpenClient* c = reg.find(client)) (c->*which).set(function, arg);
}
} // namespace

extern "C" void jack_on_shutdown(jack_client_t* client, JackShutdownCallback function, void* arg)
{
    keepOwnersHandler(client, &OpenClient::shutdown, function, arg);
}

extern "C" void jack_on_info_shutdown(jack_client_t* client, JackInfoShutdownCallback function, void* arg)
{
    keepOwnersHandler(client, &OpenClient::infoShutdown, function, arg);
}

extern "C" int jack_set_process_callback(jack_client_t* client, JackProcessCallback function, void* arg)
{
    using Register = int (*)(jack_client_t*, JackProcessCallback, void*);
    static const auto registerCallback = libjacks<Register>("jack_set_process_callback");
    if (!registerCallback) return -1;
    if (!function) return registerCallback(client, function, arg);
    return registerCallback(client, runProcessCallback, registry().keep({client, function, arg}));
}

extern "C" int jack_client_close(jack_client_t* client)
{
    using Close = int (*)(jack_client_t*);
    static const auto closeClient = libjacks<Close>("jack_client_close");
    if (!closeClient) return -1;
    // What this client registered and its notification thread, and only those: once it has closed,
    // another client may be given its address.
    Registry& reg = registry();
    std::vector<const Registered*> its;
    OpenClient* record = nullptr;
    {
        std::lock_guard lock(reg.guard);
        for (const auto& r : reg.all)
            if (r->client == client) its.push_back(r.get());
        record = reg.find(client);
        ++reg.closing;
    }
    // libjack's close cancels the client's notification thread asynchronously, and that thread holds
    // libjack's lock for the whole process while it notes another client's arrival or departure (the
    // microphone's close just before the output's, say): cancelled there, it would leave the lock held
    // for good, and every later JACK call of the process would wait on it. So the client is
    // deactivated first (the close would do so itself, and a deactivation can take a period), and
    // the close then waits until that thread is idle, with no notice left to read. A notice sent
    // after that (another client opening or closing right then) can still meet the cancel.
    if (record) {
        jack_deactivate(client);
        record->awaitIdle();
    }
    const int result = closeClient(client);
    std::lock_guard lock(reg.guard);
    if (!its.empty())
        std::erase_if(reg.all, [&its](const auto& r) { return std::ranges::find(its, r.get()) != its.end(); });
    // The close has joined the client's threads, which read and wrote the record.
    if (record) std::erase_if(reg.open, [record](const auto& c) { return c.get() == record; });
    --reg.closing;
    reg.closed.notify_all();
    return result;
}

namespace veltrane {

jack_client_t* takeJackClientOpenedHere() noexcept { return std::exchange(tlsOpened, nullptr); }

void abandonJackClient(jack_client_t* client) noexcept
{
    Registry& reg = registry();
    std::lock_guard lock(reg.guard);
    if (OpenClient* c = reg.find(client)) c->abandoned = true;
}

struct AudioOutput::Stream {
    std::unique_ptr<RtAudio> rt;
    unsigned device = 0;
    unsigned bufferFrames = 0;
    // When the callback last ran, on the steady clock: stored as the callback's last step (release), so
    // that whoever reads the last value (acquire) sees all the callback did.
    std::atomic<std::int64_t> lastCallbackNanos{0};
    bool isOpen() const { return rt && rt->isStreamOpen(); }

    static std::int64_t nanos(std::chrono::steady_clock::time_point at) noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
    }
    void calledBack(std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now()) noexcept
    {
        lastCallbackNanos.store(nanos(at), std::memory_order_release);
    }

    // Starts the stream; `startedNanos` is when, on the same clock as the callbacks' times.
    std::int64_t startedNanos = 0;
    void start()
    {
        startedNanos = nanos(std::chrono::steady_clock::now());
        try {
            rt->startStream();
        } catch (const RtAudioError& e) {
            throw AudioError(e.getMessage());
        }
    }

    // A JACK server (jackd 1.9) takes a client into its graph at the start of a period, and may answer
    // the client's activation before that period. A client deactivated in between is taken out of
    // the graph as it stood then, that is, not at all: the server then waits every period for a
    // client that never runs again, and from then on switches its graph (every start and stop of
    // every client on it) only once its client timeout has passed. So a JACK stream is not stopped
    // before its first period has run, which shows the client is in the graph; two seconds at most.
    static constexpr std::chrono::seconds firstPeriodWait{2};
    void awaitFirstPeriod() const
    {
        if (rt->getCurrentApi() != RtAudio::UNIX_JACK) return;
        const auto deadline = std::chrono::steady_clock::now() + firstPeriodWait;
        while (lastCallbackNanos.load(std::memory_order_acquire) <= startedNanos &&
               std::chrono::steady_clock::now() < deadline && !lostServer())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // A JACK stream whose server has gone. RtAudio 5.2 closes such a stream itself, from a thread of
    // its own that it starts when the server goes; such a close has left one of libjack's locks held
    // by a thread that had ended (any later libjack call of the process then blocks), seen while it
    // could still cancel a thread in the middle of RtAudio's shutdown handler (no longer: above); a
    // stop or close of ours at that moment would race it. Such a stream is left alone. The
    // server is gone when its request socket is (`serverSocket`, set when the stream opens, and only
    // when the socket was there then) and no callback has come for 20 ms.
    std::string serverSocket;
    // The JACK stream's client: the last client the stream's open opened (its device queries come
    // before it).
    jack_client_t* client = nullptr;
    void noteServer()
    {
        serverSocket.clear();
        client = nullptr;
        if (rt->getCurrentApi() != RtAudio::UNIX_JACK) return;
        client = takeJackClientOpenedHere();
        std::string socket = jackServerSocket();
        std::error_code ec;
        if (std::filesystem::exists(socket, ec)) serverSocket = std::move(socket);
        calledBack();
    }
    bool lostServer() const
    {
        if (serverSocket.empty()) return false;
        const std::int64_t now = nanos(std::chrono::steady_clock::now());
        if (now - lastCallbackNanos.load(std::memory_order_acquire) < 20'000'000) return false;
        std::error_code ec;
        return !std::filesystem::exists(serverSocket, ec);
    }

    // Stops a running stream and returns once no callback runs any more. Never RtAudio's
    // stopStream: on JACK (RtAudio 5.2) it asks the callback to drain and then waits on a condition
    // variable without holding its mutex, so a signal sent before the wait is lost and the stop
    // hangs for good. abortStream skips that drain and deactivates the JACK client at once (which
    // waits for a process cycle in progress); on ALSA and PulseAudio it drops what is queued
    // instead of playing it out, which a stopping instrument wants anyway.
    void halt() noexcept
    {
        try {
            if (rt->isStreamRunning() && !lostServer()) {
                awaitFirstPeriod();
                rt->abortStream();
            }
        } catch (const RtAudioError&) {}
    }

    // Closes the stream. One that lost its server is given two seconds for RtAudio's own close (by
    // the clock: a loaded machine oversleeps each short wait), and its RtAudio object is then kept,
    // unused, for the rest of the process: destroying it would close the client a second time if
    // that close has not ended, or pull the object from under RtAudio's close thread if it has.
    static constexpr std::chrono::seconds ownCloseWait{2};
    void close() noexcept
    {
        if (lostServer()) {
            const auto deadline = std::chrono::steady_clock::now() + ownCloseWait;
            while (rt->isStreamOpen() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Kept either way: RtAudio's close thread may still be inside the object after the stream
            // reads closed, and nothing tells when it has left.
            static auto* abandoned = new std::vector<std::unique_ptr<RtAudio>>; // never destroyed
            static std::mutex guard;
            std::lock_guard lock(guard);
            // A stream stopped when its server went keeps its client open, and unused from here on
            // (RtAudio closes only a running one, and the stream reads running until that close ends).
            if (client && rt->isStreamOpen() && !rt->isStreamRunning()) abandonJackClient(client);
            abandoned->push_back(std::move(rt));
        } else if (isOpen()) {
            try {
                rt->closeStream();
            } catch (const RtAudioError&) {}
        }
        // The callback's thread may have ended on its own, with its server, joined by no one we can
        // see: reading the last time it stored orders all it did before the stream goes.
        (void)lastCallbackNanos.load(std::memory_order_acquire);
    }
};

AudioOutput::AudioOutput(AudioRenderCallback& callback, const AudioOutputDesc& desc)
    : callback_(callback), desc_(desc), stream_(std::make_unique<Stream>())
{
    if (desc_.clientName.empty()) desc_.clientName = "Veltrane";
    if (desc_.backend == AudioBackend::null) {
        api_ = AudioBackend::null;
        deviceName_ = "null";
        channels_ = std::clamp(desc_.channels == 0 ? 2 : desc_.channels, 1, kMaxPlanes);
        nullBuffer_ = std::make_unique<float[]>(static_cast<std::size_t>(kMaxPlanes) * kNullMaxFrames);
        return;
    }
    try {
        open();
    } catch (const AudioError&) {
        // Reported again by start(), which tries once more.
    }
    // From here on the rate is fixed: the owner builds its signal chain for it.
    rateFixed_ = true;
}

AudioOutput::~AudioOutput()
{
    stop();
    stream_->close();
}

void AudioOutput::open()
{
    auto found = findDevice(desc_.backend, false, desc_.clientName);
    if (!found) throw AudioError("No audio output device");
    api_ = found->backend;
    deviceName_ = found->name;
    if (!rateFixed_) sampleRate_ = found->rate > 0 ? found->rate : kFallbackRate;
    const int wanted = desc_.channels == 0 ? 2 : desc_.channels;
    channels_ = std::clamp(std::min(wanted, found->channels), 1, kMaxPlanes);

    RtAudio::StreamParameters params;
    params.deviceId = found->device;
    params.nChannels = static_cast<unsigned>(channels_);
    params.firstChannel = 0;
    RtAudio::StreamOptions options;
    options.flags = RTAUDIO_NONINTERLEAVED;
    options.streamName = desc_.clientName;
    unsigned frames = desc_.bufferFrames ? desc_.bufferFrames : kDefaultBufferFrames;
    try {
        found->rt->openStream(&params, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned>(sampleRate_), &frames,
                              &AudioOutput::rtCallback, this, &options);
    } catch (const RtAudioError& e) {
        throw AudioError(e.getMessage());
    }
    stream_->rt = std::move(found->rt);
    stream_->device = found->device;
    stream_->bufferFrames = frames;
    stream_->noteServer();
}

void AudioOutput::start()
{
    if (running_.load()) return;
    if (api_ == AudioBackend::null) {
        running_.store(true, std::memory_order_release);
        return;
    }
    if (!stream_->isOpen()) open();
    stream_->start();
    running_.store(true, std::memory_order_release);
}

void AudioOutput::stop()
{
    if (!running_.load()) return;
    if (api_ != AudioBackend::null && stream_->isOpen()) stream_->halt();
    running_.store(false, std::memory_order_release);
}

bool AudioOutput::serverLost() const { return stream_->lostServer(); }

long AudioOutput::latencyFrames() const
{
    if (!stream_->isOpen()) return 0;
    try {
        return std::max(stream_->rt->getStreamLatency(), 0L);
    } catch (const RtAudioError&) {
        return 0;
    }
}

unsigned AudioOutput::bufferFrames() const
{
    if (api_ == AudioBackend::null) return kDefaultBufferFrames;
    return stream_->isOpen() ? stream_->bufferFrames : 0;
}

AudioStats AudioOutput::stats() const
{
    AudioStats s;
    s.callbacks = callbacks_.load(std::memory_order_relaxed);
    s.underruns = underruns_.load(std::memory_order_relaxed);
    s.worstCallbackSeconds = static_cast<double>(worstNanos_.load(std::memory_order_relaxed)) * 1e-9;
    s.worstCallbackCpuSeconds = static_cast<double>(worstCpuNanos_.load(std::memory_order_relaxed)) * 1e-9;
    s.totalCallbackCpuSeconds = static_cast<double>(totalCpuNanos_.load(std::memory_order_relaxed)) * 1e-9;
    return s;
}

// ---- real-time section: nothing below allocates, locks or waits ----

void AudioOutput::runCallback(float* const* planes, int frames, bool underrun) noexcept
{
    const auto begin = std::chrono::steady_clock::now();
    const std::int64_t cpuBegin = threadProcessorNanos();
    {
        CallbackScope scope;
        callback_.renderAudio(planes, channels_, frames);
        const float gain = volume_.load(std::memory_order_relaxed);
        if (gain != 1.0f)
            for (int c = 0; c < channels_; ++c)
                for (int i = 0; i < frames; ++i) planes[c][i] *= gain;
    }
    const std::int64_t cpuNanos = threadProcessorNanos() - cpuBegin;
    const auto end = std::chrono::steady_clock::now();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(end - begin).count();
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    totalCpuNanos_.fetch_add(cpuNanos, std::memory_order_relaxed);
    if (cpuNanos > worstCpuNanos_.load(std::memory_order_relaxed))
        worstCpuNanos_.store(cpuNanos, std::memory_order_relaxed);
    if (underrun) underruns_.fetch_add(1, std::memory_order_relaxed);
    if (nanos > worstNanos_.load(std::memory_order_relaxed)) worstNanos_.store(nanos, std::memory_order_relaxed);
    stream_->calledBack(end);
}

int AudioOutput::rtCallback(void* out, void*, unsigned frames, double, unsigned status, void* user)
{
    auto* self = static_cast<AudioOutput*>(user);
    auto* base = static_cast<float*>(out);
    // Non-interleaved: the channels follow one another, `frames` floats each.
    for (int c = 0; c < self->channels_; ++c) self->planes_[c] = base + static_cast<std::size_t>(c) * frames;
    // JACK's process thread may be cancelled while the engine renders (a client being closed).
    runUncancellable(
        [&] { self->runCallback(self->planes_, static_cast<int>(frames), (status & RTAUDIO_OUTPUT_UNDERFLOW) != 0); });
    return 0;
}

const float* const* AudioOutput::renderNull(int frames)
{
    if (api_ != AudioBackend::null || !running_.load(std::memory_order_acquire)) return nullptr;
    frames = std::clamp(frames, 0, kNullMaxFrames);
    for (int c = 0; c < channels_; ++c) {
        planes_[c] = nullBuffer_.get() + static_cast<std::size_t>(c) * kNullMaxFrames;
        std::memset(planes_[c], 0, sizeof(float) * static_cast<std::size_t>(frames));
    }
    runCallback(planes_, frames, false);
    return planes_;
}

// ---- microphone ----

AudioInput::AudioInput(AudioInputCallback& callback, const AudioOutput& output)
    : callback_(callback), api_(output.backend()), sampleRate_(output.sampleRate()),
      clientName_(output.desc_.clientName + " input"), ownName_(output.desc_.clientName),
      nullChannels_(output.desc_.nullInputChannels), stream_(std::make_unique<AudioOutput::Stream>())
{}

AudioInput::~AudioInput()
{
    stop();
    stream_->close();
}

void AudioInput::start()
{
    if (running_) return;
    if (api_ == AudioBackend::null) {
        if (nullChannels_ <= 0) throw AudioError("No audio input");
        channels_ = std::min(nullChannels_, kMaxPlanes);
        running_ = true;
        return;
    }
    if (!stream_->isOpen()) {
        // The microphone follows the output's backend; with no output there is no input either.
        auto found = api_ == AudioBackend::automatic ? std::nullopt : findDevice(api_, true, ownName_);
        if (!found) throw AudioError("No audio input");
        // The mixdown reads at most two channels.
        channels_ = std::min(found->channels, 2);
        RtAudio::StreamParameters params;
        params.deviceId = found->device;
        params.nChannels = static_cast<unsigned>(channels_);
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED;
        options.streamName = clientName_;
        unsigned frames = kDefaultBufferFrames;
        try {
            found->rt->openStream(nullptr, &params, RTAUDIO_FLOAT32, static_cast<unsigned>(sampleRate_), &frames,
                                  &AudioInput::rtCallback, this, &options);
        } catch (const RtAudioError& e) {
            throw AudioError(e.getMessage());
        }
        stream_->rt = std::move(found->rt);
        stream_->bufferFrames = frames;
        stream_->noteServer();
    }
    stream_->start();
    running_ = true;
}

void AudioInput::stop()
{
    if (!running_) return;
    if (stream_->isOpen()) stream_->halt();
    running_ = false;
}

int AudioInput::rtCallback(void*, void* in, unsigned frames, double, unsigned, void* user)
{
    auto* self = static_cast<AudioInput*>(user);
    // JACK's process thread may be cancelled at any point while a client is being closed; calledBack
    // is noexcept.
    runUncancellable([&] {
        if (in) {
            const auto* base = static_cast<const float*>(in);
            for (int c = 0; c < self->channels_; ++c) self->planes_[c] = base + static_cast<std::size_t>(c) * frames;
            CallbackScope scope;
            self->callback_.receiveAudio(self->planes_, self->channels_, static_cast<int>(frames));
        }
        self->stream_->calledBack();
    });
    return 0;
}

void AudioInput::pushNull(const float* const* planes, int channels, int frames)
{
    if (api_ != AudioBackend::null || !running_) return;
    CallbackScope scope;
    callback_.receiveAudio(planes, std::clamp(channels, 0, kMaxPlanes), std::max(frames, 0));
}

} // namespace veltrane
