#pragma once
// The sound check (`--sound-check OUT.wav`): a fixed ten-second script on the live sound engine that
// records what it plays and then ends the program. Its clock starts at its second tick:
//
//    0.8 s  recording to OUT.wav starts          4.0 s  the orbit voice
//    1.0 s  the drone starts (play toggled)      8.0 s  the drone stops (play toggled)
//    2.0 s  FM                                  10.0 s  the recording ends
//    3.0 s  AM                                  10.3 s  finished: the program ends
//
// and between 4.2 and 7.2 s the view drifts by (0.004, 0.0026) / zoom every tick, so the orbit voice
// follows a moving view. Ticks that come late run every action they passed, in order, once each.
// The first tick only arms the check: the frame that holds it also does the window's start-up work
// (its pipelines built, its first view drawn), which takes seconds on a loaded machine, and the tick
// after such a frame would run the first steps at once, the drone's start and stop among them.
//
// A check that cannot record (the file cannot be made, no audio output plays, the file did not get
// every sample) says so in one line, "sound check: could not record: " and why, plays on to the end
// all the same, and ends the program with status 1: a missing or empty recording is no success.
//
// Main thread only, ticked in the frame sequence before the sound bridge's own frame work.
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrane {

class InstrumentState;
class SoundEngine;

class SoundCheck {
public:
    static constexpr std::array<double, 8> stepTimes{0.8, 1.0, 2.0, 3.0, 4.0, 8.0, 10.0, 10.3};
    static constexpr double driftFrom = 4.2, driftUntil = 7.2;
    static constexpr double driftX = 0.004, driftY = 0.0026; // times 1 / zoom
    static constexpr int failureStatus = 1;

    // None without "--sound-check" or with it as the last argument. A relative path is taken
    // against the working directory now.
    static std::unique_ptr<SoundCheck> fromArguments(const std::vector<std::string>& arguments);

    explicit SoundCheck(std::filesystem::path url);

    const std::filesystem::path url;
    bool armed = false;          // the first tick has come
    std::optional<double> start; // the media time of the second, from which the steps count
    int step = 0;                // the next action, 0...8
    // Where the failure line goes (default: standard error).
    std::function<void(const std::string&)> log;

    void tick(double now, InstrumentState& state, SoundEngine& engine);

    // All eight actions have run: the program should end, with `exitStatus`.
    bool finished() const { return step == int(stepTimes.size()); }
    bool failed() const { return failed_; }
    int exitStatus() const { return failed_ ? failureStatus : 0; }

private:
    void run(int action, InstrumentState& state, SoundEngine& engine);
    void fail(const std::string& why);
    bool failed_ = false;
};

} // namespace veltrane
