// veltrane-play run as a program on a private JACK dummy server: its recording of a built-in tune,
// decoded by sox, has the tune's onsets at the tune's note times within one display frame; it records
// over an old file only once the recording is whole, ends on SIGINT and SIGTERM while it plays the
// largest melody an import allows, and says so when its server goes away.
#include "../Music/MIDIBuilder.h"
#include "../Support/ChildProcess.h"
#include "../Support/JackServer.h"
#include "../Support/WaitFor.h"
#include "Onsets.h"

#include "Music/MIDIFile.h"
#include "Music/Melodies.h"
#include "Music/MelodyPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

const std::string player = VELTRANE_BINARY_DIR "/tools/play/veltrane-play";

struct Output {
    int status = -1;
    std::string output;
};

// Runs a shell command, its standard output and error captured together.
Output run(const std::string& command)
{
    Output result;
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// veltrane-play running beside the test (in the test's environment), its standard output and error
// in a file; killed if the test leaves it running.
class Running {
public:
    Running(const std::vector<std::string>& arguments, const fs::path& log) : log_(log)
    {
        std::vector<std::string> args{player};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        if (posix_spawn(&pid_, player.c_str(), &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Running()
    {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool started() const { return pid_ > 0; }
    std::string output() const { return contents(log_); }
    // Waits until the output matches.
    bool says(const std::string& pattern, double seconds = 60) const
    {
        const std::regex wanted(pattern);
        return testsupport::waitFor([&] { return std::regex_search(output(), wanted); }, seconds);
    }
    void signal(int number) const { ::kill(pid_, number); }
    // The exit status once the program has ended, or nothing when it is still running after
    // `seconds` (it is killed then); -1 when a signal ended it.
    std::optional<int> wait(double seconds)
    {
        int status = 0;
        const bool ended = testsupport::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, seconds);
        if (!ended) return std::nullopt;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    fs::path log_;
    pid_t pid_ = -1;
};

class PlayTool : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::path(testing::TempDir()) / ("veltrane-play-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // The player's melody library is an empty folder of its own, never the user's.
        data.set(folder.string());
    }
    void TearDown() override { fs::remove_all(folder); }

    // Everything in a folder, hidden files included.
    static std::vector<std::string> entries(const fs::path& of)
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(of)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // A melody file in the player's library.
    void storeMelody(const std::string& name, const test::Bytes& bytes) const
    {
        const fs::path library = folder / "Veltrane" / "Melodies";
        fs::create_directories(library);
        std::ofstream(library / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    fs::path folder;
    testsupport::ScopedVariable data{"XDG_DATA_HOME"};
};

} // namespace

TEST_F(PlayTool, RefusesWhatItCannotDo)
{
    // A Julia constant written as text once ended the player on an uncaught exception.
    const fs::path textJulia = folder / "text-julia.json";
    std::ofstream(textJulia) << R"({"views": [{"id": "j", "juliaC": {"x": "-0.8", "y": 0.156}}]})";
    const std::string textJuliaArguments = "--views " + textJulia.string();
    const struct {
        const char* arguments;
        const char* says;
    } cases[]{
        {"--seconds 0", "--seconds"},
        {"--seconds nan", "--seconds"},
        {"--seconds", "needs a value"},
        {"--movement waltz", "unknown movement mode waltz"},
        {"--melody no-such-tune", "no melody with the id no-such-tune"},
        {"--fly", "give --melody too"},
        {"--views /nonexistent.json", "cannot read /nonexistent.json"},
        {"--views a.json --motion b.json", "not both"},
        {textJuliaArguments.c_str(), "view \"j\" has a \"juliaC\" that is not an object of numbers"},
        {"--loud", "unknown argument --loud"},
        {"--record /tmp", "cannot record to /tmp: it is a folder"},
    };
    for (const auto& c : cases) {
        const Output r = run(player + " " + c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.arguments << ": " << r.output;
    }
}

TEST_F(PlayTool, RecordsATuneWhoseOnsetsFallOnItsNoteTimes)
{
    testsupport::JackServer server;
    const std::string why = server.start(48000, 256);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;

    // Inside the main cardioid every point stays bounded: the view's sound is dry (no delay, little
    // reverb), so the notes stand apart in the spectrum.
    const fs::path views = folder / "views.json";
    std::ofstream(views) << R"({"views": [{"id": "calm", "centerX": -0.1, "centerY": 0, "zoom": 1000000}]})";
    const fs::path wav = folder / "out.wav";
    const std::string tune = "ode-to-joy";
    const Output played =
        run(player + " --seconds 10 --views " + views.string() + " --melody " + tune + " --record " + wav.string());
    ASSERT_EQ(played.status, 0) << played.output;
    std::smatch tonic;
    ASSERT_TRUE(std::regex_search(played.output, tonic, std::regex("MIDI note (\\d+)"))) << played.output;
    ASSERT_NE(played.output.find("audio: JACK"), std::string::npos) << played.output;

    const fs::path raw = folder / "out.f32";
    const Output decoded = run("sox " + wav.string() + " -t f32 -c 1 -r 48000 " + raw.string());
    ASSERT_EQ(decoded.status, 0) << decoded.output;
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples(fs::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    // Ten seconds of the host clock; the dummy backend plays fewer frames when the machine is loaded.
    const double seconds = samples.size() / 48000.0;
    ASSERT_GT(seconds, 6);
    ASSERT_LT(seconds, 10.5);

    // The tune's notes, as the player schedules them on the locked tone, from beat 0 at frame 0.
    const Melody melody = *Melodies::melody(tune);
    MelodyPlayer schedule(melody, std::stoi(tonic[1]), std::nullopt, false, true, 0, 48000);
    struct Span {
        std::int64_t on = 0, off = 0;
        int note = 0;
    };
    std::map<std::int32_t, Span> notes;
    for (const MelodyPlayer::Event& e : schedule.schedule(48000 * 60)) {
        Span& span = notes[e.id];
        if (e.kind == MelodyPlayer::Event::Kind::on) {
            span.on = e.frame;
            span.note = e.note;
        } else {
            span.off = e.frame;
        }
    }
    // Onset times, leaving out a note whose pitch class already sounds in another note (a melody E4
    // over a held bass E3): the spectrum cannot tell its start. The last seconds are left out too.
    std::map<std::int64_t, bool> onsets; // frame -> some note there is new to the spectrum
    for (const auto& [id, span] : notes) {
        bool masked = false;
        for (const auto& [other, o] : notes)
            masked = masked || (other != id && o.on < span.on && o.off > span.on && o.note % 12 == span.note % 12);
        onsets[span.on] = onsets[span.on] || !masked;
    }
    std::vector<double> times, checked;
    for (const auto& [frame, visible] : onsets) {
        const double t = frame / 48000.0;
        if (t > seconds - 2.5) break;
        times.push_back(t);
        if (visible) checked.push_back(t);
    }
    ASSERT_GE(checked.size(), 6u);

    const test::OnsetCurve curve = test::onsetCurve(samples, 48000);
    const double shift = test::alignment(curve, times, 2.0);
    std::vector<double> late;
    for (double t : checked) late.push_back(test::onsetNear(curve, t + shift, 0.04) - t - shift);
    std::vector<double> sorted = late;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // The view's own sound can rise as steeply as a quiet attack within the search (one note, seen in
    // one run of four, 37 ms off where the other notes lie within 5 ms): one note may miss. A late
    // or early schedule moves many.
    int missed = 0;
    std::string misses;
    for (std::size_t i = 0; i < checked.size(); ++i)
        if (std::abs(late[i] - median) > 1.0 / 120) {
            ++missed;
            misses += "\nthe note at " + std::to_string(checked[i]) + " s of the tune starts " +
                      std::to_string(1000 * (late[i] - median)) + " ms away from its time";
        }
    EXPECT_LE(missed, 1) << misses;
}

// Without an audio device nothing would be recorded: the old file stays, and no empty recording
// takes its place (it used to be replaced by a WAV of no frames, and the run said "recorded").
TEST_F(PlayTool, RefusesToRecordWithoutAnAudioDevice)
{
    const fs::path out = folder / "out";
    fs::create_directories(out);
    std::ofstream(out / "take.wav") << "old";
    const Output r =
        run("JACK_DEFAULT_SERVER=veltrane-no-such-server PULSE_SERVER=unix:" + (folder / "no-pulse").string() + " " +
            player + " --seconds 1 --record " + (out / "take.wav").string());
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cannot record " + (out / "take.wav").string() + ": no audio device plays"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(contents(out / "take.wav") == "old") << "the old file was replaced";
    EXPECT_EQ(entries(out), std::vector<std::string>{"take.wav"});
}

// The recording goes beside its destination and takes its place once it is whole: until the run ends
// the old file is there as it was.
TEST_F(PlayTool, RecordingReplacesAnOldFileOnlyWhenWhole)
{
    testsupport::JackServer server;
    const std::string why = server.start(48000, 256);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;
    const fs::path out = folder / "out";
    fs::create_directories(out);
    std::ofstream(out / "take.wav") << "old";

    Running play({"--seconds", "3", "--record", (out / "take.wav").string()}, folder / "log");
    ASSERT_TRUE(play.started());
    ASSERT_TRUE(play.says("  1\\.\\d\\d s  zoom")) << play.output();
    EXPECT_TRUE(contents(out / "take.wav") == "old") << "the old file was replaced";
    EXPECT_EQ(entries(out).size(), 2u); // the recording beside it
    ASSERT_EQ(play.wait(60), 0) << play.output();
    EXPECT_NE(play.output().find("recorded " + (out / "take.wav").string()), std::string::npos) << play.output();
    EXPECT_EQ(entries(out), std::vector<std::string>{"take.wav"});

    // sox reads it as a whole WAV of at most the run's length (the dummy backend falls behind on a
    // loaded machine).
    const Output samples = run("sox --i -s " + (out / "take.wav").string());
    ASSERT_EQ(samples.status, 0) << samples.output;
    const double seconds = std::stod(samples.output) / 48000;
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 3.5);
}

// A chord of six million notes hung the player in its stop, and SIGTERM went unheard meanwhile. The
// largest melody an import allows, one chord held for two hundred seconds, plays; SIGINT or SIGTERM
// ends the run promptly with the shell's status for that signal. An interrupted recording leaves the
// old file as it was and is kept beside it, whole up to the signal.
TEST_F(PlayTool, EndsOnSIGINTAndSIGTERMWhilePlayingTheLargestMelody)
{
    testsupport::JackServer server;
    const std::string why = server.start(48000, 256);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;
    storeMelody("Limit.mid", test::chords(MIDIFile::maxNotes, MIDIFile::maxNotes, 480 * 400));
    const fs::path out = folder / "out";
    fs::create_directories(out);

    const struct {
        int signal;
        const char* name;
        int status;
        bool record;
    } cases[] = {{SIGINT, "SIGINT", 130, false}, {SIGTERM, "SIGTERM", 143, true}};
    for (const auto& c : cases) {
        std::ofstream(out / "take.wav") << "old";
        std::vector<std::string> args{"--seconds", "600", "--melody", "midi:Limit.mid"};
        if (c.record) args.insert(args.end(), {"--record", (out / "take.wav").string()});
        Running play(args, folder / "log");
        ASSERT_TRUE(play.started());
        ASSERT_TRUE(play.says("melody +[1-9]\\d*%")) << play.output(); // sounding, some way in
        play.signal(c.signal);
        const std::optional<int> status = play.wait(60);
        ASSERT_TRUE(status) << "still running a minute after signal " << c.signal << ":\n" << play.output();
        EXPECT_EQ(*status, c.status) << play.output();
        EXPECT_NE(play.output().find(std::string("ended by ") + c.name), std::string::npos) << play.output();
        EXPECT_TRUE(contents(out / "take.wav") == "old") << "the old file was replaced";
        if (!c.record) continue;
        const fs::path kept = out / "take (partial).wav";
        EXPECT_NE(play.output().find("the recording so far is kept at " + kept.string()), std::string::npos)
            << play.output();
        EXPECT_EQ(entries(out), (std::vector<std::string>{"take (partial).wav", "take.wav"}));
        const Output samples = run("sox --i -s \"" + kept.string() + "\"");
        ASSERT_EQ(samples.status, 0) << samples.output;
        EXPECT_GT(std::stod(samples.output), 0);
    }
}

// The server going away under a playing melody stopped the sound without a word: the run said
// "melody finished" and went on showing the last level. It now says why the sound stopped and ends.
TEST_F(PlayTool, SaysTheSoundStoppedWhenItsServerGoesAway)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // The program runs uninstrumented, but the test server's clients in this process are not: see
    // the audio layer's server-loss tests.
    GTEST_SKIP() << "libjack's asynchronous cancel of its thread inside a sanitizer's runtime aborts the process";
#endif
    testsupport::JackServer server;
    const std::string why = server.start(48000, 256);
    ASSERT_TRUE(why.empty()) << "JACK server for the test: " << why;

    Running play({"--seconds", "120", "--melody", "ode-to-joy"}, folder / "log");
    ASSERT_TRUE(play.started());
    ASSERT_TRUE(play.says("melody +[1-9]\\d*%")) << play.output();
    server.stop();
    const std::optional<int> status = play.wait(60);
    ASSERT_TRUE(status) << "still running a minute after its server went:\n" << play.output();
    EXPECT_EQ(*status, 1) << play.output();
    const std::string output = play.output();
    EXPECT_NE(output.find("sound stopped: the audio server (JACK) went away"), std::string::npos) << output;
    EXPECT_NE(output.find("melody stopped with the sound"), std::string::npos) << output;
    EXPECT_EQ(output.find("melody finished"), std::string::npos) << output;
}
