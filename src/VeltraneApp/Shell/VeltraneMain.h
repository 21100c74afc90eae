#pragma once
// The application: the program's entry, its one InstrumentState, the optional live benchmark, the
// window "Veltrane" (1440 x 880 points, at least 640 x 400) with its content, the stage output, and
// the run loop that drives them all once per display frame, at most 120 times a second.
//
// Start-up: the launch switches are answered first (VeltraneApp/Shell/LaunchArguments.h): `--help`
// prints the usage (status 0); a switch it does not know, a switch without its value, or a --views
// or --bench file that cannot be used gets one line and status 2, and no window opens. Then the
// display is opened; without one the program says "Veltrane needs a graphical
// display: " and why, and ends with status 2. Then the GPU device (with what the window needs to
// present), the state, the benchmark, the window's content (whose renderer's failure ends the
// program with "Vulkan renderer failed to start: " and the error, status 1), the content's first
// appearance and the application delegate's launch step.
//
// Each pass of the loop is one display frame, in this order (all of it in `step`): window events
// (closing the window ends the program: it is the last one that counts, the stage window being its
// auxiliary), the main queue (MIDI input, timers, work finished in the background), the camera
// flight, the benchmark's tick, the sound check's tick, the sound bridge's tick (which writes the
// frame's AudioVisuals), the picture encoded with those AudioVisuals, the HUD drawn over it, the frame
// presented, the stage's frame. Between frames the loop sleeps until the next frame is due, waking
// whenever the main queue gets work to run it at once (a MIDI note plays as it arrives). While a movie
// renders, frames come only as often as keeps the window's own GPU time to a fifth of the device's
// (at least 15 a second), so that the movie, on the same device, keeps most of it.
//
// The program ends when the window is closed, when it is asked to (SIGINT, SIGTERM, the session),
// after --quit-after, once the benchmark has written its report, or when the sound check is done
// (status 1 when it could not record). On the way out the content goes
// first (it finishes recordings, cancels movie renders and waits for takes being saved, see
// ContentView), then the windows.
//
// `--test-state FILE` (for tests) writes the state the tests check, as JSON, at most ten times a
// second and once more at the end, replacing the file whole each time; `--test-hud FILE` writes the
// HUD's semantic tree of the last frame the same way (with the HUD layer's opacity), and with it
// `--test-hud-image FILE` the same frame's drawing as a PNG (at most once a second); `--test-hud-live`
// draws the HUD's live layer (what it redraws every frame) in magenta, so that a picture shows it.
//
// Main thread only.
#include "Platform/Window/FramePacer.h"
#include "Platform/Window/Window.h"
#include "VeltraneApp/Shell/ContentView.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/Shell/LaunchFlight.h"
#include "VeltraneApp/Shell/LiveBench.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane {

class MelodyLibrary;
class VeltraneMain;

// The application delegate's two behaviours.
struct AppDelegate {
    // Launching has finished: bring the window to the front and arm --quit-after.
    static void applicationDidFinishLaunching(VeltraneMain& app);
    // Closing the last window ends the program.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
};

class VeltraneMain {
public:
    static constexpr const char* title = "Veltrane";
    static constexpr int defaultWidth = 1440, defaultHeight = 880;
    static constexpr int minWidth = 640, minHeight = 400;
    static constexpr double maxFramesPerSecond = 120;
    // While a movie renders on the same device, the window's frames keep their own GPU time to this
    // share of the device (on a CPU device a static frame with the HUD can take most of it), and
    // come at least this often, as long as that takes no more than the most share: frames dearer
    // than that (a loaded machine) come less often, and the movie keeps the rest of the device.
    static constexpr double deviceShareBesideMovie = 0.2;
    static constexpr double minFramesPerSecondBesideMovie = 15;
    static constexpr double mostDeviceShareBesideMovie = 0.5;
    // The frame rate beside a movie for frames that cost the device `ownSeconds` each.
    static double framesPerSecondBesideMovie(double ownSeconds);
    // Between frames, how often the loop looks again whether the GPU finished when its wake came
    // early.
    static constexpr double gpuRecheckSeconds = 0.0005;
    static constexpr int noDisplayStatus = 2;
    static constexpr int rendererFailureStatus = 1;
    static constexpr const char* noDisplayMessage = "Veltrane needs a graphical display: ";

    struct Options {
        WindowSystem::Backend backend = WindowSystem::Backend::sdl;
        PresetLibrary::Places places;
        Dialogs::Presenter* dialogs = nullptr;
        MelodyLibrary* melodies = nullptr; // default: the shared library
        std::shared_ptr<GpuDevice> device; // default: the shared device, made with the window's extensions
        const Clock* clock = nullptr;      // the media clock of the frames; default: the steady clock
        std::filesystem::path fontDir;     // the HUD's fonts; empty: the resources' Fonts
        std::FILE* out = nullptr;          // the usage (--help); default: standard output
        std::FILE* errors = nullptr;       // why the switches cannot be followed; default: standard error
        // Makes the sound side for the content (default: the instrument's sound bridge).
        std::function<std::unique_ptr<SoundSide>(InstrumentState&)> makeSound;
    };

    explicit VeltraneMain(std::vector<std::string> arguments);
    VeltraneMain(std::vector<std::string> arguments, Options options);
    ~VeltraneMain();
    VeltraneMain(const VeltraneMain&) = delete;
    VeltraneMain& operator=(const VeltraneMain&) = delete;

    // launch, then loop; the exit status.
    int run();
    // After launch: the loop paced to 120 frames a second, then shutdown; the exit status.
    int loop();

    // Start-up: 0 when the window is up, else the exit status (the reason is already printed). The
    // answer to --help is printed here too, with status 0 and no window (`window()` is null).
    int launch();
    // One pass of the loop; false once the program should end.
    bool step();
    // Shut-down: the content, then the windows. The exit status (1 for a sound check that could not
    // record, else 0).
    int shutdown();
    // Ends the program after the current pass.
    void terminate() { running_ = false; }

    const std::vector<std::string>& arguments() const { return arguments_; }
    // Made the first time it is read.
    InstrumentState& state();
    // Read with the switches, before any window.
    LiveBench* bench() { return bench_.get(); }
    WindowSystem* windowSystem() { return system_.get(); }
    Window* window() { return window_.get(); }
    ContentView* content() { return content_.get(); }
    std::uint64_t framesDrawn() const { return frames_; }
    // When the current (or last) pass of the loop began, on the steady clock.
    double frameStart() const { return frameStart_; }
    // The frame rate the loop keeps to now: the most, or while a movie renders or the movie panel
    // measures one, what keeps the window's share of the device (deviceShareBesideMovie).
    double framesPerSecond();

private:
    void handle(const WindowEvent& event);
    void writeTestState(bool force);
    void writeTestHud(bool force);

    // What the switches say before any window exists: the usage, or why they cannot be followed.
    struct Answer {
        int status;
        std::string text;
    };

    std::vector<std::string> arguments_;
    Options options_;
    std::optional<Answer> answer_;
    std::optional<LaunchFlight> launchFlight_;
    int exitStatus_ = 0;
    std::unique_ptr<InstrumentState> state_;
    std::unique_ptr<LiveBench> bench_;
    std::unique_ptr<WindowSystem> system_;
    std::unique_ptr<Window> window_;
    std::shared_ptr<GpuDevice> device_;
    std::unique_ptr<ContentView> content_;
    bool running_ = false;
    std::uint64_t frames_ = 0;
    double frameStart_ = 0;
    std::optional<std::filesystem::path> testState_;
    double lastTestState_ = -1;
    std::string lastTestStateText_;
    std::optional<std::filesystem::path> testHud_, testHudImage_;
    double lastTestHud_ = -1, lastTestHudImage_ = -1;
    std::vector<WindowEvent> events_;
};

} // namespace veltrane
