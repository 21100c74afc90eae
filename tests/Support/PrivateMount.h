#pragma once
// A file system of a test's own choosing, for a process that is to find a small disk where the test
// says: a tmpfs mounted in a mount namespace of that process alone, so that nothing else on the
// machine sees it and it goes with the process. Needs the right to mount (root, as the tests run).
#include <filesystem>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrane::testsupport {

// In the calling process, for good: a mount namespace of its own, in which a tmpfs with `options`
// ("size=64k") covers `folder`. False when that is not permitted.
inline bool mountPrivately(const std::filesystem::path& folder, const std::string& options)
{
    // Private first: a shared root would carry the mount back to the namespace it came from.
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Whether mountPrivately would work here, tried in a child that then ends (with what it mounted).
inline bool canMountPrivately(const std::filesystem::path& folder)
{
    const std::string options = "size=64k"; // made before the fork: the child of a threaded process allocates nothing
    const pid_t child = ::fork();
    if (child == 0) ::_exit(mountPrivately(folder, options) ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace veltrane::testsupport
