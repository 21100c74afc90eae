#pragma once
// A child process killed at each step of some work on files, without a seam in the product: the child
// makes itself traced just before the work (beginTracedSteps) and stops again after it
// (endTracedSteps); the parent runs it from one system call to the next and kills it as it enters its
// k-th call that may change the file system (killAtStep), so that the call is never made. Called for
// k = 0, 1, 2, ... until the work ends untouched, this leaves the files as a kill at every step
// would. Only the thread that calls beginTracedSteps is traced. The calls are told by their x86-64
// numbers; elsewhere killAtStep says it cannot.
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace veltrane::testsupport {

// The child's exit status when it may not be traced (then it says why on its standard error).
inline constexpr int untraceableStatus = 75;

// In the child, just before the work: makes the calling thread traced by the parent and stops it
// until the parent runs it on. Ends the process with untraceableStatus when tracing is refused.
inline void beginTracedSteps()
{
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "PTRACE_TRACEME refused: %s\n", std::strerror(errno));
        std::_Exit(untraceableStatus);
    }
    ::raise(SIGSTOP);
}

// In the child, just after the work: tells the parent the work is done.
inline void endTracedSteps() { ::raise(SIGSTOP); }

struct StepRun {
    enum class End { killed, finished, untraceable, failed } end;
    std::string detail; // killed: the call the child was entering; untraceable, failed: why
    int exitStatus = 0; // finished: the child's own, once let go
};

#if defined(__x86_64__)
// The name of the call the traced thread is entering when it may change the file system.
inline std::optional<std::string> fileChange(const user_regs_struct& regs)
{
    constexpr unsigned long long writing = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;
    switch (regs.orig_rax) {
    case SYS_open: return (regs.rsi & writing) ? std::optional<std::string>("open") : std::nullopt;
    case SYS_openat: return (regs.rdx & writing) ? std::optional<std::string>("openat") : std::nullopt;
    case SYS_openat2: return "openat2"; // its flags are in a structure: counted whatever they are
    case SYS_creat: return "creat";
    case SYS_write: return "write";
    case SYS_pwrite64: return "pwrite64";
    case SYS_writev: return "writev";
    case SYS_pwritev: return "pwritev";
    case SYS_pwritev2: return "pwritev2";
    case SYS_sendfile: return "sendfile";
    case SYS_copy_file_range: return "copy_file_range";
    case SYS_truncate: return "truncate";
    case SYS_ftruncate: return "ftruncate";
    case SYS_fallocate: return "fallocate";
    case SYS_fsync: return "fsync";
    case SYS_fdatasync: return "fdatasync";
    case SYS_sync_file_range: return "sync_file_range";
    case SYS_sync: return "sync";
    case SYS_syncfs: return "syncfs";
    case SYS_link: return "link";
    case SYS_linkat: return "linkat";
    case SYS_symlink: return "symlink";
    case SYS_symlinkat: return "symlinkat";
    case SYS_rename: return "rename";
    case SYS_renameat: return "renameat";
    case SYS_renameat2: return "renameat2";
    case SYS_unlink: return "unlink";
    case SYS_unlinkat: return "unlinkat";
    case SYS_mkdir: return "mkdir";
    case SYS_mkdirat: return "mkdirat";
    case SYS_rmdir: return "rmdir";
    case SYS_mknod: return "mknod";
    case SYS_mknodat: return "mknodat";
    case SYS_chmod: return "chmod";
    case SYS_fchmod: return "fchmod";
    case SYS_fchmodat: return "fchmodat";
    case SYS_chown: return "chown";
    case SYS_fchown: return "fchown";
    case SYS_lchown: return "lchown";
    case SYS_fchownat: return "fchownat";
    case SYS_utimensat: return "utimensat";
    default: return std::nullopt;
    }
}
#endif

// In the parent, for a child started to run beginTracedSteps, the work and endTracedSteps: kills it as
// it enters its `step`-th call (from 0) that may change the file system; when it reaches
// endTracedSteps first, lets it go and waits for its end. Either way the child is gone on return.
inline StepRun killAtStep(pid_t child, int step)
{
    using End = StepRun::End;
    bool alive = true;
    const auto ended = [&](End end, std::string detail) {
        if (alive) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        return StepRun{end, std::move(detail)};
    };
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return ended(End::failed, std::string("waitpid: ") + std::strerror(errno));
    alive = WIFSTOPPED(status);
    if (!alive)
        return WIFEXITED(status) && WEXITSTATUS(status) == untraceableStatus
                   ? ended(End::untraceable, "the child may not be traced (its output says why)")
                   : ended(End::failed, "the child ended before it was traced");
#if !defined(__x86_64__)
    return ended(End::untraceable, "the calls are told apart by their x86-64 numbers");
#else
    // EXITKILL: should this process die, the child does not run on with the work half done.
    if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
        return ended(End::untraceable, std::string("PTRACE_SETOPTIONS: ") + std::strerror(errno));
    int counted = 0, deliver = 0;
    bool entering = true; // the stops of a call come in pairs, its entry and its exit
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, child, nullptr, deliver) != 0)
            return ended(End::failed, std::string("PTRACE_SYSCALL: ") + std::strerror(errno));
        deliver = 0;
        if (::waitpid(child, &status, 0) != child)
            return ended(End::failed, std::string("waitpid: ") + std::strerror(errno));
        alive = WIFSTOPPED(status);
        if (!alive) return ended(End::failed, "the child ended in the work, not after it");
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            const bool entry = std::exchange(entering, !entering);
            user_regs_struct regs{};
            if (!entry || ::ptrace(PTRACE_GETREGS, child, nullptr, &regs) != 0) continue;
            if (auto call = fileChange(regs); call && counted++ == step) return ended(End::killed, std::move(*call));
        } else if (WSTOPSIG(status) == SIGSTOP) { // endTracedSteps
            ::ptrace(PTRACE_DETACH, child, nullptr, 0);
            alive = false;
            const bool exited = ::waitpid(child, &status, 0) == child && WIFEXITED(status);
            StepRun run{End::finished, {}};
            run.exitStatus = exited ? WEXITSTATUS(status) : 128;
            return run;
        } else {
            deliver = WSTOPSIG(status); // a signal of the child's own, passed on
        }
    }
#endif
}

} // namespace veltrane::testsupport
