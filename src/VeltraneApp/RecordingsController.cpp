/*
 * Handles the app's audio recordings, takes, melody captures and movie exports, with the state
 * changes each of them needs. Audio recordings go to a temporary file, then through a save panel
 * and `RecordingFiles`. Takes are gathered by `takes_` frame by frame (`logTakeFrame`) and are
 * offered in a save panel or turned into a movie. A melody capture is a take that starts with the
 * melody and ends after its tail (`runCapture`, `endCapture`). The `MovieExport` side is made on
 * first use and shares the cancel flag and HUD overlay kept here. Panel answers hold only copied
 * values or weak references, so they may arrive after the controller has gone.
 */
#include "VeltraneApp/RecordingsController.h"

#include "Music/Notes.h"
#include "Platform/Files/Files.h"
#include "VeltraneApp/ExportMessages.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/RecordingFiles.h"
#include "VeltraneApp/ToneExport.h"

#include <cstdio>

namespace veltrane {

namespace fs = std::filesystem;

namespace {

// With no presenter given, dialogs go to the system presenter.
Dialogs::Presenter& presenterOr(Dialogs::Presenter* dialogs) { return dialogs ? *dialogs : Dialogs::systemPresenter(); }

} // namespace

// The host, engine, main queue and clock are dereferenced at once, so these services must be set
// and must outlive the controller.
RecordingsController::RecordingsController(Services services)
    : host_(*services.host), engine_(*services.engine), main_(*services.main), clock_(*services.clock),
      log_(std::move(services.log)), dialogs_(services.dialogs), defaultsFile_(std::move(services.defaultsFile)),
      hudOverlay_(std::move(services.hudOverlay)), takes_(services.maxTakeFileBytes),
      saveTake_(std::move(services.saveTake))
{}

RecordingsController::~RecordingsController() = default;

void RecordingsController::log(const std::string& line) const
{
    // Without a log function, lines go to standard error, one per line.
    if (log_)
        log_(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

Dialogs::Presenter& RecordingsController::presenter() const { return presenterOr(dialogs_); }

MovieExport& RecordingsController::movies()
{
    // Made on first use. Its log callback points back at this controller, and the later overlay
    // changes reach it through `setHUDOverlay`.
    if (!movies_) {
        MovieExport::Services services;
        services.dialogs = &presenter();
        services.main = &main_;
        services.defaultsFile = defaultsFile_;
        services.overlay = hudOverlay_;
        services.log = [this](const std::string& line) { log(line); }; // called only while the export lives
        services.cancel = movieCancel_;
        movies_ = std::make_unique<MovieExport>(std::move(services));
    }
    return *movies_;
}

void RecordingsController::toggleRecord(InstrumentState& state)
{
    // Panel answers may arrive after the controller has gone: they keep their own way to the log.
    const ExportMessages::Reporter report{log_ ? log_ : systemLog, nullptr};
    // Stopping an audio recording: both state fields are cleared whether or not stopping throws,
    // so the UI never stays in recording mode.
    if (state.isRecording.get()) {
        std::optional<fs::path> recording;
        try {
            recording = engine_.stopRecording();
        } catch (const RecordingError& error) {
            // Not every sample reached the file: it stays in the temporary folder, named in the text.
            state.isRecording.set(false);
            state.recordingStarted.set(std::nullopt);
            report(ExportMessages::Failure::saveRecording, error.what());
            return;
        }
        state.isRecording.set(false);
        state.recordingStarted.set(std::nullopt);
        // No recording file means there is nothing to offer, and no panel opens.
        if (!recording) return;

        Dialogs::SavePanel panel{std::string(ExportMessages::saveRecording),
                                 {ExportMessages::wavType},
                                 RecordingFiles::suggestedRecordingName()};
        panel.directory = Files::recordingsFolder();
        presenter().save(panel, [report, recording = *recording](std::optional<fs::path> chosen) {
            if (!chosen) {
                std::error_code ignored;
                // Cancelling the panel deletes the temporary recording; a failed delete is
                // ignored.
                fs::remove(recording, ignored);
                return;
            }
            if (const auto failure =
                    RecordingFiles::saveRecording(recording, RecordingFiles::destination(*chosen, "wav")))
                report(ExportMessages::Failure::saveRecording, *failure);
        });
        return;
    }

    // A recording starts only while something can sound: playing, or a locked tone.
    if (!state.isPlaying.get() && !state.toneLocked.get()) return;
    try {
        engine_.startRecording(RecordingFiles::temporaryRecording());
    } catch (const std::exception& error) {
        report(ExportMessages::Failure::startRecording, error.what());
        return;
    }
    // The state is marked as recording only after the engine has accepted the temporary file.
    state.isRecording.set(true);
    state.recordingStarted.set(std::chrono::system_clock::now());
}

void RecordingsController::toggleTake(InstrumentState& state)
{
    if (state.melodyCapture.get()) {
        state.melodyPlaying.set(false); // the capture ends through runCapture
        return;
    }
    if (!takes_.isRecording()) {
        startTake(state);
        return;
    }
    offerTake(state);
}

void RecordingsController::offerTake(InstrumentState& state)
{
    // The on-screen take timer is cleared even when `stop` returns no take.
    state.takeStarted.set(std::nullopt);
    std::optional<Take> take = takes_.stop();
    if (!take) return;
    const ExportMessages::Reporter report{log_ ? log_ : systemLog, nullptr};
    Dialogs::SavePanel panel{ExportMessages::takeSaveMessage(take->seconds()),
                             {ExportMessages::takeType},
                             RecordingFiles::suggestedTakeName()};
    panel.directory = Files::videosFolder(); // beside the movies it becomes
    // The saver is made on first use. The panel callback holds it only weakly, so an answer after
    // the controller has gone falls back to a synchronous save below.
    if (!saves_) saves_ = std::make_shared<TakeSaves>(main_, saveTake_);
    presenter().save(panel, [report, take = std::move(*take),
                             saves = std::weak_ptr(saves_)](std::optional<fs::path> chosen) mutable {
        const auto saving = saves.lock();
        if (!chosen) { // cancelled: the take is dropped
            // A cancelled panel hands the take to the saver for discarding while the saver still
            // exists; otherwise the take is simply dropped with the callback.
            if (saving) saving->discard(std::move(take));
            return;
        }
        const fs::path to = RecordingFiles::destination(*chosen, Take::fileExtension);
        const auto failed = [report](const std::string& failure) {
            report(ExportMessages::Failure::saveTake, failure);
        };
        if (saving) {
            saving->save(std::move(take), to, failed);
            return;
        }
        // The controller has gone (nothing waits for a save on a thread any more): saved here.
        if (const auto failure = RecordingFiles::saveTake(take, to)) failed(*failure);
    });
}

void RecordingsController::startTake(InstrumentState& state)
{
    takes_.start(engine_);
    std::vector<vk_event> events;
    // Notes of the melody still sounding at the take's start frame are added as engine events, so
    // the take starts with what was already heard.
    for (const MelodyPlayer::Event& e : host_.melodyCarryOver(takes_.startFrame())) {
        vk_event event{};
        event.frame = e.frame;
        event.id = e.id;
        if (e.kind == MelodyPlayer::Event::Kind::on) {
            event.type = VK_EVENT_KEY_ON;
            // A key-on event carries the note as a frequency in `value` and its velocity in
            // `value3`. A key-off event carries only its frame and id.
            event.value = static_cast<float>(Notes::midiToFrequency(e.note));
            event.value3 = static_cast<float>(e.velocity);
        } else {
            event.type = VK_EVENT_KEY_OFF;
        }
        events.push_back(event);
    }
    takes_.add(events);
    state.takeStarted.set(std::chrono::system_clock::now());
}

void RecordingsController::logTakeFrame(
    const InstrumentState& state, const std::function<std::optional<std::string>(const InstrumentState&)>& hudState)
{
    // Called every frame. It records nothing unless a take is running; then it records the view,
    // and the HUD state when a `hudState` function is given.
    if (!takes_.isRecording()) return;
    takes_.addView(Take::View(0, state.fractalType.get(), state.centre.get(), state.zoom.get(), state.rotation.get(),
                              state.juliaC.get(), state.palette().get(), state.maxIterations.get(), state.bloom.get(),
                              state.grain.get(), state.colourShift.get()));
    if (hudState) {
        try {
            if (std::optional<std::string> bytes = hudState(state)) takes_.addHUD(std::move(*bytes));
        } catch (const std::exception&) {
            // A HUD state that cannot be encoded is left out of this frame.
        }
    }
}

void RecordingsController::toggleMelodyCapture(InstrumentState& state)
{
    if (state.melodyCapture.get()) {
        state.melodyPlaying.set(false);
        return;
    }
    // A capture needs a locked tone and no running take or movie export. Otherwise the toggle does
    // nothing.
    if (!state.toneLocked.get() || takes_.isRecording() || state.movieProgress.get()) return;
    // The melody is stopped and the take started before `melodyPlaying` is set again. This way the
    // take's carry-over events come from the stopped melody and the melody starts over from the
    // capture's start.
    host_.stopMelody(state);
    state.melodyPlaying.set(false);
    startTake(state);
    state.melodyCapture.set(true);
    state.melodyPlaying.set(true); // the melody player starts the melody anew at the next frame
}

void RecordingsController::runCapture(InstrumentState& state)
{
    // While the melody still plays, no tail is being measured. The tail begins only once playback
    // has stopped during a capture.
    if (!state.melodyCapture.get() || state.melodyPlaying.get()) {
        captureTail_.clear(); // a tail that had begun is abandoned when the melody plays again
        return;
    }
    // A silent engine (no device, or a device lost) measures the tail by the clock.
    const bool sounding = engine_.isRunning() && !host_.audioLost();
    // The tail is measured in engine frames while audio runs, and by the clock otherwise; the
    // capture ends only once `reached` says so.
    if (!captureTail_.reached(sounding, engine_.currentFrame(), engine_.sampleRate(), clock_.now())) return;
    endCapture(state);
}

void RecordingsController::endTakeAtItsLimit(InstrumentState& state)
{
    const auto limit = takes_.limitReached();
    if (!limit) return;
    // The log line names which limit ended the take: the file size, with its maximum, or the
    // longest duration.
    log(*limit == TakeRecorder::Limit::fileSize ? ExportMessages::takeFileFull(takes_.maxFileBytes())
                                                : ExportMessages::takeAtLongest());
    if (state.melodyCapture.get())
        endCapture(state); // its movie follows at once, tail or not
    else
        offerTake(state);
}

void RecordingsController::endCapture(InstrumentState& state)
{
    // The capture state is cleared before `stop`, so a capture ends even when no take comes back.
    captureTail_.clear();
    state.melodyCapture.set(false);
    state.takeStarted.set(std::nullopt);
    std::optional<Take> take = takes_.stop();
    if (!take) return;
    std::string name = RecordingFiles::captureMovieName(state.melodyID.get());
    // After this frame, and only while the controller (and with it its movie side) exists.
    movies().later([&state, take = std::move(*take), name = std::move(name)](MovieExport& movies) mutable {
        // With a capture destination set, the movie is rendered straight there with the capture
        // options. Otherwise the export path runs with the melody-based name.
        if (const auto& destination = state.captureDestination.get())
            movies.render(state, std::move(take), *destination, MovieExport::captureOptions(), true, true, false, true);
        else
            movies.exportTake(state, std::move(take), std::move(name), true);
    });
}

void RecordingsController::exportMovie(InstrumentState& state) { movies().chooseTake(state); }

void RecordingsController::exportMovie(InstrumentState& state, Take take, std::string suggestedName)
{
    movies().exportTake(state, std::move(take), std::move(suggestedName));
}

void RecordingsController::renderMovie(const Take& take, const fs::path& to, const TakeRenderer::Options& options,
                                       bool wav, bool hud, bool interactive, InstrumentState& state)
{
    movies().render(state, take, to, options, wav, hud, interactive);
}

// The flag is shared with the movie export created in `movies()`, which reads it.
void RecordingsController::cancelMovie() { movieCancel_->set(true); }

void RecordingsController::setHUDOverlay(MovieExport::OverlayMaker overlay)
{
    hudOverlay_ = std::move(overlay);
    // The overlay is stored for a movie export made later and also handed to one that already
    // exists.
    if (movies_) movies_->setOverlay(hudOverlay_);
}

void RecordingsController::exportLockedTone(InstrumentState& state, ToneExportFormat format,
                                            Dialogs::Presenter* dialogs)
{
    // Any format other than MIDI goes to the Ableton export.
    if (format == ToneExportFormat::midi)
        ToneExport::exportMIDI(state, presenterOr(dialogs));
    else
        ToneExport::exportAbleton(state, presenterOr(dialogs));
}

} // namespace veltrane
