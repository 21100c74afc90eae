// Launch arguments of the instrument: "--name value" pairs read from the program's argument list.
//
// Each switch is a whole argument, matched exactly; a switch with a value takes the argument right
// after it, whatever it is; the first occurrence counts. Before the window opens the whole list is
// checked: `--help` (or `-h`) answers with the usage, and an argument that is no switch, or a switch
// whose value is missing, keeps the program from starting, with one line saying which.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// The argument after the first `name`, or nothing when `name` is absent or is the last argument.
inline std::optional<std::string> launchValue(const std::vector<std::string>& arguments, std::string_view name)
{
    const auto it = std::find(arguments.begin(), arguments.end(), name);
    if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
    return *(it + 1);
}

// What the program says to `veltrane --help`.
std::string launchUsage();

struct LaunchCheck {
    bool help = false;
    std::string problem; // empty when the arguments can be followed
};

// The argument list (the program's path first) checked against the switches.
LaunchCheck checkLaunchArguments(const std::vector<std::string>& arguments);

} // namespace veltrane
