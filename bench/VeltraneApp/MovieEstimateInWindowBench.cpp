// The movie panel's estimate where the player meets it: the program itself (build/app/veltrane) on a
// private X server, drawing on lavapipe, driven through its own window with real X input. A take file
// is exported as a movie, the panel's "Expected time" for the chosen format read once measured, and
// OK starts the render, timed from OK to the movie chip leaving the top bar. A second export of the
// same take is then measured and cancelled from the chip at once: what its panel shows (the mean of
// its measure and the first) against the first.
//
// BM_EstimateInWindow/T/F/Z: take T of bench/takes (0: shallow.veltranetake, a Mandelbrot view at
// zoom 20 to 60; 1: deep.veltranetake, Burning Ship near 5e4 with 1,159 iterations; 2:
// seahorse.veltranetake, 1e12 with 5,000 iterations), each four frames long, in format F of the movie
// panel (0: 4K HEVC, 1: 4K ProRes 4444, 2: 1080p HEVC), through the panels Z: 0 the window's own
// (File > Export Take as Movie…, the take's path typed into the open panel, the format chosen in the
// movie panel's pop-up), 1 the system's, zenity's (what the program uses where zenity is installed),
// here a stand-in that answers as the player would and logs what each panel showed.
// Counters: expected_s (what the top bar counts down from at OK: the panel's estimate for the format),
// movie_s (OK to the chip leaving), estimate_to_movie, expected_again_s and again_to_first (the second
// export's), measure_s (from the panel's appearance to its note), window_fps_* and window_gpu_ms_*
// (the window's frames a second and the canvas's GPU time of a frame while the panel measured and
// while the movie rendered).
//
// Run it on the cores a player's machine would have, with nothing else running:
//   taskset -c 0-3 build/bench/VeltraneApp/bench_MovieEstimateInWindowBench
// Each case starts the program once; a failed case keeps its folder under the scratch folder.
#include "../../tests/Support/InstrumentProgram.h"
#include "../../tests/Support/XvfbServer.h"
#include "VeltraneApp/MovieExport.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace veltrane {
namespace {

namespace fs = std::filesystem;
using testsupport::Program;

constexpr const char* kTakes[] = {"shallow", "deep", "seahorse"};

fs::path scratch() { return fs::temp_directory_path() / ("movie-estimate-in-window-" + std::to_string(::getpid())); }

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// How often the program's files are read: ten times a second, as often as the program writes its state
// and HUD tree. The bench shares the player's cores with the program, and a tighter poll of its files
// would take a good part of one, more while a large tree (a panel's) is read.
constexpr std::chrono::milliseconds kPollEvery{100};

bool poll(const std::function<bool()>& done, double seconds) { return testsupport::waitFor(done, seconds, kPollEvery); }

testsupport::XvfbServer& server()
{
    static testsupport::XvfbServer x;
    static const std::string why = x.start({"1920x1080x24"});
    if (!why.empty()) throw std::runtime_error("no X server: " + why);
    return x;
}

// The value of the HUD element labelled `label` in the tree; nothing when it is not there.
std::optional<std::string> hudValue(const Json::Value& hud, const std::string& label)
{
    for (const Json::Value& e : hud.value("elements", Json::Value::array()))
        if (e.value("label", "") == label) return e.value("value", "");
    return std::nullopt;
}

// The window's frames while something runs: how many a second, and the canvas's GPU time of each.
struct WindowPace {
    double firstAt = -1, lastAt = 0;
    int firstFrames = 0, lastFrames = 0;
    double gpuMs = 0;
    int samples = 0;
    void sample(const Json::Value& state)
    {
        if (!state.contains("frames")) return;
        const double t = now();
        const int frames = state.value("frames", 0);
        if (firstAt < 0) {
            firstAt = t;
            firstFrames = frames;
        }
        lastAt = t;
        lastFrames = frames;
        if (state.contains("renderStats")) {
            gpuMs += state["renderStats"].value("gpuMs", 0.0);
            ++samples;
        }
    }
    double fps() const { return lastAt > firstAt ? (lastFrames - firstFrames) / (lastAt - firstAt) : NAN; }
    double meanGpuMs() const { return samples ? gpuMs / samples : NAN; }
};

class Player {
public:
    // `zenity`: the system's panels, by a stand-in for zenity that answers as the files in
    // folder/answers say; otherwise a PATH without zenity, for the window's own panels.
    Player(const fs::path& folder, bool zenity) : folder_(folder)
    {
        fs::create_directories(folder / "bin");
        if (zenity) {
            fs::create_directories(folder / "answers");
            const fs::path answers = folder / "answers";
            std::ofstream(folder / "bin" / "zenity")
                << "#!/bin/sh\n"
                << "echo \"$(/bin/date +%s.%N) $*\" >> '" << (answers / "log").string() << "'\n"
                << "case \"$*\" in\n"
                << "  *--file-selection*--save*) /bin/cat '" << (answers / "movie").string() << "' ;;\n"
                << "  *--file-selection*) /bin/cat '" << (answers / "take").string() << "' ;;\n"
                << "  *--progress*) /bin/cat > /dev/null ;;\n"
                << "  *--radiolist*) /bin/cat '" << (answers / "format").string() << "' ;;\n"
                << "  *--checklist*) echo 'Also save the sound as a WAV file' ;;\n"
                << "esac\n";
            fs::permissions(folder / "bin" / "zenity", fs::perms::owner_all);
        }
        fs::create_directories(folder / "config");
        fs::create_directories(folder / "videos");
        std::ofstream(folder / "config" / "user-dirs.dirs")
            << "XDG_VIDEOS_DIR=\"" << (folder / "videos").string() << "\"\n";
        program_.emplace(
            folder,
            std::vector<std::string>{"--no-intro", "--ui", "hud=stay", "--test-state", (folder / "state.json").string(),
                                     "--test-hud", (folder / "hud.json").string()},
            std::vector<std::string>{"DISPLAY=" + server().display(), "WAYLAND_DISPLAY=",
                                     "PATH=" + (folder / "bin").string() + (zenity ? ":/usr/bin:/bin" : "")});
        program_->pollEvery(kPollEvery);
        if (!program_->drawsOn(3, 120)) throw std::runtime_error("the window did not draw: " + program_->errors());
        window_ = testsupport::findWindow(server().display());
        if (!window_) throw std::runtime_error("no window");
        // The view refined and the HUD settled, as a player's would be before exporting.
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
    ~Player()
    {
        if (program_ && window_) {
            testsupport::keysToWindow("key ctrl+q");
            program_->wait(60);
        }
    }

    Program& program() { return *program_; }

    // Says what went wrong with what the window showed: its HUD's labels and values.
    [[noreturn]] void fail(const std::string& what)
    {
        std::string shown;
        for (const Json::Value& e : program_->hud().value("elements", Json::Value::array()))
            shown += e.value("label", "") + "=" + e.value("value", "") + "; ";
        throw std::runtime_error(what + "\n" + program_->errors() + "HUD: " + shown);
    }

    void click(const std::string& label)
    {
        if (!testsupport::clickHud(*program_, window_->x, window_->y, label)) fail("no " + label + " to click");
    }
    void keys(const std::string& what)
    {
        if (!testsupport::keysToWindow(what)) fail("xdotool " + what);
    }
    void waitForField(const std::string& label, const std::string& value)
    {
        if (!program_->untilHud([&](const Json::Value& h) { return hudValue(h, label) == value; }, 60))
            fail(label + " never read " + value);
    }

    // File > Export Take as Movie…, the take typed into the open panel: the movie panel is up when this
    // returns, and `shown` is when it first appeared.
    void openPanel(const fs::path& take, double& shown)
    {
        click("File");
        click("Export Take as Movie\u2026");
        if (!program_->untilHud([](const Json::Value& h) { return bool(testsupport::hudRect(h, "Path")); }, 60))
            fail("no open panel");
        keys("type --delay 10 '" + take.string() + "'");
        waitForField("Path", take.string());
        keys("key Return");
        if (!program_->untilHud([](const Json::Value& h) { return bool(testsupport::hudRect(h, "Name")); }, 120))
            fail("no movie panel");
        shown = now();
    }

    // Chooses the format in the panel's pop-up: the pop-up opened, and its entries, one row each below
    // it, tried until the panel shows the title.
    void chooseFormat(std::size_t format)
    {
        const std::string title(MovieExport::formats[format].title);
        if (hudValue(program_->hud(), "Movie format") == title) return;
        for (int attempt = 0; attempt < 6; ++attempt) {
            program_->hudCatchesUp();
            const auto r = testsupport::hudRect(program_->hud(), "Movie format");
            if (!r) fail("no format pop-up");
            const int x = window_->x + int((*r)[0] + (*r)[2] / 2);
            const int top = window_->y + int((*r)[1] + (*r)[3]);
            testsupport::xdotool("mousemove " + std::to_string(x) + " " +
                                 std::to_string(int((*r)[1] + (*r)[3] / 2) + window_->y) + " click 1");
            program_->hudCatchesUp();
            // Each entry about as tall as the pop-up's own row; nudged by the attempt when it missed.
            const double row = (*r)[3] * (1 + 0.08 * (attempt % 3));
            const int y = top + int(row * (double(format) + 0.5));
            testsupport::xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
            if (poll([&] { return hudValue(program_->hud(), "Movie format") == title; }, 5)) return;
        }
        fail("the format " + title + " could not be chosen");
    }

    // The panel's note once measured, and when it came.
    std::string note(double& when, WindowPace& pace)
    {
        std::string text;
        if (!poll(
                [&] {
                    const Json::Value h = program_->hud();
                    pace.sample(program_->state());
                    const auto v = hudValue(h, "Expected time");
                    if (!v || v->empty() || *v == "measuring\u2026") return false;
                    text = *v;
                    return true;
                },
                3600))
            fail("the panel never said how long");
        when = now();
        return text;
    }

    // OK with the movie at `movie`: the seconds the top bar counts down from, as first shown.
    std::optional<double> confirm(const fs::path& movie, double& ok)
    {
        click("Name"); // the pop-up took the keyboard from the field
        keys("key ctrl+a BackSpace");
        keys("type --delay 10 '" + movie.string() + "'");
        waitForField("Name", movie.string());
        keys("key Return");
        ok = now();
        return started(ok);
    }

    // Waits for the render OK started at `ok`: the seconds the top bar counts down from, as first shown.
    std::optional<double> started(double ok)
    {
        std::optional<double> left;
        if (!poll(
                [&] {
                    const Json::Value s = program_->state();
                    if (!s.contains("movieProgress") || s["movieProgress"].is_null()) return false;
                    if (s["movieSecondsLeft"].is_number()) left = s["movieSecondsLeft"].get<double>() + (now() - ok);
                    return true;
                },
                120))
            fail("the render did not start");
        return left;
    }

    // Clicks the top bar's movie chip, which cancels the render.
    void cancel()
    {
        program_->hudCatchesUp();
        std::optional<std::array<double, 4>> r;
        const auto chip = [](const std::string& label) { return label.starts_with("Rendering movie"); };
        if (!program_->untilHud([&](const Json::Value& h) { return bool(r = testsupport::hudRect(h, chip)); }, 60))
            fail("no movie chip");
        testsupport::xdotool("mousemove " + std::to_string(window_->x + int((*r)[0] + (*r)[2] / 2)) + " " +
                             std::to_string(window_->y + int((*r)[1] + (*r)[3] / 2)) + " click 1");
    }

    // Waits for the render to end: the chip gone from the top bar.
    double rendered(WindowPace& pace)
    {
        if (!poll(
                [&] {
                    const Json::Value s = program_->state();
                    pace.sample(s);
                    return s.contains("movieProgress") && s["movieProgress"].is_null();
                },
                24 * 3600))
            fail("the render did not end");
        return now();
    }

private:
    fs::path folder_;
    std::optional<Program> program_;
    std::optional<testsupport::ProgramWindow> window_;
};

// What the player saw and did for one export: the panel's note for the chosen format, when the panel
// came up, when its note was there, OK, and the seconds the top bar then counted down from.
struct Export {
    std::string note;
    double shown = 0, measured = 0, ok = 0;
    std::optional<double> expected;
};

// The program's own panels: File > Export Take as Movie…, the take's path typed, the format chosen
// in the movie panel once it said how long, the movie's name typed, Return.
Export exportInApp(Player& player, const fs::path& take, std::size_t format, const fs::path& movie, WindowPace& pace)
{
    Export e;
    player.openPanel(take, e.shown);
    player.chooseFormat(format);
    e.note = player.note(e.measured, pace);
    e.expected = player.confirm(movie, e.ok);
    return e;
}

// The system's panels as zenity shows them (the program's choice where zenity is installed), answered
// by a stand-in with the player's answers: the take, the movie, the format. Ctrl+Shift+E asks; the
// stand-in logs each panel as it is shown, with the format list's notes.
Export exportWithZenity(Player& player, const fs::path& folder, const fs::path& take, std::size_t format,
                        const fs::path& movie, WindowPace& pace)
{
    std::ofstream(folder / "answers" / "take") << take.string() << "\n";
    std::ofstream(folder / "answers" / "movie") << movie.string() << "\n";
    std::ofstream(folder / "answers" / "format") << MovieExport::formats[format].title << "\n";
    const fs::path log = folder / "answers" / "log";
    fs::remove(log);
    Export e;
    player.keys("key ctrl+shift+e");
    // The lines of the log, each "seconds arguments…", once one has `what`.
    const auto logged = [&](const std::string& what) -> std::optional<std::pair<double, std::string>> {
        if (!fs::exists(log)) return std::nullopt;
        std::istringstream lines(testsupport::readText(log));
        for (std::string line; std::getline(lines, line);)
            if (line.find(what) != std::string::npos) return std::pair{std::stod(line), line};
        return std::nullopt;
    };
    std::optional<std::pair<double, std::string>> saving, listed, ticked;
    if (!poll([&] { return bool(saving = logged("--save")); }, 120)) player.fail("no save panel");
    if (!poll(
            [&] {
                pace.sample(player.program().state());
                return bool(listed = logged("--radiolist"));
            },
            3600))
        player.fail("no format list");
    if (!poll([&] { return bool(ticked = logged("--checklist")); }, 60)) player.fail("no check list");
    // The clocks differ: the stand-in's seconds are the epoch's; only their differences are used.
    e.measured = listed->first - saving->first;
    const std::string title(MovieExport::formats[format].title);
    const std::size_t at = listed->second.find(" " + title + " ");
    if (at != std::string::npos) {
        const std::size_t from = at + title.size() + 2;
        const std::size_t next = listed->second.find(" FALSE ", from), last = listed->second.find(" TRUE ", from);
        e.note = listed->second.substr(from, std::min(next, last) - from);
    }
    e.ok = now();
    e.expected = player.started(e.ok);
    return e;
}

void BM_EstimateInWindow(benchmark::State& state)
{
    const std::size_t which = std::size_t(state.range(0)), format = std::size_t(state.range(1));
    const bool zenity = state.range(2) != 0;
    const auto take =
        fs::path(VELTRANE_SOURCE_DIR) / "bench" / "takes" / (std::string(kTakes[which]) + ".veltranetake");
    for (auto _ : state) {
        const fs::path folder =
            scratch() / (std::to_string(which) + "-" + std::to_string(format) + "-" + std::to_string(int(zenity)));
        fs::remove_all(folder);
        bool failed = false;
        try {
            Player player(folder, zenity);
            WindowPace measuring, rendering, ignored;
            const auto exportTo = [&](const fs::path& movie, WindowPace& pace) {
                return zenity ? exportWithZenity(player, folder, take, format, movie, pace)
                              : exportInApp(player, take, format, movie, pace);
            };
            const Export first = exportTo(folder / "videos" / "movie.mov", measuring);
            const double movie = player.rendered(rendering) - first.ok;
            if (!fs::exists(folder / "videos" / "movie.mov")) player.fail("no movie");
            const Export second = exportTo(folder / "videos" / "again.mov", ignored);
            // Cancelled from the chip at once: only its countdown was wanted.
            player.cancel();
            player.rendered(ignored);

            const double expected = first.expected.value_or(NAN), again = second.expected.value_or(NAN);
            state.SetIterationTime(movie);
            state.counters["movie_s"] = movie;
            state.counters["expected_s"] = expected;
            state.counters["estimate_to_movie"] = expected / movie;
            state.counters["expected_again_s"] = again;
            state.counters["again_to_first"] = again / expected;
            state.counters["measure_s"] = first.measured - first.shown;
            state.counters["measure_again_s"] = second.measured - second.shown;
            state.counters["window_fps_measuring"] = measuring.fps();
            state.counters["window_gpu_ms_measuring"] = measuring.meanGpuMs();
            state.counters["window_fps_rendering"] = rendering.fps();
            state.counters["window_gpu_ms_rendering"] = rendering.meanGpuMs();
            state.SetLabel(std::string(kTakes[which]) + " " + std::string(MovieExport::formats[format].title) +
                           (zenity ? " zenity" : " in-app") + ": \"" + first.note + "\", \"" + second.note + "\"");
        } catch (const std::exception& error) {
            failed = true;
            state.SkipWithError(error.what());
        }
        // A failed run's folder stays for a look (the program's output, its state and HUD tree).
        if (!failed) fs::remove_all(folder);
    }
}
BENCHMARK(BM_EstimateInWindow)
    ->ArgsProduct({{0, 1}, {2, 0}, {0, 1}})
    ->Args({2, 2, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseManualTime();

} // namespace
} // namespace veltrane

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove(veltrane::scratch(), ignored); // only when no failed case kept its folder
    return 0;
}
