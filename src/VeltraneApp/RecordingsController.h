#pragma once
// The sound bridge's recordings, takes, melody captures, movie and locked-tone exports.
//
// A recording is the engine's output written to the temporary folder while it runs and offered to a
// save panel when it stops; a take lives in the take recorder, which logs one view (and HUD state)
// per display frame; a melody capture is a take of the current melody from its start, ended two
// seconds after the melody stops and handed to the movie export. Failures are one log line each
// (ExportMessages); a recording or take whose save fails stays in the temporary folder and the line
// says where. A take the user chose to save is encoded and written on a thread of its own
// (TakeSaves), its failure's line coming back on the main queue.
//
// The bridge owns one controller, made after its engine and gone before it (a take that still runs
// lets go of the engine's observers then), calls it from its frame tick and routes the recording
// actions of SoundActions to it. What the controller needs of the bridge's own behaviour (the melody
// it plays, the audio-loss watch) it asks through `Host`.
//
// The controller's end (the program's quit) waits for every take the user chose to save to be
// written, however long that takes: about fifteen seconds a take at the 2 GB a take may reach, on a
// shared machine.
//
// Main thread only; movies render on a thread of their own (MovieExport), takes are saved on one.
#include "Music/MelodyPlayer.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Queues/MainQueue.h"
#include "Synth/SoundEngine.h"
#include "Takes/TakeRecorder.h"
#include "VeltraneApp/CancelFlag.h"
#include "VeltraneApp/CaptureTail.h"
#include "VeltraneApp/MovieExport.h"
#include "VeltraneApp/TakeSaves.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane {

class InstrumentState;

class RecordingsController {
public:
    // The owner's side of a take and a capture.
    class Host {
    public:
        // The audio device stands still (lost, or never started): a capture's tail runs by the clock.
        virtual bool audioLost() const = 0;
        // Ends the melody that plays, every note it started included.
        virtual void stopMelody(InstrumentState& state) = 0;
        // The melody events already sent to the engine that a take starting at `frame` begins with.
        virtual std::vector<MelodyPlayer::Event> melodyCarryOver(std::int64_t frame) = 0;

    protected:
        ~Host() = default;
    };

    struct Services {
        Host* host = nullptr;
        SoundEngine* engine = nullptr;
        MainQueue* main = nullptr;
        const Clock* clock = nullptr; // the media clock a silent capture's tail is measured by
        // One line to the system log; null: standard error. Panel answers may arrive after the
        // controller has gone and keep their own copy.
        std::function<void(const std::string&)> log;
        Dialogs::Presenter* dialogs = nullptr; // null: the system presenter
        std::optional<std::filesystem::path> defaultsFile;
        MovieExport::OverlayMaker hudOverlay;
        std::uint64_t maxTakeFileBytes = Take::maxFileBytes; // tests give less
        TakeSaves::Save saveTake;                            // empty: RecordingFiles::saveTake
    };

    enum class ToneExportFormat { midi, ableton };

    // `host`, `engine`, `main` and `clock` must be given and outlive the controller.
    explicit RecordingsController(Services services);
    // A take still running lets go of the engine's observers; a movie still rendering is cancelled;
    // takes being saved are waited for.
    ~RecordingsController();
    RecordingsController(const RecordingsController&) = delete;
    RecordingsController& operator=(const RecordingsController&) = delete;

    // ---- the actions (reached through SoundActions) ----
    void toggleRecord(InstrumentState& state);
    void toggleTake(InstrumentState& state);
    void toggleMelodyCapture(InstrumentState& state);
    void exportMovie(InstrumentState& state);
    void cancelMovie();
    // The HUD drawn over movies from the next render on (the window gives it once its HUD exists).
    void setHUDOverlay(MovieExport::OverlayMaker overlay);
    // Holds only the state (and the presenter, which outlives every controller); null: the system one.
    static void exportLockedTone(InstrumentState& state, ToneExportFormat format,
                                 Dialogs::Presenter* dialogs = nullptr);

    // ---- the frame tick's parts ----
    // Ends a capture whose melody has stopped once its tail has passed.
    void runCapture(InstrumentState& state);
    // Ends a take (or a capture) that reached what a take may hold, as a stop would, with one log
    // line: the save panel follows (a capture's movie).
    void endTakeAtItsLimit(InstrumentState& state);
    // Logs the frame's view, and its HUD state when `hudState` gives one, into a take that records.
    void logTakeFrame(const InstrumentState& state,
                      const std::function<std::optional<std::string>(const InstrumentState&)>& hudState);

    void startTake(InstrumentState& state);
    void exportMovie(InstrumentState& state, Take take, std::string suggestedName);
    void renderMovie(const Take& take, const std::filesystem::path& to, const TakeRenderer::Options& options, bool wav,
                     bool hud, bool interactive, InstrumentState& state);

    TakeRecorder& takes() { return takes_; }
    // The movie side: its render, its queue of movies waiting their turn (tests watch it). Made on
    // first use.
    MovieExport& movies();

private:
    // Stops the take and offers it to the save panel.
    void offerTake(InstrumentState& state);
    // Stops the capture's take and hands it to the movie export.
    void endCapture(InstrumentState& state);
    void log(const std::string& line) const;
    Dialogs::Presenter& presenter() const;

    Host& host_;
    SoundEngine& engine_;
    MainQueue& main_;
    const Clock& clock_;
    std::function<void(const std::string&)> log_;
    Dialogs::Presenter* dialogs_;
    std::optional<std::filesystem::path> defaultsFile_;
    MovieExport::OverlayMaker hudOverlay_;

    TakeRecorder takes_;
    std::shared_ptr<CancelFlag> movieCancel_ = std::make_shared<CancelFlag>();
    CaptureTail captureTail_;             // its end frame is the capture's tail end
    std::unique_ptr<MovieExport> movies_; // cancels its render when the controller goes
    TakeSaves::Save saveTake_;
    // Made with the first save panel; panel answers hold it weakly.
    std::shared_ptr<TakeSaves> saves_;
};

} // namespace veltrane
