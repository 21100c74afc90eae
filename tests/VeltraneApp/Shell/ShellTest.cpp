// The application shell on the head-less window backend and lavapipe: the stage output, the window's
// content (appearance, start-up script, launch view, per-frame order, save hook, drops, closing while
// recording), the switches it answers before any window, the sound check in the frame sequence and
// the run loop (MIDI notes between frames, on a private JACK dummy server).
#include "../../Music/MIDIBuilder.h"
#include "../../Support/CpuDevice.h"
#include "../../Support/ChildProcess.h"
#include "../../Support/JackMidiPeer.h"
#include "../../Support/JackServer.h"
#include "../../Support/ReadFile.h"
#include "../../Support/SparseFile.h"
#include "../../Support/WaitFor.h"
#include "Platform/Resources/Resources.h"
#include "../StateFixture.h"
#include "HeadlessOptions.h"
#include "Platform/Files/Files.h"
#include "Synth/WAV.h"
#include "../HUDToolkit/HUDHarness.h"
#include "Synth/SoundEngine.h"
#include "VeltraneApp/HUD/VirtualKeyboard.h"
#include "VeltraneApp/Shell/ContentView.h"
#include "VeltraneApp/Shell/LaunchFlight.h"
#include "VeltraneApp/Shell/LiveBench.h"
#include "VeltraneApp/Shell/StageOutput.h"
#include "VeltraneApp/Shell/VeltraneMain.h"

#include <atomic>
#include <fstream>
#include <thread>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

class ShellTest : public StateFixture {
protected:
    ShellTest()
    {
        Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources");
        dataHome.set(folder / "data");
        system->setDisplays({{0, 0, 1920, 1080}});
        window = system->open({.title = "Veltrane", .width = 320, .height = 200});
        window->attach(testsupport::sharedCpuDevice());
    }
    testsupport::ScopedVariable dataHome{"XDG_DATA_HOME"};

    // A sound side that records the order of the frame work.
    struct Recorder final : SoundSide {
        std::vector<std::string>* log;
        explicit Recorder(std::vector<std::string>* log) : log(log) {}
        void frame(InstrumentState&, double) override { log->push_back("sound"); }
        void windowWillClose(InstrumentState&) override { log->push_back("closed"); }
    };

    // The window's content in `on` with a Recorder for its sound, the fixture's dialogs and clock, and
    // the HUD's fonts from `fonts` (empty: the resources' own).
    ContentView::Environment environment(Window& on, std::vector<std::string> arguments, fs::path fonts = {})
    {
        return {*system,
                on,
                testsupport::sharedCpuDevice(),
                std::move(arguments),
                {folder / "presets", folder / "thumbs"},
                &dialogs,
                &clock,
                [this](InstrumentState&) { return std::make_unique<Recorder>(&log); },
                std::move(fonts)};
    }

    std::unique_ptr<ContentView> content(std::vector<std::string> arguments, LiveBench* bench = nullptr)
    {
        return std::make_unique<ContentView>(*state, bench, environment(*window, std::move(arguments)));
    }

    fs::path file(const std::string& name, const test::Bytes& bytes)
    {
        fs::create_directories(folder / "drop");
        testsupport::writeBytes(folder / "drop" / name, bytes);
        return folder / "drop" / name;
    }

    // The program on the head-less backend, on the fixture's clock, with the recording sound side.
    VeltraneMain::Options options()
    {
        VeltraneMain::Options options = headlessOptions(folder, dialogs, *library, &clock);
        options.makeSound = [this](InstrumentState&) { return std::make_unique<Recorder>(&log); };
        return options;
    }

    void drop(const std::vector<fs::path>& files, ContentView& view)
    {
        for (const auto& f : files)
            view.handle({.kind = WindowEvent::Kind::fileDropped, .window = window->id(), .path = f});
        view.handle({.kind = WindowEvent::Kind::dropComplete, .window = window->id()});
    }

    std::unique_ptr<WindowSystem> system = WindowSystem::create(WindowSystem::Backend::null);
    std::unique_ptr<Window> window;
    Dialogs::ScriptedPresenter dialogs;
    std::vector<std::string> log;
};

TEST_F(ShellTest, StageOpensOnTheSecondDisplayOrInTestMode)
{
    StageOutput stage;
    stage.connect(system.get(), window.get(), testsupport::sharedCpuDevice());
    stage.show(*state, false); // one display: nothing
    EXPECT_FALSE(stage.window());
    EXPECT_FALSE(state->stageOutput.get());

    stage.show(*state, true);
    ASSERT_TRUE(stage.window());
    EXPECT_EQ(stage.window()->frame(), (WindowRect{80, 1080 - 80 - 600, 960, 600}));
    EXPECT_EQ(stage.window()->title(), "Veltrane Stage");
    EXPECT_FALSE(stage.window()->isBorderless());
    EXPECT_TRUE(state->stageOutput.get());
    Window* first = stage.window();
    stage.show(*state, true); // twice: still one window
    EXPECT_EQ(stage.window(), first);
    stage.draw();
    EXPECT_TRUE(stage.window()->lastPresented());
    // Clicks on the stage do nothing; closing its window hides the stage.
    EXPECT_TRUE(stage.handle({.kind = WindowEvent::Kind::mouseDown, .window = first->id()}, *state));
    stage.handle({.kind = WindowEvent::Kind::closeRequested, .window = first->id()}, *state);
    EXPECT_FALSE(stage.window());
    EXPECT_FALSE(state->stageOutput.get());

    // A second display: covered, borderless; unplugging it closes the stage.
    system->setDisplays({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}});
    EXPECT_EQ(stage.stageScreen(), 1);
    stage.show(*state, false);
    ASSERT_TRUE(stage.window());
    EXPECT_EQ(stage.window()->frame(), (WindowRect{1920, 0, 1280, 1024}));
    EXPECT_TRUE(stage.window()->isBorderless());
    stage.handle({.kind = WindowEvent::Kind::displaysChanged}, *state); // its display stays: open
    EXPECT_TRUE(stage.window());
    system->setDisplays({{0, 0, 1920, 1080}});
    stage.handle({.kind = WindowEvent::Kind::displaysChanged}, *state);
    EXPECT_FALSE(stage.window());
    EXPECT_FALSE(state->stageOutput.get());
    stage.hide(*state); // nothing open: only the flag
    EXPECT_FALSE(state->stageOutput.get());
}

TEST_F(ShellTest, TheStageFollowsItsDisplayThroughAResolutionChangeAndClosesWhenItGoes)
{
    StageOutput stage;
    stage.connect(system.get(), window.get(), testsupport::sharedCpuDevice());
    system->setDisplayList({{"DELL U2415", {0, 0, 1920, 1080}}, {"Projector", {1920, 0, 1280, 1024}}});
    stage.show(*state, false);
    ASSERT_TRUE(stage.window());
    // The projector takes another resolution: the stage covers it again.
    system->setDisplayList({{"DELL U2415", {0, 0, 1920, 1080}}, {"Projector", {1920, 0, 1920, 1080}}});
    stage.handle({.kind = WindowEvent::Kind::displaysChanged}, *state);
    ASSERT_TRUE(stage.window()) << "a new rectangle is the same display";
    EXPECT_EQ(stage.window()->frame(), (WindowRect{1920, 0, 1920, 1080}));
    EXPECT_TRUE(state->stageOutput.get());
    // The main display's resolution moves the projector on the desktop.
    system->setDisplayList({{"DELL U2415", {0, 0, 2560, 1440}}, {"Projector", {2560, 0, 1920, 1080}}});
    stage.handle({.kind = WindowEvent::Kind::displaysChanged}, *state);
    ASSERT_TRUE(stage.window());
    EXPECT_EQ(stage.window()->frame(), (WindowRect{2560, 0, 1920, 1080}));
    // Another display in its place is not it.
    system->setDisplayList({{"DELL U2415", {0, 0, 2560, 1440}}, {"TV", {2560, 0, 1920, 1080}}});
    stage.handle({.kind = WindowEvent::Kind::displaysChanged}, *state);
    EXPECT_FALSE(stage.window());
    EXPECT_FALSE(state->stageOutput.get());
}

TEST_F(ShellTest, AppearanceIntroRuleSaveHookAndOneSoundSide)
{
    auto view = content({"veltrane", "--no-intro-please"});
    view->appear();
    EXPECT_TRUE(state->introVisible.get()); // only the whole switch counts
    EXPECT_TRUE(view->sound());
    SoundSide* sound = view->sound();
    view->appear(); // again: the same sound side
    EXPECT_EQ(view->sound(), sound);

    state->hudVisible.set(false);
    view->canvas().handle({.kind = WindowEvent::Kind::mouseDown, .window = window->id(), .button = MouseButton::right});
    EXPECT_EQ(view->library().user.get().size(), 1u);
    EXPECT_TRUE(state->hudVisible.get());
    EXPECT_TRUE(state->presetMenuOpen.get());

    auto other = content({"veltrane", "--fly-to"});
    other->appear();
    EXPECT_FALSE(state->introVisible.get());
}

TEST_F(ShellTest, TheStartUpScriptRunsOnceRightAfterTheSoundSide)
{
    auto view = content({"veltrane", "--ui", "help,tab=visual"});
    view->appear();
    EXPECT_TRUE(state->helpOpen.get());
    EXPECT_EQ(state->hudTab.get(), InstrumentState::Tab::visual);
    state->helpOpen.set(false);
    view->appear();
    EXPECT_FALSE(state->helpOpen.get()) << "not again when the content comes back";
}

TEST_F(ShellTest, TheLaunchViewIsTakenAtOnceAndFlownToASecondLater)
{
    fs::create_directories(folder);
    std::ofstream(folder / "views.json") << R"({"views": [
        {"id": "spiral", "fractalType": "julia", "colorPalette": "ember", "juliaC": {"x": -0.8, "y": 0.156},
         "x": "0.1234567890123", "y": "-0.0987654321", "zoom": 40},
        {"id": "spiral", "zoom": 2}]})";
    const std::vector<std::string> arguments{"veltrane", "--views", (folder / "views.json").string(), "--fly-to",
                                             "spiral"};
    const auto flight = LaunchFlight::fromArguments(arguments);
    ASSERT_TRUE(flight);
    state->setView(BigComplex(0.3, 0.4, 2), 5, 0.2, true);
    state->colourShift.set(0.5);
    ContentView::Environment env = environment(*window, arguments);
    env.launchFlight = flight;
    ContentView view(*state, nullptr, std::move(env));
    view.appear();
    // At once: formula, palette (the colour shift back to 0), Julia constant, and a Julia view from
    // 0 + 0i at zoom 1.
    EXPECT_EQ(state->fractalType.get(), FractalType::julia);
    EXPECT_EQ(state->palette().get(), Palette::ember);
    EXPECT_EQ(state->colourShift.get(), 0);
    EXPECT_EQ(state->juliaC.get().x, -0.8);
    EXPECT_TRUE(state->centre.get().x().isZero() && state->centre.get().y().isZero());
    EXPECT_EQ(state->zoom.get(), 1);
    EXPECT_EQ(state->rotation.get(), 0);
    EXPECT_FALSE(state->flight.get());
    int flights = 0;
    const ObservationToken counting = state->flight.observe([&] { flights += state->flight.get() ? 1 : 0; });
    view.appear(); // the launch view once only
    // A second later, the flight of 2600 ms at its base.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            MainQueue::main().pump();
            return flights > 0;
        },
        30));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 0.9);
    EXPECT_EQ(state->flight.get()->to.zoom, 40);
    clock.advance(60);
    state->advance(clock.now());
    EXPECT_EQ(state->centre.get(), flight->centre) << "landed on the exact centre";
    EXPECT_NEAR(state->centre.get().doubles().x, 0.1234567890123, 1e-16);
    EXPECT_NEAR(state->centre.get().doubles().y, -0.0987654321, 1e-16);
    EXPECT_EQ(state->zoom.get(), 40);
    EXPECT_FALSE(testsupport::waitFor(
        [&] {
            MainQueue::main().pump();
            return flights > 1;
        },
        1.5))
        << "one flight for the window";
}

TEST_F(ShellTest, SwitchesItCannotFollowGetOneLineAndNoWindow)
{
    fs::create_directories(folder);
    const std::string views = (folder / "views.json").string();
    std::ofstream(views) << R"({"views": [{"id": "a"}]})";
    const std::string notJson = (folder / "not.json").string();
    std::ofstream(notJson) << "{";
    const std::string missing = (folder / "missing.json").string();
    // A view whose text runs on to 500 MB, as a hole: refused by its size, unread.
    const std::string huge = (folder / "huge.json").string();
    testsupport::writeSparse(huge, R"({"views": [{"id": "a", "note": ")", 500'000'000, R"("}]})");
    const std::string instant = (folder / "instant.json").string();
    std::ofstream(instant) << R"({"centerX": 0, "centerY": 0, "durationSec": -0, "fractalType": "mandelbrot",
        "colorPalette": "obsidian", "canvasPixels": [320, 200], "segments": [{"from": 0, "to": 1, "zoomFrom": 1,
        "zoomTo": 1}]})";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string says; // the start of the one line on standard error
    } cases[]{
        {{"--bogus"}, 2, "veltrane: unknown switch --bogus (veltrane --help lists the switches)\n"},
        {{"--no-intro", "stray"}, 2, "veltrane: unexpected argument stray"},
        {{"--views"}, 2, "veltrane: --views needs a value: --views FILE\n"},
        {{"--quit-after", "2", "--ui"}, 2, "veltrane: --ui needs a value"},
        {{"--sound-check"}, 2, "veltrane: --sound-check needs a value"},
        {{"--views", missing, "--fly-to", "a"},
         2,
         "veltrane: cannot read " + missing + ": No such file or directory\n"},
        {{"--views", notJson}, 2, "veltrane: " + notJson + " is not JSON: "},
        {{"--views", views, "--fly-to", "b"}, 2, "veltrane: " + views + " has no view with the id \"b\"\n"},
        {{"--views", huge, "--fly-to", "a"},
         2,
         "veltrane: cannot read " + huge +
             ": the file holds 476 MB, more than the 16 MB a file of its kind may hold\n"},
        {{"--bench", missing}, 2, "veltrane: cannot use the benchmark script " + missing + ": "},
        {{"--bench", instant},
         2,
         "veltrane: cannot use the benchmark script " + instant +
             ": Motion: \"durationSec\" must be a number of seconds above 0, not 0\n"},
        {{"--bogus", "--help"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"veltrane"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE(arguments[1]);
        VeltraneMain::Options options = this->options();
        std::FILE* out = std::tmpfile();
        std::FILE* errors = std::tmpfile();
        options.out = out;
        options.errors = errors;
        VeltraneMain app(arguments, options);
        EXPECT_EQ(app.run(), c.status);
        EXPECT_FALSE(app.window());
        const auto text = [](std::FILE* f) {
            std::rewind(f);
            std::string all;
            for (int ch; (ch = std::fgetc(f)) != EOF;) all += char(ch);
            std::fclose(f);
            return all;
        };
        const std::string said = text(errors), usage = text(out);
        EXPECT_EQ(said.substr(0, c.says.size()), c.says);
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.status ? 1 : 0) << said;
        if (c.status == 0) {
            EXPECT_EQ(usage.substr(0, 24), "usage: veltrane [SWITCH.");
            for (const char* name :
                 {"--quit-after", "--views", "--fly-to", "--sound-check", "--no-intro", "--ui", "--bench", "--out",
                  "--materials", "switches for tests:\n  --test-state", "--test-hud"})
                EXPECT_NE(usage.find(name), std::string::npos) << name;
        } else {
            EXPECT_EQ(usage, "");
        }
    }
}

TEST_F(ShellTest, TheSoundCheckTicksBeforeTheSoundAndItsFailureIsTheExitStatus)
{
    // A sound side with a live engine on the null backend, which says what it hears each frame.
    struct EngineSound final : SoundSide {
        std::vector<std::string>* log;
        MainQueue queue;
        SoundEngine live{AudioOutputDesc{.backend = AudioBackend::null}, queue};
        explicit EngineSound(std::vector<std::string>* log) : log(log) { live.start(); }
        void frame(InstrumentState& s, double) override
        {
            log->push_back(std::string(toText(s.audioParams.get().synthMode)));
        }
        void windowWillClose(InstrumentState&) override {}
        SoundEngine* engine() override { return &live; }
    };
    VeltraneMain::Options options = this->options();
    options.makeSound = [this](InstrumentState&) { return std::make_unique<EngineSound>(&log); };
    // The recording cannot be made: the check plays on and the program ends with status 1.
    VeltraneMain app({"veltrane", "--sound-check", (folder / "no-such-folder" / "check.wav").string()}, options);
    ASSERT_EQ(app.launch(), 0);
    int frames = 0;
    while (app.step()) {
        clock.advance(0.5);
        ASSERT_LT(++frames, 100);
    }
    // The first frame arms the check; its clock starts at the second, 0.5 s in.
    EXPECT_EQ(frames, 22) << "ended on the frame at 11 s, the first past 0.5 + 10.3 s";
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log[4], "subtractive");
    EXPECT_EQ(log[5], "fm") << "the check's step at 2 s is heard in the same frame";
    EXPECT_EQ(log.back(), "orbit");
    EXPECT_EQ(app.shutdown(), SoundCheck::failureStatus);
}

TEST_F(ShellTest, EachFrameAdvancesTicksTheSoundThenDrawsAndReports)
{
    VeltraneMain app({"veltrane"}, options());
    ASSERT_EQ(app.launch(), 0);
    InstrumentState& s = app.state();
    // A flight in progress moves on in the frame, before the sound sees it.
    s.fly(BigComplex(0.25, 0, 2), 4, 0, 1000);
    s.audioVisuals.modify([](AudioVisuals& a) { a.amplitude = 0.5; });
    clock.advance(2);
    EXPECT_TRUE(app.step());
    EXPECT_FALSE(s.flight.get());
    EXPECT_EQ(s.zoom.get(), 4);
    EXPECT_EQ(log, std::vector<std::string>{"sound"});
    app.window()->waitIdle();
    ASSERT_TRUE(app.window()->lastPresented());
    EXPECT_EQ(app.window()->lastPresented()->width(), VeltraneMain::defaultWidth);
    EXPECT_EQ(s.renderStats.get().renderScale, app.content()->canvas().renderer->stats().renderScale);
    app.shutdown();
    EXPECT_EQ(log.back(), "closed");
}

TEST_F(ShellTest, AnOverlayThatCannotBeDrawnNeverCostsThePicture)
{
    // Resources without the interface's shader: the HUD's renderer cannot be made.
    const fs::path resources = folder / "resources";
    fs::create_directories(resources / "Shaders");
    for (const char* name : {"Fractal.glsl", "Post.glsl"})
        fs::copy_file(fs::path(VELTRANE_SOURCE_DIR) / "resources" / "Shaders" / name, resources / "Shaders" / name);
    Resources::setRoot(resources);
    VeltraneMain app({"veltrane"}, options());
    ASSERT_EQ(app.launch(), 0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        clock.advance(0.01);
        EXPECT_TRUE(app.step());
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    app.window()->waitIdle();
    Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources");
    EXPECT_TRUE(app.window()->lastPresented()) << "the picture still presents";
    std::size_t lines = 0;
    for (std::size_t at = errors.find("render failed: "); at != std::string::npos;
         at = errors.find("render failed: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "one line per kind of failure: " << errors;
    EXPECT_NE(errors.find("Ui.glsl"), std::string::npos) << errors;
    app.shutdown();
}

TEST_F(ShellTest, ABenchmarkRunHasNoSound)
{
    fs::create_directories(folder);
    std::ofstream(folder / "m.json") << R"({"centerX": 0, "centerY": 0, "durationSec": 1, "fractalType": "mandelbrot",
        "colorPalette": "obsidian", "canvasPixels": [320, 200],
        "segments": [{"from": 0, "to": 1, "zoomFrom": 1, "zoomTo": 1}]})";
    VeltraneMain app({"veltrane", "--bench", folder / "m.json"}, options());
    ASSERT_EQ(app.launch(), 0);
    ASSERT_TRUE(app.bench());
    EXPECT_FALSE(app.content()->sound());
    EXPECT_FALSE(app.state().introVisible.get());
    EXPECT_TRUE(app.step());
    EXPECT_EQ(app.bench()->settle, 1);
    EXPECT_EQ(app.bench()->drawableSize,
              (std::vector<std::int64_t>{app.window()->pixelWidth(), app.window()->pixelHeight()}));
    app.shutdown();
    EXPECT_TRUE(log.empty());
}

TEST_F(ShellTest, TheHUDTakesPressesOnItsPanelsAndAFadedOneLetsThemThrough)
{
    auto big = system->open({.title = "Veltrane", .width = 1440, .height = 880});
    big->attach(testsupport::sharedCpuDevice());
    ContentView view(*state, nullptr, environment(*big, {"veltrane"}, testFontDir()));
    view.appear();
    state->introVisible.set(false); // the intro card would catch every press
    ASSERT_TRUE(view.hud());
    view.buildOverlay(clock.now());
    const UiPoint panel = view.hud()->view().model().sidePanel.centre();
    const auto drag = [&](UiPoint from, double dx) {
        const std::uint32_t left = 1u << unsigned(MouseButton::left);
        for (const WindowEvent& e :
             {WindowEvent{.kind = WindowEvent::Kind::mouseDown, .window = big->id(), .x = from.x, .y = from.y},
              WindowEvent{.kind = WindowEvent::Kind::mouseMoved,
              .window = big->id(),
              .x = from.x + dx,
              .y = from.y,
              .buttons = left},
              WindowEvent{.kind = WindowEvent::Kind::mouseUp, .window = big->id(), .x = from.x + dx, .y = from.y}}) {
            view.hud()->note(e);
            view.handle(e);
        }
    };
    const BigComplex before = state->centre.get();
    drag(panel, 100);
    EXPECT_EQ(state->centre.get(), before) << "a drag begun on a panel is the HUD's";
    // A drag begun on the canvas stays the canvas's over the panel.
    drag({panel.x - 400, panel.y}, 400);
    EXPECT_NE(state->centre.get(), before);

    // Idle for more than five seconds: faded, the same press pans the canvas.
    clock.advance(5.1);
    view.hud()->activity().tick();
    for (int i = 0; i < 12; ++i) {
        clock.advance(0.05);
        view.buildOverlay(clock.now());
    }
    EXPECT_EQ(view.hud()->view().layerOpacity(), 0);
    const BigComplex faded = state->centre.get();
    drag(panel, 100);
    EXPECT_NE(state->centre.get(), faded);
    EXPECT_TRUE(view.hud()->activity().active().get()) << "and the press woke the HUD";
}

TEST_F(ShellTest, ALostFocusEndsTheKeyboardsNoteAndTheGesture)
{
    auto big = system->open({.title = "Veltrane", .width = 1440, .height = 880});
    big->attach(testsupport::sharedCpuDevice());
    ContentView view(*state, nullptr, environment(*big, {"veltrane"}, testFontDir()));
    view.appear();
    state->introVisible.set(false);
    int ons = 0, offs = 0;
    SoundActions actions;
    actions.keyOn = [&](std::int32_t, double, double) { ++ons; };
    actions.keyOff = [&](std::int32_t) { ++offs; };
    state->actions.set(actions);
    state->toneLocked.set(true);
    LockedTone tone;
    tone.baseMidiNote = 72;
    state->lockedTone.set(tone);
    view.buildOverlay(clock.now());
    view.buildOverlay(clock.now());
    const HUDElement* key = view.hud()->tree().findId(KeyboardIds::key(60));
    ASSERT_TRUE(key);
    const UiPoint at = key->rect.centre();
    view.handle({.kind = WindowEvent::Kind::mouseDown, .window = big->id(), .x = at.x, .y = at.y});
    view.buildOverlay(clock.now());
    EXPECT_EQ(ons, 1);

    // The button comes up over another window: the focus leaving ends the note.
    view.handle({.kind = WindowEvent::Kind::focusLost, .window = big->id()});
    view.buildOverlay(clock.now());
    EXPECT_EQ(offs, 1);
    EXPECT_TRUE(state->activeNotes.get().empty());

    // And the next press on the canvas is the canvas's again.
    const BigComplex before = state->centre.get();
    const std::uint32_t left = 1u << unsigned(MouseButton::left);
    view.handle({.kind = WindowEvent::Kind::mouseDown, .window = big->id(), .x = 400, .y = 300});
    view.handle({.kind = WindowEvent::Kind::mouseMoved, .window = big->id(), .x = 500, .y = 300, .buttons = left});
    view.handle({.kind = WindowEvent::Kind::mouseUp, .window = big->id(), .x = 500, .y = 300});
    EXPECT_NE(state->centre.get(), before);
}

TEST_F(ShellTest, DroppedMidiFilesBecomeMelodiesFailuresAnAlert)
{
    auto view = content({"veltrane"});
    test::TrackBuilder track;
    track.tempo(500000).melody({60, 62, 64}, 480).end();
    const fs::path good = file("Tune.mid", test::smf(0, 480, {track}));
    const fs::path bad = file("Broken.mid", {'n', 'o', 'p', 'e'});
    // Imported in the background; the window's presenter shows the alert; no message box stops the
    // frames.
    drop({bad}, *view);
    state->library.settle();
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].message, "That MIDI file couldn't be imported");
    EXPECT_NE(dialogs.alerts[0].informative.find("Broken.mid: "), std::string::npos);
    drop({bad, good, file("Other.mid", {'x'})}, *view);
    state->library.settle();
    ASSERT_EQ(dialogs.alerts.size(), 2u);
    EXPECT_EQ(dialogs.alerts[1].message, "Some MIDI files couldn't be imported");
    EXPECT_EQ(state->melodyID.get(), "midi:Tune.mid");
    EXPECT_TRUE(system->alertsShown().empty());
}

TEST_F(ShellTest, TheMenusTakeTheirShortcutsFirstAndADialogTakesEveryKey)
{
    auto big = system->open({.title = "Veltrane", .width = 1440, .height = 880});
    big->attach(testsupport::sharedCpuDevice());
    MainQueue queue;
    Dialogs::InAppPresenter inApp(queue);
    ContentView::Environment env = environment(*big, {"veltrane", "--no-intro"}, testFontDir());
    env.dialogs = &inApp;
    ContentView view(*state, nullptr, std::move(env));
    view.appear();
    ASSERT_TRUE(view.menuBar());
    ASSERT_TRUE(view.dialogs()) << "the in-app presenter's panels are drawn in the window";
    int quits = 0;
    view.onQuit = [&] { ++quits; };
    const auto key = [&](std::string characters, std::uint32_t modifiers = 0, KeyInput::Key k = KeyInput::Key::other) {
        const WindowEvent e{.kind = WindowEvent::Kind::keyDown,
                            .window = big->id(),
                            .key = {k, std::move(characters), modifiers, false}};
        view.handle(e);
        view.buildOverlay(clock.now());
    };
    view.buildOverlay(clock.now());
    // The bar is in the tree, a hit area the height the HUD leaves free.
    const HUDElement* bar = view.hud()->tree().find("Menu bar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->rect, (UiRect{0, 0, 1440, HUDHost::menuBarHeight}));
    EXPECT_TRUE(view.hud()->claimsPointer({1400, 10}));

    key("s", KeyInput::ctrl);
    EXPECT_EQ(view.library().user.get().size(), 1u);
    key("q", KeyInput::ctrl);
    EXPECT_EQ(quits, 1);
    // A bare key is still the canvas's.
    const double zoom = state->zoom.get();
    key("=");
    EXPECT_EQ(state->zoom.get(), zoom * 1.2);

    // While an alert is up, keys go to it alone: "=" zooms nothing, Ctrl+S saves nothing.
    inApp.alert({"Something to read", ""});
    view.buildOverlay(clock.now());
    view.buildOverlay(clock.now());
    ASSERT_TRUE(view.dialogs()->showing());
    key("=");
    key("s", KeyInput::ctrl);
    EXPECT_EQ(state->zoom.get(), zoom * 1.2);
    EXPECT_EQ(view.library().user.get().size(), 1u);
    EXPECT_TRUE(view.hud()->claimsPointer({700, 700})) << "and every click";
    key("\x1b", 0, KeyInput::Key::escape);
    view.buildOverlay(clock.now());
    EXPECT_FALSE(view.dialogs()->showing());
    EXPECT_TRUE(state->hudVisible.get()) << "the Escape was the alert's, not the canvas's";
}

TEST_F(ShellTest, ClosingTheWindowKeepsARunningRecording)
{
    std::vector<std::string> lines;
    SoundBridge::Setup setup;
    setup.audio.backend = AudioBackend::null;
    setup.midiBackend = MidiBackend::none;
    setup.log = [&](const std::string& line) { lines.push_back(line); };
    ContentView::Environment env{*system,
                                 *window,
                                 testsupport::sharedCpuDevice(),
                                 {"veltrane"},
                                 {folder / "p", folder / "t"},
                                 &dialogs,
                                 &clock,
                                 [&](InstrumentState& s) { return std::make_unique<BridgeSound>(s, setup); }};
    auto view = std::make_unique<ContentView>(*state, nullptr, std::move(env));
    view->appear();
    auto* sound = dynamic_cast<BridgeSound*>(view->sound());
    ASSERT_TRUE(sound);
    const fs::path recording = folder / "recording.wav";
    sound->bridge().engine().startRecording(recording);
    state->isRecording.set(true);
    // Some sound reaches the file.
    for (int i = 0; i < 20; ++i) sound->bridge().engine().audio().renderNull(256);
    view.reset();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "recording kept at " + recording.string()), lines.end());
    EXPECT_FALSE(state->isRecording.get());
    const auto bytes = testsupport::readBytes(recording);
    const auto wav = WAV::decode(bytes);
    ASSERT_TRUE(wav) << "the kept recording is a whole WAV file";
    ASSERT_EQ(wav->channels.size(), 2u);
    EXPECT_EQ(wav->channels[0].size(), 20u * 256u);
}

TEST_F(ShellTest, TheRunLoopHeadless)
{
    const fs::path stateFile = folder / "state.json";
    const VeltraneMain::Options options = this->options();
    VeltraneMain app({"veltrane", "--test-state", stateFile.string()}, options);
    ASSERT_EQ(app.launch(), 0);
    EXPECT_EQ(app.window()->width(), VeltraneMain::defaultWidth);
    EXPECT_EQ(app.window()->height(), VeltraneMain::defaultHeight);
    EXPECT_TRUE(app.step());
    EXPECT_TRUE(app.step());
    app.windowSystem()->inject({.kind = WindowEvent::Kind::closeRequested, .window = app.window()->id()});
    EXPECT_FALSE(app.step()); // closing the last window ends the program
    EXPECT_EQ(app.shutdown(), 0);
    EXPECT_EQ(log.back(), "closed");
    const auto dumped = Json::parse(testsupport::readText(stateFile));
    EXPECT_EQ(dumped["frames"], 2);
    EXPECT_EQ(dumped["window"], Json::Value({1440, 880}));

    // --quit-after 0 ends the program at the first pass; a value that is not a whole number never does.
    VeltraneMain quick({"veltrane", "--quit-after", "0"}, options);
    ASSERT_EQ(quick.launch(), 0);
    EXPECT_FALSE(quick.step());
    quick.shutdown();
    VeltraneMain never({"veltrane", "--quit-after", " 0"}, options);
    ASSERT_EQ(never.launch(), 0);
    EXPECT_TRUE(never.step());
    never.shutdown();
}

// A note played on a MIDI port reaches the synthesizer's event ring as it comes in, between frames,
// and does not wait for the frame after it: the program runs its loop (head-less window made small, so
// that the frames leave time between them, on lavapipe) with the instrument's sound bridge on a private
// JACK dummy server, while a keyboard client plays notes into its MIDI input. When each key-on reaches
// the kernel, no frame may have begun since the note was in the program: the bridge's MIDI client reads
// it later in the period the keyboard sent it in, by a time the test cannot see but which comes before
// the keyboard's next period (the synchronous server begins that only once every client has run). 2 ms
// are allowed for a frame that began in the moment between the loop's last look at its queue and the
// frame's start, whose own look at the queue takes the note.
TEST_F(ShellTest, MIDINotesReachTheKernelBeforeTheNextFrame)
{
    testsupport::JackServer server;
    const std::string why = server.start(48000, 256, false, /*synchronous*/ true);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;
    testsupport::JackMidiPeer keyboard;
    ASSERT_TRUE(keyboard.open("keyboard"));
    const std::string keys = keyboard.addOutput("keys");

    struct KeyOn {
        double at;         // steady clock, seconds
        double frameStart; // of the pass of the loop under way or last run
    };
    std::vector<KeyOn> keyOns;
    VeltraneMain* running = nullptr;
    VeltraneMain::Options options = this->options();
    options.makeSound = [&](InstrumentState& s) {
        SoundBridge::Setup setup;
        setup.audio.backend = AudioBackend::jack;
        setup.audio.clientName = "Veltrane";
        setup.midiBackend = MidiBackend::jack;
        setup.log = [](const std::string&) {};
        auto sound = std::make_unique<BridgeSound>(s, setup);
        sound->bridge().engine().eventTap = [&](const vk_event& e) {
            if (e.type == VK_EVENT_KEY_ON && e.id >= 60 && e.id < 72)
                keyOns.push_back({Clock::steady().now(), running->frameStart()});
        };
        return sound;
    };
    VeltraneMain app({"veltrane"}, options);
    running = &app;
    ASSERT_EQ(app.launch(), 0);
    app.windowSystem()->inject(
        {.kind = WindowEvent::Kind::resized, .window = app.window()->id(), .width = 160, .height = 100});
    InstrumentState& s = app.state();
    s.actions.get().togglePlay();
    app.step();
    s.actions.get().toggleLock(); // notes play the locked tone
    ASSERT_TRUE(s.toneLocked.get());

    // The keyboard plays from a thread of its own while the loop runs; the loop ends with the notes.
    constexpr int kNotes = 24;
    std::atomic<bool> connected{false};
    std::thread player([&] {
        // The bridge's input finds new sources on a timer of its own.
        connected = testsupport::waitFor(
            [&] { return jack_port_connected(jack_port_by_name(keyboard.client(), keys.c_str())) > 0; }, 30);
        for (int n = 0; connected && n < kNotes; ++n) {
            const auto note = static_cast<std::uint8_t>(60 + n % 12);
            keyboard.send(keys, {0x90, note, 100});
            std::this_thread::sleep_for(std::chrono::milliseconds(37 + 11 * (n % 5))); // across the frame phases
            keyboard.send(keys, {0x80, note, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(23));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        MainQueue::main().post([&] { app.terminate(); });
    });
    app.loop();
    player.join();
    ASSERT_TRUE(connected) << "the bridge's MIDI input never connected to the keyboard";

    std::vector<double> sent, inProgram;
    for (const auto& m : keyboard.sent(keys))
        if (m.bytes[0] == 0x90) {
            sent.push_back(double(m.hostNs) * 1e-9);
            inProgram.push_back(double(m.nextPeriodNs) * 1e-9);
        }
    ASSERT_EQ(sent.size(), std::size_t(kNotes));
    ASSERT_EQ(keyOns.size(), std::size_t(kNotes));
    for (int n = 0; n < kNotes; ++n) {
        SCOPED_TRACE(n);
        EXPECT_GE(keyOns[n].at, sent[n]);
        ASSERT_GT(inProgram[n], 0) << "the keyboard ran no period after the note";
        EXPECT_LE(keyOns[n].frameStart, inProgram[n] + 0.002)
            << "a frame began " << (keyOns[n].frameStart - inProgram[n]) * 1000 << " ms after the note was in the "
            << "program, " << (keyOns[n].at - inProgram[n]) * 1000 << " ms before it reached the kernel";
    }
}

} // namespace
} // namespace veltrane::test
