/*
 * Names and places the files of recordings, takes and capture movies, and saves them without
 * losing data. Numbered names ("stem n.ext") come from `numbered` and are probed by `freeName` (by
 * looking at the file system) or by `createBeside` and `moveBeside` (by trying the write or move
 * itself). The saves turn `Files::Error` and `Json::Error` into a returned log text; `keepTake`
 * lets them propagate.
 */
#include "VeltraneApp/RecordingFiles.h"

#include "Platform/Files/Files.h"
#include "Platform/Json/Json.h"
#include "Support/UUID.h"
#include "VeltraneApp/ExportMessages.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace veltrane::RecordingFiles {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text)
{
    // The cast to unsigned char keeps `std::tolower` defined for bytes above 127; only ASCII
    // letters change case.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "stem n.ext" beside `wanted`.
fs::path numbered(const fs::path& wanted, int n)
{
    // For "/rec/song.wav" and n = 3 this gives "/rec/song 3.wav"; a name without an extension gets
    // just " 3".
    return wanted.parent_path() / (wanted.stem().string() + " " + std::to_string(n) + wanted.extension().string());
}

std::string describe(const Files::Error& error) { return error.path().string() + ": " + error.what(); }

} // namespace

fs::path temporaryRecording() { return Files::temporaryFolder() / ("veltrane-" + UUID::randomUpper() + ".wav"); }

fs::path temporaryTake()
{
    return Files::temporaryFolder() / ("veltrane-take-" + UUID::randomUpper() + "." + std::string(Take::fileExtension));
}

std::string suggestedRecordingName(std::chrono::system_clock::time_point moment)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    // The date and time are local, so two machines in different zones suggest different names for
    // the same moment.
    localtime_r(&t, &local);
    char text[64];
    std::strftime(text, sizeof text, "veltrane-%Y-%m-%dT%H-%M-%S.wav", &local);
    return text;
}

std::string suggestedTakeName() { return "veltrane-take." + std::string(Take::fileExtension); }

std::string captureMovieName(std::string_view melodyID) { return "veltrane-" + std::string(melodyID); }

fs::path freeName(const fs::path& wanted)
{
    // A name that cannot even be looked at counts as free: writing there will say why it fails.
    const auto taken = [](const fs::path& path) {
        std::error_code error;
        return fs::exists(fs::symlink_status(path, error));
    };
    if (!taken(wanted)) return wanted;
    // Counting starts at 2, so the first clash yields "name 2.ext".
    for (int n = 2;; ++n)
        if (const fs::path candidate = numbered(wanted, n); !taken(candidate)) return candidate;
}

fs::path destination(const fs::path& chosen, std::string_view extension)
{
    // The comparison ignores case, so "Song.WAV" is kept as chosen for "wav". "Song.mov" does not
    // match and becomes "Song.mov.wav", or "Song.mov 2.wav" when that is taken.
    if (lower(chosen.extension().string()) == "." + lower(std::string(extension))) return chosen;
    return freeName(fs::path(chosen.string() + "." + std::string(extension)));
}

fs::path createBeside(const fs::path& wanted, std::span<const std::uint8_t> bytes)
{
    // A false result moves on to the next numbered name; whatever `createAtomically` throws goes
    // to the caller.
    if (Files::createAtomically(wanted, bytes)) return wanted;
    for (int n = 2;; ++n)
        if (const fs::path candidate = numbered(wanted, n); Files::createAtomically(candidate, bytes)) return candidate;
}

fs::path moveBeside(const fs::path& wanted, const fs::path& written)
{
    if (Files::moveWithoutReplacing(written, wanted)) return wanted;
    for (int n = 2;; ++n)
        if (const fs::path candidate = numbered(wanted, n); Files::moveWithoutReplacing(written, candidate))
            return candidate;
}

std::optional<std::string> saveRecording(const fs::path& recording, const fs::path& to)
{
    try {
        // On failure the recording has not been moved, so its temporary path is named in the
        // message.
        Files::moveReplacing(recording, to);
        return std::nullopt;
    } catch (const Files::Error& error) {
        return describe(error) + ExportMessages::keptAt(recording.string());
    }
}

std::optional<std::string> saveTake(const Take& take, const fs::path& to)
{
    std::string data;
    try {
        // Encoding runs before any write, so a take that cannot be encoded leaves `to` untouched
        // and no temporary copy.
        data = take.encoded();
    } catch (const Json::Error& error) {
        return std::string(error.what()); // nothing to keep: the take has no file form
    }
    try {
        Files::replaceAtomically(to, data);
        return std::nullopt;
    } catch (const Files::Error& error) {
        // A write failure keeps the already encoded data in a new temporary file. Its path, or the
        // second failure, is added to the first reason.
        const fs::path kept = temporaryTake();
        try {
            Files::replaceAtomically(kept, data);
        } catch (const Files::Error& keeping) {
            return describe(error) + "; it could not be kept either: " + describe(keeping);
        }
        return describe(error) + ExportMessages::keptAt(kept.string());
    }
}

fs::path keepTake(const Take& take)
{
    // Nothing is caught here: both the encoding error and the write error reach the caller.
    const std::string data = take.encoded();
    const fs::path kept = temporaryTake();
    Files::replaceAtomically(kept, data);
    return kept;
}

} // namespace veltrane::RecordingFiles
