#pragma once
// Every word the recordings, takes, movies and tone exports say to the user, in one place: the
// failures (each one alert or one log line with a fixed prefix), the panel messages and the
// accessory controls of the movie panel. `report` turns a failure into its alert or log line, so
// the channel and the text of each failure are written once, in the table below.
//
// Main thread (alerts go through the dialogs presenter).
#include "Platform/Dialogs/Dialogs.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace veltrane {

// One line on standard error: the system log.
void systemLog(const std::string& line);

namespace ExportMessages {

enum class Failure {
    startRecording, // the engine could not open the recording file
    saveRecording,  // the recording could not be moved to the chosen place
    saveTake,       // the take could not be encoded or written
    movieLogged,    // a melody capture's movie failed (no one is watching: a log line)
    movieAlert,     // an export the user started failed
    rackExport,     // the device rack could not be built
    saveExport,     // a locked-tone export could not be written
};

enum class Channel { log, alert };

struct Entry {
    Failure failure;
    Channel channel;
    std::string_view text; // the log line's prefix, or the alert's title (followed by the file's name
                           // for saveExport)
};

inline constexpr std::array table{
    Entry{Failure::startRecording, Channel::log, "could not start recording: "},
    Entry{Failure::saveRecording, Channel::log, "could not save recording: "},
    Entry{Failure::saveTake, Channel::log, "could not save take: "},
    Entry{Failure::movieLogged, Channel::log, "movie export failed: "},
    Entry{Failure::movieAlert, Channel::alert, "Movie export failed"},
    Entry{Failure::rackExport, Channel::alert, "Ableton export failed"},
    Entry{Failure::saveExport, Channel::alert, "Could not save "},
};

const Entry& entry(Failure failure);

// Where failures go: log lines to `log`, alerts to `dialogs`.
struct Reporter {
    std::function<void(const std::string&)> log = systemLog;
    Dialogs::Presenter* dialogs = nullptr;

    // A log line is the prefix followed by `detail`; an alert has the title (with `name` after it for
    // saveExport) and `detail` as its informative text.
    void operator()(Failure failure, const std::string& detail, const std::string& name = {}) const;
};

// Panel texts.
inline constexpr std::string_view saveRecording = "Save Recording";
inline constexpr std::string_view chooseTake = "Choose a take to render";
inline constexpr std::string_view movieFormat = "Movie format";
inline constexpr std::string_view showHUD = "Show the controls and keyboard";
inline constexpr std::string_view hudMissing = "This take was recorded before the controls were logged with it";
inline constexpr std::string_view alsoWAV = "Also save the sound as a WAV file";
// How long each format would take, beside the formats while the movie panel is up.
inline constexpr std::string_view expectedTime = "Expected time";
inline constexpr std::string_view measuring = "measuring\u2026";
inline constexpr std::string_view notMeasured = "not known";
inline constexpr std::string_view measuringWait = "Measuring how long the movie takes to render\u2026";

// A render's expected length: "about 40 s", "about 25 min", "about 19 h 10 min".
std::string duration(double seconds);

// "A" or "An", as a whole number written in digits is spoken after it: "an" before the numbers
// said with a vowel first (8, 11, 18, 80 to 89, 800 to 899, 8000, 11 000, 18 000, ...).
std::string_view article(std::string_view wholeNumber);
// The take's length is in whole seconds (90.4 gives 90, 90.6 gives 91), or in tenths where that would
// be 0 for a take that has a length, at least 0.1.
// "A 12-second take. Render it later with File → Export Take as Movie."; "An 8-second take. ...";
// "A 0.4-second take. ..."
std::string takeSaveMessage(double seconds);
// "Save the 12-second recording as a movie with its sound."; "Save the 0.4-second recording ..."
std::string movieSaveMessage(double seconds);

// The log line of a take that ended by itself, before its file could pass `maxFileBytes` or its
// length the longest a take may be: "take ended at 2 GB, the most a take file may hold".
std::string takeFileFull(std::uint64_t maxFileBytes);
std::string takeAtLongest();

// The rest of a log line when a save failed and the data was kept in the temporary folder.
std::string keptAt(const std::string& path);
// The rest of a failed movie's text: where its sound and the take it was made of are kept.
std::string soundKeptAt(const std::string& path);
std::string takeKeptAt(const std::string& path);
// A cancelled movie of a take that existed only in memory: where the take is kept.
std::string cancelledTakeKeptAt(const std::string& path);

// File types of the panels.
extern const Dialogs::FileType wavType;
extern const Dialogs::FileType takeType;
extern const Dialogs::FileType movieType;
extern const Dialogs::FileType midiType;
extern const Dialogs::FileType rackType;

} // namespace ExportMessages
} // namespace veltrane
