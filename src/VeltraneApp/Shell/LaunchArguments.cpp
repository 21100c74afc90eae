/*
 * Keeps one table of launch switches, from which both the help text and the argument check are
 * derived. Each entry gives the argument, a placeholder for its value (empty when it takes none),
 * its help text, and whether it is listed under tests. launchUsage lists the ordinary switches
 * first and then the test switches, each laid out by describe; checkLaunchArguments walks the
 * arguments through find and steps over each value.
 */
#include "VeltraneApp/Shell/LaunchArguments.h"

#include <array>

namespace veltrane {

namespace {

struct Switch {
    std::string_view name;
    std::string_view value; // what the value is; empty for a switch without one
    std::string_view what;
    bool forTests = false;
};

// The order of the table is the order of the help text; a newline inside a description starts a
// continuation line.
constexpr std::array switches{
    Switch{"--quit-after", "SECONDS", "end the program that many seconds after it started"},
    Switch{"--views", "FILE",
           "a file of named views, JSON: {\"views\": [{\"id\", \"zoom\", \"centerX\", \"centerY\"\n"
           "(or exact \"x\", \"y\" as text), \"fractalType\", \"colorPalette\", \"juliaC\"}]}"},
    Switch{"--fly-to", "ID", "fly to the view ID of the --views file one second after start"},
    Switch{"--sound-check", "OUT.wav",
           "play the drone through its synth modes for ten seconds, record it\n"
           "to OUT.wav and quit (status 1 when it could not be recorded)"},
    Switch{"--no-intro", "", "start without the intro card"},
    Switch{"--ui", "SCRIPT",
           "start-up script, comma-separated KEY=VALUE items (a bare KEY is KEY=1):\n"
           "tab=sound|movement|visual intro=0 hud=stay volume=X melody=ID bass=0|1\n"
           "fly=1 colours=0 seed=N captureout=FILE melodyrec=1 melodymenu=1\n"
           "melodyplay=1 help=1 presets=1 palette=NAME movement=1 stage=1\n"
           "mode=arpeggiator|euclidean|markov|lsystem play=1 lock=1\n"
           "log=1 (a state line on standard output every 0.5 s)"},
    Switch{"--bench", "SCRIPT", "live benchmark: fly a motion script, write a report and quit"},
    Switch{"--out", "REPORT", "the benchmark's report (default /tmp/veltrane-bench.json)"},
    Switch{"--materials", "", "draw the benchmark's test panels over the canvas"},
    Switch{"--help", "", "print this and exit"},
    Switch{"--test-state", "FILE", "write the state the tests check to FILE, as JSON", true},
    Switch{"--test-hud", "FILE", "write the HUD's semantic tree of the last frame to FILE, as JSON", true},
    Switch{"--test-hud-image", "FILE",
           "write the HUD's drawing of that frame to FILE, as PNG, and its tree to FILE.json", true},
    Switch{"--test-hud-live", "", "draw what the HUD redraws every frame in magenta (255, 0, 255)", true},
};

const Switch* find(std::string_view name)
{
    // Linear search by exact name: the first match is returned, and nullptr when the name is
    // unknown.
    for (const Switch& s : switches)
        if (s.name == name) return &s;
    return nullptr;
}

void describe(std::string& out, const Switch& s)
{
    std::string head = "  " + std::string(s.name);
    if (!s.value.empty()) head += " " + std::string(s.value);
    constexpr std::size_t column = 26;
    // The head is padded to 26 columns, or to one space past its length when longer, so a long
    // head still gets a gap. Example: "  --quit-after SECONDS" is 22 characters and is padded to
    // 26.
    head.resize(std::max(head.size() + 1, column), ' ');
    out += head;
    // Continuation lines line up under the first.
    for (const char c : s.what) {
        out += c;
        if (c == '\n') out += std::string(column, ' ');
    }
    out += '\n';
}

} // namespace

std::string launchUsage()
{
    std::string out = "usage: veltrane [SWITCH...]\n"
                      "The instrument's window. A switch with a value takes the argument after it.\n";
    for (const Switch& s : switches)
        if (!s.forTests) describe(out, s);
    out += "switches for tests:\n";
    for (const Switch& s : switches)
        if (s.forTests) describe(out, s);
    out += "exit status: 0 ended normally; 1 the renderer or the sound engine could not start,\n"
           "or the sound check could not record; 2 no display, or switches it cannot follow\n";
    return out;
}

LaunchCheck checkLaunchArguments(const std::vector<std::string>& arguments)
{
    LaunchCheck check;
    // This first pass checks every argument, values included, so help wins even over an unknown
    // switch earlier in the list.
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (arguments[i] == "--help" || arguments[i] == "-h") {
            check.help = true;
            return check;
        }
    // Index 0 is the program's path and is skipped.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const Switch* s = find(arguments[i]);
        if (!s) {
            // Example: "-x" yields "unknown switch -x ..." while "foo" yields "unexpected argument
            // foo ...".
            check.problem = (arguments[i].starts_with("-") ? "unknown switch " : "unexpected argument ") +
                            arguments[i] + " (veltrane --help lists the switches)";
            return check;
        }
        if (s->value.empty()) continue;
        // A switch that needs a value but is the last argument stops the check.
        if (i + 1 == arguments.size()) {
            check.problem =
                std::string(s->name) + " needs a value: " + std::string(s->name) + " " + std::string(s->value);
            return check;
        }
        // The value is stepped over unchecked, so in "--out --bench" the "--bench" is taken as the
        // report file.
        ++i;
    }
    // Reaching here leaves help false and problem empty.
    return check;
}

} // namespace veltrane
