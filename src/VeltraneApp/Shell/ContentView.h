#pragma once
// The window's content: the fractal canvas at the back, the benchmark's test panels over it (only
// with --bench and --materials) and the HUD at the front (absent during a benchmark), with the
// window's menu bar over it and, when the program's panels are its own (no zenity), the in-app
// dialogs over everything. It owns the sound side, the preset library, the canvas, the HUD and the
// menus; it brings the sound side up when it first appears, imports MIDI files dropped on the window
// into the melody library, which reads them off the frame's thread (failures in an alert of the
// window's presenter when the import is done), and connects the state's save-view request to the
// preset library. The application's frame sequence (VeltraneMain::step) ticks its sound side, builds
// its HUD and draws its canvas and overlay.
//
// Input: a pointer press on a hit area of the HUD's last frame (the menu bar and a dialog included)
// is the HUD's, and so is everything up to its release; any other press is the canvas's, whose drags
// stay its own over panels. Pointer motion also goes to the HUD, for hovering. The wheel over a
// panel is the panel's. While a dialog is up every key is its own; otherwise a key-down is first the
// menus' (a shortcut with a modifier; Escape closes an open menu), then a HUD view's, then the
// canvas's.
//
// Takes log the HUD's state (HUDSnapshot) every frame, and movies of takes can show the HUD
// (HUDOverlays, whose frames are built on the main queue between the window's frames).
//
// When it goes (the window closes, the program ends), it ends what must not be left half-done: the
// HUD's movie overlays stop drawing (a movie's frames go on without HUD and never wait for a main
// queue that may not run again), the sound side finishes a running recording where it can be found
// again and cancels a movie render, so nothing is left half-written under a final name, and waits for
// the takes the user chose to save to be written (about fifteen seconds for a take of 2 GB, the most
// a take may hold).
//
// Main thread only.
#include "Platform/Clock/Clock.h"
#include "Platform/Dialogs/Dialogs.h"
#include "Platform/Image/Image.h"
#include "Platform/Window/Window.h"
#include "Platform/Ui/UiContext.h"
#include "VeltraneApp/Commands/InAppDialogs.h"
#include "VeltraneApp/Commands/MenuBar.h"
#include "VeltraneApp/Commands/VeltraneCommands.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/HUDRecording/HUDOverlay.h"
#include "VeltraneApp/Shell/FractalCanvas.h"
#include "VeltraneApp/Shell/LaunchFlight.h"
#include "VeltraneApp/Shell/SoundCheck.h"
#include "VeltraneApp/Shell/UIScript.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/Presets/PresetLibrary.h"
#include "VeltraneApp/Presets/PresetMenu.h"
#include "VeltraneApp/SoundBridge.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veltrane {

class LiveBench;
class UiRenderer;

// What the window needs of the sound side: made on first appearance, ticked once per frame, told
// when the window closes.
class SoundSide {
public:
    virtual ~SoundSide() = default;
    virtual void frame(InstrumentState& state, double now) = 0;
    // The window is closing: finish a recording, cancel a movie render, wait for what must end.
    virtual void windowWillClose(InstrumentState& state) = 0;
    // The live engine, where there is one (the sound check plays on it).
    virtual SoundEngine* engine() { return nullptr; }
    // The HUD's part in takes and movies, once the window has a HUD: how a frame's HUD state is
    // encoded for a take, and what draws the HUD over movie frames.
    using HUDStateEncoder = std::function<std::optional<std::string>(const InstrumentState&)>;
    virtual void installHUD(HUDStateEncoder, MovieExport::OverlayMaker) {}
};

// The instrument's sound side: the SoundBridge, created, started and wired.
class BridgeSound final : public SoundSide {
public:
    // How long the window waits, as it closes, for a cancelled movie render to end.
    static constexpr double movieEndWaitSeconds = 30;

    explicit BridgeSound(InstrumentState& state, SoundBridge::Setup setup = {});
    void frame(InstrumentState& state, double now) override { bridge_.frame(state, now); }
    // A running recording is finished and kept where it was being written (the temporary folder),
    // with a log line saying where; a movie render is cancelled and waited for (the movie writer
    // keeps its unfinished file under a temporary name and removes it).
    void windowWillClose(InstrumentState& state) override;
    SoundEngine* engine() override { return &bridge_.engine(); }
    // The bridge logs the encoder's HUD states into takes and draws the overlay over movies.
    void installHUD(HUDStateEncoder encoder, MovieExport::OverlayMaker overlay) override;
    SoundBridge& bridge() { return bridge_; }

private:
    SoundBridge bridge_;
    std::function<void(const std::string&)> log_;
};

class ContentView {
public:
    struct Environment {
        WindowSystem& system;
        Window& window;
        std::shared_ptr<GpuDevice> device;
        std::vector<std::string> arguments;
        PresetLibrary::Places places;          // default: the user's folders
        Dialogs::Presenter* dialogs = nullptr; // default: the system's panels
        const Clock* clock = nullptr;          // default: the steady clock
        // Makes the sound side (created, started and wired); default: the instrument's sound bridge.
        std::function<std::unique_ptr<SoundSide>(InstrumentState&)> makeSound;
        std::filesystem::path fontDir;            // the HUD's fonts; empty: the resources' Fonts
        std::optional<LaunchFlight> launchFlight; // --views with --fly-to
    };

    // Makes the preset library and the canvas. Throws what the renderer's construction throws.
    ContentView(InstrumentState& state, LiveBench* bench, Environment environment);
    ~ContentView();
    ContentView(const ContentView&) = delete;
    ContentView& operator=(const ContentView&) = delete;

    // Each time the content comes on screen: the intro rule, the save hook; once, not during a
    // benchmark, the sound side and right after it the start-up script (--ui); once, the launch view
    // (its formula, palette and Julia constant at once, its flight a second later on the main queue).
    void appear();
    // Drops and canvas input. True when the event was used.
    bool handle(const WindowEvent& event);

    // The HUD's view models and drawing for a frame at `now` (nothing during a benchmark, which
    // draws only its test panels).
    void buildOverlay(double now);
    // The HUD (or the test panels) drawn over the frame's picture, in a command buffer of its own so
    // the renderer's measured GPU time stays the picture's. A failure here never costs the picture:
    // it is logged once per kind ("render failed: ") and the frame presents without the overlay.
    void drawOverlay(FractalCanvas::Frame& frame);

    FractalCanvas& canvas() { return *canvas_; }
    HUDHost* hud() { return hud_.get(); }
    // The menus and the in-app dialogs (none during a benchmark; no dialogs while zenity shows the
    // panels).
    VeltraneCommands* commands() { return commands_.get(); }
    MenuBar* menuBar() { return menuBar_.get(); }
    InAppDialogs* dialogs() { return dialogs_.get(); }
    // What the menus' Quit does (the application ends its run loop).
    std::function<void()> onQuit;
    // The overlay of the last frame built, rendered off screen at the window's pixel size
    // (premultiplied, on transparency); nothing without one. For tests that compare the screen.
    std::optional<Image> overlayImage();
    // The media clock the frames are stamped with.
    const Clock& clock() const { return canvas_->clock(); }
    PresetLibrary& library() { return *library_; }
    PresetMenu* presetMenu() { return presetMenu_.get(); }
    SoundSide* sound() { return sound_.get(); }
    // The sound check (--sound-check), made the first time it is asked for once the sound side has
    // a live engine; none before, or without the switch.
    SoundCheck* soundCheck();

private:
    void importDropped();
    bool routePointer(const WindowEvent& event);
    bool routeKey(const WindowEvent& event);
    Dialogs::Presenter& presenter() const;
    void makeMenus();
    UiSize windowSize() const;
    void logOnce(const std::string& line);
    void makeOverlayRenderer();

    InstrumentState& state_;
    LiveBench* bench_;
    Environment env_;
    std::unique_ptr<PresetLibrary> library_;
    std::unique_ptr<SoundSide> sound_;
    std::unique_ptr<UIScript::Running> script_;
    std::unique_ptr<SoundCheck> soundCheck_;
    bool soundCheckMade_ = false;
    bool launched_ = false;
    std::shared_ptr<char> alive_ = std::make_shared<char>(); // held weakly by the launch flight's task
    std::unique_ptr<FractalCanvas> canvas_;
    // Before the HUD, which builds them as its front layers until it goes.
    std::unique_ptr<VeltraneCommands> commands_;
    std::unique_ptr<MenuBar> menuBar_;
    std::unique_ptr<InAppDialogs> dialogs_;
    std::unique_ptr<HUDHost> hud_;
    std::unique_ptr<HUDOverlays> movieOverlays_; // with the HUD
    std::unique_ptr<UiContext> benchPanels_;     // --bench --materials
    HUDMemory benchMemory_;
    HUDTree benchTrees_[2];
    std::unique_ptr<UiRenderer> overlayRenderer_;
    // After the renderer, so that the menu gives its pictures back before the renderer goes.
    std::unique_ptr<PresetTextures> presetTextures_;
    std::unique_ptr<PresetMenu> presetMenu_;
    std::string overlayFailure_ = "no interface renderer";
    enum class PointerOwner { none, hud, canvas };
    PointerOwner pointerOwner_ = PointerOwner::none;
    std::set<std::string> loggedFailures_;
    std::vector<std::filesystem::path> dropped_;
};

} // namespace veltrane
