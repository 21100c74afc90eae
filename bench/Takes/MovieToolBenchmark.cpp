// veltrane-movie as a user runs it, on takes of hours: the peak memory of the whole program (its
// maxrss, from wait4) for a ten-minute and a two-hour take, which the block-by-block sound keeps the
// same whatever the length (goal: under 1 GB), and how long Ctrl+C takes to end a render of a
// two-hour take a few seconds in (goal: within a second).
//
//   build/bench/Takes/bench_MovieToolBenchmark [--size 320x180] [--fps 1] [--samples 1] [benchmark flags]
//
// The takes have few events (the default sound, the drone, a key half way, a Julia set zooming), so
// their files are small. One frame a second keeps a two-hour movie to 7,200 stills; the sound is the
// take's whole length whatever the rate.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Synth/KernelParams.h"
#include "Takes/Take.h"

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

std::string size = "320x180", fps = "1", samples = "1";

fs::path folder()
{
    static const fs::path f = [] {
        const fs::path p = fs::temp_directory_path() / ("veltrane-movie-tool-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return f;
}

fs::path takeFile(double seconds)
{
    const std::int64_t length = std::int64_t(seconds * 48000);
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
        v.maxIterations = 200;
        return v;
    };
    const Take take(48000, "", length, std::move(events), {}, {view(0, "0", 1), view(length, "0.2", 3)}, {});
    const fs::path file = folder() / (std::to_string(std::int64_t(seconds)) + ".veltranetake");
    std::ofstream(file) << take.encoded();
    return file;
}

// The tool on `take` with standard error to `errors`; its pid.
pid_t start(const fs::path& take, const fs::path& movie, const fs::path& errors)
{
    std::vector<std::string> args{VELTRANE_MOVIE_TOOL, take.string(), movie.string(), "--size", size, "--fps", fps,
                                  "--samples",         samples};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string read(const fs::path& file)
{
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), {}};
}

void BM_PeakMemory(benchmark::State& state)
{
    const fs::path take = takeFile(double(state.range(0)));
    const fs::path movie = folder() / "movie.mov";
    long peakKB = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const pid_t pid = start(take, movie, folder() / "errors.txt");
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("veltrane-movie failed: " + read(folder() / "errors.txt")).c_str());
            break;
        }
        peakKB = usage.ru_maxrss;
    }
    fs::remove(movie);
    state.counters["peakMB"] = double(peakKB) / 1024.0;
    state.counters["seconds"] = seconds;
}
BENCHMARK(BM_PeakMemory)->Arg(600)->Arg(7200)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// SIGINT once the progress shows a few seconds of frames; the time until the program has ended.
void BM_CtrlC(benchmark::State& state)
{
    const fs::path take = takeFile(2 * 3600);
    const fs::path movie = folder() / "cancelled.mov", errors = folder() / "cancel-errors.txt";
    double worst = 0, total = 0;
    int runs = 0;
    for (auto _ : state) {
        const pid_t pid = start(take, movie, errors);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read(errors).find("frames ") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(3)); // a few seconds in
        const auto sent = std::chrono::steady_clock::now();
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 130) {
            state.SkipWithError("veltrane-movie did not end as cancelled");
            break;
        }
        worst = std::max(worst, seconds);
        total += seconds;
        ++runs;
    }
    state.counters["meanSeconds"] = runs ? total / runs : 0;
    state.counters["worstSeconds"] = worst;
}
BENCHMARK(BM_CtrlC)->Unit(benchmark::kSecond)->Iterations(5)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Our own flags first; the rest are Google Benchmark's.
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
            size = argv[++i];
        else if (!std::strcmp(argv[i], "--fps") && i + 1 < argc)
            fps = argv[++i];
        else if (!std::strcmp(argv[i], "--samples") && i + 1 < argc)
            samples = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    int count = int(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(folder());
    return 0;
}
