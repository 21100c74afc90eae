#include "VeltraneApp/Shell/ContentView.h"

#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"
#include "VeltraneApp/Shell/LiveBench.h"
#include "VeltraneApp/Shell/MaterialPanels.h"
#include "VeltraneApp/Shell/StageOutput.h"
#include "VeltraneApp/MelodyLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace veltrane {

namespace {

// The preset menu's pictures as textures of the window's interface renderer.
class RendererTextures final : public PresetTextures {
public:
    explicit RendererTextures(UiRenderer& renderer) : renderer_(renderer) {}
    std::uint64_t upload(const Image& picture) override
    {
        try {
            return renderer_.addImage(picture);
        } catch (const std::exception&) {
            return 0; // the tile keeps its placeholder
        }
    }
    void release(std::uint64_t texture) override { renderer_.release(UiTextureId(texture)); }

private:
    UiRenderer& renderer_;
};

bool hasArgument(const std::vector<std::string>& arguments, std::string_view name)
{
    return std::find(arguments.begin(), arguments.end(), name) != arguments.end();
}

} // namespace

BridgeSound::BridgeSound(InstrumentState& state, SoundBridge::Setup setup) : bridge_(setup), log_(setup.log)
{
    bridge_.start();
    bridge_.wire(state);
}

void BridgeSound::installHUD(HUDStateEncoder encoder, MovieExport::OverlayMaker overlay)
{
    bridge_.hudState = std::move(encoder);
    bridge_.recordings().setHUDOverlay(std::move(overlay));
}

void BridgeSound::windowWillClose(InstrumentState& state)
{
    const auto log = [this](const std::string& line) {
        if (log_)
            log_(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    };
    if (state.movieProgress.get()) {
        bridge_.recordings().cancelMovie();
        // The render ends on its own thread and reports on the main queue.
        const Clock& clock = Clock::steady();
        const double until = clock.now() + movieEndWaitSeconds;
        while (state.movieProgress.get() && clock.now() < until) {
            MainQueue::main().pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (state.movieProgress.get()) log("movie export did not end in time; its unfinished file was left behind");
    }
    if (bridge_.engine().recordingURL()) {
        try {
            if (const auto file = bridge_.engine().stopRecording()) log("recording kept at " + file->string());
        } catch (const std::exception& error) {
            log(std::string("could not save recording: ") + error.what());
        }
        state.isRecording.set(false);
        state.recordingStarted.set(std::nullopt);
    }
}

ContentView::ContentView(InstrumentState& state, LiveBench* bench, Environment environment)
    : state_(state), bench_(bench), env_(std::move(environment))
{
    library_ = std::make_unique<PresetLibrary>(env_.places, env_.dialogs);
    canvas_ = FractalCanvas::makeMain(env_.window, state_, env_.device, env_.clock ? *env_.clock : Clock::steady());
    const float pixelScale =
        env_.window.width() > 0 ? float(env_.window.pixelWidth()) / float(env_.window.width()) : 1.0f;
    if (!bench_) {
        HUDHost::Desc desc;
        desc.clock = &canvas_->clock();
        desc.queue = &MainQueue::main();
        desc.pixelScale = pixelScale;
        desc.fontDir = env_.fontDir;
        hud_ = std::make_unique<HUDHost>(state_, desc);
        // Tests of what covers the live drawing find it by its colour in the HUD's picture.
        if (hasArgument(env_.arguments, "--test-hud-live"))
            hud_->ui().painter().setLiveColour(UiColour::rgb(255, 0, 255));
        movieOverlays_ = std::make_unique<HUDOverlays>(
            HUDOverlays::Desc{&MainQueue::main(), env_.device, env_.fontDir, &state_.library, {}});
        makeMenus();
    } else if (bench_->materials) {
        benchPanels_ = std::make_unique<UiContext>(UiContext::Desc{pixelScale, hudFonts(), env_.fontDir, {}});
    }
    makeOverlayRenderer();
    if (hud_) {
        // Without a renderer the tiles show their placeholders.
        if (overlayRenderer_) presetTextures_ = std::make_unique<RendererTextures>(*overlayRenderer_);
        presetMenu_ = std::make_unique<PresetMenu>(*library_, presenter(), presetTextures_.get());
        hud_->view().presetMenu = presetMenu_.get();
    }
}

Dialogs::Presenter& ContentView::presenter() const { return env_.dialogs ? *env_.dialogs : Dialogs::systemPresenter(); }

void ContentView::makeMenus()
{
    CommandServices services;
    services.secondDisplay = [] { return StageOutput::shared().stageScreen().has_value(); };
    services.toggleStage = [](InstrumentState& state) {
        StageOutput& stage = StageOutput::shared();
        if (stage.window())
            stage.hide(state);
        else
            stage.show(state, false);
    };
    services.quit = [this] {
        if (onQuit) onQuit();
    };
    services.dialogs = &presenter();
    commands_ = std::make_unique<VeltraneCommands>(state_, std::move(services));
    menuBar_ = std::make_unique<MenuBar>(*commands_);
    hud_->addFrontLayer(*menuBar_);
    // Zenity's panels are windows of their own; the in-app presenter's are drawn here.
    if (auto* inApp = dynamic_cast<Dialogs::InAppPresenter*>(&presenter())) {
        dialogs_ = std::make_unique<InAppDialogs>(*inApp);
        hud_->addFrontLayer(*dialogs_);
    }
}

void ContentView::makeOverlayRenderer()
{
    UiContext* ui = hud_ ? &hud_->ui() : benchPanels_.get();
    if (!ui) return;
    // Made before the first frame, so that its text and the intro card's logo show from the start.
    // Without it the picture goes on alone, and each frame's overlay says why once.
    try {
        overlayRenderer_ = std::make_unique<UiRenderer>(env_.device);
        const UiContext::FontAtlas atlas = ui->fontAtlas();
        ui->setFontTexture(
            overlayRenderer_->addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                           atlas.width, atlas.height, atlas.whitePixel));
    } catch (const std::exception& error) {
        overlayRenderer_.reset();
        overlayFailure_ = error.what();
        return;
    }
    if (!hud_) return;
    try {
        if (const auto file = IntroCard::logoFile())
            if (const auto picture = IntroCard::loadLogo(*file))
                hud_->view().introLogo = IntroCard::logoFor(overlayRenderer_->addImage(*picture), *picture);
    } catch (const std::exception& error) {
        // The card goes without its logo.
        logOnce(std::string("render failed: ") + error.what());
    }
}

ContentView::~ContentView()
{
    // First: a movie rendering meanwhile draws no more HUD, and its frames stop waiting for the
    // main queue.
    if (movieOverlays_) movieOverlays_->close();
    if (sound_) sound_->windowWillClose(state_);
    // The canvas's GPU work ends before the window it draws into.
    env_.window.waitIdle();
    if (state_.onSaveRequested.get()) state_.onSaveRequested.set({});
}

void ContentView::appear()
{
    if (bench_ || hasArgument(env_.arguments, "--sound-check") || hasArgument(env_.arguments, "--fly-to") ||
        hasArgument(env_.arguments, "--no-intro"))
        state_.introVisible.set(false);

    PresetLibrary* library = library_.get();
    InstrumentState* state = &state_;
    state_.onSaveRequested.set([library, state] {
        library->saveCurrentView(*state);
        state->hudVisible.set(true);
        state->presetMenuOpen.set(true);
    });

    // A benchmark run has no sound, no sound check and no start-up script.
    if (!bench_ && !sound_) {
        SoundBridge::Setup setup;
        setup.dialogs = &presenter(); // the take's, recording's and export's panels: the window's
        sound_ = env_.makeSound ? env_.makeSound(state_) : std::make_unique<BridgeSound>(state_, std::move(setup));
        if (movieOverlays_) sound_->installHUD(HUDSnapshot::encode, movieOverlays_->maker());
        script_ = UIScript::apply(env_.arguments, state_, {.clock = &canvas_->clock()});
    }

    if (env_.launchFlight && !launched_) {
        launched_ = true;
        env_.launchFlight->prepare(state_);
        MainQueue::main().postAfter(LaunchFlight::delaySeconds,
                                    [alive = std::weak_ptr<char>(alive_), state, flight = *env_.launchFlight] {
                                        if (alive.lock()) flight.fly(*state);
                                    });
    }
}

SoundCheck* ContentView::soundCheck()
{
    if (!soundCheckMade_ && sound_ && sound_->engine()) {
        soundCheckMade_ = true;
        soundCheck_ = SoundCheck::fromArguments(env_.arguments);
    }
    return soundCheck_.get();
}

bool ContentView::handle(const WindowEvent& event)
{
    if (event.window != env_.window.id()) return false;
    switch (event.kind) {
    case WindowEvent::Kind::fileDropped: dropped_.emplace_back(event.path); return true;
    case WindowEvent::Kind::dropComplete: importDropped(); return true;
    case WindowEvent::Kind::mouseDown:
    case WindowEvent::Kind::mouseUp:
    case WindowEvent::Kind::mouseMoved:
    case WindowEvent::Kind::wheel: return routePointer(event);
    case WindowEvent::Kind::focusLost:
        // A gesture's button may come up elsewhere: the HUD ends its presses (a note held on the
        // keyboard) and the next press decides anew whose gesture it is.
        pointerOwner_ = PointerOwner::none;
        if (hud_) hud_->handle(event);
        return canvas_->handle(event);
    case WindowEvent::Kind::keyDown:
    case WindowEvent::Kind::keyUp: return routeKey(event);
    default: return canvas_->handle(event);
    }
}

bool ContentView::routeKey(const WindowEvent& event)
{
    if (!hud_) return canvas_->handle(event);
    if (event.kind == WindowEvent::Kind::keyUp) {
        hud_->handle(event); // the modifiers the widgets see
        return canvas_->handle(event);
    }
    // A dialog takes every key.
    if (dialogs_ && dialogs_->showing()) {
        hud_->handle(event);
        return true;
    }
    const KeyEvent key = FractalCanvas::keyEvent(event.key);
    if (key.key == KeyEvent::Key::escape && menuBar_->closeMenus()) return true;
    if (commands_->handleKey(key)) return true;
    // The HUD claims the keys its views use (Return on the intro card) before the canvas.
    if (hud_->keyDown(key)) return true;
    return canvas_->handle(event);
}

bool ContentView::routePointer(const WindowEvent& e)
{
    if (!hud_) return canvas_->handle(e);
    const UiPoint at{float(e.x), float(e.y)};
    using Kind = WindowEvent::Kind;
    switch (e.kind) {
    case Kind::mouseDown:
        // The button that starts a gesture decides whose it is until every button is up again.
        if (pointerOwner_ == PointerOwner::none)
            pointerOwner_ = hud_->claimsPointer(at) ? PointerOwner::hud : PointerOwner::canvas;
        if (pointerOwner_ == PointerOwner::hud) {
            hud_->handle(e);
            return true;
        }
        return canvas_->handle(e);
    case Kind::mouseMoved:
        hud_->handle(e); // the HUD follows the pointer for hovering, and for its own drags
        if (pointerOwner_ == PointerOwner::hud) return true;
        return canvas_->handle(e);
    case Kind::mouseUp: {
        const PointerOwner owner = pointerOwner_;
        pointerOwner_ = PointerOwner::none;
        if (owner == PointerOwner::hud) {
            hud_->handle(e);
            return true;
        }
        hud_->handle({.kind = Kind::mouseMoved, .window = e.window, .x = e.x, .y = e.y});
        return canvas_->handle(e);
    }
    case Kind::wheel:
        if (hud_->claimsPointer(at)) {
            hud_->handle(e);
            return true;
        }
        return canvas_->handle(e);
    default: return canvas_->handle(e);
    }
}

UiSize ContentView::windowSize() const { return {float(env_.window.width()), float(env_.window.height())}; }

void ContentView::buildOverlay(double now)
{
    if (hud_) {
        hud_->build(now, windowSize());
        env_.window.setPointerShape(hud_->ui().windowPointerShape());
    } else if (benchPanels_) {
        benchPanels_->beginFrame(now, windowSize());
        HUDFrame frame(*benchPanels_, benchTrees_[0], benchTrees_[1], benchMemory_, {});
        drawMaterialPanels(frame, {0, 0, windowSize().width, windowSize().height});
        frame.finish();
        benchPanels_->endFrame();
    }
}

void ContentView::logOnce(const std::string& line)
{
    if (loggedFailures_.insert(line).second) std::fprintf(stderr, "%s\n", line.c_str());
}

std::optional<Image> ContentView::overlayImage()
{
    UiContext* ui = hud_ ? &hud_->ui() : benchPanels_.get();
    const ImDrawData* data = ui ? ui->drawData() : nullptr;
    if (!data || !overlayRenderer_) return std::nullopt;
    return overlayRenderer_->renderOffscreen(*data, env_.window.pixelWidth(), env_.window.pixelHeight());
}

void ContentView::drawOverlay(FractalCanvas::Frame& frame)
{
    UiContext* ui = hud_ ? &hud_->ui() : benchPanels_.get();
    if (!ui || !frame) return;
    const ImDrawData* data = ui->drawData();
    if (!data) return;
    std::shared_ptr<GpuCommandBuffer> commands;
    try {
        if (!overlayRenderer_) throw std::runtime_error(overlayFailure_);
        commands = env_.device->makeCommandBuffer("hud");
        overlayRenderer_->encode(*data, frame.drawable->texture, *commands);
    } catch (const std::exception& error) {
        // The picture is still whole and its command buffer not yet committed: it presents alone.
        logOnce(std::string("render failed: ") + error.what());
        return;
    }
    frame.commands->commit();
    frame.commands = std::move(commands);
}

void ContentView::importDropped()
{
    std::vector<std::filesystem::path> files;
    files.swap(dropped_);
    if (files.empty()) return;
    // Imported in the background; the alert goes to the window's presenter, never a message box that
    // would stop the frames.
    MelodyLibrary::importFiles(std::move(files), state_, presenter());
}

} // namespace veltrane
