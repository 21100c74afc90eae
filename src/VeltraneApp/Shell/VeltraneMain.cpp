#include "VeltraneApp/Shell/VeltraneMain.h"

#include "FractalRender/RenderTypes.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Files/Files.h"
#include "Platform/Image/Image.h"
#include "Platform/Json/Json.h"
#include "Platform/Queues/MainQueue.h"
#include "Support/Utf8.h"
#include "VeltraneApp/Shell/LaunchArguments.h"
#include "VeltraneApp/MelodyLibrary.h"
#include "VeltraneApp/Shell/StageOutput.h"
#include "VeltraneApp/ViewsFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <thread>

namespace veltrane {

namespace {

// A decimal number written as the whole argument: no white space, nothing after it.
std::optional<double> wholeNumber(const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

} // namespace

void AppDelegate::applicationDidFinishLaunching(VeltraneMain& app)
{
    // A regular foreground application, brought to the front.
    if (Window* window = app.window()) window->raise(true);
    const auto value = launchValue(app.arguments(), "--quit-after");
    if (!value) return;
    const auto seconds = wholeNumber(*value);
    if (!seconds || std::isnan(*seconds) || *seconds == INFINITY) return;
    VeltraneMain* target = &app;
    MainQueue::main().postAfter(std::max(*seconds, 0.0), [target] { target->terminate(); });
}

VeltraneMain::VeltraneMain(std::vector<std::string> arguments) : VeltraneMain(std::move(arguments), Options{}) {}

VeltraneMain::VeltraneMain(std::vector<std::string> arguments, Options options)
    : arguments_(std::move(arguments)), options_(std::move(options))
{
    if (const auto path = launchValue(arguments_, "--test-state")) testState_ = *path;
    if (const auto path = launchValue(arguments_, "--test-hud")) testHud_ = *path;
    if (const auto path = launchValue(arguments_, "--test-hud-image")) testHudImage_ = *path;
    // The launch view and the benchmark's script are read now, before any window exists: a start the
    // program cannot make as asked is refused before it shows anything.
    const LaunchCheck check = checkLaunchArguments(arguments_);
    if (check.help) {
        answer_ = Answer{0, launchUsage()};
        return;
    }
    if (!check.problem.empty()) {
        answer_ = Answer{2, "veltrane: " + check.problem + "\n"};
        return;
    }
    try {
        launchFlight_ = LaunchFlight::fromArguments(arguments_);
    } catch (const ViewsFile::Error& error) {
        answer_ = Answer{2, std::string("veltrane: ") + error.what() + "\n"};
        return;
    }
    try {
        bench_ = LiveBench::load(arguments_);
        if (bench_) bench_->terminate = [this] { terminate(); };
    } catch (const std::exception& error) {
        answer_ = Answer{2, "veltrane: cannot use the benchmark script " +
                                Utf8::escaped(*launchValue(arguments_, "--bench")) + ": " + error.what() + "\n"};
    }
}

VeltraneMain::~VeltraneMain()
{
    if (content_ || window_) shutdown();
}

InstrumentState& VeltraneMain::state()
{
    // Flights start on the state's clock and move on with the frames' `now`: one clock for both.
    if (!state_)
        state_ = std::make_unique<InstrumentState>(options_.melodies ? *options_.melodies : MelodyLibrary::shared(),
                                                   options_.clock ? *options_.clock : Clock::steady());
    return *state_;
}

int VeltraneMain::launch()
{
    if (answer_) {
        std::FILE* to = answer_->status == 0 ? (options_.out ? options_.out : stdout)
                                             : (options_.errors ? options_.errors : stderr);
        std::fputs(answer_->text.c_str(), to);
        std::fflush(to);
        return answer_->status;
    }
    // The loop's thread is the main thread: main-queue work posted so far runs on it.
    MainQueue::main().pump();
    try {
        system_ = WindowSystem::create(options_.backend);
        WindowDesc desc;
        desc.title = title;
        desc.width = defaultWidth;
        desc.height = defaultHeight;
        desc.minWidth = minWidth;
        desc.minHeight = minHeight;
        window_ = system_->open(desc);
    } catch (const WindowError& error) {
        std::fprintf(stderr, "%s%s\n", noDisplayMessage, error.what());
        window_.reset();
        system_.reset();
        return noDisplayStatus;
    }

    try {
        device_ = options_.device;
        if (!device_) {
            GpuDeviceOptions gpu;
            gpu.instanceExtensions = system_->vulkanInstanceExtensions();
            GpuDevice::configureSystemDefault(gpu);
            device_ = GpuDevice::systemDefaultOrThrow();
        }
        if (!device_) throw RendererError::noDevice();
        // On a CPU device the frames are drawn one at a time, so each one's GPU time is its own.
        window_->attach(device_, {device_->isCpu() ? 1 : 2});
        content_ = std::make_unique<ContentView>(
            state(), bench(),
            ContentView::Environment{*system_, *window_, device_, arguments_, options_.places, options_.dialogs,
                                     options_.clock, options_.makeSound, options_.fontDir, launchFlight_});
    } catch (const GpuNoDeviceError&) {
        std::fprintf(stderr, "%s\n", rendererStartFailure(RendererError::noDevice()).c_str());
        content_.reset();
        window_.reset();
        system_.reset();
        return rendererFailureStatus;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", rendererStartFailure(error).c_str());
        content_.reset();
        window_.reset();
        system_.reset();
        return rendererFailureStatus;
    }
    StageOutput::shared().connect(system_.get(), window_.get(), device_);
    content_->onQuit = [this] { terminate(); };
    running_ = true;
    try {
        content_->appear();
    } catch (const std::exception& error) {
        // The synthesis kernel could not be made: nothing would sound, ever.
        std::fprintf(stderr, "sound engine failed to start: %s\n", error.what());
        shutdown();
        return rendererFailureStatus;
    }
    AppDelegate::applicationDidFinishLaunching(*this);
    return 0;
}

void VeltraneMain::handle(const WindowEvent& event)
{
    switch (event.kind) {
    case WindowEvent::Kind::quitRequested: terminate(); return;
    case WindowEvent::Kind::closeRequested:
        if (event.window == window_->id()) {
            if (AppDelegate::applicationShouldTerminateAfterLastWindowClosed()) terminate();
            return;
        }
        break;
    default: break;
    }
    // Any input on any of the program's windows keeps the HUD up, before it goes anywhere.
    if (HUDHost* hud = content_->hud()) hud->note(event);
    if (StageOutput::shared().handle(event, state())) return;
    content_->handle(event);
}

bool VeltraneMain::step()
{
    if (!running_) return false;
    frameStart_ = Clock::steady().now();
    // Input first, so that this frame shows it.
    events_.clear();
    system_->poll(events_);
    for (const WindowEvent& event : events_) handle(event);
    // Work handed to the main thread: MIDI input, timers, what background queues finished.
    MainQueue::main().pump();
    if (!running_) return false;

    InstrumentState& s = state();
    FractalCanvas& canvas = content_->canvas();
    const double now = content_->clock().now();
    // A camera flight in progress moves the view.
    s.advance(now);
    // The live benchmark flies its script instead of the user.
    if (LiveBench* b = bench()) {
        b->tick(now, s);
        b->drawableSize = canvas.drawableSize();
    }
    // The sound check plays its script on the live engine, then ends the program.
    if (SoundCheck* check = content_->soundCheck()) {
        check->tick(now, s, *content_->sound()->engine());
        if (check->finished()) {
            exitStatus_ = std::max(exitStatus_, check->exitStatus());
            terminate();
        }
    }
    // The sound follows the view, and the analysis of the output becomes this frame's AudioVisuals.
    if (SoundSide* sound = content_->sound()) sound->frame(s, now);
    // The HUD's view models and drawing, from the state as this frame leaves it.
    content_->buildOverlay(now);
    // The picture, drawn with those AudioVisuals; the HUD over it; presented.
    FractalCanvas::Frame frame = canvas.encode(now);
    content_->drawOverlay(frame);
    // The loop waits for the GPU between frames (see loop), woken when it is done.
    if (frame.commands)
        frame.commands->addCompletedHandler([system = system_.get()](GpuCommandBuffer&) { system->wake(); });
    canvas.present(frame);
    // The stage output draws the same state with its own renderer.
    StageOutput::shared().draw();

    ++frames_;
    writeTestState(false);
    writeTestHud(false);
    return running_;
}

int VeltraneMain::run()
{
    if (const int status = launch(); status != 0 || !running_) return status;
    return loop();
}

int VeltraneMain::loop()
{
    FramePacer pacer(maxFramesPerSecond);
    const Clock& clock = Clock::steady();
    MainQueue& queue = MainQueue::main();
    // Work handed to the main thread wakes the loop between frames and runs at once: a note from a
    // MIDI port reaches the sound as it arrives, not with the next frame. Input events wait for their
    // frame, as before.
    WindowSystem* system = system_.get();
    queue.setWaker([system] { system->wake(); });
    for (;;) {
        // Between frames: until the next frame is due and the GPU has finished the frame before the
        // last (whose drawable it takes: on a busy device the frame would wait for it inside), woken by
        // the main queue's work, by input and by the GPU.
        pacer.setMaxFramesPerSecond(framesPerSecond());
        for (;;) {
            const double wait = pacer.wait(clock.now());
            const bool gpuDone = window_->frameSlotFree();
            if (!running_ || (wait <= 0 && gpuDone)) break;
            // The GPU's wake comes a moment before the slot reads free: then a short sleep.
            double sleep = wait > 0 ? wait : gpuRecheckSeconds;
            if (const double due = queue.secondsUntilDue(); due >= 0) sleep = std::min(sleep, due);
            system_->waitForEvents(sleep);
            queue.pump();
        }
        // What came while the thread was kept from running past the frame's time (a busy machine)
        // still goes before the frame, as it would have on waking in time.
        queue.pump();
        pacer.frameStarted(clock.now());
        if (!step()) break;
    }
    queue.setWaker(nullptr);
    return shutdown();
}

double VeltraneMain::framesPerSecond()
{
    // The movie panel's measure runs beside the window as the render will: the window keeps to the
    // share of the device it keeps beside the render, or the measure would time a slower movie.
    if (!state_ || !(state_->movieProgress.get() || state_->movieMeasuring.get())) return maxFramesPerSecond;
    return framesPerSecondBesideMovie(state_->renderStats.get().gpuMs / 1000);
}

double VeltraneMain::framesPerSecondBesideMovie(double ownSeconds)
{
    const double own = std::max(ownSeconds, 1e-6);
    const double floor = std::min(minFramesPerSecondBesideMovie, mostDeviceShareBesideMovie / own);
    return std::clamp(deviceShareBesideMovie / own, floor, maxFramesPerSecond);
}

int VeltraneMain::shutdown()
{
    running_ = false;
    if (content_) {
        writeTestState(true);
        writeTestHud(true);
    }
    if (state_) StageOutput::shared().hide(*state_);
    StageOutput::shared().connect(nullptr, nullptr);
    content_.reset();
    window_.reset();
    system_.reset();
    if (device_) device_->savePipelineCache();
    return exitStatus_;
}

void VeltraneMain::writeTestState(bool force)
{
    if (!testState_ || !state_) return;
    const double now = Clock::steady().now();
    if (!force && lastTestState_ >= 0 && now - lastTestState_ < 0.1) return;
    lastTestState_ = now;
    InstrumentState& s = *state_;
    const RenderStats& stats = s.renderStats.get();
    Json::OrderedValue j = Json::OrderedValue::object();
    j["frames"] = frames_;
    j["fractalType"] = std::string(toText(s.fractalType.get()));
    j["centreX"] = s.centre.get().x().decimal();
    j["centreY"] = s.centre.get().y().decimal();
    j["zoom"] = s.zoom.get();
    j["rotation"] = s.rotation.get();
    j["maxIterations"] = s.maxIterations.get();
    j["palette"] = std::string(toText(s.palette().get()));
    j["hudVisible"] = s.hudVisible.get();
    j["helpOpen"] = s.helpOpen.get();
    j["presetMenuOpen"] = s.presetMenuOpen.get();
    j["introVisible"] = s.introVisible.get();
    j["isPlaying"] = s.isPlaying.get();
    j["toneLocked"] = s.toneLocked.get();
    j["isRecording"] = s.isRecording.get();
    j["micEnabled"] = s.micEnabled.get();
    j["takeStarted"] = s.takeStarted.get().has_value();
    j["scale"] = std::string(toText(s.scale.get()));
    j["rootNote"] = s.rootNote.get();
    j["amplitude"] = s.audioVisuals.get().amplitude;
    j["hudTab"] = std::string(toText(s.hudTab.get()));
    j["filterCutoff"] = s.audioParams.get().filterCutoff;
    j["stageOutput"] = s.stageOutput.get();
    j["flying"] = s.flight.get().has_value();
    j["renderStats"] = {{"fps", stats.fps},
                        {"gpuMs", stats.gpuMs},
                        {"renderScale", stats.renderScale},
                        {"tier", std::string(toText(stats.tier))},
                        {"samples", stats.samples},
                        {"deep", stats.deep}};
    if (window_) j["window"] = {window_->width(), window_->height()};
    // A movie's render: its fraction done, and the seconds the top bar counts down from, if any.
    if (const auto& progress = s.movieProgress.get())
        j["movieProgress"] = *progress;
    else
        j["movieProgress"] = nullptr;
    if (const auto& finishes = s.movieFinishes.get())
        j["movieSecondsLeft"] = std::chrono::duration<double>(*finishes - std::chrono::system_clock::now()).count();
    else
        j["movieSecondsLeft"] = nullptr;
    if (content_) j["userPresets"] = content_->library().user.get().size();
    if (const auto& active = s.activePresetId.get())
        j["activePresetId"] = *active;
    else
        j["activePresetId"] = nullptr;
    std::string text = Json::write(j, Json::Style::pretty) + "\n";
    if (text == lastTestStateText_ && !force) return;
    lastTestStateText_ = text;
    try {
        Files::replaceAtomically(*testState_, text);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "test state not written: %s\n", error.what());
    }
}

void VeltraneMain::writeTestHud(bool force)
{
    if (!testHud_ || !content_ || !content_->hud()) return;
    const double now = Clock::steady().now();
    if (!force && lastTestHud_ >= 0 && now - lastTestHud_ < 0.1) return;
    lastTestHud_ = now;
    HUDHost& hud = *content_->hud();
    Json::OrderedValue j = Json::OrderedValue::object();
    j["frames"] = frames_;
    j["active"] = hud.activity().active().get();
    j["hudOpacity"] = hud.view().layerOpacity();
    j["elements"] = hud.tree().toJson();
    const std::string text = Json::write(j, Json::Style::pretty) + "\n";
    // The drawing of the same frame, at most once a second: rendering it off screen costs a CPU device.
    // Its own frame's tree goes beside it (FILE.json), written first, as the other is rewritten often.
    if (testHudImage_ && (force || lastTestHudImage_ < 0 || now - lastTestHudImage_ >= 1)) {
        lastTestHudImage_ = now;
        try {
            if (const auto image = content_->overlayImage()) {
                Files::replaceAtomically(testHudImage_->string() + ".json", text);
                writePNG(*image, *testHudImage_);
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "test HUD image not written: %s\n", error.what());
        }
    }
    try {
        Files::replaceAtomically(*testHud_, text);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "test HUD not written: %s\n", error.what());
    }
}

} // namespace veltrane
