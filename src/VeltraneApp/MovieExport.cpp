#include "VeltraneApp/MovieExport.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Files/Files.h"
#include "Takes/TakeRenderer.h"
#include "VeltraneApp/ExportMessages.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/RecordingFiles.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string_view>
#include <thread>

namespace veltrane {

namespace fs = std::filesystem;

namespace {

// An estimate past a year is no time to count down from (and past the clock's range, none at all).
constexpr double kLongestExpected = 365.0 * 24 * 3600;

std::string describe(const std::exception& error)
{
    if (const auto* file = dynamic_cast<const Files::Error*>(&error))
        return file->path().string() + ": " + file->what();
    return error.what();
}

Files::UserDefaults defaultsAt(const std::optional<fs::path>& file)
{
    return file ? Files::UserDefaults(*file) : Files::UserDefaults();
}

// The moment `seconds` after `now`, as the state keeps dates.
InstrumentState::Date secondsAfter(std::chrono::system_clock::time_point now, double seconds)
{
    return now +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// What the measure behind a panel found: the seconds each format is expected to take, once known.
struct MovieExport::Expected {
    std::mutex lock;
    std::vector<std::optional<double>> seconds = std::vector<std::optional<double>>(formats.size());

    void set(std::vector<std::optional<double>> measured)
    {
        const std::lock_guard hold(lock);
        seconds = std::move(measured);
    }
    std::optional<double> of(std::size_t format)
    {
        const std::lock_guard hold(lock);
        return format < seconds.size() ? seconds[format] : std::nullopt;
    }
};

// The seconds each format took by the measures of the take measured last. A measure lasts a few
// seconds, and on a device that shares the machine's processors what else runs moves it by a fifth
// either way, more than it moves a movie of minutes: a later panel of the same take shows the mean of
// its measure and those before it, so that it tells no other time than the last one did, and a
// closer one.
struct MovieExport::Measured {
    // A take is told from another by when it was recorded and how long and large it is.
    struct Key {
        std::string createdAt;
        double sampleRate = 0;
        std::int64_t length = 0;
        std::size_t events = 0, views = 0, hud = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    static constexpr std::size_t kept = 8; // the newest, of one take

    std::mutex lock;
    std::optional<Key> of;
    std::vector<std::vector<double>> seconds; // a measure's, by format

    // Adds a measure of `take`, by format, and gives the mean of the take's measures so far.
    std::vector<double> add(const Take& take, std::vector<double> measure)
    {
        const Key key{take.createdAt,     take.sampleRate,   take.length,
                      take.events.size(), take.views.size(), take.hud.size()};
        const std::lock_guard hold(lock);
        if (of != key) seconds.clear();
        of = key;
        if (seconds.size() == kept) seconds.erase(seconds.begin());
        seconds.push_back(std::move(measure));
        std::vector<double> mean(seconds.back().size(), 0.0);
        for (const auto& earlier : seconds)
            for (std::size_t f = 0; f < mean.size() && f < earlier.size(); ++f)
                mean[f] += earlier[f] / double(seconds.size());
        return mean;
    }
};

std::optional<double> MovieExport::Pace::report(double seconds, double fraction)
{
    if (!first_) {
        first_ = {seconds, fraction};
        return std::nullopt;
    }
    const auto [t0, f0] = *first_;
    const double done = fraction - f0, spent = seconds - t0;
    if (!(done * double(frames_) >= 1 && spent >= settleSeconds)) return std::nullopt;
    return std::max(1 - fraction, 0.0) * spent / done;
}

TakeRenderer::Options MovieExport::options(const Format& format)
{
    TakeRenderer::Options o;
    o.width = format.width;
    o.height = format.height;
    o.fps = framesPerSecond;
    o.codec = format.codec;
    o.samples.reset();
    return o;
}

TakeRenderer::Options MovieExport::captureOptions()
{
    TakeRenderer::Options o = options(formats[2]);
    o.samples = 1;
    return o;
}

MovieExport::MovieExport() : MovieExport(Services{}) {}

MovieExport::MovieExport(Services services)
    : dialogs_(services.dialogs ? *services.dialogs : Dialogs::systemPresenter()),
      main_(services.main ? *services.main : MainQueue::main()), defaultsFile_(std::move(services.defaultsFile)),
      overlay_(std::move(services.overlay)), render_(std::move(services.render)), log_(std::move(services.log)),
      cancel_(services.cancel ? std::move(services.cancel) : std::make_shared<CancelFlag>()),
      estimate_(std::move(services.estimate)), measured_(std::make_shared<Measured>()), read_(std::move(services.read))
{
    if (!read_)
        read_ = [](const fs::path& file, const std::function<bool()>& keepGoing) {
            return Take::read(file, keepGoing);
        };
    if (!estimate_)
        estimate_ = [](const Take& take, const TakeRenderer::Options& options, const std::function<bool()>& keepGoing) {
            return TakeRenderer::estimate(take, options, keepGoing);
        };
    if (!render_)
        render_ = [](const Take& take, const fs::path& to, const TakeRenderer::Options& options,
                     const TakeRenderer::Progress& progress, const TakeRenderer::Overlay& overlay) {
            return TakeRenderer::render(take, to, options, progress, overlay);
        };
    if (!log_) log_ = systemLog;
}

MovieExport::~MovieExport()
{
    waiting_.clear();
    cancel_->set(true);
    if (measureStop_) *measureStop_ = true;
    // A measure stops at its next piece; the program does not end under a thread still drawing.
    for (std::thread& t : measures_) t.join();
    // A read stops within its decode's next few thousand values, or once its file is read.
    if (readStop_) *readStop_ = true;
    const auto until = std::chrono::steady_clock::now() + readEndWait;
    for (Read& read : reads_) {
        if (!read.thread.joinable()) continue; // never started
        std::unique_lock hold(read.end->lock);
        const bool ended = read.end->told.wait_until(hold, until, [&] { return read.end->done; });
        hold.unlock();
        if (ended)
            read.thread.join();
        else
            read.thread.detach();
    }
}

void MovieExport::later(std::function<void(MovieExport&)> task)
{
    main_.post([weak = std::weak_ptr(self_), task = std::move(task)] {
        if (const auto self = weak.lock()) task(**self);
    });
}

void MovieExport::chooseTake(InstrumentState& state)
{
    if (state.movieProgress.get()) return;
    // Where the take's own save panel put it.
    const Dialogs::OpenPanel panel{
        std::string(ExportMessages::chooseTake), {ExportMessages::takeType}, false, Files::videosFolder()};
    dialogs_.open(panel, [weak = std::weak_ptr(self_), &state](Dialogs::Paths chosen) {
        const auto self = weak.lock();
        if (self && !chosen.empty()) (*self)->readTake(state, std::move(chosen.front()));
    });
}

void MovieExport::readTake(InstrumentState& state, fs::path file)
{
    if (readStop_) *readStop_ = true; // a take chosen before is no longer wanted
    auto stop = std::make_shared<std::atomic<bool>>(false);
    readStop_ = stop;
    // The reads that have ended leave the list: it holds those under way and this one.
    std::erase_if(reads_, [](Read& read) {
        {
            const std::lock_guard hold(read.end->lock);
            if (!read.end->done) return false;
        }
        read.thread.join();
        return true;
    });
    // A take of gigabytes takes seconds to read and decode: never on the window's thread.
    Read& reading = reads_.emplace_back();
    reading.thread = std::thread([file = std::move(file), stop, read = read_, weak = std::weak_ptr(self_),
                                  &main = main_, &state, end = reading.end] {
        // Said on every way out, after the last use of what the export shares with the thread.
        struct Ending {
            Read::End& end;
            ~Ending()
            {
                {
                    const std::lock_guard hold(end.lock);
                    end.done = true;
                }
                end.told.notify_all();
            }
        } ending{*end};
        // Shared, not copied, on its way to the main queue.
        auto take = std::make_shared<std::optional<Take>>();
        std::optional<std::string> failure;
        try {
            *take = read(file, [&stop] { return !*stop; });
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (*stop) return; // nobody waits for it any more
        main.post([weak, &state, file, take, failure, stop] {
            const auto self = weak.lock();
            if (!self || *stop) return;
            MovieExport& me = **self;
            if (failure) // the reason veltrane-movie gives for the same file
                ExportMessages::Reporter{me.log_, &me.dialogs_}(ExportMessages::Failure::movieAlert, *failure);
            else if (*take)
                me.exportTake(state, std::move(**take), file.stem().string());
        });
    });
}

void MovieExport::exportTake(InstrumentState& state, Take take, std::string suggestedName, bool captured)
{
    const Files::UserDefaults defaults = defaultsAt(defaultsFile_);
    Dialogs::CheckBox hud{std::string(ExportMessages::showHUD), defaults.boolValue(hudKey, true), true, {}};
    if (take.hud.empty()) {
        hud = {std::string(ExportMessages::showHUD), false, false, std::string(ExportMessages::hudMissing)};
    } else if (!overlay_) {
        hud.on = hud.enabled = false; // no HUD to draw yet
    }
    // A list that cannot change once shown (zenity's) says "not known" for a measure still under way.
    auto notes = std::make_shared<Dialogs::LiveNotes>(std::string(ExportMessages::measuringWait),
                                                      std::string(ExportMessages::notMeasured));
    notes->set(std::vector<std::string>(formats.size(), std::string(ExportMessages::measuring)), false);
    Dialogs::PopUp format{
        std::string(ExportMessages::movieFormat), {}, 0, notes, std::string(ExportMessages::expectedTime)};
    for (const Format& f : formats) format.titles.emplace_back(f.title);
    const Dialogs::CheckBox wav{std::string(ExportMessages::alsoWAV), defaults.boolValue(wavKey, true), true, {}};
    const auto expected = std::make_shared<Expected>();
    // One take for the measure and the panel's answer: a copy of a take of gigabytes held the window.
    const auto shared = std::make_shared<const Take>(std::move(take));
    measure(state, shared, std::move(notes), expected);

    Dialogs::SavePanel panel{ExportMessages::movieSaveMessage(shared->seconds()),
                             {ExportMessages::movieType},
                             suggestedName + ".mov",
                             {format, hud, wav}};
    panel.directory = Files::videosFolder();
    dialogs_.saveWithOptions(panel, [weak = std::weak_ptr(self_), &state, take = shared, hudEnabled = hud.enabled,
                                     captured, expected](std::optional<Dialogs::SaveChoice> choice) mutable {
        const auto self = weak.lock();
        if (self && (*self)->measureStop_) *(*self)->measureStop_ = true;
        if (!self || !choice || choice->values.size() != 3) return;
        MovieExport& me = **self;
        const int chosen = choice->values[0];
        const std::size_t index = chosen >= 0 && std::size_t(chosen) < formats.size() ? std::size_t(chosen) : 0;
        const Format& format = formats[index];
        const bool hudOn = hudEnabled && choice->values[1] != 0;
        const bool wavOn = choice->values[2] != 0;
        // Remembering the choices is a convenience: a defaults file that cannot be written does not
        // stop the export.
        try {
            Files::UserDefaults defaults = defaultsAt(me.defaultsFile_);
            defaults.set(wavKey, wavOn);
            if (hudEnabled) defaults.set(hudKey, hudOn);
        } catch (const Files::Error&) {}
        // The time the panel showed for the format, when its measure had ended by now.
        me.render(state, std::move(take), RecordingFiles::destination(choice->path, "mov"), options(format), wavOn,
                  hudOn, true, captured, expected->of(index));
    });
}

void MovieExport::measure(InstrumentState& state, std::shared_ptr<const Take> take,
                          std::shared_ptr<Dialogs::LiveNotes> notes, std::shared_ptr<Expected> expected)
{
    if (measureStop_) *measureStop_ = true; // a panel before this one is gone
    measureStop_ = std::make_shared<std::atomic<bool>>(false);
    ++measuring_;
    state.movieMeasuring.set(true);
    // One measure serves every format: it draws the take's frames once and encodes them in both codecs.
    measures_.emplace_back([take = std::move(take), notes = std::move(notes), stop = measureStop_, estimate = estimate_,
                            expected = std::move(expected), earlier = measured_, weak = std::weak_ptr(self_),
                            &main = main_, &state] {
        // Said on every way out: the window goes back to its own pace once no measure runs.
        struct Ending {
            std::weak_ptr<MovieExport*> weak;
            MainQueue& main;
            InstrumentState& state;
            ~Ending()
            {
                main.post([weak = weak, &state = state] {
                    if (const auto self = weak.lock(); self && --(*self)->measuring_ == 0)
                        state.movieMeasuring.set(false);
                });
            }
        } ending{weak, main, state};
        std::vector<std::string> texts;
        try {
            const auto measured = estimate(*take, options(formats.front()), [&stop] { return !*stop; });
            if (!measured) return; // the panel was answered first: nobody reads the notes
            std::vector<double> byFormat;
            for (const Format& f : formats) byFormat.push_back(measured->seconds(*take, options(f)));
            std::vector<std::optional<double>> seconds;
            for (const double s : earlier->add(*take, std::move(byFormat))) {
                seconds.push_back(s);
                texts.push_back(ExportMessages::duration(s));
            }
            expected->set(std::move(seconds));
        } catch (const std::exception&) {
            texts.assign(formats.size(), std::string(ExportMessages::notMeasured)); // the render will say why
        }
        notes->set(std::move(texts), true);
    });
}

void MovieExport::render(InstrumentState& state, Take take, fs::path to, TakeRenderer::Options options, bool wav,
                         bool hud, bool interactive, bool captured, std::optional<double> expected)
{
    render(state, std::make_shared<const Take>(std::move(take)), std::move(to), std::move(options), wav, hud,
           interactive, captured, expected);
}

void MovieExport::render(InstrumentState& state, std::shared_ptr<const Take> take, fs::path to,
                         TakeRenderer::Options options, bool wav, bool hud, bool interactive, bool captured,
                         std::optional<double> expected)
{
    Job job{&state, std::move(take), std::move(to), std::move(options), wav, hud, interactive, captured, expected};
    if (rendering_) {
        waiting_.push_back(std::move(job));
        return;
    }
    start(std::move(job));
}

void MovieExport::start(Job job)
{
    rendering_ = true;
    cancel_->set(false);
    job.state->movieProgress.set(0.0);
    // The panel's estimate until the movie's own pace is known; without one, the percentage alone.
    std::optional<InstrumentState::Date> finishes;
    if (job.expected && std::isfinite(*job.expected) && *job.expected >= 0 && *job.expected < kLongestExpected)
        finishes = secondsAfter(std::chrono::system_clock::now(), *job.expected);
    job.state->movieFinishes.set(finishes);
    // The job stays where it is from here on: the overlay reads the take for the whole render.
    auto running = std::make_shared<const Job>(std::move(job));
    TakeRenderer::Overlay overlay;
    if (running->hud && overlay_)
        overlay = overlay_(*running->take, running->options.width, running->options.height,
                           [cancel = cancel_] { return cancel->value(); });

    std::thread([running, overlay = std::move(overlay), render = render_, cancel = cancel_, weak = std::weak_ptr(self_),
                 &main = main_, finishes]() mutable {
        const Job& job = *running;
        std::optional<std::string> failure;
        bool complete = false;
        std::optional<fs::path> wavWritten;
        // A capture is all the user has of a performance: kept before anything can fail.
        std::optional<fs::path> takeKept;
        std::optional<std::string> takeNotKept;
        if (job.captured) {
            try {
                takeKept = RecordingFiles::keepTake(*job.take);
            } catch (const std::exception& error) {
                takeNotKept = describe(error);
            }
        }
        try {
            // A destination the movie cannot be written to is told now, not after the WAV and the
            // whole render; nothing is written for such a movie.
            TakeRenderer::checkDestination(*job.take, job.to, job.options, job.wav);
            bool going = true;
            if (job.wav) {
                // Written piece by piece beside the movie: a long take's sound is never held whole,
                // and a cancel stops it as it stops the movie.
                fs::path wanted = job.to;
                wanted.replace_extension("wav");
                Files::PendingFile::removeStale(wanted); // one an instrument killed while writing it left
                Files::PendingFile sound(wanted);
                going = TakeRenderer::writeWAV(*job.take, sound.path(), [&cancel] { return !cancel->value(); });
                if (going) {
                    sound.flush();
                    wavWritten = RecordingFiles::moveBeside(wanted, sound.path());
                }
            }
            Pace pace(TakeRenderer::frameCount(*job.take, job.options.fps));
            const TakeRenderer::Progress progress = [&](double fraction) {
                const auto left = pace.report(Clock::steady().now(), fraction);
                // The end moves with every report; the state hears of it when it moved by a second.
                const auto now = std::chrono::system_clock::now();
                bool moved = false;
                if (left) {
                    const auto end = secondsAfter(now, *left);
                    moved = !finishes || std::chrono::abs(end - *finishes) >= std::chrono::seconds(1);
                    if (moved) finishes = end;
                }
                main.post([weak, state = job.state, fraction, moved, finishes] {
                    if (!weak.lock()) return;
                    state->movieProgress.set(fraction);
                    if (moved) state->movieFinishes.set(finishes);
                });
                return !cancel->value();
            };
            if (going) complete = render(*job.take, job.to, job.options, progress, overlay);
        } catch (const std::exception& error) {
            failure = describe(error);
        } catch (...) {
            failure = "unknown error";
        }
        // Let go here, not with the thread: what the overlay hands back to the main queue as it goes
        // runs before the report below.
        overlay = nullptr;

        std::optional<std::string> note;
        if (failure) {
            // The movie is not there, but what it was made of is: say where.
            if (wavWritten) *failure += ExportMessages::soundKeptAt(wavWritten->string());
            if (takeKept) *failure += ExportMessages::takeKeptAt(takeKept->string());
            if (takeNotKept) *failure += "; the take could not be kept: " + *takeNotKept;
        } else if (!complete) {
            // Cancelled: what this export wrote beside the movie goes with it. The take of a capture
            // stays (in the temporary folder): it is all there is of that performance.
            std::error_code ignored;
            if (wavWritten) fs::remove(*wavWritten, ignored);
            if (takeKept) note = ExportMessages::cancelledTakeKeptAt(takeKept->string());
        } else if (takeKept) {
            std::error_code ignored;
            fs::remove(*takeKept, ignored); // the movie holds it now
        }
        // The report goes without the take, which goes with this thread: the thread that frees a take
        // of a gigabyte takes about 80 ms.
        Job ended = *running;
        ended.take.reset();
        main.post([weak, ended = std::move(ended), failure, complete, note] {
            if (const auto self = weak.lock()) (*self)->finished(ended, failure, complete, note);
        });
    }).detach();
}

void MovieExport::finished(const Job& job, const std::optional<std::string>& failure, bool complete,
                           const std::optional<std::string>& note)
{
    job.state->movieProgress.set(std::nullopt);
    job.state->movieFinishes.set(std::nullopt);
    rendering_ = false;
    const ExportMessages::Reporter report{log_, &dialogs_};
    if (failure)
        report(job.interactive ? ExportMessages::Failure::movieAlert : ExportMessages::Failure::movieLogged, *failure);
    else if (complete && !cancel_->value() && job.interactive)
        dialogs_.reveal(job.to);
    if (note) log_(*note);
    if (!waiting_.empty()) {
        Job next = std::move(waiting_.front());
        waiting_.pop_front();
        start(std::move(next));
    }
}

} // namespace veltrane
