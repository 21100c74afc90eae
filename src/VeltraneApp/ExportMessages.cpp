#include "VeltraneApp/ExportMessages.h"

#include "Platform/Files/Files.h"
#include "Takes/Take.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace veltrane {

void systemLog(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

namespace ExportMessages {

namespace {

// A take's length in seconds for its title: without decimals, rounded as printf rounds ("%.0f"); in
// tenths where that would give 0 for a take that has a length, at least 0.1 ("0.4").
std::string takeSeconds(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", seconds);
    if (std::string_view(text) == "0" && seconds > 0) std::snprintf(text, sizeof text, "%.1f", std::max(seconds, 0.1));
    return text;
}

} // namespace

const Entry& entry(Failure failure)
{
    for (const Entry& e : table)
        if (e.failure == failure) return e;
    return table.front(); // unreachable: every failure has its row
}

void Reporter::operator()(Failure failure, const std::string& detail, const std::string& name) const
{
    const Entry& e = entry(failure);
    if (e.channel == Channel::log || !dialogs) {
        if (log) log(std::string(e.text) + (name.empty() ? "" : name + ": ") + detail);
        return;
    }
    dialogs->alert({std::string(e.text) + name, detail});
}

std::string_view article(std::string_view number)
{
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return "A";
    // What is said first is the leading group of up to three digits before the thousands: its
    // hundreds ("eight hundred"), else the group itself ("eleven", "eighteen", "eighty-one", "eight").
    const std::size_t lead = (number.size() - 1) % 3 + 1;
    const std::string_view group = number.substr(0, lead);
    const bool vowel = group.size() == 3   ? group[0] == '8'
                       : group.size() == 2 ? group == "11" || group == "18" || group[0] == '8'
                                           : group == "8";
    return vowel ? "An" : "A";
}

std::string takeSaveMessage(double seconds)
{
    // Tenths ("0.4") are said "zero point ...": article gives "A" to a text that is not a whole number.
    const std::string number = takeSeconds(seconds);
    return std::string(article(number)) + " " + number +
           "-second take. Render it later with File \u2192 Export Take as Movie.";
}

std::string duration(double seconds)
{
    if (!(seconds < 1e9)) seconds = 1e9; // past any render anyone waits for, and no overflow below
    char text[64];
    if (seconds < 59.5) {
        std::snprintf(text, sizeof text, "about %.0f s", std::max(seconds, 1.0));
    } else if (seconds < 3570) {
        std::snprintf(text, sizeof text, "about %.0f min", seconds / 60);
    } else {
        const long long minutes = std::llround(seconds / 60);
        if (minutes % 60 == 0)
            std::snprintf(text, sizeof text, "about %lld h", minutes / 60);
        else
            std::snprintf(text, sizeof text, "about %lld h %lld min", minutes / 60, minutes % 60);
    }
    return text;
}

std::string movieSaveMessage(double seconds)
{
    return "Save the " + takeSeconds(seconds) + "-second recording as a movie with its sound.";
}

std::string takeFileFull(std::uint64_t maxFileBytes)
{
    return "take ended at " + Files::sizeText(maxFileBytes) + ", the most a take file may hold";
}
std::string takeAtLongest()
{
    return "take ended at " + std::to_string(std::lround(Take::maxSeconds / 3600)) +
           " hours, the longest a take may be";
}

std::string keptAt(const std::string& path) { return "; it is kept at " + path; }
std::string soundKeptAt(const std::string& path) { return "; the sound is kept at " + path; }
std::string takeKeptAt(const std::string& path) { return "; the take is kept at " + path; }
std::string cancelledTakeKeptAt(const std::string& path)
{
    return "movie export cancelled; the take is kept at " + path;
}

const Dialogs::FileType wavType{"WAV audio", {"wav"}};
const Dialogs::FileType takeType{"Veltrane take", {std::string(Take::fileExtension)}};
const Dialogs::FileType movieType{"QuickTime movie", {"mov"}};
const Dialogs::FileType midiType{"MIDI file", {"mid"}};
const Dialogs::FileType rackType{"Ableton device rack", {"adg"}};

} // namespace ExportMessages
} // namespace veltrane
