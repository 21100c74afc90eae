#pragma once
// A private JACK server on the dummy backend for tests that need a real audio device.
//
// Each test process starts its own server under a unique name, points JACK_DEFAULT_SERVER at it so
// every JACK client of the process finds it, and kills it when done; the server also dies with the
// test process (PR_SET_PDEATHSIG). The servers of other test processes run beside it; of what libjack
// shares between the servers of a machine, two things matter then. A client's socket is named after
// the client alone, so clients of one name opening at once on two servers fail each other: every open
// of this program's processes takes turns for it (Platform/Audio/JackClients.h), and this server's own
// client has a name of its own. And libjack's registry takes eight servers at most: a server that
// finds it full is started again as others end, for up to ten minutes. Within one CTest run the tests
// that start a server hold its resource lock "jack" (cmake/Veltrane.cmake), so a run holds one server
// at a time and its timed tests do not load the machine with each other.
// When jackd cannot start, `start` returns the reason and the test fails with it instead of hanging.
#include "Platform/Audio/JackServerSocket.h"
#include "ReadFile.h"
#include "WaitFor.h"

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrane::testsupport {

class JackServer {
public:
    JackServer() = default;
    ~JackServer() { stop(); }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Empty on success, else why the server is not there. Tests run the server without real-time
    // scheduling (it needs no privileges); measurements may ask for it. `synchronous`: each period
    // waits for every client (jackd -S), so a client that runs late on a loaded machine delays the
    // period instead of having its output land a period late; tests of timing ask for it.
    std::string start(unsigned rate = 48000, unsigned period = 256, bool realtime = false, bool synchronous = false)
    {
        if (const char* resource = std::getenv("VELTRANE_JACK_RESOURCE");
            resource && std::strcmp(resource, "none") == 0)
            return "CTest runs this test beside other tests: name it in JACK_TESTS of its veltrane_test_folder "
                   "(cmake/Veltrane.cmake), so that it holds the resource lock \"jack\"";
        static int counter = 0;
        name_ = "veltrane-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        // A long client timeout: parallel test runs load the machine, and a slow client must not be
        // thrown out of the graph.
        args_ = {"jackd", "-n", name_, realtime ? "--realtime" : "--no-realtime", "-t", "5000"};
        if (synchronous) args_.push_back("-S");
        args_.insert(args_.end(), {"-d", "dummy", "-r", std::to_string(rate), "-p", std::to_string(period)});
        const auto begun = std::chrono::steady_clock::now();
        for (bool waited = false;; waited = true) {
            const std::string why = startOnce();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
            if (why != registryFull || seconds > 600) {
                if (waited && why.empty()) // a test slowed by it says so
                    std::fprintf(stderr,
                                 "libjack's registry of servers was full: this JACK server started after %.0f s\n",
                                 seconds);
                return why;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }

    void stop()
    {
        if (monitor_) {
            // When a server goes under running streams, RtAudio closes each of them from a thread of
            // its own, and such a close can leave a lock of libjack's held by a thread that has ended,
            // which then blocks every later call of the process. The monitor is then left open (the test has passed or
            // failed by then) rather than the process held for good.
            auto closed = std::make_shared<std::atomic<bool>>(false);
            std::thread([client = monitor_, closed] {
                jack_client_close(client);
                closed->store(true);
            }).detach();
            monitor_ = nullptr;
            waitFor([&] { return closed->load(); }, 10);
        }
        if (pid_ <= 0) return;
        const bool clean = terminate(pid_);
        pid_ = -1;
        closeOutput();
        // jackd shutting down under clients that leave at that moment (as RtAudio's do when their
        // server goes) can die of SIGPIPE half-way, leaving its entry in libjack's machine-wide
        // registry of servers; after eight such entries no server starts. libjack reclaims a dead
        // server's entry when a server of the same name starts: one starts, without clients, and
        // stops cleanly.
        // It is seen to be up by its request socket, not by a client: libjack in this process may be
        // blocked for good by the clients that left (RtAudio's, closing themselves).
        if (!clean) {
            const pid_t again = spawn();
            const std::string socket = jackServerSocket(name_);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (again > 0 && access(socket.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (again > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // past its start-up
                terminate(again);
            }
        }
        // Clients that lost the server (rather than closing) leave their semaphores behind.
        const std::string semaphores = "jack_sem." + std::to_string(getuid()) + "_" + name_ + "_";
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec))
            if (entry.path().filename().string().starts_with(semaphores)) std::filesystem::remove(entry.path(), ec);
    }

    const std::string& name() const { return name_; }

    // The server's frame clock: frames the device has played since it started.
    std::int64_t frameTime() const { return monitor_ ? static_cast<std::int64_t>(jack_frame_time(monitor_)) : 0; }

    // The first frame of the period the server runs now: the device's frames, a period at a time (on
    // a synchronous server, each only once every client has rendered the one before).
    std::int64_t periodStart() const
    {
        return monitor_ ? static_cast<std::int64_t>(jack_last_frame_time(monitor_)) : 0;
    }

    // A client's count of the frames it rendered, read with periodStart() in one period: {count,
    // period start}. A thread that a busy machine preempts between two separate readings would see
    // the device and the client apart by however many periods went by meanwhile.
    std::pair<std::int64_t, std::int64_t> readWithPeriod(const std::function<std::int64_t()>& rendered) const
    {
        for (;;) {
            const std::int64_t period = periodStart();
            const std::int64_t count = rendered();
            if (periodStart() == period) return {count, period};
        }
    }

private:
    static constexpr std::string_view registryFull =
        "libjack's registry of servers stayed full (eight JACK servers ran on this machine) for ten minutes";

    // One start of jackd with args_: empty once it is up, registryFull when it found libjack's
    // registry of servers full, else why it is not there.
    std::string startOnce()
    {
        output_ = memfd_create("jackd-output", MFD_CLOEXEC);
        pid_ = spawn();
        if (pid_ < 0) {
            closeOutput();
            return std::string("fork failed: ") + std::strerror(errno);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                const bool full = output().find("Too many servers already active") != std::string::npos;
                closeOutput();
                if (full) return std::string(registryFull);
                return WIFEXITED(status) && WEXITSTATUS(status) == 127
                           ? "jackd is not installed (scripts/install-deps installs jackd2)"
                           : "jackd exited at start-up (status " + std::to_string(status) + ")";
            }
            // Up means: a client gets in and the dummy device's ports are there (they appear a
            // moment after the server accepts clients). The client's name is its server's (with a
            // suffix: a client named as its server would take the server's socket), so that no
            // client of another process shares it.
            jack_status_t st;
            if (!monitor_) monitor_ = jack_client_open((name_ + "-monitor").c_str(), JackNoStartServer, &st);
            if (monitor_) {
                const char** ports = jack_get_ports(monitor_, "system:", JACK_DEFAULT_AUDIO_TYPE, 0);
                int count = 0;
                for (const char** p = ports; p && *p; ++p) ++count;
                jack_free(ports);
                if (count >= 4) return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stop();
        return "jackd did not come up within 10 s";
    }

    // What jackd wrote to its standard error so far.
    std::string output() const
    {
        if (output_ < 0) return {};
        // Opened anew, so read from its start, not from the offset that jackd's writes share.
        return readText("/proc/self/fd/" + std::to_string(output_));
    }

    void closeOutput()
    {
        if (output_ >= 0) close(output_);
        output_ = -1;
    }

    // Starts jackd with args_, its standard output thrown away and its standard error kept in
    // output_ (in memory, read only when it does not come up); it dies with this process. The child's
    // pid, or -1 when fork fails.
    pid_t spawn() const
    {
        std::vector<const char*> argv;
        for (const std::string& a : args_) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
            if (output_ >= 0)
                dup2(output_, STDERR_FILENO);
            else if (devNull >= 0)
                dup2(devNull, STDERR_FILENO);
            execvp("jackd", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        return pid;
    }

    // Ends a server: SIGTERM, then SIGKILL after five seconds. True when it exited by itself.
    static bool terminate(pid_t pid)
    {
        kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status);
    }

    jack_client_t* monitor_ = nullptr;
    pid_t pid_ = -1;
    std::string name_;
    std::vector<std::string> args_; // jackd's command line
    int output_ = -1;               // jackd's standard error (memfd)
};

} // namespace veltrane::testsupport
