// The movie export's panel, its one-render-at-a-time rule, its WAV and its reports, with scripted
// panels and a stand-in for the renderer that the test steps frame by frame (real movies are made
// in SoundBridgeRecordingsTest).
#include "../Support/ChildProcess.h"
#include "../Support/OrdinaryUser.h"
#include "../Support/PrivateMount.h"
#include "../Support/PumpUntil.h"
#include "../Support/ReadFile.h"
#include "../Support/UnreadableTakes.h"
#include "../Support/WaitFor.h"
#include "Platform/Files/Files.h"
#include "StateFixture.h"
#include "Synth/WAV.h"
#include "VeltraneApp/MovieExport.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& file) { return testsupport::readText(file); }

Take takeOf(double seconds, bool withHUD)
{
    Take::View view;
    view.x = "-0.5";
    view.y = "0";
    std::vector<Take::HUDFrame> hud;
    if (withHUD) hud.push_back({0, "{}"});
    return Take(48000, "2026-01-01T00:00:00Z", std::int64_t(std::llround(seconds * 48000)), {{0, 1, 0, 0, 0, 0, 0}}, {},
                {view}, hud);
}

// Stands in for TakeRenderer::render: each render waits for the test to release it, reports
// `frames` fractions (stopping when told to) and then ends as the test said: complete (writing a
// file at the destination), or failing.
struct FakeRenderer {
    struct Call {
        fs::path to;
        TakeRenderer::Options options;
        bool overlay = false;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Call> calls;
    int released = 0;
    int running = 0;
    int frames = 4;
    std::chrono::milliseconds perFrame{0};
    std::optional<std::string> failWith;

    MovieExport::Render function()
    {
        return [this](const Take&, const fs::path& to, const TakeRenderer::Options& options,
                      const TakeRenderer::Progress& progress, const TakeRenderer::Overlay& overlay) {
            std::unique_lock hold(lock);
            calls.push_back({to, options, bool(overlay)});
            const std::size_t mine = calls.size();
            ++running;
            changed.notify_all();
            changed.wait(hold, [&] { return released >= int(mine); });
            --running;
            const auto failure = failWith;
            const int count = frames;
            const auto pause = perFrame;
            hold.unlock();
            for (int i = 1; i <= count; ++i) {
                std::this_thread::sleep_for(pause);
                if (!progress(double(i) / count)) return false; // cancelled: nothing written
            }
            if (failure) throw TakeRenderer::Failure::writer(*failure);
            std::ofstream(to) << "movie";
            return true;
        };
    }
    void release()
    {
        std::lock_guard hold(lock);
        ++released;
        changed.notify_all();
    }
    std::size_t count()
    {
        std::lock_guard hold(lock);
        return calls.size();
    }
    Call call(std::size_t i)
    {
        std::lock_guard hold(lock);
        return calls.at(i);
    }
    void fail(std::optional<std::string> with)
    {
        std::lock_guard hold(lock);
        failWith = std::move(with);
    }
    bool waitForCalls(std::size_t n)
    {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return calls.size() >= n; });
    }
};

class MovieExportTest : public StateFixture {
protected:
    MovieExportTest()
    {
        fs::create_directories(folder / "out");
        fs::create_directories(folder / "tmp");
        tmp.set((folder / "tmp").string());
    }
    ~MovieExportTest() override
    {
        // Render threads post to `main`: let every one finish before the queue goes.
        if (!export_) return;
        export_->cancel();
        for (int i = 0; i < 100; ++i) renderer.release();
        pumpUntil([&] { return !export_->isRendering(); });
    }

    MovieExport& exporter()
    {
        if (!export_) {
            MovieExport::Services services;
            services.dialogs = &dialogs;
            services.main = &main;
            services.defaultsFile = folder / "config" / "defaults.json";
            services.overlay = overlay;
            services.render = renderer.function();
            services.log = [this](const std::string& line) { log.push_back(line); };
            services.estimate = [this](const Take& take, const TakeRenderer::Options& options,
                                       const std::function<bool()>& keepGoing) {
                return estimate(take, options, keepGoing);
            };
            services.read = readTake;
            export_ = std::make_unique<MovieExport>(services);
        }
        return *export_;
    }

    // Pumps the main queue until the condition holds (30 s at most).
    bool pumpUntil(const std::function<bool()>& done, double seconds = 30)
    {
        return testsupport::pumpUntil(main, done, seconds);
    }

    Files::UserDefaults defaults() const { return Files::UserDefaults(folder / "config" / "defaults.json"); }

    testsupport::ScopedVariable tmp{"TMPDIR"};
    MainQueue main{clock};
    Dialogs::ScriptedPresenter dialogs{main};
    FakeRenderer renderer;
    MovieExport::OverlayMaker overlay;
    std::vector<std::string> log;
    // Stands in for the measure behind the panel: a second a frame.
    MovieExport::Estimate estimate = [](const Take&, const TakeRenderer::Options&, const std::function<bool()>&) {
        return std::optional<TakeRenderer::Estimate>(TakeRenderer::Estimate{1, 0});
    };
    MovieExport::ReadTake readTake; // none: Take::read
    std::unique_ptr<MovieExport> export_;
};

TEST_F(MovieExportTest, ThePanelOffersTheFormatsAndRemembersTheChoices)
{
    // No defaults yet: both checkboxes on, where the HUD can be drawn.
    overlay = [](const Take&, int, int, const std::function<bool()>&) {
        return TakeRenderer::Overlay([](const auto&) { return nullptr; });
    };
    dialogs.willSave(folder / "out" / "film");
    dialogs.willChoose({2, 1, 0});
    exporter().exportTake(*state, takeOf(90.4, true), "veltrane-ode");
    ASSERT_TRUE(pumpUntil([&] { return renderer.count() == 1; }));
    const Dialogs::SavePanel& panel = dialogs.saveRequests.at(0);
    EXPECT_EQ(panel.message, "Save the 90-second recording as a movie with its sound.");
    EXPECT_EQ(panel.proposedName, "veltrane-ode.mov");
    ASSERT_EQ(panel.accessory.size(), 3u);
    const auto& format = std::get<Dialogs::PopUp>(panel.accessory[0]);
    EXPECT_EQ(format.label, "Movie format");
    EXPECT_EQ(format.titles, (std::vector<std::string>{"4K 60 fps \u00b7 HEVC", "4K 60 fps \u00b7 ProRes 4444",
                                                       "1080p 60 fps \u00b7 HEVC"}));
    EXPECT_EQ(format.selected, 0);
    const auto& hud = std::get<Dialogs::CheckBox>(panel.accessory[1]);
    EXPECT_EQ(hud.title, "Show the controls and keyboard");
    EXPECT_TRUE(hud.on && hud.enabled);
    const auto& wav = std::get<Dialogs::CheckBox>(panel.accessory[2]);
    EXPECT_EQ(wav.title, "Also save the sound as a WAV file");
    EXPECT_TRUE(wav.on && wav.enabled);

    // "1080p 60 fps · HEVC" at the chosen place with ".mov" added, the HUD on, no WAV.
    const FakeRenderer::Call call = renderer.call(0);
    EXPECT_EQ(call.to, folder / "out" / "film.mov");
    EXPECT_EQ(call.options.width, 1920);
    EXPECT_EQ(call.options.height, 1080);
    EXPECT_EQ(call.options.fps, 60);
    EXPECT_EQ(call.options.codec, TakeRenderer::Codec::hevc);
    EXPECT_FALSE(call.options.samples);
    EXPECT_TRUE(call.overlay);
    EXPECT_EQ(defaults().value("exportHUD"), Json::Value(true));
    EXPECT_EQ(defaults().value("exportWAVToo"), Json::Value(false));
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
    EXPECT_EQ(dialogs.reveals, std::vector<fs::path>{folder / "out" / "film.mov"});
    EXPECT_TRUE(dialogs.alerts.empty());
    EXPECT_FALSE(fs::exists(folder / "out" / "film.wav"));

    // The remembered choices open the next panel. A take without HUD states turns the HUD choice
    // off and disables it, and confirming leaves "exportHUD" as it was; so does a missing HUD.
    defaults().set("exportHUD", false);
    dialogs.willSave(folder / "out" / "second.mov");
    dialogs.willChoose({1, 1, 1});
    exporter().exportTake(*state, takeOf(90.6, false), "x");
    // The WAV beside the movie comes first: 91 seconds of sound, which a sanitizer build on a loaded
    // machine renders in about half a minute.
    ASSERT_TRUE(pumpUntil([&] { return renderer.count() == 2; }, 180));
    const Dialogs::SavePanel& second = dialogs.saveRequests.at(1);
    EXPECT_EQ(second.message, "Save the 91-second recording as a movie with its sound.");
    const auto& disabled = std::get<Dialogs::CheckBox>(second.accessory[1]);
    EXPECT_FALSE(disabled.on || disabled.enabled);
    EXPECT_EQ(disabled.tooltip, "This take was recorded before the controls were logged with it");
    EXPECT_FALSE(std::get<Dialogs::CheckBox>(second.accessory[2]).on);
    EXPECT_EQ(renderer.call(1).options.codec, TakeRenderer::Codec::prores);
    EXPECT_EQ(renderer.call(1).options.width, 3840);
    EXPECT_FALSE(renderer.call(1).overlay);
    EXPECT_EQ(defaults().value("exportHUD"), Json::Value(false));
    EXPECT_EQ(defaults().value("exportWAVToo"), Json::Value(true));
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));

    export_.reset();
    overlay = nullptr; // the HUD cannot be drawn (yet): the choice is off and disabled
    defaults().set("exportHUD", true);
    exporter().exportTake(*state, takeOf(1, true), "y"); // cancelled panel: nothing renders
    main.pump();
    const auto& noHUD = std::get<Dialogs::CheckBox>(dialogs.saveRequests.at(2).accessory[1]);
    EXPECT_FALSE(noHUD.on || noHUD.enabled);
    EXPECT_EQ(renderer.count(), 2u);
}

// Beside each format the panel says how long it takes, once a measure of the take on a thread of its
// own has said; the measure is told to stop when the panel is answered.
TEST_F(MovieExportTest, ThePanelSaysHowLongEachFormatTakesOnceMeasured)
{
    std::optional<TakeRenderer::Options> measured;
    estimate = [&](const Take&, const TakeRenderer::Options& options, const std::function<bool()>&) {
        measured = options;
        return std::optional<TakeRenderer::Estimate>(TakeRenderer::Estimate{0.5, 1e-7});
    };
    exporter().exportTake(*state, takeOf(10, false), "x"); // no answer scripted: the panel is cancelled
    main.pump();
    const auto& format = std::get<Dialogs::PopUp>(dialogs.saveRequests.at(0).accessory.at(0));
    EXPECT_EQ(format.notesLabel, "Expected time");
    ASSERT_TRUE(format.notes);
    ASSERT_TRUE(format.notes->waitFinal(30));
    std::vector<std::string> notes;
    std::uint64_t seen = 0;
    format.notes->read(notes, seen);
    // 600 frames of 0.5 s and 33,177,600 pixel samples of 0.1 µs each (4K at 4 samples, 1080p at 16).
    EXPECT_EQ(notes, std::vector<std::string>(3, "about 38 min"));
    EXPECT_EQ(format.notes->shown(), notes);
    EXPECT_TRUE(pumpUntil([&] { return !state->movieMeasuring.get(); })) << "the window's own pace again";
    ASSERT_TRUE(measured);
    EXPECT_EQ(measured->width, 3840);

    // A measure still under way when the panel is answered hears that it may stop.
    std::atomic<bool> stopped = false;
    estimate = [&](const Take&, const TakeRenderer::Options&, const std::function<bool()>& keepGoing) {
        while (keepGoing()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stopped = true;
        return std::optional<TakeRenderer::Estimate>();
    };
    dialogs.willSave(folder / "out" / "y.mov");
    exporter().exportTake(*state, takeOf(1, false), "y");
    // The window keeps to its share beside a render while the measure runs.
    EXPECT_TRUE(state->movieMeasuring.get());
    ASSERT_TRUE(pumpUntil([&] { return renderer.count() == 1; }));
    EXPECT_FALSE(state->movieFinishes.get()) << "no estimate to count down from";
    EXPECT_TRUE(testsupport::waitFor([&] { return stopped.load(); }));
    EXPECT_TRUE(pumpUntil([&] { return !state->movieMeasuring.get(); }));
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
    const auto& second = std::get<Dialogs::PopUp>(dialogs.saveRequests.at(1).accessory.at(0));
    EXPECT_FALSE(second.notes->final());
    // A list that cannot change once shown says so rather than "measuring…" for ever.
    EXPECT_EQ(second.notes->shown(), std::vector<std::string>(3, "not known"));
}

// A measure of a few seconds moves with what else runs on the machine: a later panel of the same take
// shows the mean of its measure and those before it, and another take starts its own.
TEST_F(MovieExportTest, PanelsOfOneTakeShowTheMeanOfItsMeasures)
{
    std::vector<double> perFrame{1, 2, 3, 4}; // seconds a frame, one measure after another
    std::size_t measures = 0;
    estimate = [&](const Take&, const TakeRenderer::Options&, const std::function<bool()>&) {
        return std::optional<TakeRenderer::Estimate>(TakeRenderer::Estimate{perFrame.at(measures++), 0});
    };
    auto notesOf = [&](const Take& take) {
        exporter().exportTake(*state, take, "x"); // no answer scripted: the panel is cancelled
        main.pump();
        const auto& format = std::get<Dialogs::PopUp>(dialogs.saveRequests.back().accessory.at(0));
        EXPECT_TRUE(format.notes && format.notes->waitFinal(30));
        std::vector<std::string> notes;
        std::uint64_t seen = 0;
        format.notes->read(notes, seen);
        return notes.empty() ? std::string() : notes.front();
    };
    // 600 frames: 10 min at a second a frame, then the mean of 1 and 2, of 1, 2 and 3.
    EXPECT_EQ(notesOf(takeOf(10, false)), "about 10 min");
    EXPECT_EQ(notesOf(takeOf(10, false)), "about 15 min");
    EXPECT_EQ(notesOf(takeOf(10, false)), "about 20 min");
    // A take of another length is measured afresh: 120 frames at 4 s.
    EXPECT_EQ(notesOf(takeOf(2, false)), "about 8 min");
}

// The time left shows from the render's start when the panel had measured the format: its estimate,
// counted from the start, until the movie's own pace is known. A render without an estimate (a
// capture's straight to its destination) shows its fraction alone until then.
TEST_F(MovieExportTest, TheTimeLeftShowsFromTheStartWhenThePanelMeasuredTheFormat)
{
    using namespace std::chrono_literals;
    std::vector<std::optional<InstrumentState::Date>> ends;
    ObservationToken watching = state->movieFinishes.observe([&] { ends.push_back(state->movieFinishes.get()); });

    // The stand-in measure says a second a frame: 120 s for the 120 frames of 2 s, in every format.
    // The movie's own frames take half a second each: 4 s for its 8.
    renderer.frames = 8;
    renderer.perFrame = 500ms;
    dialogs.willSave(folder / "out" / "film.mov");
    dialogs.willChoose({2, 0, 0});
    exporter().exportTake(*state, takeOf(2, false), "film");
    ASSERT_TRUE(std::get<Dialogs::PopUp>(dialogs.saveRequests.at(0).accessory.at(0)).notes->waitFinal(30));
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(pumpUntil([&] { return renderer.count() == 1; }));
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(ends.size(), 1u);
    ASSERT_TRUE(ends[0]);
    EXPECT_GE(*ends[0], before + 120s);
    EXPECT_LE(*ends[0], after + 120s);
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
    // Once three seconds and a frame have set the pace, the end is the movie's own (about now).
    ASSERT_GE(ends.size(), 3u);
    ASSERT_TRUE(ends[ends.size() - 2]);
    EXPECT_LT(*ends[ends.size() - 2], before + 30s);
    EXPECT_FALSE(ends.back());

    ends.clear();
    renderer.frames = 2;
    renderer.perFrame = 0ms;
    exporter().render(*state, takeOf(2, false), folder / "out" / "capture.mov", MovieExport::captureOptions(), false,
                      false, false);
    ASSERT_TRUE(renderer.waitForCalls(2));
    EXPECT_EQ(state->movieProgress.get(), 0.0);
    EXPECT_FALSE(state->movieFinishes.get());
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
    EXPECT_TRUE(ends.empty());
}

// The time left comes from the pace since the first report, once a frame's share and a few seconds
// of work have set it.
TEST(MoviePace, TheTimeLeftIsKnownOnceAFrameAndAFewSecondsHaveSetThePace)
{
    struct Report {
        double seconds, fraction;
        std::optional<double> left;
    };
    const Report reports[] = {
        {100, 0.0, std::nullopt},  // the first report starts the clock
        {102, 0.05, std::nullopt}, // a whole frame (a tenth), but too soon
        {104, 0.09, std::nullopt}, // long enough, but less than a frame
        {105, 0.1, 45},            // 5 s for a tenth: 45 s for the nine tenths left
        {110, 0.5, 10},
        {120, 1.0, 0},
    };
    MovieExport::Pace pace(10);
    for (const Report& r : reports) {
        const auto left = pace.report(r.seconds, r.fraction);
        ASSERT_EQ(left.has_value(), r.left.has_value()) << r.seconds;
        if (left) EXPECT_NEAR(*left, *r.left, 1e-9) << r.seconds;
    }
}

TEST_F(MovieExportTest, ChoosingATakeFileNamesTheMovieAfterIt)
{
    const fs::path good = folder / "out" / "evening.veltranetake";
    std::ofstream(good) << takeOf(3, true).encoded();
    std::ofstream(folder / "out" / "broken.veltranetake") << "{\"version\": 1";
    dialogs.willOpen({folder / "out" / "broken.veltranetake"});
    dialogs.willOpen({good});
    exporter().chooseTake(*state);
    ASSERT_TRUE(pumpUntil([&] { return !dialogs.alerts.empty(); }));
    EXPECT_EQ(dialogs.openRequests.at(0).message, "Choose a take to render");
    EXPECT_EQ(dialogs.openRequests.at(0).types.at(0).extensions, std::vector<std::string>{"veltranetake"});
    EXPECT_TRUE(dialogs.saveRequests.empty()); // unreadable: the export ends with an alert
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].message, "Movie export failed");
    dialogs.alerts.clear();
    exporter().chooseTake(*state);
    ASSERT_TRUE(pumpUntil([&] { return !dialogs.saveRequests.empty(); }));
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs.saveRequests[0].proposedName, "evening.mov");
    EXPECT_EQ(dialogs.saveRequests[0].message, "Save the 3-second recording as a movie with its sound.");
}

TEST_F(MovieExportTest, ATakeFileThatCannotBeReadIsAnAlertWithTheReadersReason)
{
    for (const auto& take : testsupport::writeUnreadableTakes(folder / "out")) {
        SCOPED_TRACE(take.file.filename().string());
        dialogs.alerts.clear();
        dialogs.willOpen({take.file});
        exporter().chooseTake(*state);
        ASSERT_TRUE(pumpUntil([&] { return !dialogs.alerts.empty(); }));
        EXPECT_TRUE(dialogs.saveRequests.empty());
        EXPECT_FALSE(state->movieProgress.get());
        ASSERT_EQ(dialogs.alerts.size(), 1u);
        EXPECT_EQ(dialogs.alerts[0].message, "Movie export failed");
        EXPECT_TRUE(std::regex_match(dialogs.alerts[0].informative, std::regex(take.file.string() + take.why)))
            << dialogs.alerts[0].informative;
    }
    EXPECT_TRUE(log.empty());
}

// The chosen file is read on a thread of its own: the main queue runs while the read is held back,
// a take chosen meanwhile replaces it, and an export that goes gives its read up and opens nothing.
TEST_F(MovieExportTest, ATakeFileIsReadBesideTheWindow)
{
    struct Read {
        fs::path file;
        bool gaveUp = false;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Read> reads;
    bool released = false;
    readTake = [&](const fs::path& file, const std::function<bool()>& keepGoing) -> std::optional<Take> {
        std::unique_lock hold(lock);
        reads.push_back({file});
        const std::size_t mine = reads.size() - 1;
        changed.notify_all();
        // A read held on the main thread would hold the test too: it gives up in time to fail it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!released) {
            if (!keepGoing() || std::chrono::steady_clock::now() > until) {
                reads[mine].gaveUp = true;
                return std::nullopt;
            }
            changed.wait_for(hold, std::chrono::milliseconds(1));
        }
        return Take::read(file, keepGoing);
    };
    const auto readsBegun = [&] {
        std::lock_guard hold(lock);
        return reads.size();
    };
    const fs::path first = folder / "out" / "first.veltranetake", second = folder / "out" / "second.veltranetake";
    std::ofstream(first) << takeOf(2, true).encoded();
    std::ofstream(second) << takeOf(3, true).encoded();

    dialogs.willOpen({first});
    exporter().chooseTake(*state);
    ASSERT_TRUE(pumpUntil([&] { return readsBegun() == 1; }));
    bool ran = false;
    main.post([&] { ran = true; });
    main.pump();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(dialogs.saveRequests.empty());

    // Chosen while the first is read: the first is given up and never opens a panel.
    dialogs.willOpen({second});
    exporter().chooseTake(*state);
    ASSERT_TRUE(pumpUntil([&] { return readsBegun() == 2; }));
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard hold(lock);
        return reads[0].gaveUp;
    }));
    {
        std::lock_guard hold(lock);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(pumpUntil([&] { return !dialogs.saveRequests.empty(); }));
    EXPECT_EQ(dialogs.saveRequests[0].proposedName, "second.mov");
    EXPECT_EQ(dialogs.saveRequests[0].message, "Save the 3-second recording as a movie with its sound.");

    // The export goes while a read is held: it stops the read and nothing follows.
    {
        std::lock_guard hold(lock);
        released = false;
    }
    dialogs.willOpen({first});
    exporter().chooseTake(*state);
    ASSERT_TRUE(pumpUntil([&] { return readsBegun() == 3; }));
    export_.reset();
    {
        std::lock_guard hold(lock);
        EXPECT_TRUE(reads[2].gaveUp);
    }
    main.pump();
    EXPECT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_TRUE(dialogs.alerts.empty() && log.empty());

    // A read that cannot be cut short (a file's read itself) does not keep the export's end: it is
    // left to end by itself, holding only what it owns.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool open = false, left = false;
    };
    const auto gate = std::make_shared<Gate>();
    readTake = [gate](const fs::path&, const std::function<bool()>&) -> std::optional<Take> {
        std::unique_lock hold(gate->lock);
        gate->changed.wait_for(hold, std::chrono::seconds(30), [&] { return gate->open; });
        gate->left = true;
        gate->changed.notify_all();
        return std::nullopt;
    };
    dialogs.willOpen({first});
    exporter().chooseTake(*state);
    main.pump(); // the panel's answer: the read begins
    export_.reset();
    std::unique_lock hold(gate->lock);
    EXPECT_FALSE(gate->left);
    gate->open = true;
    gate->changed.notify_all();
    EXPECT_TRUE(gate->changed.wait_for(hold, std::chrono::seconds(30), [&] { return gate->left; }));
}

TEST_F(MovieExportTest, OneMovieRendersAtATimeAndTheNextWaitsItsTurn)
{
    std::vector<std::optional<double>> progress;
    ObservationToken watching = state->movieProgress.observe([&] { progress.push_back(state->movieProgress.get()); });

    exporter().render(*state, takeOf(1, false), folder / "out" / "a.mov", MovieExport::captureOptions(), false, false,
                      true);
    ASSERT_TRUE(renderer.waitForCalls(1));
    EXPECT_EQ(state->movieProgress.get(), 0.0);

    // While it renders, the menu's export does nothing; a capture's movie and a confirmed panel wait.
    exporter().chooseTake(*state);
    EXPECT_TRUE(dialogs.openRequests.empty());
    exporter().render(*state, takeOf(1, false), folder / "out" / "b.mov", MovieExport::captureOptions(), false, false,
                      false);
    dialogs.willSave(folder / "out" / "c.mov");
    exporter().exportTake(*state, takeOf(1, false), "c");
    main.pump();
    EXPECT_EQ(exporter().waiting(), 2u);
    EXPECT_EQ(renderer.count(), 1u);

    // Cancelling stops only the running movie; the next starts with a cleared flag.
    exporter().cancel();
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return renderer.count() == 2; }));
    EXPECT_FALSE(exporter().cancelFlag().value());
    EXPECT_TRUE(dialogs.reveals.empty()); // a cancelled movie is not shown
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return renderer.count() == 3; }));
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));

    EXPECT_EQ(renderer.call(1).to, folder / "out" / "b.mov");
    EXPECT_EQ(renderer.call(2).to, folder / "out" / "c.mov");
    EXPECT_FALSE(fs::exists(folder / "out" / "a.mov"));
    EXPECT_TRUE(fs::exists(folder / "out" / "b.mov"));
    EXPECT_EQ(dialogs.reveals, std::vector<fs::path>{folder / "out" / "c.mov"}); // b is not interactive
    EXPECT_TRUE(dialogs.alerts.empty() && log.empty());
    EXPECT_FALSE(state->movieProgress.get());
    // Each render reports 0, its fractions in order, and ends with none.
    const std::vector<std::optional<double>> one{0.0, 0.25, 0.5, 0.75, 1.0, std::nullopt};
    std::vector<std::optional<double>> expected;
    expected.push_back(0.0); // a's start; the cancel stopped it before its first fraction was kept
    expected.push_back(0.25);
    expected.push_back(std::nullopt);
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(progress, expected);
}

TEST_F(MovieExportTest, TheWAVBesideTheMovieNeverReplacesAFileStaysWithAFailedMovieAndGoesWithACancelledOne)
{
    std::ofstream(folder / "out" / "film.wav") << "an older recording";
    auto renderOne = [&](const std::string& name, bool interactive) {
        exporter().render(*state, takeOf(0.5, false), folder / "out" / name, MovieExport::captureOptions(), true, false,
                          interactive);
        renderer.release();
        return pumpUntil([&] { return !exporter().isRendering(); });
    };
    ASSERT_TRUE(renderOne("film.mov", true));
    EXPECT_EQ(read(folder / "out" / "film.wav"), "an older recording");
    const auto wav = WAV::decode(testsupport::readBytes(folder / "out" / "film 2.wav"));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sampleRate, 48000);
    ASSERT_EQ(wav->channels.size(), 2u);
    EXPECT_GE(wav->channels[0].size(), 24000u);

    // A failed movie: an alert with the writer's words when interactive, a log line otherwise; the
    // WAV written for it stays (it may be all that is left of a performance) and the text says where.
    renderer.fail("disk full");
    ASSERT_TRUE(renderOne("film.mov", true));
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0],
              (Dialogs::Alert{"Movie export failed", "movie writer: disk full; the sound is kept at " +
                                                         (folder / "out" / "film 3.wav").string()}));
    ASSERT_TRUE(renderOne("other.mov", false));
    EXPECT_EQ(log, std::vector<std::string>{"movie export failed: movie writer: disk full; the sound is kept at " +
                                            (folder / "out" / "other.wav").string()});
    EXPECT_TRUE(WAV::decode(testsupport::readBytes(folder / "out" / "film 3.wav")));
    EXPECT_TRUE(WAV::decode(testsupport::readBytes(folder / "out" / "other.wav")));
    EXPECT_EQ(dialogs.reveals.size(), 1u);
    log.clear();

    // A cancelled movie takes its WAV with it.
    renderer.fail(std::nullopt);
    const std::size_t before = renderer.count();
    exporter().render(*state, takeOf(0.5, false), folder / "out" / "gone.mov", MovieExport::captureOptions(), true,
                      false, true);
    ASSERT_TRUE(renderer.waitForCalls(before + 1));
    EXPECT_TRUE(fs::exists(folder / "out" / "gone.wav")) << "written before the movie starts";
    exporter().cancel();
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
    EXPECT_FALSE(fs::exists(folder / "out" / "gone.wav"));
    EXPECT_FALSE(fs::exists(folder / "out" / "gone.mov"));
    EXPECT_TRUE(fs::exists(folder / "out" / "film 3.wav")) << "a cancel takes nothing it did not write";
}

// A movie that cannot be written where asked fails within moments of OK: before its WAV is written and
// before the render is called, with the writer's kind of failure naming the movie. Each asks for the
// WAV of an hour's take, about a minute's work, which must not have begun. Root writes anywhere and
// has the machine's disks: the folder without write permission is tried by a child that has become
// nobody, the full disk by a child with a tiny tmpfs of its own (a private mount namespace).
TEST_F(MovieExportTest, AMovieThatCannotBeWrittenWhereAskedFailsBeforeItsWAVAndItsRender)
{
    enum class In { thisProcess, nobody, tinyDisk };
    struct Case {
        const char* what;
        fs::path to;
        In in;
        std::string why; // after "movie writer: <to>: ", a pattern
    };
    const fs::path out = folder / "out";
    const fs::path tiny = out / "tiny";
    fs::create_directories(out / "film.mov");
    fs::create_directories(out / "films");
    fs::create_symlink(out / "films", out / "linked.mov");
    fs::create_directories(tiny);
    const Case cases[] = {
        {"a folder by the movie's name", out / "film.mov", In::thisProcess,
         "a folder has this name, and a movie does not replace a folder"},
        {"a link to a folder", out / "linked.mov", In::thisProcess,
         "a folder has this name, and a movie does not replace a folder"},
        {"no folder", out / "missing" / "film.mov", In::thisProcess, "No such file or directory"},
        {"a folder without write permission", testsupport::readOnlyFolder(out, "locked") / "film.mov", In::nobody,
         "Permission denied"},
        // The WAV's 989 MB, and a second of 1080p HEVC at 60 fps (4.4 MB) with its sound (281 KB).
        {"no room", tiny / "film.mov", In::tinyDisk,
         "the disk holds 64 KB free, less than the 993 MB the WAV beside the movie and the movie's first second "
         "need"},
    };
    // Empty when the export failed as it should, else what went wrong.
    auto attempt = [&](const Case& c) -> std::string {
        dialogs.alerts.clear();
        const fs::path where = c.to.parent_path();
        const auto listing = [&] {
            std::set<fs::path> names;
            std::error_code none;
            for (fs::directory_iterator i(where, none), end; !none && i != end; i.increment(none))
                names.insert(i->path());
            return names;
        };
        const auto before = listing();
        exporter().render(*state, takeOf(3600, false), c.to, MovieExport::captureOptions(), true, false, true);
        if (!pumpUntil([&] { return !exporter().isRendering(); })) {
            exporter().cancel(); // so that the next case starts on its own
            pumpUntil([&] { return !exporter().isRendering(); });
            return "still rendering";
        }
        if (renderer.count() != 0) return "the render was called";
        if (dialogs.alerts.size() != 1) return "alerts: " + std::to_string(dialogs.alerts.size());
        const Dialogs::Alert& alert = dialogs.alerts[0];
        const std::string expected = "movie writer: " + c.to.string() + ": " + c.why;
        if (alert.message != "Movie export failed" || !std::regex_match(alert.informative, std::regex(expected)))
            return alert.message + ": " + alert.informative;
        if (listing() != before) return "the folder holds something new";
        if (!log.empty()) return "logged: " + log.front();
        return "";
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        switch (c.in) {
        case In::thisProcess: EXPECT_EQ(attempt(c), ""); break;
        case In::nobody:
            EXPECT_EXIT(
                {
                    if (!testsupport::becomeOrdinaryUser()) std::_Exit(2);
                    const std::string wrong = attempt(c);
                    std::fputs(wrong.c_str(), stderr); // shown when the test fails
                    std::_Exit(wrong.empty() ? 0 : 3);
                },
                testing::ExitedWithCode(0), "");
            break;
        case In::tinyDisk:
            if (!testsupport::canMountPrivately(tiny)) {
                GTEST_SKIP() << "no tmpfs can be mounted in a mount namespace of this process's own here";
            }
            EXPECT_EXIT(
                {
                    if (!testsupport::mountPrivately(tiny, "size=64k")) std::_Exit(2);
                    const std::string wrong = attempt(c);
                    std::fputs(wrong.c_str(), stderr); // shown when the test fails
                    std::_Exit(wrong.empty() ? 0 : 3);
                },
                testing::ExitedWithCode(0), "");
            break;
        }
    }
}

// A melody capture's take exists only in memory: it goes to the temporary folder before its movie
// starts, stays there when the movie fails (the failure names it beside the WAV) or is cancelled
// (one log line), and goes once the movie is complete. A take read from a file is not copied.
TEST_F(MovieExportTest, ACapturesTakeIsKeptUntilItsMovieIsComplete)
{
    auto keptTakes = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder / "tmp"))
            if (entry.path().extension() == ".veltranetake") found.push_back(entry.path());
        return found;
    };
    const Take take = takeOf(0.5, true);
    renderer.fail("disk full");
    exporter().render(*state, take, folder / "out" / "ode.mov", MovieExport::captureOptions(), true, true, false, true);
    ASSERT_TRUE(renderer.waitForCalls(1));
    const std::vector<fs::path> kept = keptTakes();
    ASSERT_EQ(kept.size(), 1u) << "written before the movie starts";
    EXPECT_EQ(Take::decode(read(kept[0])), take);
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
    EXPECT_EQ(log, std::vector<std::string>{"movie export failed: movie writer: disk full; the sound is kept at " +
                                            (folder / "out" / "ode.wav").string() + "; the take is kept at " +
                                            kept[0].string()});
    EXPECT_TRUE(fs::exists(kept[0]));

    renderer.fail(std::nullopt);
    exporter().render(*state, take, folder / "out" / "done.mov", MovieExport::captureOptions(), true, true, false,
                      true);
    ASSERT_TRUE(renderer.waitForCalls(2));
    EXPECT_EQ(keptTakes().size(), 2u);
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
    EXPECT_EQ(keptTakes(), kept) << "a complete movie holds the take now";
    EXPECT_EQ(log.size(), 1u);

    exporter().render(*state, take, folder / "out" / "stop.mov", MovieExport::captureOptions(), false, true, false,
                      true);
    ASSERT_TRUE(renderer.waitForCalls(3));
    exporter().cancel();
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
    ASSERT_EQ(keptTakes().size(), 2u);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[1].starts_with("movie export cancelled; the take is kept at " + (folder / "tmp").string()));

    exporter().render(*state, take, folder / "out" / "file.mov", MovieExport::captureOptions(), false, true, false);
    ASSERT_TRUE(renderer.waitForCalls(4));
    EXPECT_EQ(keptTakes().size(), 2u);
    renderer.release();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
}

// A cancel while the WAV is written stops it there: neither the WAV nor the movie is left, nor a
// temporary file, and the movie never starts. (The hour's whole sound would take about a minute.)
TEST_F(MovieExportTest, ACancelWhileTheWAVIsWrittenLeavesNothing)
{
    exporter().render(*state, takeOf(3600, false), folder / "out" / "long.mov", MovieExport::captureOptions(), true,
                      false, true);
    exporter().cancel();
    ASSERT_TRUE(pumpUntil([&] { return !exporter().isRendering(); }));
    EXPECT_EQ(renderer.count(), 0u);
    EXPECT_TRUE(fs::is_empty(folder / "out"));
    EXPECT_TRUE(dialogs.alerts.empty() && dialogs.reveals.empty() && log.empty());
}

} // namespace
} // namespace veltrane::test
