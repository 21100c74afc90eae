// veltrane-movie run as a program, the way a user runs it: a take of hours made into a movie in the
// memory of a short one, Ctrl+C that ends it at once and leaves nothing, NTSC rates stamped exactly,
// and the temporary file a killed run left taken away by the next run.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>

#include "../Support/ChildProcess.h"
#include "../Support/MovieProbe.h"
#include "../Support/ReadFile.h"
#include "../Support/UnreadableTakes.h"
#include "../Support/WaitFor.h"
#include "Synth/KernelParams.h"
#include "Takes/Take.h"

namespace veltrane {
namespace {
namespace fs = std::filesystem;

constexpr double kRate = 48000;

// Few events whatever the length, so a take of hours is a file of a few kilobytes: the default sound
// with the drone from the start and a key half way, a Julia set zooming in.
Take longTake(double seconds)
{
    const std::int64_t length = std::int64_t(seconds * kRate);
    std::vector<Take::Event> events;
    const auto values = KernelParams::values(AudioParams{}, Waveform::sine, Waveform::triangle);
    for (int i = 0; i < int(values.size()); ++i)
        events.push_back({0, VK_EVENT_PARAM_NO_RAMP, i, 0, values[size_t(i)], 0, 0});
    events.push_back({0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0});
    events.push_back({length / 2, VK_EVENT_KEY_ON, 0, 1, 660, 0, 1});
    auto view = [](std::int64_t frame, const char* x, double zoom) {
        Take::View v;
        v.frame = frame;
        v.type = FractalType::julia;
        v.x = x;
        v.y = "0.1";
        v.zoom = zoom;
        v.juliaC = {-0.7, 0.27015};
        v.maxIterations = 100;
        return v;
    };
    return Take(kRate, "", length, std::move(events), {}, {view(0, "0", 1), view(length, "0.2", 3)}, {});
}

double number(const Json::Value& text) { return std::stod(text.get<std::string>()); }

class MovieTool : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::path(testing::TempDir()) / ("movie-tool-test-" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        if (running > 0) {
            ::kill(running, SIGKILL);
            testsupport::exitStatus(running);
        }
        fs::remove_all(folder);
    }

    fs::path write(const std::string& name, const Take& take)
    {
        const fs::path file = folder / (name + ".veltranetake");
        std::ofstream(file) << take.encoded();
        return file;
    }
    // The tool on a take, at the smallest movie that still shows the fault: 32 x 18 pixels, one
    // sample, one frame a second unless the arguments say otherwise.
    pid_t start(const fs::path& take, const fs::path& movie, std::vector<std::string> more = {},
                std::optional<rlim_t> dataLimit = {})
    {
        std::vector<std::string> args{take.string(), movie.string(), "--size", "32x18", "--samples", "1"};
        if (std::find(more.begin(), more.end(), "--fps") == more.end()) more.insert(more.end(), {"--fps", "1"});
        args.insert(args.end(), more.begin(), more.end());
        running = testsupport::spawnProgram(VELTRANE_MOVIE_TOOL, args, folder / "stderr.txt", dataLimit);
        return running;
    }
    std::optional<int> ended(double seconds)
    {
        const auto status = testsupport::exitStatusWithin(running, seconds);
        if (status) running = -1;
        return status;
    }
    // Nothing before the tool's process has made the file (it opens it after the fork).
    std::string said() const
    {
        return fs::exists(folder / "stderr.txt") ? testsupport::readText(folder / "stderr.txt") : "";
    }
    // The end of what it said: a failure's reason without thousands of progress lines before it.
    std::string saidLast() const
    {
        const std::string text = said();
        return text.size() > 1000 ? "..." + text.substr(text.size() - 1000) : text;
    }
    // Frames done, as the progress lines (one per frame, standard error being no terminal) say.
    int framesDone() const
    {
        static const std::regex line(R"((\d+)/\d+ frames)");
        const std::string text = said();
        int done = 0;
        for (auto m = std::sregex_iterator(text.begin(), text.end(), line); m != std::sregex_iterator(); ++m)
            done = std::stoi((*m)[1]);
        return done;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename() != "stderr.txt") out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    bool hiddenFileBeside() const
    {
        for (const std::string& name : names())
            if (name.starts_with(".")) return true;
        return false;
    }

    fs::path folder;
    pid_t running = -1;
};

// The data the process `pid` holds (heap, private mappings and thread stacks), in bytes; 0 when
// it cannot be read.
rlim_t dataHeld(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmData:")) return rlim_t(std::stoull(line.substr(7))) * 1024;
    return 0;
}

// The whole sound of two hours is 4.1 GB of floats (left, right and their mono mix); rendered block
// by block beside the pictures it is a few frames' worth. Data limits (heap and private mappings)
// stand for a machine without the memory. What the tool holds once running depends on the machine:
// the GPU driver and the encoder start threads by the core, 8 MB of stack each (0.55 GB on eight
// cores, 0.94 GB with 32 driver threads). So it starts under 3.5 GiB, less than the whole sound,
// and, once its first frames are out, gets 1 GiB above what it then holds.
TEST_F(MovieTool, ATwoHourTakeBecomesATwoHourMovieInTheMemoryOfAShortOne)
{
    const fs::path take = write("two-hours", longTake(2 * 3600));
    ASSERT_GT(start(take, folder / "two-hours.mov", {}, rlim_t(7) << 29), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return framesDone() >= 20; }, 300)) << saidLast();
    const rlim_t held = dataHeld(running);
    ASSERT_GT(held, 0u);
    const rlimit tighter{held + (rlim_t(1) << 30), held + (rlim_t(1) << 30)};
    ASSERT_EQ(::prlimit(running, RLIMIT_DATA, &tighter, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(ended(1800), 0) << saidLast();

    const Json::Value probe = testsupport::probeMovie(folder / "two-hours.mov");
    const Json::Value v = testsupport::stream(probe, "video"), a = testsupport::stream(probe, "audio");
    EXPECT_EQ(v["r_frame_rate"], "1/1");
    EXPECT_EQ(v["nb_read_frames"], "7200");
    EXPECT_DOUBLE_EQ(number(v["duration"]), 7200);
    EXPECT_DOUBLE_EQ(number(a["duration"]), 7200);
    EXPECT_EQ(names(), (std::vector<std::string>{"two-hours.mov", "two-hours.veltranetake"}));
}

// A take it cannot read is one line with the reason, status 1 and no movie; the file past the
// largest a take may be is refused unread, in far less memory than the file.
TEST_F(MovieTool, ATakeItCannotReadIsOneLineWithTheReason)
{
    for (const auto& take : testsupport::writeUnreadableTakes(folder)) {
        SCOPED_TRACE(take.file.filename().string());
        ASSERT_GT(start(take.file, folder / "film.mov", {}, rlim_t(1) << 30), 0);
        ASSERT_EQ(ended(120), 1) << saidLast();
        EXPECT_TRUE(std::regex_match(said(), std::regex("veltrane-movie: " + take.file.string() + take.why + "\n")))
            << said();
        EXPECT_FALSE(fs::exists(folder / "film.mov"));
    }
}

// Ctrl+C a few seconds in (while the sound of the first frames renders, or the frames themselves)
// ends the program within a fraction of a second, its temporary file gone and nothing written.
TEST_F(MovieTool, CtrlCEndsARenderAtOnceAndLeavesNothing)
{
    const fs::path take = write("two-hours", longTake(2 * 3600));
    ASSERT_GT(start(take, folder / "film.mov"), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return said().find("7200 frames of 32x18") != std::string::npos; }, 60));
    testsupport::waitFor([&] { return framesDone() >= 30; }, 5); // a few seconds in, or as far as it got
    ::kill(running, SIGINT);
    ASSERT_EQ(ended(30), 130) << "SIGINT not honoured within 30 s";
    EXPECT_NE(said().find("cancelled: nothing written"), std::string::npos) << saidLast();
    EXPECT_EQ(names(), std::vector<std::string>{"two-hours.veltranetake"});
}

// A run killed outright leaves its temporary file (megabytes, hidden) beside the destination; the
// next run to the same destination takes it away.
TEST_F(MovieTool, TheTemporaryOfAKilledRunGoesWithTheNextRun)
{
    const fs::path movie = folder / "film.mov";
    ASSERT_GT(start(write("two-hours", longTake(2 * 3600)), movie), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return framesDone() >= 5; }, 120)) << saidLast();
    ::kill(running, SIGKILL);
    ASSERT_EQ(ended(30), 128);
    ASSERT_TRUE(hiddenFileBeside()) << "the killed run left nothing: the test shows nothing";

    ASSERT_GT(start(write("second", longTake(2)), movie), 0);
    ASSERT_EQ(ended(300), 0) << saidLast();
    EXPECT_EQ(names(), (std::vector<std::string>{"film.mov", "second.veltranetake", "two-hours.veltranetake"}));
}

// NTSC's rates, as decimals or as fractions, are stamped as the rationals they are: picture and
// sound end together (rounded to 30 frames a second, 20 s of sound had 19.97 s of picture).
TEST_F(MovieTool, NtscRatesKeepThePictureWithTheSound)
{
    struct Case {
        const char* fps;
        const char* stamped;
        const char* frames;
        double frame;
    };
    const fs::path take = write("twenty", longTake(20));
    for (const Case& c : {Case{"29.97", "30000/1001", "599", 1001.0 / 30000}, //
                          Case{"24000/1001", "24000/1001", "479", 1001.0 / 24000}}) {
        SCOPED_TRACE(c.fps);
        const fs::path movie = folder / "ntsc.mov";
        ASSERT_GT(start(take, movie, {"--fps", c.fps}), 0);
        ASSERT_EQ(ended(300), 0) << saidLast();
        const Json::Value probe = testsupport::probeMovie(movie);
        const Json::Value v = testsupport::stream(probe, "video"), a = testsupport::stream(probe, "audio");
        EXPECT_EQ(v["r_frame_rate"], c.stamped);
        EXPECT_EQ(v["nb_read_frames"], c.frames);
        EXPECT_DOUBLE_EQ(number(a["duration"]), 20);
        EXPECT_NEAR(number(v["duration"]), number(a["duration"]), c.frame);
    }
}

} // namespace
} // namespace veltrane
