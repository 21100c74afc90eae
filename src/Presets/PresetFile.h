#pragma once
// Preset files (".veltrane"): a JSON envelope {"exportedAt", "presets", "version"} written pretty
// with sorted keys, version 2. Reading accepts envelopes of version 1 and 2 and bare JSON arrays of
// presets; for decode one unreadable preset fails the whole file (decodeEach, for files from the
// user, reads them one by one).
//
// Failures: PresetFile::Error (an envelope of another version; bytes that read as an envelope only
// on the last attempt) or Json::Error (malformed JSON or JSON nested deeper than Json::maxDepth, a
// missing key, a value of the wrong type, and, when writing, a number JSON cannot hold). Plain
// functions; any thread.
#include "Presets/Preset.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrane::PresetFile {

inline constexpr std::int64_t currentVersion = 2;
inline constexpr std::string_view fileExtension = "veltrane";

class Error : public std::runtime_error {
public:
    enum class Kind { unsupportedVersion, invalidFormat };

    static Error unsupportedVersion(std::int64_t version)
    {
        return Error(Kind::unsupportedVersion, version,
                     "The file's format version " + std::to_string(version) + " is not supported.");
    }
    static Error invalidFormat() { return Error(Kind::invalidFormat, 0, "The file is not in the right format."); }

    Kind kind;
    std::int64_t version; // the version found, for unsupportedVersion

    friend bool operator==(const Error& a, const Error& b) noexcept
    {
        return a.kind == b.kind && (a.kind != Kind::unsupportedVersion || a.version == b.version);
    }

private:
    Error(Kind kind, std::int64_t version, const std::string& text)
        : std::runtime_error(text), kind(kind), version(version)
    {}
};

struct Envelope {
    std::int64_t version = currentVersion;
    std::optional<std::string> exportedAt;
    std::vector<Preset> presets;
};

// ISO 8601 internet date-time in UTC with milliseconds: "2025-03-01T09:15:42.250Z".
std::string internetDateTime(std::chrono::system_clock::time_point time);

std::vector<std::uint8_t> encode(const std::vector<Preset>& presets, std::chrono::system_clock::time_point exportedAt);
std::vector<Preset> decode(std::span<const std::uint8_t> bytes);

// Every preset file the program reads from the user (the library and imports) is refused unread past
// this size: ten times the largest it writes. That is a library or export of 50 presets (the most a
// library takes from the user), each at its largest: a 128 x 128 PNG data URL of noise that does not
// compress (about 88 KB with its Base64), a name of 64 code points written as six-byte escapes, a
// centre at a zoom of 1e300 as two decimal texts of over 300 digits, and the sound's 28 numbers:
// about 90 KB each, 4.5 MB for the file (the factory list, which an empty library exports, is far
// smaller). A test writes that file and holds it to a tenth of the limit.
inline constexpr std::uint64_t maxFileSize = 48ull << 20;
// How many entries of a file's list of presets are read; those past it are counted, not read. Ten
// times the 50 a library takes: without it a file at the size limit could hold millions of tiny
// presets, each costing the memory and time of a whole one.
inline constexpr std::size_t maxPresets = 500;
// How many values one preset may hold, its sound's included (a preset has about 50). A preset with
// more is left out without being built, so no entry can cost more than this.
inline constexpr std::size_t maxValuesPerPreset = 1000;

// A preset file read preset by preset, as the library and imports read every file from the user
// (decodeEach). Where decode fails a whole file for one preset, this keeps every preset that can be
// read whole and fit for the instrument:
// - the text is read as UTF-8 with each ill-formed sequence as U+FFFD (the names are the user's own);
// - a preset is left out, and named in `leftOut`, when it cannot be read (not an object, no "id", a
//   value of the wrong type), holds a value nested deeper than Json::maxDepth, holds more than
//   maxValuesPerPreset values, holds a number that is not finite (a number past the range of a
//   double, or NaN, Infinity or -Infinity, which some writers put where JSON has none), has a zoom of
//   0 or less, or a fractal type this version does not know (it would show another place);
// - a text that stops being JSON partway (a stray byte, a file cut off) keeps the presets completed
//   before that point, and `damage` says where;
// - a preset that is kept but would not be written back as it was read (a key, palette or scale this
//   version does not know, a zoom past the writer's cap, text repaired to U+FFFD, a number with more
//   digits than its field keeps) is named in `altered`;
// - entries of the list past maxPresets are counted in `unread`.
// The file fails as a whole (PresetFile::Error, or Json::Error with decode's words) only where it is
// complete and still no preset file: an envelope of another version (found before or after the list),
// one without a version, with "presets" not a list, or a value other than an envelope or a list.
struct Contents {
    std::vector<Preset> presets;  // in the file's order
    std::size_t entries = 0;      // entries of the list read: the presets kept and left out
    std::size_t unread = 0;       // entries past maxPresets
    std::size_t leftOutCount = 0; // presets left out
    // Why, for the first few, each naming its preset: "the preset "Deep" has a number that is not
    // finite", "preset 3 cannot be read: ..." (by its place in the list when it has no name).
    std::vector<std::string> leftOut;
    std::size_t alteredCount = 0;     // presets kept that would not be written back as they were read
    std::vector<std::string> altered; // the first few, likewise
    // Where the text stops being JSON, in words: "the file is cut off at line 40", "the file stops
    // being JSON at line 3, column 18 (invalid literal)".
    std::optional<std::string> damage;
};
inline constexpr std::size_t namedFaults = 3; // entries kept in leftOut and altered

Contents decodeEach(std::span<const std::uint8_t> bytes);

} // namespace veltrane::PresetFile
