// The sound check on the live engine's null backend, ticked by hand: its eight steps on their times,
// late ticks, the drift, the recording it leaves, and what it says and returns when it cannot record.
#include "../StateFixture.h"
#include "Platform/Files/Files.h"
#include "Synth/SoundEngine.h"
#include "Synth/WAV.h"
#include "VeltraneApp/Shell/SoundCheck.h"

#include <unistd.h>

namespace veltrane::test {
namespace {

namespace fs = std::filesystem;

class SoundCheckTest : public StateFixture {
protected:
    SoundCheckTest()
    {
        fs::create_directories(folder);
        state->actions.modify([this](SoundActions& a) {
            a.togglePlay = [this] { plays.push_back(state->audioParams.get().synthMode); };
        });
    }

    // A check whose failure lines are kept.
    std::unique_ptr<SoundCheck> check(const fs::path& url)
    {
        auto c = std::make_unique<SoundCheck>(url);
        c->log = [this](const std::string& line) { lines.push_back(line); };
        return c;
    }
    void render(int blocks)
    {
        for (int i = 0; i < blocks; ++i) engine.audio().renderNull(256);
    }

    MainQueue queue{clock};
    SoundEngine engine{AudioOutputDesc{.backend = AudioBackend::null}, queue};
    std::vector<AudioParams::SynthMode> plays; // the synth mode at each toggle of play
    std::vector<std::string> lines;
};

TEST_F(SoundCheckTest, PlaysItsStepsOnTimeRecordsDriftsAndEnds)
{
    engine.start();
    const fs::path wav = folder / "check.wav";
    auto c = check(wav);
    using Mode = AudioParams::SynthMode;
    const double t0 = 0; // a media time of 0 is a time like any other
    const auto at = [&](double t) { c->tick(t0 + t, *state, engine); };

    // The first tick arms the check, however long its frame took; the steps count from the second.
    at(-6);
    EXPECT_FALSE(engine.recordingURL());
    at(0);
    at(0.79);
    EXPECT_FALSE(engine.recordingURL());
    at(0.8);
    EXPECT_EQ(engine.recordingURL(), wav);
    render(10);
    at(1.0);
    EXPECT_EQ(plays, std::vector<Mode>{Mode::subtractive});
    const auto mode = [&] { return state->audioParams.get().synthMode; };
    at(2.0);
    EXPECT_EQ(mode(), Mode::fm);
    at(3.0);
    EXPECT_EQ(mode(), Mode::am);
    at(4.0);
    EXPECT_EQ(mode(), Mode::orbit);

    // The drift: strictly between 4.2 and 7.2 s, by (0.004, 0.0026) / zoom each tick.
    state->setView(BigComplex(-0.5, 0, 2), 8, 0, true);
    const Complex still = state->centre.get().doubles();
    at(4.2);
    EXPECT_EQ(state->centre.get().doubles().x, still.x);
    at(4.3);
    at(4.4);
    const Complex drifted = state->centre.get().doubles();
    EXPECT_NEAR(drifted.x - still.x, 2 * 0.004 / 8, 1e-15);
    EXPECT_NEAR(drifted.y - still.y, 2 * 0.0026 / 8, 1e-15);
    at(7.2);
    EXPECT_EQ(state->centre.get().doubles().x, drifted.x);

    render(10);
    at(8.0);
    EXPECT_EQ(plays, (std::vector<Mode>{Mode::subtractive, Mode::orbit}));
    render(10);
    EXPECT_EQ(engine.recordingURL(), wav);
    at(10.0);
    EXPECT_FALSE(engine.recordingURL());
    at(10.29);
    EXPECT_FALSE(c->finished());
    at(10.3);
    EXPECT_TRUE(c->finished());
    EXPECT_EQ(c->exitStatus(), 0);
    EXPECT_TRUE(lines.empty());

    const auto decoded = WAV::decode(Files::readAll(wav));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->channels.size(), 2u);
    EXPECT_EQ(decoded->channels[0].size(), 30u * 256u) << "every block rendered while it recorded";
}

TEST_F(SoundCheckTest, LateTicksRunEveryStepPassedOnceInOrder)
{
    engine.start();
    auto c = check(folder / "late.wav");
    c->tick(40, *state, engine);
    c->tick(50, *state, engine);
    c->tick(59, *state, engine); // 0.8 s to 8 s at once
    EXPECT_EQ(c->step, 6);
    EXPECT_EQ(plays, (std::vector<AudioParams::SynthMode>{AudioParams::SynthMode::subtractive,
                                                          AudioParams::SynthMode::orbit}));
    EXPECT_TRUE(engine.recordingURL());
    c->tick(70, *state, engine);
    EXPECT_TRUE(c->finished());
    EXPECT_FALSE(engine.recordingURL());
    c->tick(80, *state, engine);
    EXPECT_EQ(plays.size(), 2u) << "nothing runs twice";
}

TEST_F(SoundCheckTest, ACheckThatCannotRecordPlaysOnAndFails)
{
    // Another recording already running stays running: the check stops only its own.
    const fs::path other = folder / "other.wav";
    const struct {
        const char* what;
        bool start;
        fs::path url;
        bool otherRecording;
        std::string says;
    } cases[]{
        {"a missing folder", true, folder / "missing" / "check.wav", false, "sound check: could not record: "},
        {"no audio output", false, folder / "silent.wav", false,
         "sound check: could not record: no audio output is playing"},
        {"a recording running", true, folder / "busy.wav", true, "sound check: could not record: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainQueue q{clock};
        SoundEngine e{AudioOutputDesc{.backend = AudioBackend::null}, q};
        if (c.start) e.start();
        if (c.otherRecording) e.startRecording(other);
        plays.clear();
        lines.clear();
        auto check = this->check(c.url);
        for (double t = 0; t <= 11; t += 0.1) check->tick(t, *state, e);
        EXPECT_TRUE(check->finished());
        EXPECT_EQ(check->exitStatus(), SoundCheck::failureStatus);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, c.says.size()), c.says) << lines[0];
        EXPECT_EQ(plays.size(), 2u) << "the steps ran all the same";
        EXPECT_FALSE(fs::exists(c.url));
        if (c.otherRecording) EXPECT_EQ(e.recordingURL(), other);
    }
}

TEST_F(SoundCheckTest, MadeFromTheFirstSwitchWithAValue)
{
    EXPECT_FALSE(SoundCheck::fromArguments({"veltrane"}));
    EXPECT_FALSE(SoundCheck::fromArguments({"veltrane", "--sound-check"}));
    const auto relative = SoundCheck::fromArguments({"veltrane", "--sound-check", "a.wav", "--sound-check", "b.wav"});
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->url, fs::current_path() / "a.wav");
}

} // namespace
} // namespace veltrane::test
