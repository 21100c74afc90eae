/*
 * Runs the fixed sound-check script against the live engine. tick, called once per frame, arms the
 * check on its first call and starts the clock on its second. From then on it runs, in order,
 * every action whose time in stepTimes has passed, and nudges the centre while elapsed is inside
 * the drift window. run maps each action index to an engine or state change, and fail marks the
 * check failed and logs one line. The caller polls finished() and exitStatus().
 */
#include "VeltraneApp/Shell/SoundCheck.h"

#include "Synth/SoundEngine.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/Shell/LaunchArguments.h"

#include <cstdio>

namespace veltrane {

std::unique_ptr<SoundCheck> SoundCheck::fromArguments(const std::vector<std::string>& arguments)
{
    const auto path = launchValue(arguments, "--sound-check");
    if (!path) return nullptr;
    std::error_code error;
    // If the path cannot be made absolute, it is kept as written.
    std::filesystem::path url = std::filesystem::absolute(*path, error);
    return std::make_unique<SoundCheck>(error ? std::filesystem::path(*path) : std::move(url));
}

SoundCheck::SoundCheck(std::filesystem::path url) : url(std::move(url)) {}

void SoundCheck::fail(const std::string& why)
{
    failed_ = true;
    const std::string line = "sound check: could not record: " + why;
    if (log)
        log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void SoundCheck::run(int action, InstrumentState& state, SoundEngine& engine)
{
    const auto synthMode = [&](AudioParams::SynthMode mode) {
        state.audioParams.modify([mode](AudioParams& p) { p.synthMode = mode; });
    };
    // The action numbers index stepTimes: 0 starts the recording at 0.8 s, and 6 stops it at 10.0
    // s.
    switch (action) {
    case 0:
        // A stopped engine would write a file without a sample in it.
        if (!engine.isRunning()) {
            fail("no audio output is playing");
            break;
        }
        try {
            engine.startRecording(url);
        } catch (const std::exception& error) {
            fail(error.what());
        }
        break;
    case 1: state.actions.get().togglePlay(); break;
    case 2: synthMode(AudioParams::SynthMode::fm); break;
    case 3: synthMode(AudioParams::SynthMode::am); break;
    case 4: synthMode(AudioParams::SynthMode::orbit); break;
    case 5: state.actions.get().togglePlay(); break;
    case 6:
        // Only its own recording: when the start failed, another may be running.
        if (engine.recordingURL() != url) break;
        try {
            engine.stopRecording();
        } catch (const std::exception& error) {
            fail(error.what());
        }
        break;
    default: break; // 7: finished
    }
}

void SoundCheck::tick(double now, InstrumentState& state, SoundEngine& engine)
{
    if (!armed) {
        armed = true;
        return;
    }
    if (!start) start = now;
    const double elapsed = now - *start;
    while (step < int(stepTimes.size()) && elapsed >= stepTimes[std::size_t(step)]) run(step++, state, engine);
    if (elapsed > driftFrom && elapsed < driftUntil) {
        const double zoom = state.zoom.get();
        // The offset is divided by the zoom: at zoom 100 the centre moves 0.00004 in x and
        // 0.000026 in y per tick.
        state.centre.set(state.centre.get().offset(driftX / zoom, driftY / zoom));
    }
}

} // namespace veltrane
