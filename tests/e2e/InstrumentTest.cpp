// The whole program, as a user meets it: build/app/veltrane on a private X server (Xvfb), drawing on
// lavapipe, with sound on a private JACK server (dummy backend), driven by real X input from xdotool
// and by its own automation: the start-up script (--ui) sets it up, and its state line (--ui log=1)
// tells the view, whether it plays and how many notes sound. What the line does not show comes from
// the test switches --test-state and --test-hud; the picture from the X server (ImageMagick's
// import), compared with an off-screen still of the same view. Each program start costs seconds on a
// CPU device, so each test starts it once and checks several things in it.
#include "../Support/InstrumentProgram.h"
#include "../Support/JackServer.h"
#include "../Support/MovieProbe.h"
#include "../Support/ReadFile.h"
#include "../Support/SparseFile.h"
#include "../Support/WaitFor.h"
#include "../Support/WavFile.h"
#include "../Support/XvfbServer.h"
#include "FractalCore/BigFixed.h"
#include "FractalCore/Palette.h"
#include "FractalRender/FractalRenderer.h"
#include "Platform/Dsp/Dsp.h"
#include "Platform/Files/Files.h"
#include "Platform/Image/Image.h"
#include "Platform/Json/Json.h"
#include "Platform/Resources/Resources.h"
#include "Platform/Ui/UiTypes.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (Status, None, Bool) would rename our own names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status
#undef None

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;
using testsupport::clickHud;
using testsupport::hudRect;
using testsupport::keysToWindow;
using testsupport::Program;
using testsupport::StateLine;
using testsupport::waitFor;
using testsupport::xdotool;
using testsupport::xdotoolOutput;

std::string readFile(const fs::path& path) { return testsupport::readText(path); }

// What a window manager sends when the user clicks the close button.
bool askToClose(const std::string& display, unsigned long window)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &e);
    XCloseDisplay(x);
    return true;
}

// Holds `key` down in the program's window until it counts a note, letting go between tries: a key
// pressed before the window has the keyboard sounds nothing. The key is left held.
bool holdUntilANote(Program& program, const std::string& key)
{
    return waitFor(
        [&] {
            keysToWindow("keydown " + key);
            if (program.untilLine([](const StateLine& l) { return l.notes == 1; }, 2)) return true;
            keysToWindow("keyup " + key);
            return false;
        },
        60);
}

class InstrumentTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        x_ = new testsupport::XvfbServer;
        why_ = x_->start({"1920x1080x24"});
    }
    static void TearDownTestSuite()
    {
        delete x_;
        x_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(why_, "") << "no X server";
        Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources");
        folder = fs::path(testing::TempDir()) / ("veltrane-e2e-" + std::to_string(getpid()) + "-" +
                                                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
    }
    // A failed scenario leaves its folder (pictures, trees, the program's output) for a look, less
    // any file too large to keep lying about (a movie).
    void TearDown() override
    {
        if (folder.empty()) return;
        if (!HasFailure()) {
            fs::remove_all(folder);
            return;
        }
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error))
            if (entry.is_regular_file(error) && entry.file_size(error) > 16u << 20) fs::remove(entry.path(), error);
        std::cerr << "The run's folder is kept: " << folder.string() << "\n";
    }

    std::vector<std::string> display() const { return {"DISPLAY=" + x_->display(), "WAYLAND_DISPLAY="}; }
    // The display, the sound on `jack`, and a PATH without zenity: the file panels and text entries
    // are the window's own.
    std::vector<std::string> displayWithOwnPanels(const testsupport::JackServer& jack) const
    {
        fs::create_directories(folder / "bin");
        auto env = display();
        env.push_back("JACK_DEFAULT_SERVER=" + jack.name());
        env.push_back("PATH=" + (folder / "bin").string());
        return env;
    }
    // The display, the sound on `jack`, and on the PATH a stand-in for zenity that answers every panel
    // with Cancel at once (a desktop's zenity would put its panels over the window).
    std::vector<std::string> displayWithCancelledPanels(const testsupport::JackServer& jack) const
    {
        fs::create_directories(folder / "bin");
        std::ofstream(folder / "bin" / "zenity") << "#!/bin/sh\nexit 1\n";
        fs::permissions(folder / "bin" / "zenity", fs::perms::owner_all);
        auto env = display();
        env.push_back("JACK_DEFAULT_SERVER=" + jack.name());
        env.push_back("PATH=" + (folder / "bin").string() + ":" + std::getenv("PATH"));
        return env;
    }
    using Found = testsupport::ProgramWindow;
    // Closes the window as its close button does: the program ends with status 0, and no frame
    // failed to render.
    void closeCleanly(Program& program, const Found& w)
    {
        ASSERT_TRUE(askToClose(x_->display(), w.id));
        const std::optional<int> status = program.wait(60);
        EXPECT_EQ(status, 0) << program.errors() << (status ? "" : "still running:\n" + program.stacks());
        EXPECT_EQ(program.errors().find("render failed"), std::string::npos) << program.errors();
    }
    std::optional<Found> window(const std::string& name = "^Veltrane$")
    {
        return testsupport::findWindow(x_->display(), name);
    }

    fs::path folder;
    static inline testsupport::XvfbServer* x_ = nullptr;
    static inline std::string why_;
};

TEST_F(InstrumentTest, WithoutADisplayOneLineAndStatusTwoButTheSwitchesAnswer)
{
    const std::vector<std::string> noDisplay{"DISPLAY=", "WAYLAND_DISPLAY="};
    Program program(folder, {}, noDisplay);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(60), 2);
    EXPECT_EQ(program.errors(), "Veltrane needs a graphical display: neither DISPLAY nor WAYLAND_DISPLAY is set\n");

    // The switches are answered before any display is needed.
    Program help(folder / "help", {"--help"}, noDisplay);
    EXPECT_EQ(help.wait(60), 0);
    EXPECT_EQ(help.output().substr(0, 24), "usage: veltrane [SWITCH.");
    EXPECT_NE(help.output().find("--sound-check OUT.wav"), std::string::npos) << help.output();
    EXPECT_EQ(help.errors(), "");
    Program unknown(folder / "unknown", {"--no-intro", "--fly"}, noDisplay);
    EXPECT_EQ(unknown.wait(60), 2);
    EXPECT_EQ(unknown.errors(), "veltrane: unknown switch --fly (veltrane --help lists the switches)\n");
    EXPECT_EQ(unknown.output(), "");
}

TEST_F(InstrumentTest, WithoutAVulkanDeviceTheRenderersReason)
{
    auto env = display();
    env.push_back("VK_ICD_FILENAMES=" + (folder / "no-driver.json").string());
    env.push_back("VK_DRIVER_FILES=" + (folder / "no-driver.json").string());
    Program program(folder, {}, env);
    EXPECT_EQ(program.wait(60), 1);
    EXPECT_NE(program.errors().find("Vulkan renderer failed to start: No Vulkan device\n"), std::string::npos)
        << program.errors();
}

TEST_F(InstrumentTest, WithSoundTheScriptPlaysLocksAndTheKeysSound)
{
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(), "");
    auto env = display();
    env.push_back("JACK_DEFAULT_SERVER=" + jack.name());
    Program program(folder, {"--ui", "hud=stay,intro=0,play=1,lock=1,log=1"}, env);
    // Playing half a second after the script, the tone locked half a second after that.
    ASSERT_TRUE(program.untilLine([](const StateLine& l) { return l.playing == 1; }, 120)) << program.errors();
    EXPECT_EQ(program.errors().find("audio failed to start"), std::string::npos) << program.errors();
    EXPECT_EQ(program.line()->notes, 0);
    const auto w = window();
    ASSERT_TRUE(w);
    // A piano key of the computer keyboard sounds once the tone is locked (until then it does
    // nothing), and stops when released.
    ASSERT_TRUE(holdUntilANote(program, "a")) << program.output();
    keysToWindow("keyup a");
    EXPECT_TRUE(program.untilLine([](const StateLine& l) { return l.notes == 0 && l.playing == 1; }));
    EXPECT_EQ(program.malformed, "");
    ASSERT_TRUE(askToClose(x_->display(), w->id));
    EXPECT_EQ(program.wait(60), 0) << program.errors();
}

TEST_F(InstrumentTest, TheHUDFadesWhenIdleAndComesBackOnInput)
{
    auto env = display();
    env.push_back("JACK_DEFAULT_SERVER=veltrane-no-such-server");
    Program program(folder, {"--no-intro", "--test-hud", (folder / "hud.json").string()}, env);
    ASSERT_TRUE(program.untilHud([](const Json::Value& h) { return h.value("frames", 0) >= 3; }, 120))
        << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto opacity = [](const Json::Value& h) { return h.value("hudOpacity", -1.0); };
    const auto moveTo = [&](int x, int y) {
        return xdotool("mousemove " + std::to_string(w->x + x) + " " + std::to_string(w->y + y));
    };
    // Faded first from the start, so that showing again proves the move below was seen: a busy
    // machine can hand the program the move only after the fade it would have put off.
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) { return opacity(h) == 0.0; }, 60)) << program.hud().dump();
    ASSERT_EQ(moveTo(700, 400), 0);
    const auto lastInput = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) { return opacity(h) == 1.0; }, 60));
    // Faded some five seconds after the last input (the check wants strictly more than five; a
    // loaded machine may take longer to show it, never less).
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) { return opacity(h) == 0.0; }, 60)) << program.hud().dump();
    const double idle = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastInput).count();
    EXPECT_GT(idle, 5.0);
    // A lone Shift leaves it faded; a pointer move brings it back.
    xdotool("search --name '^Veltrane$' windowfocus --sync key shift");
    EXPECT_FALSE(program.untilHud([&](const Json::Value& h) { return h.value("active", false); }, 1.5));
    ASSERT_EQ(moveTo(720, 420), 0);
    EXPECT_TRUE(program.untilHud([&](const Json::Value& h) { return opacity(h) == 1.0; }, 30)) << program.hud().dump();
    closeCleanly(program, *w);
}

TEST_F(InstrumentTest, TheTopBarPlaysLocksRecordsAndChoosesWhatTheReadoutShows)
{
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(), "");
    // The recording's save panel is cancelled when it stops.
    const auto env = displayWithCancelledPanels(jack);
    Program program(folder,
                    {"--ui", "hud=stay", "--test-state", (folder / "state.json").string(), "--test-hud",
                     (folder / "hud.json").string(), "--test-hud-image", (folder / "hud.png").string()},
                    env);
    ASSERT_TRUE(program.drawsOn(3, 120)) << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    // The HUD stays up (hud=stay): on a loaded machine a step can take longer than the idle fade, and a
    // faded HUD lets the next click through to the canvas.
    const auto click = [&](const std::string& label) { return clickHud(program, w->x, w->y, label); };

    // The intro card greets the user; START starts the sound, which reaches the output.
    EXPECT_TRUE(program.state().value("introVisible", false));
    ASSERT_TRUE(click("Start playing")) << program.hud().dump();
    EXPECT_TRUE(program.until([](const Json::Value& s) {
        return !s.value("introVisible", true) && s.value("isPlaying", false) && s.value("amplitude", 0.0) > 0.001;
    })) << program.state().dump();
    // Lock, then record: the Rec chip shows the recording's running time.
    ASSERT_TRUE(click("Lock"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return s.value("toneLocked", false); }));
    ASSERT_TRUE(click("Record"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return s.value("isRecording", false); })) << program.errors();
    EXPECT_TRUE(program.untilHud([](const Json::Value& h) { return bool(hudRect(h, "Stop recording")); }));
    ASSERT_TRUE(click("Stop recording"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return !s.value("isRecording", true); }));
    // Julia from the fractal dropdown.
    ASSERT_TRUE(click("Fractal: Mandelbrot"));
    ASSERT_TRUE(click("Julia"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return s.value("fractalType", "") == "julia"; }));
    // D Dorian from the key menu: the readout says so (it shows while no tone is locked).
    ASSERT_TRUE(click("Locked"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return !s.value("toneLocked", true); }));
    ASSERT_TRUE(click("Free"));
    ASSERT_TRUE(click("Root D"));
    ASSERT_TRUE(click("Dorian"));
    EXPECT_TRUE(program.until([](const Json::Value& s) {
        return s.value("scale", "") == "dorian" && s.value("rootNote", -1) == 2;
    })) << program.state().dump();
    EXPECT_TRUE(program.untilHud([](const Json::Value& h) {
        if (!h.contains("elements")) return false;
        for (const Json::Value& e : h["elements"])
            if (e.value("label", "").find("D Dorian") != std::string::npos) return true;
        return false;
    })) << program.hud().dump();

    closeCleanly(program, *w);
}

// The JACK server goes away under the sound with the microphone on, so that RtAudio closes both
// streams from threads of its own: the window still quits when asked, and in time.
TEST_F(InstrumentTest, QuitsAfterItsSoundServerWentWithTheMicrophoneOn)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // The program is built with the sanitizer too: see the audio layer's server-loss tests.
    GTEST_SKIP() << "libjack's asynchronous cancel of its thread inside a sanitizer's runtime aborts the process";
#endif
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(), "");
    const auto env = displayWithCancelledPanels(jack);
    Program program(
        folder, {"--test-state", (folder / "state.json").string(), "--test-hud", (folder / "hud.json").string()}, env);
    ASSERT_TRUE(program.drawsOn(3, 120)) << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto click = [&](const std::string& label) { return clickHud(program, w->x, w->y, label); };
    ASSERT_TRUE(click("Start playing")) << program.hud().dump();
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("amplitude", 0.0) > 0.001; }));
    ASSERT_TRUE(click("Sound"));
    ASSERT_TRUE(click("Microphone In")) << program.hud().dump();
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("micEnabled", false); })) << program.errors();

    jack.stop();
    // The streams' callbacks stop; RtAudio's closes start once libjack hears of the loss.
    ASSERT_TRUE(program.drawsOn(30, 60));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    closeCleanly(program, *w);
}

// Escape closes an open dropdown before it hides anything, and a chip clicked twice on the same spot
// is the same chip both times: LOCK locks and unlocks, although the exports appear as it locks.
TEST_F(InstrumentTest, EscapeClosesTheDropdownFirstAndLockStaysUnderThePointer)
{
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(), "");
    // Should the rack export be hit, its panel is cancelled (the test then finds the tone still locked).
    const auto env = displayWithCancelledPanels(jack);
    Program program(folder,
                    {"--ui", "hud=stay,intro=0,play=1", "--test-state", (folder / "state.json").string(), "--test-hud",
                     (folder / "hud.json").string()},
                    env);
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("isPlaying", false); }, 120))
        << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto shows = [](const Json::Value& h, const std::string& label) {
        if (!h.contains("elements")) return false;
        for (const Json::Value& e : h["elements"])
            if (e.value("label", "") == label) return true;
        return false;
    };

    ASSERT_TRUE(clickHud(program, w->x, w->y, "Fractal: Mandelbrot"));
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) { return shows(h, "Fractal menu"); }))
        << program.hud().dump();
    ASSERT_TRUE(keysToWindow("key Escape"));
    EXPECT_TRUE(program.untilHud([&](const Json::Value& h) {
        return !shows(h, "Fractal menu") && shows(h, "Top bar");
    })) << program.hud().dump();
    EXPECT_TRUE(program.state().value("hudVisible", false)) << "the first Escape only closes the dropdown";
    // Nothing open: the next Escape hides the HUD, and H brings it back.
    ASSERT_TRUE(keysToWindow("key Escape"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return !s.value("hudVisible", true); }));
    ASSERT_TRUE(keysToWindow("key h"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return s.value("hudVisible", false); }));

    std::optional<std::array<double, 4>> lock;
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) { return bool(lock = hudRect(h, "Lock")); }, 60));
    const std::string spot = std::to_string(w->x + int((*lock)[0] + (*lock)[2] / 2)) + " " +
                             std::to_string(w->y + int((*lock)[1] + (*lock)[3] / 2));
    ASSERT_EQ(xdotool("mousemove " + spot + " click 1"), 0);
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("toneLocked", false); }));
    ASSERT_TRUE(program.untilHud([](const Json::Value& h) { return bool(hudRect(h, "ADG")); })) << program.hud().dump();
    ASSERT_EQ(xdotool("mousemove " + spot + " click 1"), 0);
    EXPECT_TRUE(program.until([](const Json::Value& s) { return !s.value("toneLocked", true); }))
        << "the second click on the spot unlocks: " << program.hud().dump();
    closeCleanly(program, *w);
}

// With a tone locked, H is a piano key: Escape hides the HUD and brings it back, and View's Show HUD
// stays enabled while it is hidden. No sound device: a locked tone's keys count as played without one.
TEST_F(InstrumentTest, WithAToneLockedEscapeAndTheViewMenuBringTheHUDBack)
{
    auto env = display();
    env.push_back("JACK_DEFAULT_SERVER=veltrane-no-such-server");
    env.push_back("PULSE_SERVER=unix:" + (folder / "no-pulse").string());
    Program program(folder,
                    {"--ui", "hud=stay,intro=0,play=1,lock=1,log=1", "--test-state", (folder / "state.json").string(),
                     "--test-hud", (folder / "hud.json").string()},
                    env);
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("toneLocked", false); }, 120))
        << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto element = [](const Json::Value& h, const std::string& label) -> const Json::Value* {
        if (!h.contains("elements")) return nullptr;
        for (const Json::Value& e : h["elements"])
            if (e.value("label", "") == label) return &e;
        return nullptr;
    };
    const auto hudShown = [&](bool shown) {
        return program.until([&](const Json::Value& s) { return s.value("hudVisible", !shown) == shown; }) &&
               program.untilHud([&](const Json::Value& h) { return bool(element(h, "Top bar")) == shown; });
    };

    ASSERT_TRUE(keysToWindow("key Escape"));
    ASSERT_TRUE(hudShown(false)) << program.hud().dump();
    // H plays its note and leaves the HUD hidden.
    ASSERT_TRUE(holdUntilANote(program, "h")) << program.output();
    keysToWindow("keyup h");
    EXPECT_TRUE(program.untilLine([](const StateLine& l) { return l.notes == 0; }));
    EXPECT_FALSE(program.state().value("hudVisible", true));
    ASSERT_TRUE(keysToWindow("key Escape"));
    EXPECT_TRUE(hudShown(true)) << "Escape brings it back";

    // Hidden again: View's Show HUD is enabled and shows it.
    ASSERT_TRUE(keysToWindow("key Escape"));
    ASSERT_TRUE(hudShown(false));
    ASSERT_TRUE(clickHud(program, w->x, w->y, "View"));
    Json::Value menu;
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) { return bool(element(menu = h, "Show HUD")); }))
        << program.hud().dump();
    EXPECT_TRUE(element(menu, "Show HUD")->value("enabled", false)) << "the way back, enabled";
    ASSERT_TRUE(clickHud(program, w->x, w->y, "Show HUD"));
    EXPECT_TRUE(hudShown(true));
    EXPECT_TRUE(program.state().value("toneLocked", false));
    closeCleanly(program, *w);
}

// The menu bar at the top of the window, chosen with the pointer at its tree's rectangles while the
// intro card is up and while the HUD is hidden; its shortcuts before the canvas; a take saved through
// the in-app save panel, zenity being off the PATH.
TEST_F(InstrumentTest, TheMenuBarItsShortcutsAndTheInAppSavePanel)
{
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(), "");
    auto env = displayWithOwnPanels(jack);
    Program program(
        folder, {"--test-state", (folder / "state.json").string(), "--test-hud", (folder / "hud.json").string()}, env);
    ASSERT_TRUE(program.drawsOn(3, 120)) << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto click = [&](const std::string& label) { return clickHud(program, w->x, w->y, label); };
    const auto keys = keysToWindow;

    // The bar is there above the intro card, the height the HUD leaves it.
    EXPECT_TRUE(program.state().value("introVisible", false));
    const auto bar = hudRect(program.hud(), "Menu bar");
    ASSERT_TRUE(bar) << program.hud().dump();
    EXPECT_EQ((*bar)[1], 0);
    EXPECT_EQ((*bar)[3], 22);
    ASSERT_TRUE(click("Fractal"));
    ASSERT_TRUE(click("Burning Ship")) << program.hud().dump();
    EXPECT_TRUE(program.until([](const Json::Value& s) { return s.value("fractalType", "") == "burningship"; }));
    // Hidden, the HUD still has its bar, whose menu brings the HUD back.
    ASSERT_TRUE(click("View"));
    ASSERT_TRUE(click("Hide HUD"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return !s.value("hudVisible", true); }));
    ASSERT_TRUE(click("View"));
    ASSERT_TRUE(click("Show HUD"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return s.value("hudVisible", false); }));
    // A click outside an open menu closes it and reaches nothing behind it.
    ASSERT_TRUE(click("Sound"));
    ASSERT_TRUE(program.untilHud([](const Json::Value& h) { return bool(hudRect(h, "Close menus")); }));
    ASSERT_EQ(xdotool("mousemove " + std::to_string(w->x + 900) + " " + std::to_string(w->y + 600) + " click 1"), 0);
    EXPECT_TRUE(program.untilHud([](const Json::Value& h) { return !hudRect(h, "Close menus"); }));
    EXPECT_TRUE(program.state().value("introVisible", false)) << "the card took no click";

    // Ctrl+S saves the view as a user preset.
    ASSERT_TRUE(keys("key ctrl+s"));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return s.value("userPresets", 0) == 1; }));
    // Ctrl+Shift+T starts a take and stops it; the in-app save panel takes a typed path.
    ASSERT_TRUE(keys("key ctrl+shift+t"));
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("takeStarted", false); })) << program.errors();
    ASSERT_TRUE(keys("key ctrl+shift+t"));
    ASSERT_TRUE(program.untilHud([](const Json::Value& h) { return bool(hudRect(h, "Name")); }, 60))
        << program.hud().dump();
    EXPECT_FALSE(program.state().value("takeStarted", true));
    ASSERT_TRUE(keys("type --delay 20 '" + (folder / "menu take").string() + "'"));
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) {
        for (const Json::Value& e : h.value("elements", Json::Value::array()))
            if (e.value("label", "") == "Name") return e.value("value", "") == (folder / "menu take").string();
        return false;
    })) << program.hud().dump();
    ASSERT_TRUE(keys("key Return"));
    EXPECT_TRUE(waitFor([&] { return fs::exists(folder / "menu take.veltranetake"); }, 60)) << program.errors();
    EXPECT_TRUE(program.untilHud([](const Json::Value& h) { return !hudRect(h, "Name"); }));

    closeCleanly(program, *w);
}

// A take recorded with its HUD states (Ctrl+Shift+T, saved through the in-app panel) and exported
// from the File menu with the controls shown: the movie panel offers "Show the controls and
// keyboard" on, and ffprobe reads the movie that comes out. Exported first into the videos folder
// with its WAV (the panel's default) and cancelled from the top bar's movie chip while the movie
// renders, it leaves nothing there.
TEST_F(InstrumentTest, ATakeExportedFromTheFileMenuWithTheControlsShown)
{
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(), "");
    auto env = displayWithOwnPanels(jack);
    const fs::path videos = folder / "videos";
    fs::create_directories(videos);
    fs::create_directories(folder / "config");
    std::ofstream(folder / "config" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"" << videos.string() << "\"\n";
    Program program(folder,
                    {"--no-intro", "--ui", "hud=stay", "--test-state", (folder / "state.json").string(), "--test-hud",
                     (folder / "hud.json").string()},
                    env);
    ASSERT_TRUE(program.drawsOn(3, 120)) << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto click = [&](const std::string& label) { return clickHud(program, w->x, w->y, label); };
    const auto keys = keysToWindow;
    const auto field = [&](const std::string& label, const std::string& value) {
        return program.untilHud([&](const Json::Value& h) {
            for (const Json::Value& e : h.value("elements", Json::Value::array()))
                if (e.value("label", "") == label) return e.value("value", "") == value;
            return false;
        });
    };

    // A take of some frames, saved where the test says.
    ASSERT_TRUE(keys("key ctrl+shift+t"));
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("takeStarted", false); })) << program.errors();
    ASSERT_TRUE(program.hudCatchesUp(2));
    ASSERT_TRUE(keys("key ctrl+shift+t"));
    ASSERT_TRUE(program.untilHud([](const Json::Value& h) { return bool(hudRect(h, "Name")); }, 60))
        << program.hud().dump();
    const fs::path take = folder / "hud take.veltranetake";
    ASSERT_TRUE(keys("type --delay 20 '" + take.string() + "'"));
    ASSERT_TRUE(field("Name", take.string())) << program.hud().dump();
    ASSERT_TRUE(keys("key Return"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(take); }, 60)) << program.errors();
    EXPECT_TRUE(program.untilHud([](const Json::Value& h) { return !hudRect(h, "Name"); }));

    // File > Export Take as Movie…: the take by its path, then the movie panel, confirmed with the
    // movie's path.
    const auto exportTo = [&](const fs::path& movie) {
        ASSERT_TRUE(click("File"));
        ASSERT_TRUE(click("Export Take as Movie\u2026")) << program.hud().dump();
        ASSERT_TRUE(program.untilHud([](const Json::Value& h) { return bool(hudRect(h, "Path")); }, 60))
            << program.hud().dump();
        ASSERT_TRUE(keys("type --delay 20 '" + take.string() + "'"));
        ASSERT_TRUE(field("Path", take.string())) << program.hud().dump();
        ASSERT_TRUE(keys("key Return"));
        ASSERT_TRUE(program.untilHud([](const Json::Value& h) { return bool(hudRect(h, "Name")); }, 60))
            << program.hud().dump();
        EXPECT_TRUE(field("Show the controls and keyboard", "on")) << "a take with HUD states: on, and it can be";
        for (const Json::Value& e : program.hud().value("elements", Json::Value::array()))
            if (e.value("label", "") == "Show the controls and keyboard") {
                EXPECT_TRUE(e.value("enabled", false));
            }
        EXPECT_TRUE(field("Also save the sound as a WAV file", "on"));
        ASSERT_TRUE(keys("key ctrl+a BackSpace"));
        ASSERT_TRUE(keys("type --delay 20 '" + movie.string() + "'"));
        ASSERT_TRUE(field("Name", movie.string())) << program.hud().dump();
        ASSERT_TRUE(keys("key Return"));
    };
    // The movie chip, whose label carries the percentage: its rectangle while a movie renders.
    const auto movieChip = [](const Json::Value& h) -> std::optional<std::array<double, 4>> {
        for (const Json::Value& e : h.value("elements", Json::Value::array()))
            if (e.value("label", "").starts_with("Rendering movie") && e.value("hit", false))
                return std::array<double, 4>{e["rect"][0].get<double>(), e["rect"][1].get<double>(),
                                             e["rect"][2].get<double>(), e["rect"][3].get<double>()};
        return std::nullopt;
    };

    // Cancelled once its WAV is written and its movie renders.
    exportTo(videos / "cancelled.mov");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return fs::exists(videos / "cancelled.wav"); }, 120)) << program.errors();
    program.hudCatchesUp();
    std::optional<std::array<double, 4>> chip;
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) { return bool(chip = movieChip(h)); }, 60))
        << program.hud().dump();
    ASSERT_EQ(xdotool("mousemove " + std::to_string(w->x + int((*chip)[0] + (*chip)[2] / 2)) + " " +
                      std::to_string(w->y + int((*chip)[1] + (*chip)[3] / 2)) + " click 1"),
              0);
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) { return !movieChip(h); }, 120)) << program.errors();
    std::string left;
    for (const auto& entry : fs::directory_iterator(videos)) left += entry.path().filename().string() + " ";
    EXPECT_EQ(left, "") << "nothing of the cancelled export stays in the videos folder";

    const fs::path movie = folder / "hud movie.mov";
    exportTo(movie);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitFor([&] { return fs::exists(movie); }, 600)) << program.errors();

    const Json::Value probe = testsupport::probeMovie(movie);
    const Json::Value video = testsupport::stream(probe, "video");
    ASSERT_FALSE(video.is_null()) << probe.dump();
    EXPECT_EQ(video["width"], 3840);
    EXPECT_EQ(video["height"], 2160);
    EXPECT_GT(std::stoi(video.value("nb_read_frames", "0")), 0);
    EXPECT_FALSE(testsupport::stream(probe, "audio").is_null());

    closeCleanly(program, *w);
    EXPECT_EQ(program.errors().find("HUD left out"), std::string::npos) << program.errors();
}

TEST_F(InstrumentTest, FliesWithRealInputShowsTheViewAndClosesCleanly)
{
    // No sound server here (the window works silent): the JACK servers of the tests take turns, and
    // this test is long. The view comes from the state line (the centre to nine decimals, the zoom to
    // four digits); the rotation, the panels, the exact zoom and the picture from --test-state; where
    // the preset menu lies from --test-hud.
    auto env = display();
    env.push_back("JACK_DEFAULT_SERVER=veltrane-no-such-server");
    Program program(folder,
                    {"--ui", "intro=0,log=1", "--test-state", (folder / "state.json").string(), "--test-hud",
                     (folder / "hud.json").string()},
                    env);
    ASSERT_TRUE(program.untilLine([](const StateLine&) { return true; }, 120)) << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto at = [&](int x, int y) { return std::to_string(w->x + x) + " " + std::to_string(w->y + y); };
    const auto near = [](const Json::Value& s, const char* key, double value) {
        return s.contains(key) && std::abs(s[key].get<double>() - value) < 1e-9 * std::max(1.0, std::abs(value));
    };
    const auto zoomIs = [](double zoom) {
        return [zoom](const StateLine& l) { return std::abs(l.zoom - zoom) <= 5e-4 * zoom; };
    };

    // Drag 100 points to the right: the centre moves 100 x 2.5 / 880 against it.
    ASSERT_EQ(xdotool("mousemove " + at(700, 440) + " mousedown 1 mousemove " + at(750, 440) + " mousemove " +
                      at(800, 440) + " mouseup 1"),
              0);
    EXPECT_TRUE(program.untilLine([](const StateLine& l) {
        return std::abs(l.x - (-0.5 - 100 * 2.5 / 880)) < 1e-9 && l.y == 0;
    })) << program.output();
    // A wheel notch zooms in by 2^(40/300) about the pointer; Ctrl+wheel magnifies by 1.1; Alt+wheel
    // turns by 5 degrees.
    xdotool("mousemove " + at(720, 440) + " click 4");
    EXPECT_TRUE(program.untilLine(zoomIs(std::exp2(40.0 / 300))));
    xdotool("keydown ctrl click 4 keyup ctrl");
    EXPECT_TRUE(program.untilLine(zoomIs(std::exp2(40.0 / 300) * 1.1)));
    xdotool("keydown alt click 4 keyup alt");
    EXPECT_TRUE(program.until([&](const Json::Value& s) { return near(s, "rotation", 5 * M_PI / 180); }));
    // Keys reach the state: "?" opens the help, "=" zooms in by 1.2.
    xdotool("search --name '^Veltrane$' windowfocus --sync key question equal");
    EXPECT_TRUE(program.untilLine(zoomIs(std::exp2(40.0 / 300) * 1.1 * 1.2)));
    EXPECT_TRUE(program.until([](const Json::Value& s) { return s.value("helpOpen", false); }));
    // A right click saves the view as a preset and shows the preset menu.
    xdotool("click 3");
    EXPECT_TRUE(program.until(
        [&](const Json::Value& s) { return s.value("userPresets", 0) == 1 && s.value("presetMenuOpen", false); }));
    // A click outside every panel closes the menu and does not reach the canvas; then a double-click
    // zooms in by 2. The menu hangs from its chip over the window's middle (a click on one of its
    // tiles would load that preset and fly there), so the click goes right of it, left of the side
    // panel, once the menu is drawn.
    const int freeX = 970, freeY = 440;
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) {
        bool menu = false;
        for (const Json::Value& e : h.value("elements", Json::Value::array())) {
            if (e.value("role", "") != "panel" || !e.value("hit", false)) continue;
            const auto& r = e["rect"];
            const double x = r[0].get<double>(), y = r[1].get<double>();
            if (freeX >= x && freeX < x + r[2].get<double>() && freeY >= y && freeY < y + r[3].get<double>())
                return false;
            menu = menu || e.value("label", "") == "Presets";
        }
        return menu;
    })) << program.hud().dump();
    const double unchanged = program.state().value("zoom", 0.0);
    xdotool("mousemove " + at(freeX, freeY) + " click 1");
    EXPECT_TRUE(program.until([&](const Json::Value& s) { return !s.value("presetMenuOpen", true); }));
    const Json::Value closed = program.state();
    EXPECT_TRUE(closed["activePresetId"].is_null() && !closed.value("flying", true)) << closed.dump();
    EXPECT_EQ(closed.value("zoom", 0.0), unchanged);
    // The window system counts a second press as a double click only within half a second of the
    // first as it reads them; a frame slower than that (a sanitizer build on a loaded machine) can
    // read the two presses in two passes, as two single clicks, which leave the view as it is. Such a
    // pair is tried again.
    bool doubled = false;
    for (int attempt = 0; attempt < 3 && !doubled; ++attempt) {
        xdotool("click --repeat 2 --delay 60 1");
        doubled = program.untilLine(zoomIs(unchanged * 2), 10);
    }
    EXPECT_TRUE(doubled) << program.output();
    EXPECT_EQ(program.malformed, "");

    // The HUD hidden (H), so the picture alone is on screen below the menu bar.
    xdotool("search --name '^Veltrane$' windowfocus --sync key h");
    EXPECT_TRUE(program.until([](const Json::Value& s) { return !s.value("hudVisible", true); }));
    // The picture once it is refined at full resolution (on a loaded machine the sixteen samples that
    // follow take minutes), against a still of the same view.
    ASSERT_TRUE(program.until(
        [](const Json::Value& s) {
            if (!s.contains("renderStats")) return false;
            const std::string tier = s["renderStats"]["tier"].get<std::string>();
            return (tier == "full" || tier == "supersampled") && s["renderStats"]["renderScale"].get<double>() == 1;
        },
        400));
    const Json::Value s = program.state();
    // The window's part of the screen as 8-bit RGB.
    const fs::path shot = folder / "screen.rgb";
    ASSERT_EQ(std::system(("DISPLAY=" + x_->display() + " import -window root -crop 1440x880+" + std::to_string(w->x) +
                           "+" + std::to_string(w->y) + " +repage -depth 8 rgb:" + shot.string())
                              .c_str()),
              0)
        << "ImageMagick's import (scripts/install-deps installs imagemagick)";
    const std::string screen = readFile(shot);
    ASSERT_EQ(screen.size(), size_t(1440 * 880 * 3));
    auto type = fromText<FractalType>(s["fractalType"].get<std::string>());
    auto palette = fromText<Palette>(s["palette"].get<std::string>());
    ASSERT_TRUE(type && palette);
    const int limbs = BigFixed::limbsForZoom(s["zoom"].get<double>(), 64);
    const BigComplex centre(*BigFixed::fromDecimal(s["centreX"].get<std::string>(), limbs),
                            *BigFixed::fromDecimal(s["centreY"].get<std::string>(), limbs));
    RenderView view(*type, centre.doubles().x, centre.doubles().y, s["zoom"].get<double>(), s["rotation"].get<double>(),
                    s["maxIterations"].get<std::int64_t>(), {-0.7, 0.27015}, *palette);
    FractalRenderer renderer(GpuDevice::create({.preferCpu = true}));
    const Image still = renderer.renderStill(view, 1440, 880, PostSettings{}, AudioVisuals{}, 0, 1);
    // Compared in blocks of 16 x 16 pixels, which average the film grain away, below the menu bar
    // (which stays while the HUD is hidden).
    double worst = 0, total = 0;
    int blocks = 0;
    for (int by = 32; by + 16 <= 880; by += 16)
        for (int bx = 0; bx + 16 <= 1440; bx += 16) {
            for (int c = 0; c < 3; ++c) {
                double a = 0, b = 0;
                for (int y = by; y < by + 16; ++y)
                    for (int x = bx; x < bx + 16; ++x) {
                        const size_t i = size_t(y) * 1440 + size_t(x);
                        a += static_cast<unsigned char>(screen[i * 3 + size_t(c)]);
                        b += still.bgrx[i * 4 + size_t(2 - c)];
                    }
                const double d = std::abs(a - b) / 256;
                worst = std::max(worst, d);
                total += d;
            }
            ++blocks;
        }
    EXPECT_LT(total / (3 * blocks), 3.0) << "mean difference of 16 x 16 blocks, in levels of 255";
    EXPECT_LT(worst, 40.0) << "largest difference of a 16 x 16 block, in levels of 255";

    // Closing the window ends the program normally.
    closeCleanly(program, *w);
}

TEST_F(InstrumentTest, WithoutSoundTheWindowWorksSilent)
{
    auto env = display();
    env.push_back("JACK_DEFAULT_SERVER=veltrane-no-such-server");
    env.push_back("PULSE_SERVER=unix:" + (folder / "no-pulse").string());
    Program program(folder, {"--ui", "intro=0,log=1"}, env);
    ASSERT_TRUE(program.untilLine([](const StateLine&) { return true; }, 120)) << program.errors();
    EXPECT_NE(program.errors().find("audio failed to start: "), std::string::npos) << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    xdotool("mousemove " + std::to_string(w->x + 720) + " " + std::to_string(w->y + 440) + " click 4");
    EXPECT_TRUE(program.untilLine([](const StateLine& l) { return l.zoom > 1; }));
    const double t = program.line()->t;
    EXPECT_TRUE(program.untilLine([t](const StateLine& l) { return l.t > t; })) << "the loop goes on";
    ASSERT_TRUE(askToClose(x_->display(), w->id));
    EXPECT_EQ(program.wait(60), 0);
}

// The power spectrum of one stretch of a recording (both channels, 4096-point Hann frames overlapping
// by half), in decibels relative to its whole power: its shape, whatever its level.
std::vector<double> spectrumShape(const testsupport::Wav& wav, double from, double to)
{
    constexpr int n = 4096;
    const dsp::RealFft& fft = dsp::RealFft::shared(n);
    const std::vector<float> window = dsp::hannWindow(n);
    dsp::AlignedFloats samples(n), spectrum(std::size_t(fft.spectrumFloats()));
    std::vector<double> power(n / 2 + 1, 0.0);
    const auto first = std::size_t(std::max(from, 0.0) * wav.rate), last = std::size_t(to * wav.rate);
    for (std::size_t start = first; start + n <= last; start += n / 2) {
        for (int i = 0; i < n; ++i) {
            double mono = 0;
            for (int c = 0; c < wav.channels; ++c)
                mono += wav.samples[(start + std::size_t(i)) * std::size_t(wav.channels) + std::size_t(c)];
            samples.data()[i] = float(mono / (wav.channels * 8388607.0)) * window[std::size_t(i)];
        }
        fft.forward(samples.data(), spectrum.data());
        for (int k = 0; k <= n / 2; ++k)
            power[std::size_t(k)] += double(spectrum.data()[2 * k]) * spectrum.data()[2 * k] +
                                     double(spectrum.data()[2 * k + 1]) * spectrum.data()[2 * k + 1];
    }
    double total = 1e-30;
    for (std::size_t k = 1; k < power.size(); ++k) total += power[k];
    std::vector<double> shape(power.size());
    for (std::size_t k = 1; k < power.size(); ++k) shape[k] = 10 * std::log10(power[k] / total + 1e-30);
    return shape;
}

// How far apart two spectrum shapes are: the mean difference of their bins in decibels, over the bins
// within 50 dB of either one's peak (each floored there, so the noise below does not count).
double shapeDistance(const std::vector<double>& a, const std::vector<double>& b)
{
    const double floorA = *std::max_element(a.begin() + 1, a.end()) - 50;
    const double floorB = *std::max_element(b.begin() + 1, b.end()) - 50;
    double sum = 0;
    int bins = 0;
    for (std::size_t k = 1; k < a.size(); ++k)
        if (a[k] > floorA || b[k] > floorB) {
            sum += std::abs(std::max(a[k], floorA) - std::max(b[k], floorB));
            ++bins;
        }
    return bins ? sum / bins : 0;
}

// The sound check on the JACK dummy server: it records its ten seconds and ends by itself. Its state
// line (--ui log=1) goes to a pipe whose reader has gone: the line stops with one line on standard
// error, and the program goes on.
TEST_F(InstrumentTest, TheSoundCheckRecordsItsModesAndEndsByItself)
{
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(48000, 256, false, true), "");
    auto env = display();
    env.push_back("JACK_DEFAULT_SERVER=" + jack.name());
    const fs::path wav = folder / "check.wav";
    // The dummy server falls behind the wall clock on a loaded machine, and the time it loses is
    // missing from the recording too.
    const std::int64_t serverFrom = jack.frameTime();
    const auto wallFrom = std::chrono::steady_clock::now();
    Program program(folder, {"--sound-check", wav.string(), "--ui", "log=1"}, env, true);
    EXPECT_EQ(program.wait(180), 0) << program.errors();
    const double lost = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count() -
                        double(jack.frameTime() - serverFrom) / 48000;
    const std::string errors = program.errors();
    EXPECT_EQ(errors.find("sound check: could not record"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("audio failed"), std::string::npos) << errors;
    EXPECT_NE(errors.find("state line stopped: Broken pipe\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("state line stopped"), errors.rfind("state line stopped")) << "once: " << errors;

    // From 0.8 s to 10 s of the check: about 9.2 s, the drone from 1 s (file time 0.2 s) in the
    // plain mode, FM from 2 s, AM from 3 s, the orbit voice from 4 s (the view drifting), the drone
    // stopped at 8 s. The spectra of the four stretches differ from each other.
    const auto recorded = testsupport::readWav(wav);
    ASSERT_TRUE(recorded);
    ASSERT_EQ(recorded->channels, 2);
    const double seconds = double(recorded->samples.size()) / 2 / recorded->rate;
    EXPECT_LE(seconds, 9.2 + 0.5) << "a frame late at most";
    EXPECT_GE(seconds, 9.2 - 0.3 - std::max(lost, 0.0)) << "the server lost " << lost << " s";
    // The check's times in the file: from the drone's onset (1 s) to the end (10 s), with the time the
    // server lost spread over it.
    const auto rms = [&](double from, double to) {
        double sum = 0;
        const auto first = std::size_t(from * recorded->rate) * 2, last = std::size_t(to * recorded->rate) * 2;
        for (std::size_t i = first; i < last; ++i) sum += std::pow(recorded->samples[i] / 8388607.0, 2);
        return std::sqrt(sum / double(last - first));
    };
    double onset = 0;
    while (onset < 1.0 && rms(onset, onset + 0.01) < 1e-3) onset += 0.01;
    ASSERT_LT(onset, 1.0) << "the drone starts about 0.2 s into the recording";
    const auto at = [&](double checkTime) { return onset + (checkTime - 1.0) * (seconds - onset) / 9.0; };
    const double margin = 0.2; // after each step: the frame it landed in, the engine's ramps
    const std::vector<std::pair<double, double>> stretches{{1, 2}, {2, 3}, {3, 4}, {4, 8}};
    std::vector<std::vector<double>> shapes;
    for (const auto& [from, to] : stretches) {
        EXPECT_GT(rms(at(from) + margin, at(to) - margin), 1e-3) << "sound from " << from << " s";
        shapes.push_back(spectrumShape(*recorded, at(from) + margin, at(to) - margin));
    }
    for (std::size_t i = 0; i < shapes.size(); ++i)
        for (std::size_t j = i + 1; j < shapes.size(); ++j)
            EXPECT_GT(shapeDistance(shapes[i], shapes[j]), 1.5)
                << "the stretches from " << stretches[i].first << " s and " << stretches[j].first << " s";
}

// A views file of 500 MB (a view whose text runs on, as a hole) is refused by its size before a byte
// of it is read: one line, status 2, before any window.
TEST_F(InstrumentTest, AViewsFileTooLargeIsOneLineBeforeAnyWindow)
{
    fs::create_directories(folder);
    const fs::path views = folder / "views.json";
    testsupport::writeSparse(views, R"({"views": [{"id": "far", "note": ")", 500'000'000, R"("}]})");
    Program program(folder, {"--views", views.string(), "--fly-to", "far"}, display());
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(60), 2);
    EXPECT_EQ(program.errors(), "veltrane: cannot read " + views.string() +
                                    ": the file holds 476 MB, more than the 16 MB a file of its kind may hold\n");
    EXPECT_EQ(program.output(), "");
}

// A launch flight lands on its view: a Julia view starts over from 0 + 0i at zoom 1, then flies to the
// view's exact centre. The script keeps the HUD up: no input comes, and it never fades.
TEST_F(InstrumentTest, TheLaunchFlightLandsOnItsViewWithTheHUDKeptUp)
{
    fs::create_directories(folder);
    std::ofstream(folder / "views.json") << R"({"views": [
        {"id": "seahorse", "fractalType": "julia", "colorPalette": "ember", "juliaC": {"x": -0.8, "y": 0.156},
         "x": "-0.1234567891234567", "y": "0.3456789012345678", "zoom": 250}]})";
    auto env = display();
    env.push_back("JACK_DEFAULT_SERVER=veltrane-no-such-server");
    Program program(folder,
                    {"--views", (folder / "views.json").string(), "--fly-to", "seahorse", "--ui", "hud=stay,log=1",
                     "--test-state", (folder / "state.json").string(), "--test-hud", (folder / "hud.json").string()},
                    env);
    ASSERT_TRUE(program.untilLine([](const StateLine&) { return true; }, 120)) << program.errors();
    const double started = program.lines().front().t;
    const auto first = program.lines().front();
    if (first.t - started < 0.9) {
        EXPECT_EQ(first.x, 0) << "the Julia view starts over before its flight";
        EXPECT_EQ(first.zoom, 1);
    }
    EXPECT_TRUE(program.untilLine(
        [](const StateLine& l) { return l.x == -0.123456789 && l.y == 0.345678901 && l.zoom == 250; }, 120))
        << program.output();
    // The state file is written at most ten times a second, so it may still show the flight's last
    // frame when the state line has landed.
    EXPECT_TRUE(program.until([](const Json::Value& s) { return !s.value("flying", true); })) << program.state().dump();
    const Json::Value s = program.state();
    EXPECT_EQ(s.value("fractalType", ""), "julia");
    EXPECT_EQ(s.value("palette", ""), "ember");
    EXPECT_FALSE(s.value("introVisible", true)) << "--fly-to hides the intro card";

    // Idle past the fade's five seconds: still up.
    EXPECT_TRUE(program.untilLine([&](const StateLine& l) { return l.t - started > 6.5; }, 120));
    EXPECT_EQ(program.hud().value("hudOpacity", -1.0), 1.0) << program.hud().dump();
    EXPECT_EQ(program.malformed, "");
    const auto w = window();
    ASSERT_TRUE(w);
    ASSERT_TRUE(askToClose(x_->display(), w->id));
    EXPECT_EQ(program.wait(60), 0) << program.errors();
}

TEST_F(InstrumentTest, TheLiveBenchmarkWritesItsReportAndEnds)
{
    fs::create_directories(folder);
    std::ofstream(folder / "motion.json") << R"({"centerX": -0.75, "centerY": 0.1, "durationSec": 1.5,
        "fractalType": "mandelbrot", "colorPalette": "ember", "canvasPixels": [1440, 880],
        "segments": [{"from": 0, "to": 0.75, "zoomFrom": 1, "zoomTo": 4},
                     {"from": 0.75, "to": 1.5, "zoomFrom": 4, "zoomTo": 4, "circleRadiusViews": 0.1}]})";
    const fs::path report = folder / "out" / "report.json";
    // A benchmark applies no start-up script: the script's state line never comes.
    Program program(folder, {"--bench", (folder / "motion.json").string(), "--out", report.string(), "--ui", "log=1"},
                    display());
    EXPECT_EQ(program.wait(300), 0) << program.errors();
    const Json::Value r = Json::parse(readFile(report));
    EXPECT_EQ(r["method"], "live window, time between presented frames");
    EXPECT_EQ(r["drawable"], Json::Value({1440, 880}));
    ASSERT_EQ(r["summary"].size(), 2u);
    EXPECT_GT(r["summary"][0]["frames"].get<int>(), 0);
    EXPECT_GT(r["summary"][0]["meanGpuMs"].get<double>(), 0);
    // No sound and no script during a benchmark.
    EXPECT_EQ(program.errors().find("audio failed"), std::string::npos);
    EXPECT_EQ(program.output(), "");
}

// Another client on the private JACK server that records one output port of the program.
class JackTap {
public:
    ~JackTap()
    {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    // Connects to the first audio output of a client whose name matches `source` (a regular
    // expression), waiting for it to appear.
    bool open(const std::string& source)
    {
        jack_status_t status;
        client_ = jack_client_open("veltrane-tap", JackNoStartServer, &status);
        if (!client_) return false;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackTap::process, this);
        rate_ = double(jack_get_sample_rate(client_));
        if (!port_ || jack_activate(client_) != 0) return false;
        return waitFor(
            [&] {
                const char** ports = jack_get_ports(client_, source.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
                const bool found = ports && ports[0] && jack_connect(client_, ports[0], jack_port_name(port_)) == 0;
                jack_free(ports);
                return found;
            },
            30);
    }
    // The next `seconds` of the port.
    std::vector<float> record(double seconds)
    {
        const std::size_t n = std::size_t(seconds * rate_);
        {
            std::lock_guard lock(mutex_);
            samples_.clear();
            samples_.reserve(n + 8192);
            wanted_ = n;
        }
        waitFor(
            [&] {
                std::lock_guard lock(mutex_);
                return samples_.size() >= n;
            },
            60);
        std::lock_guard lock(mutex_);
        wanted_ = 0;
        return samples_;
    }
    double rate() const { return rate_; }

private:
    static int process(jack_nframes_t frames, void* self)
    {
        auto& t = *static_cast<JackTap*>(self);
        const auto* in = static_cast<const float*>(jack_port_get_buffer(t.port_, frames));
        std::lock_guard lock(t.mutex_);
        if (t.samples_.size() < t.wanted_) t.samples_.insert(t.samples_.end(), in, in + frames);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    double rate_ = 48000;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::size_t wanted_ = 0;
};

// The spectral centroid (Hz) of a recording: the magnitudes of a direct DFT of Hann-windowed blocks
// of 2048 samples, summed over the blocks.
double spectralCentroid(const std::vector<float>& samples, double rate)
{
    constexpr std::size_t n = 2048;
    std::vector<double> magnitude(n / 2);
    std::vector<double> window(n), block(n), cosine(n), sine(n);
    for (std::size_t i = 0; i < n; ++i) {
        window[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        cosine[i] = std::cos(2 * M_PI * double(i) / double(n));
        sine[i] = std::sin(2 * M_PI * double(i) / double(n));
    }
    for (std::size_t start = 0; start + n <= samples.size(); start += n) {
        for (std::size_t i = 0; i < n; ++i) block[i] = window[i] * samples[start + i];
        for (std::size_t k = 1; k < n / 2; ++k) {
            double re = 0, im = 0;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t m = k * i % n;
                re += block[i] * cosine[m];
                im -= block[i] * sine[m];
            }
            magnitude[k] += std::hypot(re, im);
        }
    }
    double weighted = 0, total = 0;
    for (std::size_t k = 1; k < n / 2; ++k) {
        weighted += double(k) * rate / double(n) * magnitude[k];
        total += magnitude[k];
    }
    return total > 0 ? weighted / total : 0;
}

// The side panel as a user meets it, in one run: the tabs switch and come back, the panel sits 8
// points in from the right and 52 below the HUD's top with the SOUND underline in the palette's
// accent, and with the drone playing and the view still, Cutoff dragged up 150 points opens the
// filter to 20 kHz and the sound grows brighter.
// The preset menu as a user meets it: P opens it on a cold thumbnail folder and the pictures come in
// by themselves; a built-in tile flies there with its sound and closes the menu; a right click on the
// canvas saves the view as a new tile, which the in-app dialog renames (no zenity on the PATH).
TEST_F(InstrumentTest, ThePresetMenuLoadsSavesAndRenames)
{
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(), "");
    auto env = displayWithOwnPanels(jack);
    env.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
    Program program(folder,
                    {"--no-intro", "--ui", "hud=stay", "--test-state", (folder / "state.json").string(), "--test-hud",
                     (folder / "hud.json").string()},
                    env);
    ASSERT_TRUE(program.drawsOn(3, 120)) << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto at = [&](double x, double y) {
        return std::to_string(w->x + int(std::lround(x))) + " " + std::to_string(w->y + int(std::lround(y)));
    };
    const auto clickOn = [&](const std::string& label, int button = 1) {
        return clickHud(program, w->x, w->y, label, button);
    };
    const auto keys = keysToWindow;
    const auto elements = [](const Json::Value& h) { return h.value("elements", Json::Value::array()); };

    // The built-in preset to visit, from the resource the program reads.
    const Json::Value factory = Json::parse(
        readFile(fs::path(VELTRANE_SOURCE_DIR) / "resources" / "Presets" / "factory-presets.json"))["presets"];
    Json::Value chosen;
    for (const Json::Value& p : factory)
        if (p["id"] == "factory-julia-dragon") chosen = p;
    ASSERT_FALSE(chosen.is_null());
    const std::string name = chosen["name"].get<std::string>();

    ASSERT_TRUE(keys("key p"));
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("presetMenuOpen", false); }));
    // Every tile in view shows its picture once the renders land, with no input meanwhile.
    EXPECT_TRUE(program.untilHud(
        [&](const Json::Value& h) {
            int tiles = 0, pictures = 0;
            for (const Json::Value& e : elements(h)) {
                const std::string label = e.value("label", "");
                if (e.value("role", "") == "button" && e.value("hit", false) && label.ends_with(", built in")) ++tiles;
                if (e.value("role", "") == "image" && label.starts_with("Picture of ")) ++pictures;
            }
            return tiles >= 6 && pictures >= tiles;
        },
        120))
        << program.hud().dump();

    ASSERT_TRUE(clickOn(name + ", built in"));
    ASSERT_TRUE(program.until([&](const Json::Value& s) {
        return s.value("activePresetId", Json::Value()) == chosen["id"] && !s.value("presetMenuOpen", true);
    })) << program.state().dump();
    EXPECT_EQ(program.state().value("fractalType", ""), chosen["fractalType"].get<std::string>());
    EXPECT_TRUE(program.until(
        [&](const Json::Value& s) {
            return !s.value("flying", true) &&
                   std::abs(std::log(s.value("zoom", 1.0) / chosen["zoom"].get<double>())) < 1e-3;
        },
        60))
        << program.state().dump();

    // A right click on the canvas saves the view: a new user tile, and the menu opens on it.
    ASSERT_EQ(xdotool("mousemove " + at(600, 600) + " click 3"), 0);
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("userPresets", 0) == 1; }));
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("presetMenuOpen", false); }));
    // The user's tiles come after the built-in ones: scroll down to it.
    std::string saved;
    const auto findSaved = [&](const Json::Value& h) {
        for (const Json::Value& e : elements(h)) {
            const std::string label = e.value("label", "");
            if (e.value("hit", false) && label.starts_with("Delete ")) saved = label.substr(7);
        }
        return !saved.empty();
    };
    for (int i = 0; i < 40 && !findSaved(program.hud()); ++i) {
        const auto grid = hudRect(program.hud(), name + ", built in");
        xdotool("mousemove " + at(grid ? (*grid)[0] + 60 : 200, 400) + " click 5");
        program.drawsOn(2);
    }
    ASSERT_FALSE(saved.empty()) << program.hud().dump();
    ASSERT_TRUE(clickOn(saved, 3));
    ASSERT_TRUE(clickOn("Rename\u2026")) << program.hud().dump();
    ASSERT_TRUE(program.untilHud([](const Json::Value& h) { return bool(hudRect(h, "Text")); }, 60))
        << program.hud().dump();
    // The field has the keyboard with the old name selected: typing replaces it.
    ASSERT_TRUE(keys("type --delay 20 '  Dusk  '"));
    ASSERT_TRUE(program.untilHud([&](const Json::Value& h) {
        for (const Json::Value& e : elements(h))
            if (e.value("label", "") == "Text") return e.value("value", "") == "  Dusk  ";
        return false;
    })) << program.hud().dump();
    ASSERT_TRUE(keys("key Return"));
    const fs::path library = folder / "data" / "Veltrane" / "presets.veltrane";
    EXPECT_TRUE(waitFor(
        [&] {
            try {
                const Json::Value file = Json::parse(readFile(library));
                return file["presets"].size() == 1 && file["presets"][0]["name"] == "Dusk";
            } catch (const std::exception&) {
                return false;
            }
        },
        60))
        << readFile(library);
    EXPECT_TRUE(program.untilHud([](const Json::Value& h) { return bool(hudRect(h, "Dusk")); }))
        << program.hud().dump();

    closeCleanly(program, *w);
}

// A library holding a preset nested 100,000 levels deep, beside a good one: the program starts, loads
// the good preset, and its preset menu names the one left out. The file stays as it was until a
// change is saved.
// The window starts on a library holding presets it cannot read whole: it shows the others, and its
// preset menu says which were left out and where the file was copied as it was; the file itself is
// left as it is.
TEST_F(InstrumentTest, StartsOnALibraryHoldingPresetsItCannotReadWhole)
{
    const struct {
        const char* name;
        std::string text;
        int kept;
        std::string said; // before the sentence that says where the copy is
    } cases[] = {
        {"a preset nested too deep",
         R"({"version": 2, "presets": [{"id": "kept", "name": "Kept", "fractalType": "julia"}, )"
         R"({"id": "deep", "name": "Abyss", "sparkle": )" +
             std::string(100000, '[') + std::string(100000, ']') + "}]}",
         1,
         "Could not read your presets: the preset \"Abyss\" has a value nested deeper than 512 levels (1 of 2 left "
         "out)."},
        {"a name that is not UTF-8 and a NaN",
         "{\"version\": 2, \"presets\": [{\"id\": \"kept\", \"name\": \"Kept\", \"fractalType\": \"julia\"},\n"
         "{\"id\": \"cafe\", \"name\": \"Caf\xE9\"},\n{\"id\": \"nan\", \"name\": \"Nan\", \"zoom\": NaN}]}",
         2,
         "Could not read your presets: the preset \"Nan\" has a number that is not finite (1 of 3 left out). Your "
         "presets file holds what this version does not keep as it was: the preset \"Caf\uFFFD\" has text that is "
         "not UTF-8, read with \uFFFD in its place."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder / "data");
        auto env = display();
        env.push_back("JACK_DEFAULT_SERVER=veltrane-no-such-server");
        env.push_back("XDG_CACHE_HOME=" + (folder / "cache").string());
        const fs::path library = folder / "data" / "Veltrane" / "presets.veltrane";
        fs::create_directories(library.parent_path());
        std::ofstream(library, std::ios::binary) << c.text;
        Program program(folder,
                        {"--no-intro", "--ui", "hud=stay,presets=1", "--test-state", (folder / "state.json").string(),
                         "--test-hud", (folder / "hud.json").string()},
                        env);
        ASSERT_TRUE(program.drawsOn(3, 120)) << program.errors();
        EXPECT_EQ(program.state().value("userPresets", -1), c.kept) << program.state().dump();
        const std::regex copy(
            R"re( A copy of the file as it was is kept as "(presets [-\d ]+\.veltrane)" in (.*)\.)re");
        std::string said;
        EXPECT_TRUE(program.untilHud(
            [&](const Json::Value& h) {
                for (const Json::Value& e : h.value("elements", Json::Value::array()))
                    if (const std::string label = e.value("label", ""); label.starts_with(c.said)) {
                        said = label;
                        return true;
                    }
                return false;
            },
            60))
            << program.hud().dump();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(said.cbegin() + std::ptrdiff_t(std::min(c.said.size(), said.size())), said.cend(),
                                     match, copy))
            << said;
        EXPECT_EQ(fs::path(match[2].str()), library.parent_path());
        EXPECT_EQ(readFile(library.parent_path() / match[1].str()), c.text);
        EXPECT_EQ(readFile(library), c.text);
        const auto w = window();
        ASSERT_TRUE(w);
        closeCleanly(program, *w);
    }
}

TEST_F(InstrumentTest, TheSidePanelsTabsAndTheCutoffKnobOnTheDrone)
{
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(), "");
    auto env = display();
    env.push_back("JACK_DEFAULT_SERVER=" + jack.name());
    // The HUD stays up (hud=stay): a faded one would let a click through to the canvas.
    Program program(folder,
                    {"--no-intro", "--ui", "hud=stay", "--test-state", (folder / "state.json").string(), "--test-hud",
                     (folder / "hud.json").string()},
                    env);
    ASSERT_TRUE(program.drawsOn(3, 120)) << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto rect = [&](const std::string& label) { return hudRect(program.hud(), label); };
    const auto at = [&](double x, double y) {
        return std::to_string(w->x + int(std::lround(x))) + " " + std::to_string(w->y + int(std::lround(y)));
    };
    const auto click = [&](const std::string& label) { return clickHud(program, w->x, w->y, label); };
    const auto tab = [](const Json::Value& s) { return s.value("hudTab", std::string()); };

    ASSERT_TRUE(click("movement tab"));
    EXPECT_TRUE(program.until([&](const Json::Value& s) { return tab(s) == "movement"; })) << program.state().dump();
    ASSERT_TRUE(click("sound tab"));
    ASSERT_TRUE(program.until([&](const Json::Value& s) { return tab(s) == "sound"; }));
    // The frame that shows it, on screen: the tree marks SOUND selected, and a few frames more.
    ASSERT_TRUE(program.untilHud([](const Json::Value& h) {
        for (const Json::Value& e : h.value("elements", Json::Value::array()))
            if (e.value("label", "") == "sound tab") return e["traits"].dump().find("selected") != std::string::npos;
        return false;
    }));
    ASSERT_TRUE(program.drawsOn(3));

    // The panel in a screenshot: where the tree says, the underline of SOUND in obsidian's accent
    // from the panel's leading edge, and the picture just before it.
    const auto panel = rect("Side panel");
    const auto sound = rect("sound tab");
    ASSERT_TRUE(panel && sound);
    EXPECT_EQ((*panel)[0], 1440 - 8 - 320);
    EXPECT_EQ((*panel)[1], 22 + 52) << "below the window's menu bar (22) and 52 more";
    EXPECT_EQ((*panel)[2], 320);
    const fs::path shot = folder / "screen.rgb";
    ASSERT_EQ(std::system(("DISPLAY=" + x_->display() + " import -window root -crop 1440x880+" + std::to_string(w->x) +
                           "+" + std::to_string(w->y) + " +repage -depth 8 rgb:" + shot.string())
                              .c_str()),
              0);
    const std::string screen = readFile(shot);
    ASSERT_EQ(screen.size(), size_t(1440 * 880 * 3));
    const auto pixel = [&](int x, int y) {
        const std::size_t i = (std::size_t(y) * 1440 + std::size_t(x)) * 3;
        return std::array{int(static_cast<unsigned char>(screen[i])), int(static_cast<unsigned char>(screen[i + 1])),
                          int(static_cast<unsigned char>(screen[i + 2]))};
    };
    const std::uint32_t accent = accentRGB(Palette::obsidian);
    const auto isAccent = [&](int x, int y) {
        const auto p = pixel(x, y);
        return std::abs(p[0] - int(accent >> 16 & 0xff)) <= 2 && std::abs(p[1] - int(accent >> 8 & 0xff)) <= 2 &&
               std::abs(p[2] - int(accent & 0xff)) <= 2;
    };
    const int underline = int((*sound)[1] + (*sound)[3]) - 2;
    // (Its first and last columns lie under the panel's border.)
    for (const int x : {1114, 1160, 1216})
        EXPECT_TRUE(isAccent(x, underline))
            << x << ": " << pixel(x, underline)[0] << "," << pixel(x, underline)[1] << "," << pixel(x, underline)[2];
    EXPECT_FALSE(isAccent(1111, underline)) << "the picture, 8 + 320 + 1 from the right";
    EXPECT_FALSE(isAccent(1160, underline - 1)) << "the underline is 2 high";
    EXPECT_FALSE(isAccent(1219 + 10, underline)) << "and under SOUND alone";

    // The drone, then Cutoff dragged up 150 points.
    ASSERT_TRUE(click("Play"));
    ASSERT_TRUE(program.until([](const Json::Value& s) { return s.value("isPlaying", false); }));
    JackTap tap;
    ASSERT_TRUE(tap.open("^Veltrane:"));
    const double before = spectralCentroid(tap.record(1.0), tap.rate());
    const auto knob = rect("Cutoff");
    ASSERT_TRUE(knob);
    const double kx = (*knob)[0] + (*knob)[2] / 2, ky = (*knob)[1] + 24;
    ASSERT_EQ(xdotool("mousemove " + at(kx, ky) + " mousedown 1 mousemove " + at(kx, ky - 50) + " mousemove " +
                      at(kx, ky - 100) + " mousemove " + at(kx, ky - 150) + " mouseup 1"),
              0);
    EXPECT_TRUE(program.until([](const Json::Value& s) { return s.value("filterCutoff", 0.0) == 20000; }))
        << program.state().dump();
    tap.record(0.5); // the filter's ramp
    const double after = spectralCentroid(tap.record(1.0), tap.rate());
    EXPECT_GT(before, 0);
    EXPECT_GT(after, before * 1.3) << "centroid " << before << " Hz, then " << after << " Hz";

    closeCleanly(program, *w);
}

// The soak tool's report: underruns after its first second, and its exit status (2: it could not
// run, for instance without the privilege for real-time scheduling).
struct Soak {
    int status = 2;
    int lateXruns = -1;
    std::string report;
};

Soak soak(const fs::path& folder, bool realtime, bool silent)
{
    const fs::path out = folder / (std::string("soak-") + (silent ? "silent" : "engine") + ".txt");
    const std::string command = std::string(VELTRANE_SOAK) + " --seconds 8 --period 1024 --realtime " +
                                (realtime ? "1" : "0") + (silent ? " --silent 1" : "") + " > " + out.string() + " 2>&1";
    Soak result;
    const int raw = std::system(command.c_str());
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
    result.report = readFile(out);
    int all = 0, first = 0;
    const auto at = result.report.find(" xruns (");
    if (at != std::string::npos) {
        const auto from = result.report.rfind(' ', at - 1);
        if (std::sscanf(result.report.c_str() + from, " %d xruns (%d", &all, &first) == 2)
            result.lateXruns = all - first;
    }
    return result;
}

// A long display frame never stalls the sound: the soak tool plays the live engine beside the window
// while the canvas flies the deep rescaled path (deep reference orbits, a CPU GPU at full load). It
// must hear no underrun. On a machine so loaded that the sound server misses periods by itself (a
// client that only writes zeros, measured right after, misses some too), a few more than that
// client's (two, and half as many again as it missed) are the machine's scheduling, as long as the
// engine's callbacks take a small part of their budget of processor time. That is their mean: the
// processor time of one callback is no measure of its work on a virtual machine, where the time the
// host takes the virtual processor away counts to the thread it was running (on a shared machine
// under load, a real-time thread was charged up to 146 ms for a loop of about 2 ms of work). The
// test has the machine to itself (tests/e2e/CMakeLists.txt): the two soaks must see the same load.
// The HUD's panels in their places at three window sizes down to the smallest, in six states each,
// from one run of the program (the intro card first, at every size; then each state entered once
// and the window resized under it), with the HUD's live drawing in magenta (--test-hud-live).
// In the tree: no two panels overlap, but for a menu over a panel and the intro card over all, and
// every control lies inside the window. In the drawing: inside whatever covers the panels (the
// intro card, the help panel, the preset menu, the key dropdown) no live drawing shows at more than
// half its strength: what lies under a translucent cover shows only dimmed by it.
TEST_F(InstrumentTest, EveryPanelInItsPlaceAndNoLiveDrawingThroughWhatCoversIt)
{
    testsupport::JackServer jack;
    ASSERT_EQ(jack.start(), "");
    auto env = display();
    env.push_back("JACK_DEFAULT_SERVER=" + jack.name());
    // The Visual tab: its frame statistics are live drawing too.
    Program program(folder,
                    {"--ui", "hud=stay,tab=visual", "--test-state", (folder / "state.json").string(), "--test-hud",
                     (folder / "hud.json").string(), "--test-hud-image", (folder / "hud.png").string(),
                     "--test-hud-live"},
                    env);
    ASSERT_TRUE(program.drawsOn(3, 120)) << program.errors();
    const auto w = window();
    ASSERT_TRUE(w);
    const auto click = [&](const std::string& label) { return clickHud(program, w->x, w->y, label); };
    const auto among = [](const std::vector<std::string>& labels, const std::string& label) {
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    };
    // A panel's or a full-area layer's element (buttons share some of their labels).
    const auto isPanel = [](const Json::Value& e) {
        const std::string role = e.value("role", "");
        return role == "panel" || role == "layer";
    };
    const auto rectOf = [](const Json::Value& e) {
        return UiRect{e["rect"][0].get<float>(), e["rect"][1].get<float>(), e["rect"][2].get<float>(),
                      e["rect"][3].get<float>()};
    };
    // What may lie over the panels: the menus, and the intro card over everything.
    const std::vector<std::string> menus{"Presets", "Key", "Fractal menu", "Palette menu", "Melodies", "Intro card"};
    const std::vector<std::string> brought{"Intro card", "Help", "Presets", "Key", "Keyboard"};

    const struct Size {
        int width, height;
    } sizes[] = {{1440, 880}, {1000, 760}, {640, 400}};
    const struct Case {
        const char* state;
        std::string shows;                 // the panel the state brings; empty: none of them
        std::vector<std::string> covering; // what lies over the panels and their live drawing
        std::function<bool()> enter, leave;
    } cases[] = {
        {"intro card shown",
         "Intro card",
         {"Intro card"},
         [] { return true; },
         [] { return keysToWindow("key Escape"); }},
        {"plain", "", {}, [] { return true; }, [] { return true; }},
        {"help open",
         "Help",
         {"Help"},
         [] { return keysToWindow("key question"); },
         [] { return keysToWindow("key Escape"); }},
        {"preset menu open",
         "Presets",
         {"Presets"},
         [] { return keysToWindow("key p"); },
         [] { return keysToWindow("key Escape"); }},
        {"key dropdown open", "Key", {"Key"}, [&] { return click("Free"); }, [&] { return click("Free"); }},
        {"tone locked",
         "Keyboard",
         {},
         [&] {
             return keysToWindow("key space") &&
                    program.until([](const Json::Value& s) { return s.value("isPlaying", false); }) && click("Lock");
         },
         [] { return true; }},
    };
    bool liveSeen = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_TRUE(c.enter());
        // The pointer off the window: resting on a control (the chip that opened the dropdown), it
        // brings up that control's help tag after a second, over everything and drawn live.
        ASSERT_EQ(xdotool("mousemove 1919 1079"), 0);
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
            xdotool("windowsize " + std::to_string(w->id) + " " + std::to_string(size.width) + " " +
                    std::to_string(size.height));
            // A frame at this size in this state, a few frames on, and a picture drawn after it. The
            // menu bar says the size (the top bar gives way under the intro card in a small window).
            const auto settled = [&](const Json::Value& h) {
                bool wide = false;
                std::vector<std::string> shown;
                for (const Json::Value& e : h.value("elements", Json::Value::array())) {
                    if (!isPanel(e)) continue;
                    const std::string label = e.value("label", "");
                    if (label == "Menu bar") wide = rectOf(e).width == float(size.width);
                    if (among(brought, label)) shown.push_back(label);
                }
                return wide && shown == (c.shows.empty() ? std::vector<std::string>{} : std::vector{c.shows});
            };
            ASSERT_TRUE(program.untilHud(settled, 60)) << program.hud().dump();
            const int from = program.hud().value("frames", 0);
            ASSERT_TRUE(program.untilHud([&](const Json::Value& h) { return h.value("frames", 0) >= from + 3; }));
            const auto since = fs::last_write_time(folder / "hud.png");
            ASSERT_TRUE(waitFor([&] { return fs::last_write_time(folder / "hud.png") > since; }, 30));
            // The picture with the tree of its own frame, written just before it (hud.png.json; the
            // tree in hud.json is of a later frame by then), neither rewritten while they were read.
            std::optional<Image> picture;
            Json::Value hud;
            ASSERT_TRUE(waitFor(
                [&] {
                    const auto at = fs::last_write_time(folder / "hud.png");
                    picture = readPNG(folder / "hud.png");
                    try {
                        hud = Json::parse(readFile(folder / "hud.png.json"));
                    } catch (const std::exception&) {
                        return false;
                    }
                    // Not a tree written since for the next picture.
                    return picture && fs::last_write_time(folder / "hud.png") == at &&
                           fs::last_write_time(folder / "hud.png.json") <= at;
                },
                10));
            ASSERT_EQ(picture->width, size.width);
            ASSERT_EQ(picture->height, size.height);
            ASSERT_TRUE(settled(hud)) << hud.dump();

            // (1) The panels and the readout apart, the menus and the card over them; every control
            // inside the window.
            std::vector<std::pair<std::string, UiRect>> panels, covers;
            const UiRect window{0, 0, float(size.width), float(size.height)};
            for (const Json::Value& e : hud["elements"]) {
                const std::string label = e.value("label", "");
                const UiRect r = rectOf(e);
                if (isPanel(e) && among(c.covering, label)) covers.emplace_back(label, r);
                // The readout is one text element: "Position …, zoom …".
                const bool readout = label.rfind("Position ", 0) == 0 && label.find(", zoom ") != std::string::npos;
                if ((e.value("role", "") == "panel" && !among(menus, label)) || readout) panels.emplace_back(label, r);
                if (e.value("hit", false) && e.value("role", "") != "layer") {
                    const UiRect inside = r.intersection(window);
                    EXPECT_TRUE(std::abs(inside.width - r.width) < 0.5f && std::abs(inside.height - r.height) < 0.5f)
                        << label << " reaches out of the window";
                }
            }
            for (std::size_t i = 0; i < panels.size(); ++i)
                for (std::size_t j = i + 1; j < panels.size(); ++j) {
                    const UiRect both = panels[i].second.intersection(panels[j].second);
                    EXPECT_FALSE(both.width > 0.5f && both.height > 0.5f)
                        << panels[i].first << " and " << panels[j].first << " overlap";
                }

            // (2) Inside what covers the panels, no pixel of the live drawing at more than half its
            // strength (a cover's rounded edge left aside, where what is under it shows by design).
            const auto live = [&](int x, int y) {
                const std::uint8_t* p =
                    &picture->bgrx[(std::size_t(y) * std::size_t(picture->width) + std::size_t(x)) * 4];
                return p[2] >= 200 && p[0] >= 200 && p[1] <= 40;
            };
            for (const auto& [label, r] : covers) {
                const UiRect in = r.inset(4, 4).intersection(window);
                int shown = 0;
                for (int y = int(std::ceil(in.y)); y < int(in.bottom()); ++y)
                    for (int x = int(std::ceil(in.x)); x < int(in.right()); ++x) shown += live(x, y);
                EXPECT_EQ(shown, 0) << "live drawing shows through " << label;
                if (shown != 0) {
                    // The picture and its tree, kept with the run's folder.
                    const std::string name = std::string("failed ") + c.state + " " + std::to_string(size.width) + "x" +
                                             std::to_string(size.height);
                    writePNG(*picture, folder / (name + ".png"));
                    std::ofstream(folder / (name + ".json")) << hud.dump();
                }
            }
            if (c.covering.empty())
                for (int y = 0; y < size.height && !liveSeen; ++y)
                    for (int x = 0; x < size.width && !liveSeen; ++x) liveSeen = live(x, y);
        }
        ASSERT_TRUE(c.leave());
    }
    EXPECT_TRUE(liveSeen) << "the live drawing shows where nothing covers it";
    closeCleanly(program, *w);
}

TEST_F(InstrumentTest, SoundBesideTheWindowFlyingDeep)
{
    Program program(folder / "app",
                    {"--bench", (fs::path(VELTRANE_SOURCE_DIR) / "bench/motions/zoom-rescaled.json").string(), "--out",
                     (folder / "report.json").string(), "--test-state", (folder / "app" / "state.json").string()},
                    display());
    ASSERT_TRUE(program.drawsOn(3, 120)) << program.errors();
    bool realtime = true;
    Soak engine = soak(folder, realtime, false);
    if (engine.status == 2) engine = soak(folder, realtime = false, false);
    ASSERT_NE(engine.status, 2) << engine.report;
    ASSERT_GE(engine.lateXruns, 0) << engine.report;
    if (engine.lateXruns > 0) {
        // The server's own misses come and go with the load, so a count above the silent client's
        // margin is measured again, both again, up to three pairs, before it counts as the engine's:
        // an engine that stalls its periods does so in every pair, while the machine stalls a pair now
        // and then (one callback charged 70 to 170 ms by the host, see above; measured callback by
        // callback beside the window flying deep, the engine's own cost stays under 2 ms of the 21 ms
        // budget, with no page fault after its first callback and no wait).
        const auto margin = [](const Soak& silent) {
            const int misses = std::max(silent.lateXruns, 0);
            return misses + 2 + misses / 2;
        };
        Soak silent = soak(folder, realtime, true);
        for (int pair = 1; pair < 3 && engine.lateXruns > margin(silent); ++pair) {
            engine = soak(folder, realtime, false);
            silent = soak(folder, realtime, true);
        }
        EXPECT_LE(engine.lateXruns, margin(silent)) << "the engine missed more periods than a silent client:\n"
                                                    << engine.report << silent.report;
        double meanCpu = 1e9, budget = 1;
        const auto at = engine.report.find("of processor time (budget ");
        std::sscanf(engine.report.c_str() + at + 26, "%lf", &budget);
        std::sscanf(engine.report.c_str() + engine.report.find("), mean ", at) + 8, "%lf", &meanCpu);
        EXPECT_LT(meanCpu, budget / 4) << engine.report;
    }
    EXPECT_GT(program.state().value("frames", 0), 0);
    EXPECT_EQ(program.wait(300), 0) << program.errors();
}

} // namespace
} // namespace veltrane::test
