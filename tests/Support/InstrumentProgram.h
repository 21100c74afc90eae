#pragma once
// The whole program as a user meets it, for tests and benchmarks that start it: build/app/veltrane
// (VELTRANE_APP, defined by the target) run with its own data folder on a display the caller gives,
// its output, state (--test-state) and HUD tree (--test-hud) read back from files, and real X input
// through xdotool.
#include "MovieProbe.h"
#include "ReadFile.h"
#include "WaitFor.h"
#include "Platform/Json/Json.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef VELTRANE_APP
#error "InstrumentProgram.h needs VELTRANE_APP, the path of the program"
#endif

extern char** environ;

namespace veltrane::testsupport {

namespace instrument_fs = std::filesystem;

// One line of the program's state line (--ui log=1).
struct StateLine {
    double t = 0, x = 0, y = 0, zoom = 0, freq = 0;
    int playing = -1, paused = -1, notes = -1;
};

// One run of the program with its own data folder, its output in files (or, with `closedOutput`, its
// standard output a pipe whose reader has gone before it starts).
class Program {
public:
    Program(const instrument_fs::path& folder, std::vector<std::string> arguments, std::vector<std::string> environment,
            bool closedOutput = false)
        : folder_(folder)
    {
        instrument_fs::create_directories(folder);
        std::vector<std::string> args{VELTRANE_APP};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env = std::move(environment);
        env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            bool overridden = false;
            for (const auto& mine : env) overridden |= mine.substr(0, mine.find('=')) == name;
            if (!overridden) env.push_back(entry);
        }
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        int ends[2] = {-1, -1};
        if (closedOutput && ::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            posix_spawn_file_actions_adddup2(&files, ends[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&files, 1, (folder / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        }
        posix_spawn_file_actions_addopen(&files, 2, (folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (posix_spawn(&pid_, VELTRANE_APP, &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        if (ends[1] >= 0) ::close(ends[1]);
    }
    ~Program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    // The exit status once it ends within `seconds`; nothing while it still runs.
    std::optional<int> wait(double seconds)
    {
        std::optional<int> status;
        waitFor(
            [&] {
                int s = 0;
                if (waitpid(pid_, &s, WNOHANG) != pid_) return false;
                pid_ = -1;
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                return true;
            },
            seconds, pollEvery_);
        return status;
    }
    std::string errors() const { return readText(folder_ / "stderr.txt"); }
    std::string output() const { return readText(folder_ / "stdout.txt"); }
    // Where each thread of the still running program is, by gdb; for the message of a test it hangs.
    std::string stacks() const
    {
        if (pid_ <= 0) return {};
        return runCommand("timeout 120 gdb -p " + std::to_string(pid_) + " -batch -ex 'thread apply all bt' 2>&1")
            .bytes;
    }

    // The whole state lines printed so far. A line that is not in the line's exact format is kept
    // in `malformed`, for the test to report.
    std::vector<StateLine> lines() const
    {
        static const std::regex format(R"(state t=-?\d+\.\d x=-?\d+\.\d{9} y=-?\d+\.\d{9} zoom=[-+.e0-9]+ )"
                                       R"(playing=[01] paused=[01] freq=-?\d+\.\d notes=\d+)");
        std::vector<StateLine> lines;
        const std::string text = output();
        std::size_t from = 0;
        for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string line = text.substr(from, end - from);
            StateLine l;
            if (!std::regex_match(line, format) ||
                std::sscanf(line.c_str(), "state t=%lf x=%lf y=%lf zoom=%lf playing=%d paused=%d freq=%lf notes=%d",
                            &l.t, &l.x, &l.y, &l.zoom, &l.playing, &l.paused, &l.freq, &l.notes) != 8) {
                malformed = line;
                continue;
            }
            lines.push_back(l);
        }
        return lines;
    }
    // Waits for a state line that meets the condition.
    bool untilLine(const std::function<bool(const StateLine&)>& condition, double seconds = 30)
    {
        return waitFor(
            [&] {
                const auto all = lines();
                return !all.empty() && condition(all.back());
            },
            seconds, pollEvery_);
    }
    std::optional<StateLine> line() const
    {
        const auto all = lines();
        if (all.empty()) return std::nullopt;
        return all.back();
    }
    mutable std::string malformed;
    // The state the program wrote last; an empty object before the first.
    Json::Value state() const
    {
        try {
            return Json::parse(readText(folder_ / "state.json"));
        } catch (const std::exception&) {
            return Json::Value::object();
        }
    }
    // Waits until the program has drawn `frames` more frames than it had.
    bool drawsOn(int frames = 3, double seconds = 60)
    {
        const auto at = [&] { return state().value("frames", 0); };
        const int from = at();
        return waitFor([&] { return at() >= from + frames; }, seconds, pollEvery_);
    }
    bool until(const std::function<bool(const Json::Value&)>& condition, double seconds = 30)
    {
        return waitFor([&] { return condition(state()); }, seconds, pollEvery_);
    }
    // The HUD's tree the program wrote last (with --test-hud); an empty object before the first.
    Json::Value hud() const
    {
        try {
            return Json::parse(readText(folder_ / "hud.json"));
        } catch (const std::exception&) {
            return Json::Value::object();
        }
    }
    bool untilHud(const std::function<bool(const Json::Value&)>& condition, double seconds = 30)
    {
        return waitFor([&] { return condition(hud()); }, seconds, pollEvery_);
    }
    // Waits for a tree drawn `frames` frames after both the state and the tree read last. A frame
    // draws its HUD before it applies what its clicks asked for, and writes its state after that:
    // the tree of the frame whose state showed a change is the layout from before it.
    bool hudCatchesUp(int frames = 3, double seconds = 30)
    {
        const int from = std::max(state().value("frames", 0), hud().value("frames", 0));
        return untilHud([&](const Json::Value& h) { return h.value("frames", 0) >= from + frames; }, seconds);
    }
    const instrument_fs::path& folder() const { return folder_; }
    // How often the waits above read the program's files. Each read of a large HUD tree takes
    // processor time from the program: a benchmark that times the program asks less often.
    void pollEvery(std::chrono::milliseconds every) { pollEvery_ = every; }

private:
    instrument_fs::path folder_;
    pid_t pid_ = -1;
    std::chrono::milliseconds pollEvery_{2};
};

inline int xdotool(const std::string& arguments)
{
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

// Keys typed into the program's window, focused first (xdotool's words: "key ctrl+s", "type 'text'").
inline bool keysToWindow(const std::string& what)
{
    return xdotool("search --name '^Veltrane$' windowfocus --sync " + what) == 0;
}

inline std::string xdotoolOutput(const std::string& arguments)
{
    std::string out;
    if (FILE* p = popen(("xdotool " + arguments + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

// The first clickable HUD element whose label `matches` in the last tree the program wrote, in
// window points.
inline std::optional<std::array<double, 4>> hudRect(const Json::Value& hud,
                                                    const std::function<bool(const std::string&)>& matches)
{
    if (!hud.contains("elements")) return std::nullopt;
    for (const Json::Value& e : hud["elements"])
        if (matches(e.value("label", "")) && e.value("hit", false))
            return std::array<double, 4>{e["rect"][0].get<double>(), e["rect"][1].get<double>(),
                                         e["rect"][2].get<double>(), e["rect"][3].get<double>()};
    return std::nullopt;
}

// The HUD's element labelled `label`.
inline std::optional<std::array<double, 4>> hudRect(const Json::Value& hud, const std::string& label)
{
    return hudRect(hud, [&](const std::string& l) { return l == label; });
}

// Clicks the middle of the HUD element labelled `label`, the window's top left at (left, top); false
// when the tree never shows it. The tree is read a few frames after what came before, so that a
// layout that moved (chips that came or went, a menu that opened or closed) is the one clicked: on a
// loaded machine the frame a click changed may not be drawn yet.
inline bool clickHud(Program& program, int left, int top, const std::string& label, int button = 1)
{
    program.hudCatchesUp();
    std::optional<std::array<double, 4>> r;
    if (!program.untilHud([&](const Json::Value& h) { return bool(r = hudRect(h, label)); }, 60)) return false;
    const int x = left + int((*r)[0] + (*r)[2] / 2), y = top + int((*r)[1] + (*r)[3] / 2);
    return xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button)) ==
           0;
}

// The program's window on `display`: its id and top-left corner on the screen.
struct ProgramWindow {
    unsigned long id = 0;
    int x = 0, y = 0;
};
inline std::optional<ProgramWindow> findWindow(const std::string& display, const std::string& name = "^Veltrane$")
{
    setenv("DISPLAY", display.c_str(), 1);
    const std::string id = xdotoolOutput("search --sync --name '" + name + "'");
    if (id.empty()) return std::nullopt;
    ProgramWindow w;
    w.id = std::stoul(id);
    const std::string geometry = xdotoolOutput("getwindowgeometry " + std::to_string(w.id));
    if (std::sscanf(geometry.c_str() + geometry.find("Position:"), "Position: %d,%d", &w.x, &w.y) != 2)
        return std::nullopt;
    return w;
}

} // namespace veltrane::testsupport
