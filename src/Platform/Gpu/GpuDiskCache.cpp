/*
 * Stores each cache entry as one file: a 56-byte Envelope followed by the payload. write fills the
 * envelope from the kind, the caller's key and a Hasher digest of the payload, then replaces the
 * file atomically. read accepts a file only when magic, format, kind, key, exact payload length
 * and recomputed digest all match. Hasher runs 128-bit FNV-1a over bytes, feeding numbers as eight
 * little-endian bytes and text behind its length, so callers can build keys from mixed fields.
 * Reads and writes bump process-wide atomic counters, which counters() copies out.
 */
#include "Platform/Gpu/GpuDiskCache.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <system_error>

#include "Platform/Files/Files.h"

namespace veltrane::GpuDiskCache {

namespace fs = std::filesystem;

namespace {

// Starting state and multiplier of the 128-bit FNV-1a loop in Hasher::bytes. Each is built from
// 64-bit parts because C++ has no 128-bit integer literal.
constexpr unsigned __int128 fnvOffset =
    (static_cast<unsigned __int128>(0x6c62272e07bb0142ull) << 64) | 0x62b821756295c58dull;
constexpr unsigned __int128 fnvPrime = (static_cast<unsigned __int128>(1) << 88) | 0x13bu;

// Little-endian on disk, as on every machine this runs on.
struct Envelope {
    char magic[8];
    std::uint32_t format;
    std::uint32_t kind;
    std::uint64_t key[2];
    std::uint64_t payloadBytes;
    std::uint64_t digest[2];
};
// Pins the on-disk layout: 8 + 4 + 4 bytes put key at 16, payloadBytes at 32 and the digest at 40,
// with no padding anywhere.
static_assert(sizeof(Envelope) == 56);
static_assert(offsetof(Envelope, key) == 16 && offsetof(Envelope, payloadBytes) == 32);

constexpr char kMagic[8] = {'V', 'L', 'T', 'C', 'A', 'C', 'H', 'E'};
// Raised whenever the envelope or the meaning of a kind's payload changes.
constexpr std::uint32_t kFormat = 1;

struct AtomicCounters {
    std::atomic<int> found{0}, absent{0}, rejected{0}, written{0}, writeFailures{0};
};
// C++ initialises a function-local static once even when threads race to it, so every reader and
// writer shares one set of counters.
AtomicCounters& tally()
{
    static AtomicCounters counters;
    return counters;
}

} // namespace

std::string Digest::hex() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // Bytes 0 to 7 come from high and 8 to 15 from low, most significant first: high =
        // 0xab00000000000000 makes the text start with "ab".
        std::uint64_t word = i < 8 ? high : low;
        unsigned byte = unsigned(word >> (8 * (7 - (i % 8)))) & 0xff;
        out[size_t(2 * i)] = digits[byte >> 4];
        out[size_t(2 * i + 1)] = digits[byte & 15];
    }
    return out;
}

Hasher::Hasher() : state_(fnvOffset) {}

Hasher& Hasher::bytes(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        state_ ^= p[i];
        state_ *= fnvPrime;
    }
    return *this;
}

Hasher& Hasher::text(std::string_view value) { return number(value.size()).bytes(value.data(), value.size()); }

Hasher& Hasher::number(std::uint64_t value)
{
    std::uint8_t le[8];
    // Fixed little-endian bytes keep a digest independent of the host's byte order.
    for (int i = 0; i < 8; ++i) le[i] = std::uint8_t(value >> (8 * i));
    return bytes(le, sizeof le);
}

Digest Hasher::digest() const { return Digest{std::uint64_t(state_), std::uint64_t(state_ >> 64)}; }

Digest digestOf(std::span<const std::uint8_t> bytes) { return Hasher().bytes(bytes.data(), bytes.size()).digest(); }

fs::path folder(Kind kind) { return Files::cacheFolder() / (kind == Kind::spirv ? "shaders" : "pipelines"); }

std::optional<std::vector<std::uint8_t>> read(const fs::path& file, Kind kind, const Digest& key)
{
    const std::uint64_t limit = kind == Kind::spirv ? maxSpirvEntryBytes : maxPipelinesEntryBytes;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = Files::readAll(file, limit);
    } catch (const Files::Error&) {
        // No file, one that cannot be read or one too large to be ours: nothing to use either way.
        std::error_code ignored;
        // A path that is a regular file but could not be read, or exceeded the limit, counts as
        // rejected; anything else, including a missing path, counts as absent.
        ++(fs::is_regular_file(file, ignored) ? tally().rejected : tally().absent);
        return std::nullopt;
    }
    Envelope envelope;
    bool good = bytes.size() >= sizeof envelope;
    if (good) {
        std::memcpy(&envelope, bytes.data(), sizeof envelope);
        // The length check is exact, so both a truncated file and one with trailing bytes fail.
        good = std::memcmp(envelope.magic, kMagic, sizeof kMagic) == 0 && envelope.format == kFormat &&
               envelope.kind == std::uint32_t(kind) && envelope.key[0] == key.low && envelope.key[1] == key.high &&
               envelope.payloadBytes == bytes.size() - sizeof envelope;
    }
    std::span<const std::uint8_t> payload;
    if (good) {
        payload = std::span(bytes).subspan(sizeof envelope);
        good = digestOf(payload) == Digest{envelope.digest[0], envelope.digest[1]};
    }
    if (!good) {
        ++tally().rejected;
        return std::nullopt;
    }
    ++tally().found;
    return std::vector<std::uint8_t>(payload.begin(), payload.end());
}

bool write(const fs::path& file, Kind kind, const Digest& key, std::span<const std::uint8_t> payload) noexcept
{
    try {
        Envelope envelope{};
        std::memcpy(envelope.magic, kMagic, sizeof kMagic);
        envelope.format = kFormat;
        envelope.kind = std::uint32_t(kind);
        envelope.key[0] = key.low;
        envelope.key[1] = key.high;
        envelope.payloadBytes = payload.size();
        Digest digest = digestOf(payload);
        envelope.digest[0] = digest.low;
        envelope.digest[1] = digest.high;
        std::vector<std::uint8_t> bytes(sizeof envelope + payload.size());
        std::memcpy(bytes.data(), &envelope, sizeof envelope);
        // Skipped for an empty payload, whose data() may be null, which memcpy does not accept
        // even for zero bytes.
        if (!payload.empty()) std::memcpy(bytes.data() + sizeof envelope, payload.data(), payload.size());
        Files::createFolders(file.parent_path());
        Files::replaceAtomically(file, bytes);
        ++tally().written;
        return true;
    } catch (...) {
        ++tally().writeFailures;
        return false;
    }
}

void removeOthers(const fs::path& file, std::string_view prefix) noexcept
{
    std::error_code error;
    // Iteration stops at the first error; entries visited before it may already have been removed.
    for (fs::directory_iterator it(file.parent_path(), error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.filename() != file.filename() && path.filename().string().starts_with(prefix)) {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    }
}

Counters counters()
{
    AtomicCounters& t = tally();
    // Five separate loads: the result is not one instant's snapshot if other threads are counting
    // meanwhile.
    return Counters{t.found.load(), t.absent.load(), t.rejected.load(), t.written.load(), t.writeFailures.load()};
}

} // namespace veltrane::GpuDiskCache
