#pragma once
// A whole file read back by a test: what the code under test wrote, or a file of the source tree.
// A file that cannot be read throws, naming it and why, so that the test fails with the reason
// instead of comparing an empty string. And a whole file a test writes for the code under test to
// read, which throws the same way rather than leave a file short.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrane::testsupport {

namespace detail {

template <class Container>
Container readWhole(const std::filesystem::path& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    Container out;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.insert(out.end(), buffer, buffer + n);
    const int error = std::ferror(file) ? errno : 0; // a folder opens, and fails here (EISDIR)
    std::fclose(file);
    if (error) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
    return out;
}

} // namespace detail

inline std::string readText(const std::filesystem::path& path) { return detail::readWhole<std::string>(path); }

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    return detail::readWhole<std::vector<std::uint8_t>>(path);
}

// Replaces the file at `path` with `bytes`.
inline void writeBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int error = whole ? 0 : errno;
    if (std::fclose(file) != 0 || !whole)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(error ? error : errno));
}

} // namespace veltrane::testsupport
