#pragma once
// Takes rendered to movies from the instrument: choosing a take file, the movie panel with its
// format and two remembered choices, the render on a thread of its own with its progress in
// `InstrumentState::movieProgress` and a cancel flag, the sound also written as a WAV file beside
// the movie, and the finished movie shown in the file browser.
//
// One movie renders at a time. While one renders, `movieProgress` is present: the fraction of the
// movie done, moving with every piece of a frame's still and while a deep frame's reference orbit is
// built (the frame's set-up counts as part of it). `movieFinishes` is set from the start when the
// movie panel had measured how long the format takes (its estimate, counted from the render's
// start), and from the movie's own pace once its first frames have set it; a render without an
// estimate (a melody capture's straight to its destination, or a panel answered before its measure
// ended) shows its fraction alone until then. The menu's export does nothing while a movie renders
// (the window greys it), and a further render asked for meanwhile (a melody capture's movie, or a
// panel the user confirms while another movie renders) waits its turn and starts when the running
// one has ended. Cancelling stops the running render only, and leaves nothing of it: the movie
// writer removes what it wrote, the WAV written beside it goes too, and whatever was at the
// destination stays.
//
// Before anything is written, the movie's destination is checked (TakeRenderer::checkDestination: a
// folder by the movie's name, a folder that takes no file, no room for the WAV and the movie's first
// second): a movie that cannot be written there fails at once, with the writer's kind of failure
// naming the path, and leaves no WAV.
//
// The WAV beside a movie is named after it ("song.mov" -> "song.wav"); it never replaces a file: a
// name that is taken becomes "song 2.wav", "song 3.wav"... It is written, whole, before the movie
// renders (a WAV that cannot be written means no movie; a cancel while it is written leaves neither)
// and stays after a movie that failed once it was written, whose failure says where: it may be all
// there is of the sound. Its sound is rendered and written piece by piece, as the movie's is.
//
// A melody capture's take exists only in memory: before its movie starts it is written to the
// temporary folder, where it stays when the movie fails or is cancelled (the failure, or one log
// line, says where); a finished movie removes it again.
//
// The HUD over the movie comes from an overlay maker, asked on the main thread as the render starts;
// without one (no HUD yet) the "show the controls" choice is off and disabled, as it is for a take
// recorded without HUD states. The overlay is let go before the render reports its end, so that
// whatever it hands back to the main queue runs before that report.
//
// Main thread, except the render, which runs detached and reaches the state only through work it
// queues to the main queue; that work does nothing once this object is gone. Destroying it cancels
// the running render. A chosen take file is read and decoded on a thread of its own, which this
// object tells to give up when it goes and waits for, readEndWait at most: a decode stops within
// milliseconds, but the file's read (up to Take::maxFileBytes) or the parse of one string of
// gigabytes in a hostile file cannot be cut short, and such a read is left to end by itself (it
// touches nothing but what it holds). The state handed to each call must outlive this object.
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Queues/MainQueue.h"
#include "Takes/Take.h"
#include "Takes/TakeMovie.h"
#include "VeltraneApp/CancelFlag.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace veltrane {

class InstrumentState;

class MovieExport {
public:
    struct Format {
        std::string_view title;
        int width;
        int height;
        TakeRenderer::Codec codec;
    };
    // The panel's pop-up, first entry selected.
    static constexpr std::array formats{
        Format{"4K 60 fps \u00b7 HEVC", 3840, 2160, TakeRenderer::Codec::hevc},
        Format{"4K 60 fps \u00b7 ProRes 4444", 3840, 2160, TakeRenderer::Codec::prores},
        Format{"1080p 60 fps \u00b7 HEVC", 1920, 1080, TakeRenderer::Codec::hevc},
    };
    static constexpr double framesPerSecond = 60;
    static constexpr std::string_view hudKey = "exportHUD";
    static constexpr std::string_view wavKey = "exportWAVToo";
    // The longest the export's end (the program's quit) waits for a take file's read.
    static constexpr std::chrono::milliseconds readEndWait{500};

    // A format's options: 60 frames per second and the writer's own supersampling.
    static TakeRenderer::Options options(const Format& format);
    // A melody capture's movie: 1920 x 1080, 60 frames per second, HEVC, 1 sample per pixel.
    static TakeRenderer::Options captureOptions();

    // The HUD drawn over each frame of a take at a movie size; an empty overlay when none can be made.
    // The take outlives the overlay; `cancelled` says true once the render has been cancelled.
    using OverlayMaker =
        std::function<TakeRenderer::Overlay(const Take&, int width, int height, std::function<bool()> cancelled)>;
    // TakeRenderer::render's contract: true when the movie is complete, false when the progress
    // callback cancelled it (then nothing of the movie is left); a failure is thrown.
    using Render = std::function<bool(const Take&, const std::filesystem::path&, const TakeRenderer::Options&,
                                      const TakeRenderer::Progress&, const TakeRenderer::Overlay&)>;
    using Log = std::function<void(const std::string&)>;
    using Estimate = std::function<std::optional<TakeRenderer::Estimate>(const Take&, const TakeRenderer::Options&,
                                                                         const std::function<bool()>& keepGoing)>;
    // Take::read's contract with `keepGoing`: the take, or nothing once it was given up; a file that
    // cannot be read or decoded throws.
    using ReadTake =
        std::function<std::optional<Take>(const std::filesystem::path&, const std::function<bool()>& keepGoing)>;

    // A running movie's pace, from the fractions its progress reports as time goes on: the seconds
    // left, known once a whole frame's share of the work and `settleSeconds` have passed since its
    // first report (the set-up before it, the sound and the renderer, is not the frames' pace).
    class Pace {
    public:
        static constexpr double settleSeconds = 3;
        explicit Pace(std::int64_t frames) : frames_(frames) {}
        // A report of `fraction` done at `seconds` on a steady clock.
        std::optional<double> report(double seconds, double fraction);

    private:
        std::int64_t frames_;
        std::optional<std::pair<double, double>> first_; // seconds, fraction
    };

    struct Services {
        Dialogs::Presenter* dialogs = nullptr;             // default: the system presenter
        MainQueue* main = nullptr;                         // default: the program's main queue
        std::optional<std::filesystem::path> defaultsFile; // default: the user defaults file
        OverlayMaker overlay;                              // empty until the HUD exists
        Render render;                                     // default: TakeRenderer::render
        Log log;                                           // default: the system log
        std::shared_ptr<CancelFlag> cancel;                // the owner's flag; default: a new one
        Estimate estimate;                                 // default: TakeRenderer::estimate
        ReadTake read;                                     // default: Take::read (tests hold reads back)
    };

    MovieExport();
    explicit MovieExport(Services services);
    ~MovieExport();
    MovieExport(const MovieExport&) = delete;
    MovieExport& operator=(const MovieExport&) = delete;

    // Asks for a take file and continues with exportTake (named after the file). Nothing while a
    // movie renders; a file that cannot be read or decoded (Take::read) ends it with the alert
    // "Movie export failed" and the reader's reason. The file is read and decoded on a thread of its
    // own, the window drawing meanwhile; the panel or the alert follows on the main queue. A take
    // chosen while another is still being read replaces it (that read is given up).
    void chooseTake(InstrumentState& state);
    // The movie panel for a take; a confirmed panel renders (interactively) where it says.
    // While the panel is up, the take is measured on a thread of its own (a few of its frames drawn at
    // half a million pixels or more and encoded in both codecs, a little of its sound rendered), with
    // `movieMeasuring` set in the state meanwhile (the window keeps to its share of the device as
    // beside a render), and the panel says beside each format how long its render is expected to
    // take, or "not known" in a panel that cannot wait for the measure; a later panel of the same
    // take shows the mean of its measure and those before it.
    // `captured`: the take exists only in memory (a melody capture's).
    void exportTake(InstrumentState& state, Take take, std::string suggestedName, bool captured = false);
    // Renders now, or after the movies before it. `interactive`: failures are alerts and the finished
    // movie is revealed; otherwise failures are log lines and nothing is shown. `captured`: the take
    // exists only in memory and is kept in the temporary folder until its movie is complete.
    // `expected`: the seconds the render is expected to take (the panel's estimate), shown as the
    // time left until the movie's own pace is known.
    void render(InstrumentState& state, Take take, std::filesystem::path to, TakeRenderer::Options options, bool wav,
                bool hud, bool interactive, bool captured = false, std::optional<double> expected = std::nullopt);
    // Stops the running render at its next frame.
    void cancel() { cancel_->set(true); }
    // The HUD's overlay maker from the next render on; empty: no HUD.
    void setOverlay(OverlayMaker overlay) { overlay_ = std::move(overlay); }
    // Runs `task` from the main queue after the work queued before it, if this export still exists.
    void later(std::function<void(MovieExport&)> task);

    bool isRendering() const { return rendering_; }
    std::size_t waiting() const { return waiting_.size(); }
    CancelFlag& cancelFlag() { return *cancel_; }

private:
    struct Job {
        InstrumentState* state;
        std::shared_ptr<const Take> take; // shared with the measure behind the panel, never copied
        std::filesystem::path to;
        TakeRenderer::Options options;
        bool wav;
        bool hud;
        bool interactive;
        bool captured;
        std::optional<double> expected; // seconds
    };
    struct Expected;
    struct Measured;
    // Reads the chosen file on a thread of its own and continues on the main queue.
    void readTake(InstrumentState& state, std::filesystem::path file);
    void start(Job job);
    // Measures the take on a thread of its own for the panel's notes and `expected`, until
    // measureStop_ is set.
    void measure(InstrumentState& state, std::shared_ptr<const Take> take, std::shared_ptr<Dialogs::LiveNotes> notes,
                 std::shared_ptr<Expected> expected);
    void render(InstrumentState& state, std::shared_ptr<const Take> take, std::filesystem::path to,
                TakeRenderer::Options options, bool wav, bool hud, bool interactive, bool captured,
                std::optional<double> expected);
    // `complete`: the render returned a finished movie (neither failed nor cancelled).
    void finished(const Job& job, const std::optional<std::string>& failure, bool complete,
                  const std::optional<std::string>& note);

    Dialogs::Presenter& dialogs_;
    MainQueue& main_;
    std::optional<std::filesystem::path> defaultsFile_;
    OverlayMaker overlay_;
    Render render_;
    Log log_;
    std::shared_ptr<CancelFlag> cancel_;
    Estimate estimate_;
    // Tells the measure for the panel up, if any, to stop.
    std::shared_ptr<std::atomic<bool>> measureStop_;
    // What the measures of the take measured last found, shared with the measures' threads.
    std::shared_ptr<Measured> measured_;
    std::vector<std::thread> measures_; // joined when the export goes
    int measuring_ = 0;                 // of those, the ones still measuring (state.movieMeasuring)
    ReadTake read_;
    // Tells the read of the last take chosen, if any, to give up.
    std::shared_ptr<std::atomic<bool>> readStop_;
    // A read's thread and whether it has ended, which the export's end waits for.
    struct Read {
        struct End {
            std::mutex lock;
            std::condition_variable told;
            bool done = false;
        };
        std::thread thread;
        std::shared_ptr<End> end = std::make_shared<End>();
    };
    // Joined once ended (at the next choice) or when the export goes, unless one keeps it past
    // readEndWait.
    std::vector<Read> reads_;

    bool rendering_ = false;
    std::deque<Job> waiting_;
    // Work queued to the main queue holds this weakly: once the export is gone it does nothing.
    std::shared_ptr<MovieExport*> self_ = std::make_shared<MovieExport*>(this);
};

} // namespace veltrane
