// The HUD in takes and movies with the real parts: the program's window on the head-less backend with
// the sound bridge on a JACK dummy server records a take while a melody plays (a built-in one, which
// the tool finds too); veltrane-movie --hud renders it, and its frames, read back by ffmpeg, are the
// frames without HUD with the overlay's own images drawn over them. Also: the window closed while a movie with the HUD renders.
#include "../../Support/CpuDevice.h"
#include "../../Support/ChildProcess.h"
#include "../../Support/JackServer.h"
#include "../../Support/MovieProbe.h"
#include "../../Support/ReadFile.h"
#include "../../Support/WaitFor.h"
#include "../HUDToolkit/HUDHarness.h"
#include "../StateFixture.h"
#include "HeadlessOptions.h"
#include "Music/MelodyPlayer.h"
#include "Platform/Resources/Resources.h"
#include "VeltraneApp/HUDRecording/HUDOverlay.h"
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"
#include "VeltraneApp/Shell/ContentView.h"
#include "VeltraneApp/Shell/VeltraneMain.h"

#include <fstream>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HUDMovie : public StateFixture {
protected:
    HUDMovie()
    {
        Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources");
        dataHome.set(folder / "data");
        tmp.set((folder / "tmp").string());
        fs::create_directories(folder / "tmp");
        fs::create_directories(folder / "out");
    }

    // The program on the head-less backend with the instrument's sound side on `audio`.
    VeltraneMain::Options options(AudioBackend audio)
    {
        VeltraneMain::Options options = headlessOptions(folder, dialogs, *library, &clock);
        options.makeSound = [this, audio](InstrumentState& s) {
            SoundBridge::Setup setup;
            setup.audio.backend = audio;
            setup.midiBackend = MidiBackend::none;
            setup.dialogs = &dialogs;
            setup.defaultsFile = folder / "defaults.json";
            setup.log = [this](const std::string& line) { lines.push_back(line); };
            return std::make_unique<BridgeSound>(s, std::move(setup));
        };
        return options;
    }

    // A step of the program with the media clock on real time (the JACK server's time runs by it).
    void step(VeltraneMain& app)
    {
        clock.set(5000.0 + std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        ASSERT_TRUE(app.step());
    }

    testsupport::ScopedVariable dataHome{"XDG_DATA_HOME"}, tmp{"TMPDIR"};
    testsupport::JackServer server;
    Dialogs::ScriptedPresenter dialogs;
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
};

// The frame's RGB with the premultiplied overlay drawn over it ("source over"), or as it is.
std::vector<std::uint8_t> composited(std::vector<std::uint8_t> rgb, const Image* overlay)
{
    if (!overlay) return rgb;
    for (std::size_t p = 0; p < rgb.size() / 3; ++p) {
        const std::uint8_t* o = &overlay->bgrx[p * 4];
        const double keep = 1 - o[3] / 255.0;
        for (int c = 0; c < 3; ++c)
            rgb[p * 3 + std::size_t(c)] =
                std::uint8_t(std::clamp(std::lround(o[2 - c] + rgb[p * 3 + std::size_t(c)] * keep), 0L, 255L));
    }
    return rgb;
}

// The share of pixels whose channels all lie within `tolerance` of the other image's.
double within(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int tolerance)
{
    if (a.size() != b.size() || a.empty()) return 0;
    std::size_t close = 0;
    for (std::size_t p = 0; p < a.size() / 3; ++p) {
        bool near = true;
        for (std::size_t c = 0; c < 3; ++c) near = near && std::abs(int(a[p * 3 + c]) - int(b[p * 3 + c])) <= tolerance;
        close += near;
    }
    return double(close) / double(a.size() / 3);
}

TEST_F(HUDMovie, ATakePlayedInTheWindowShowsItsHUDInTheMovie)
{
    const std::string why = server.start(48000, 256);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;
    const fs::path takeFile = folder / "out" / "played.veltranetake";
    {
        VeltraneMain app({"veltrane"}, options(AudioBackend::jack));
        ASSERT_EQ(app.launch(), 0);
        InstrumentState& s = app.state();
        s.introVisible.set(false);
        s.hudVisible.set(true);
        step(app);
        SoundEngine* engine = app.content()->sound()->engine();
        ASSERT_TRUE(engine);
        s.actions.get().togglePlay();
        s.actions.get().toggleLock(); // a melody plays on a locked tone
        s.melodyPlaying.set(true);
        ASSERT_TRUE(testsupport::waitFor([&] {
            step(app);
            return !s.melodyNotes.get().empty();
        }));
        s.actions.get().toggleTake();
        // 1.6 s of the server's time, however long the machine takes for it.
        const std::int64_t until = engine->currentFrame() + std::int64_t(1.6 * 48000);
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                step(app);
                return engine->currentFrame() >= until;
            },
            120));
        dialogs.willSave(takeFile);
        s.actions.get().toggleTake();
        ASSERT_TRUE(testsupport::waitFor([&] {
            step(app);
            return fs::exists(takeFile);
        }));
        app.shutdown();
    }
    Take take = Take::decode(testsupport::readText(takeFile));
    ASSERT_GE(take.seconds(), 1.5);
    ASSERT_GE(take.hud.size(), 2u) << "the melody's progress moves on: more than one HUD state";
    for (const Take::HUDFrame& h : take.hud) EXPECT_NO_THROW(HUDSnapshot::decode(h.state));
    EXPECT_TRUE(std::any_of(take.hud.begin(), take.hud.end(),
                            [](const Take::HUDFrame& h) { return HUDSnapshot::decode(h.state).melodyPlaying; }));
    const std::vector<HUDOverlay::Lit> lit = HUDOverlay::keys(take);
    EXPECT_TRUE(std::any_of(lit.begin(), lit.end(), [](const HUDOverlay::Lit& l) {
        return l.part == Melody::Part::melody;
    })) << "the melody's notes light keys";

    // The first HUD state moved to 0.3 s: the movie's first two frames (0 and 0.25 s) have no HUD.
    const std::int64_t firstState = std::int64_t(0.3 * take.sampleRate);
    std::vector<Take::HUDFrame> hud;
    for (const Take::HUDFrame& h : take.hud) {
        if (h.frame <= firstState && !hud.empty()) hud.clear();
        hud.push_back({std::max(h.frame, firstState), h.state});
    }
    take.hud = std::move(hud);
    std::ofstream(takeFile, std::ios::trunc) << take.encoded();

    const fs::path withHUD = folder / "out" / "hud.mov", without = folder / "out" / "plain.mov";
    const pid_t tool = testsupport::spawnProgram(VELTRANE_MOVIE_TOOL,
                                                 {takeFile.string(), withHUD.string(), "--hud", "--codec", "prores",
                                                  "--size", "1920x1080", "--fps", "4", "--samples", "1"},
                                                 folder / "tool.txt");
    // The same movie without HUD, rendered here with an overlay of our own that keeps its images.
    TakeRenderer::Options options;
    options.width = 1920;
    options.height = 1080;
    options.fps = 4;
    options.codec = TakeRenderer::Codec::prores;
    options.samples = 1;
    const auto overlay = HUDOverlay::make(
        take, 1920, 1080,
        HUDOverlay::Canvas::make(HUDOverlay::scaleFor(1920), testsupport::sharedCpuDevice(), testFontDir(), {}),
        *library);
    ASSERT_TRUE(overlay);
    std::vector<std::shared_ptr<const Image>> images;
    ASSERT_TRUE(TakeRenderer::render(
        take, without, options, [](double) { return true; },
        [&](const TakeRenderer::OverlayFrame& frame) {
            images.push_back(overlay->image(frame));
            return nullptr;
        }));
    ASSERT_EQ(testsupport::exitStatusWithin(tool, 600), 0) << testsupport::readText(folder / "tool.txt");

    const Json::Value probe = testsupport::probeMovie(withHUD);
    const Json::Value video = testsupport::stream(probe, "video");
    ASSERT_FALSE(video.is_null());
    EXPECT_EQ(video["codec_name"], "prores");
    EXPECT_EQ(video["width"], 1920);
    EXPECT_EQ(video["nb_read_frames"], std::to_string(images.size()));
    ASSERT_GE(images.size(), 6u);
    EXPECT_FALSE(images[0]) << "before the first HUD state";
    EXPECT_FALSE(images[1]);
    for (std::size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const auto shown = testsupport::decodeFrameRGB(withHUD, int(i));
        const auto plain = testsupport::decodeFrameRGB(without, int(i));
        ASSERT_EQ(shown.size(), std::size_t(1920 * 1080 * 3));
        EXPECT_GE(within(shown, composited(plain, images[i].get()), 3), 0.99);
        if (i >= 2) {
            ASSERT_TRUE(images[i]);
            EXPECT_LT(within(shown, plain, 3), 0.98) << "the HUD is there to see";
        }
    }
}

// The window closed while a movie with the HUD renders: the render ends (cancelled) without waiting
// for a main queue nobody pumps and without touching the window's interface or device.
TEST_F(HUDMovie, TheWindowClosedWhileAMovieWithTheHUDRenders)
{
    InstrumentState live(*library, clock);
    Take::View view;
    view.x = "-0.5";
    view.y = "0";
    view.maxIterations = 100;
    const Take take(48000, "2026-01-01T00:00:00Z", 48000 * 30, {}, {}, {view},
                    {{0, HUDSnapshot::capture(live).encoded()}});
    fs::path movie = folder / "out" / "long.mov";
    {
        VeltraneMain app({"veltrane"}, options(AudioBackend::null));
        ASSERT_EQ(app.launch(), 0);
        auto* sound = dynamic_cast<BridgeSound*>(app.content()->sound());
        ASSERT_TRUE(sound);
        TakeRenderer::Options options;
        options.width = 320;
        options.height = 180;
        options.fps = 30;
        options.samples = 1;
        sound->bridge().recordings().renderMovie(take, movie, options, false, true, false, app.state());
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                step(app);
                return app.state().movieProgress.get().value_or(0) > 0.02;
            },
            120))
            << "the movie renders with its HUD";
        // The main queue no longer pumped: the render thread posts its next frame and waits for it
        // (the pause lets it get there; a thread still drawing its still would meet the close later).
        ASSERT_TRUE(testsupport::waitFor([] { return MainQueue::main().secondsUntilDue() == 0; }));
        std::this_thread::sleep_for(300ms);
        app.shutdown(); // the window goes while the render thread waits for the main queue
    }
    // The detached render thread has nothing left to wait for: it ends, leaving no movie.
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder / "out", error))
                if (entry.path().filename().string().find("long") != std::string::npos) return false;
            return true;
        },
        120));
    EXPECT_FALSE(fs::exists(movie));
}

} // namespace
} // namespace veltrane::test
