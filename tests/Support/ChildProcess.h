#pragma once
// Tests that need a second process (two programs sharing a folder at once) run another copy of their
// own test program on one test, told its role through the environment, or one of our programs; and
// tests that move a folder variable put it back.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace veltrane::testsupport {

// Starts this test program on the tests `filter` selects, with `extra` ("NAME=value") added to the
// environment. -1 when it could not be started.
inline pid_t spawnSelf(const std::string& filter, const std::vector<std::string>& extra)
{
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filterArgument = "--gtest_filter=" + filter;
    std::vector<std::string> env = extra;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp, argv = {self.data(), filterArgument.data(), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// The child's exit status; 128 when it did not exit by itself.
inline int exitStatus(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 128;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Starts `program` with `arguments`, its standard error into the file `errors` (empty: inherited)
// and, when `dataLimit` is given, its data (heap and private mappings, RLIMIT_DATA) limited to that
// many bytes, so that a program that holds more than it should fails as on a machine without the
// memory. -1 when it could not be started.
inline pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& errors = {}, std::optional<rlim_t> dataLimit = {})
{
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string errorsFile = errors.string();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child of a threaded process: only async-signal-safe calls until exec.
    if (dataLimit) {
        const rlimit limit{*dataLimit, *dataLimit};
        ::setrlimit(RLIMIT_DATA, &limit);
    }
    if (!errorsFile.empty()) {
        const int fd = ::open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

// The child's exit status once it has ended, 128 when a signal ended it; none when it still runs
// after `seconds` (it is left running).
inline std::optional<int> exitStatusWithin(pid_t pid, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        if (done < 0) return 128;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Sets an environment variable for its lifetime, then puts back what was there (or nothing).
class ScopedVariable {
public:
    explicit ScopedVariable(const char* name) : name_(name)
    {
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ScopedVariable(const char* name, const std::string& value) : ScopedVariable(name) { set(value); }
    ~ScopedVariable()
    {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

    void set(const std::string& value) const { ::setenv(name_, value.c_str(), 1); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

} // namespace veltrane::testsupport
