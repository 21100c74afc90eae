#pragma once
// A file of any size that costs nothing on disk: `head`, then a hole, then `tail` at its very end.
// The hole reads as zero bytes, so a file of gigabytes stands for one whose string runs on past what
// its reader takes; a reader that refuses it by its size never gets to those bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrane::testsupport {

inline void writeSparse(const std::filesystem::path& path, std::string_view head, std::uint64_t size,
                        std::string_view tail)
{
    if (head.size() + tail.size() > size) throw std::invalid_argument("writeSparse: head and tail exceed the size");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    const bool written = ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size()) &&
                         ::pwrite(fd, tail.data(), tail.size(), off_t(size - tail.size())) == ssize_t(tail.size()) &&
                         ::ftruncate(fd, off_t(size)) == 0;
    const int error = errno;
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error));
}

} // namespace veltrane::testsupport
