// The start-up script over a real instrument state: how items split, which values each key takes,
// the delayed steps on a main queue of a hand-driven clock, and the state line, also to a reader
// that went away.
#include "../StateFixture.h"
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Window/Window.h"
#include "VeltraneApp/HUD/ActivityMonitor.h"
#include "VeltraneApp/Shell/StageOutput.h"
#include "VeltraneApp/Shell/UIScript.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

// The cases pin down how parse splits a script. Items split on every comma, with no escaping, so a
// path holding a comma breaks in two. Empty items vanish. Leading '=' signs are dropped from an
// item. Only the first remaining '=' separates key from value. A missing or empty value becomes
// "1". Keys keep their case. A repeated key keeps its last value.
TEST(UIScriptParse, ItemsKeysAndValues)
{
    const struct {
        const char* script;
        UIScript::Pairs pairs;
    } cases[]{
        {"help", {{"help", "1"}}},
        {"help,tab=visual", {{"help", "1"}, {"tab", "visual"}}},
        {"key=", {{"key", "1"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a==b", {{"a", "=b"}}},
        {"palette=ember,palette=ink", {{"palette", "ink"}}},
        {"=x", {{"x", "1"}}},
        {"=x=y", {{"x", "y"}}},
        {"==", {}},
        {"=,==,,=,", {}},
        {",,a,,b=2,", {{"a", "1"}, {"b", "2"}}},
        {"captureout=/tmp/a,b.mov", {{"captureout", "/tmp/a"}, {"b.mov", "1"}}},
        {"Tab=visual", {{"Tab", "visual"}}},
        {"", {}},
    };
    // Streaming the script names the failing case.
    for (const auto& c : cases) EXPECT_EQ(UIScript::parse(c.script), c.pairs) << c.script;
}

// The fixture replaces the play, lock and melody-capture actions with recorders and observes three
// state values, so every delayed step shows up in done in the order it ran. The play recorder also
// flips isPlaying, which makes a skipped play step visible.
class UIScriptTest : public StateFixture {
protected:
    UIScriptTest()
    {
        state->actions.modify([this](SoundActions& a) {
            a.togglePlay = [this] {
                done.push_back("play");
                state->isPlaying.set(!state->isPlaying.get());
            };
            a.toggleLock = [this] { done.push_back("lock"); };
            a.toggleMelodyCapture = [this] { done.push_back("melodyrec"); };
        });
        tokens.push_back(state->melodyMenuOpen.observe([this] { done.push_back("melodymenu"); }));
        tokens.push_back(state->melodyPlaying.observe([this] { done.push_back("melodyplay"); }));
        tokens.push_back(state->stageOutput.observe([this] { done.push_back("stage"); }));
    }
    // keepVisible is static and "hud=stay" sets it, so it is reset here for later tests.
    ~UIScriptTest() override { ActivityMonitor::keepVisible = false; }

    // The fixture's queue and clock always replace whatever the caller put in setup, and the
    // script arrives as a command line. Callers keep the returned Running, because steps still
    // waiting when it is destroyed do nothing.
    std::unique_ptr<UIScript::Running> apply(const std::string& script, UIScript::Setup setup = {})
    {
        setup.queue = &queue;
        setup.clock = &clock;
        return UIScript::apply({"veltrane", "--ui", script}, *state, setup);
    }
    // The queue's work due by `seconds` after now.
    void after(double seconds)
    {
        // Advancing before pumping is what makes the newly due work run.
        clock.advance(seconds);
        queue.pump();
    }

    MainQueue queue{clock};
    // Records both the replaced actions and the observed changes, in order.
    std::vector<std::string> done;
    std::vector<ObservationToken> tokens;
};

// Each case starts from values a rejected item would leave visible. Values are matched
// case-sensitively: "Visual", "Ink" and "Markov" change nothing. volume rejects non-finite,
// overflowing and trailing-junk text and keeps 0.5. seed takes only plain digits up to 4294967295,
// so 4294967296, signs, exponents and hex all leave 12345.
TEST_F(UIScriptTest, ImmediateKeysTakeOnlyTheValuesTheyKnow)
{
    // captureout resolves a relative path against the current directory, so that directory is read
    // once here.
    const std::string here = fs::current_path().string();
    const struct {
        const char* script;
        std::function<bool(const InstrumentState&)> holds;
    } cases[]{
        {"help,tab=visual",
         [](const InstrumentState& s) { return s.helpOpen.get() && s.hudTab.get() == InstrumentState::Tab::visual; }},
        {"tab=Visual,intro=1",
         [](const InstrumentState& s) {
             // One rejected item does not stop the others: intro=1 still applies.
             return s.hudTab.get() == InstrumentState::Tab::sound && s.introVisible.get();
         }},
        {"intro=0,presets", [](const InstrumentState& s) { return !s.introVisible.get() && s.presetMenuOpen.get(); }},
        {"volume=1.5", [](const InstrumentState& s) { return s.audioParams.get().volume == 1.5; }},
        {"volume=-2", [](const InstrumentState& s) { return s.audioParams.get().volume == -2; }},
        {"volume=nan", [](const InstrumentState& s) { return s.audioParams.get().volume == 0.5; }},
        {"volume=inf", [](const InstrumentState& s) { return s.audioParams.get().volume == 0.5; }},
        {"volume=-infinity", [](const InstrumentState& s) { return s.audioParams.get().volume == 0.5; }},
        {"volume=1e999", [](const InstrumentState& s) { return s.audioParams.get().volume == 0.5; }},
        {"volume=0.7x", [](const InstrumentState& s) { return s.audioParams.get().volume == 0.5; }},
        {"seed=4294967295", [](const InstrumentState& s) { return s.flightSeed.get() == 4294967295u; }},
        {"seed=4294967296", [](const InstrumentState& s) { return s.flightSeed.get() == 12345; }},
        {"seed=-1", [](const InstrumentState& s) { return s.flightSeed.get() == 12345; }},
        {"seed=+7", [](const InstrumentState& s) { return s.flightSeed.get() == 12345; }},
        {"seed=1e3", [](const InstrumentState& s) { return s.flightSeed.get() == 12345; }},
        {"seed=0x10", [](const InstrumentState& s) { return s.flightSeed.get() == 12345; }},
        {"bass", [](const InstrumentState& s) { return s.melodyBass.get(); }},
        {"bass=no", [](const InstrumentState& s) { return s.melodyBass.get(); }},
        {"bass=0", [](const InstrumentState& s) { return !s.melodyBass.get(); }},
        {"fly=yes,colours=1", [](const InstrumentState& s) { return !s.melodyFly.get() && s.melodyColours.get(); }},
        {"fly,colours=0", [](const InstrumentState& s) { return s.melodyFly.get() && !s.melodyColours.get(); }},
        {"palette=ember,palette=ink",
         [](const InstrumentState& s) { return s.palette().get() == Palette::ink && s.colourShift.get() == 0; }},
        {"palette=Ink", [](const InstrumentState& s) { return s.palette().get() == Palette::obsidian; }},
        {"movement,mode=markov",
         [](const InstrumentState& s) {
             // A bare key enables movement, while "movement=yes" in the next case does not.
             return s.movement.get().enabled && s.movement.get().mode == MovementMode::markov;
         }},
        {"movement=yes,mode=Markov",
         [](const InstrumentState& s) {
             return !s.movement.get().enabled && s.movement.get().mode == MovementMode::arpeggiator;
         }},
        {"melody=ode-to-joy",
         [](const InstrumentState& s) { return s.melodyID.get() == "ode-to-joy" && !s.melodyBPM.get(); }},
        {"captureout=takes/out.mov",
         [here](const InstrumentState& s) { return s.captureDestination.get() == fs::path(here) / "takes/out.mov"; }},
        {"==,=", [](const InstrumentState& s) { return s.helpOpen.get() == false && s.introVisible.get(); }},
    };
    for (const auto& c : cases) {
        // A fresh state per case keeps one case's effects out of the next.
        state = std::make_unique<InstrumentState>(*library, clock);
        // A non-zero BPM and colour shift show that melody= clears the BPM and a palette item
        // zeroes the shift (0.3 to 0).
        state->melodyBPM.set(90);
        state->colourShift.set(0.3);
        state->flightSeed.set(12345);
        // Bass cases start from off, so a true result can only come from the script.
        if (std::string(c.script).starts_with("bass")) state->melodyBass.set(false);
        apply(c.script);
        EXPECT_TRUE(c.holds(*state)) << c.script;
    }
    EXPECT_FALSE(ActivityMonitor::keepVisible);
    apply("hud=stay");
    EXPECT_TRUE(ActivityMonitor::keepVisible);
}

// The script's order differs from the run order: play at 0.5 s, stage then lock at 1.0 s, then
// melodyrec, melodymenu and melodyplay at 1.5 s. Nothing follows in the next 5 s.
TEST_F(UIScriptTest, DelayedStepsComeInTableOrderAndPlayAndLockShareOneStep)
{
    // The stage in its test form needs a window system and a device.
    auto system = WindowSystem::create(WindowSystem::Backend::null);
    system->setDisplays({{0, 0, 1920, 1080}});
    StageOutput stage;
    stage.connect(system.get(), nullptr, GpuDevice::create({.preferCpu = true}));

    // The stage goes in through setup; the stage step opens its window, as checked below.
    auto running = apply("lock,stage,melodyplay,melodymenu,melodyrec,play", {.stage = &stage});
    // Stopping at 0.49 s and then 0.01 s later shows the first step lands exactly at 0.5 s.
    after(0.49);
    EXPECT_TRUE(done.empty());
    after(0.01);
    EXPECT_EQ(done, std::vector<std::string>{"play"});
    after(0.49);
    EXPECT_EQ(done.size(), 1u);
    after(0.01);
    EXPECT_EQ(done, (std::vector<std::string>{"play", "stage", "lock"}));
    EXPECT_TRUE(stage.window());
    after(0.5);
    EXPECT_EQ(done, (std::vector<std::string>{"play", "stage", "lock", "melodyrec", "melodymenu", "melodyplay"}));
    after(5);
    EXPECT_EQ(done.size(), 6u);
    stage.hide(*state);

    // Already playing: "play" leaves the drone alone, "lock" still locks.
    done.clear();
    // Because the fixture's play recorder would add "play", its absence below shows the step was
    // skipped.
    state->isPlaying.set(true);
    running = apply("play,lock=1");
    after(1);
    after(1);
    EXPECT_EQ(done, std::vector<std::string>{"lock"});

    // Steps still waiting when the script's owner goes do nothing.
    done.clear();
    running = apply("lock");
    // Destroying Running before 0.5 s leaves its pending lock step to do nothing.
    running.reset();
    after(2);
    EXPECT_TRUE(done.empty());
}

TEST_F(UIScriptTest, TheStateLine)
{
    // The limb count covers zoom 1000 plus the guard bits. fromDecimal's result is dereferenced,
    // so both strings must parse.
    const int limbs = BigFixed::limbsForZoom(1000, InstrumentState::guardBits);
    state->setView(BigComplex(*BigFixed::fromDecimal("-0.7436438870371587", limbs),
                              *BigFixed::fromDecimal("0.1318259042053119", limbs)),
                   1000, 0, true);
    state->isPlaying.set(true);
    state->audioParams.modify([](AudioParams& p) { p.frequency = 261.6256; });
    state->activeNotes.set({60, 64});
    // Here t has one decimal (5012.25 prints as 5012.2), x and y have nine, freq has one (261.6256
    // to 261.6), and notes counts the active notes, {60, 64} giving 2.
    EXPECT_EQ(UIScript::stateLine(*state, 5012.25),
              "state t=5012.2 x=-0.743643887 y=0.131825904 zoom=1000 playing=1 paused=0 freq=261.6 notes=2\n");
    state->setView(BigComplex(0, 0, 2), 123456789, 0, true);
    state->isPlaying.set(false);
    state->movementPaused.set(true);
    // zoom keeps four significant figures, so 123456789 prints as 1.235e+08. freq and notes carry
    // over from above.
    EXPECT_EQ(UIScript::stateLine(*state, 1),
              "state t=1.0 x=0.000000000 y=0.000000000 zoom=1.235e+08 playing=0 paused=1 freq=261.6 notes=2\n");
}

TEST_F(UIScriptTest, TheStateLineToAReaderThatWentAwayEndsWithOneLine)
{
    int ends[2];
    // With a non-blocking write end, a full or reader-less pipe makes writes fail instead of
    // stalling the test.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    std::FILE* out = ::fdopen(ends[1], "w");
    // Error messages go to a temporary file so they can be read back.
    std::FILE* errors = std::tmpfile();
    ASSERT_TRUE(out && errors);
    auto running = apply("log", {.out = out, .errors = errors});
    ASSERT_TRUE(running->logging());
    after(0.49);
    after(0.01);
    after(0.5);
    // The buffer is zeroed and read one byte short, so it stays NUL-terminated for std::string.
    char buffer[512] = {};
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer - 1);
    ASSERT_GT(got, 0);
    // The first line is 89 bytes, so the second begins there. Each side compares 52 characters, up
    // to "zoom=1 p". t=5000.5 after 0.5 s shows the fixture clock starts at 5000.
    EXPECT_EQ(
        std::string(buffer).substr(0, 52) + "|" + std::string(buffer).substr(89, 52),
        "state t=5000.5 x=-0.500000000 y=0.000000000 zoom=1 p|state t=5001.0 x=-0.500000000 y=0.000000000 zoom=1 p")
        << buffer;

    // The reader goes: the next line fails (SIGPIPE would have ended the program), the state line
    // stops with one line, and the program goes on.
    ::close(ends[0]);
    // The first write after the read end closes fails, and logging turns off.
    after(0.5);
    EXPECT_FALSE(running->logging());
    // Two more half-seconds check that the failure is reported once and nothing more is written.
    after(0.5);
    after(0.5);
    // The file was written through the same handle, so it is rewound before reading.
    std::rewind(errors);
    char said[256] = {};
    const std::size_t length = std::fread(said, 1, sizeof said - 1, errors);
    EXPECT_EQ(std::string(said, length), "state line stopped: Broken pipe\n");
    std::fclose(errors);
    std::fclose(out);
}

} // namespace
} // namespace veltrane::test
