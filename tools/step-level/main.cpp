// veltrane-step-level: how loud the movement's step notes are against the drone, rendered offline
// through the kernel as a new user first hears them: Play at the home view (the drone mapped from
// it, sawtooth), then the movement on with its default settings (120 BPM, four ticks a beat, the
// notes timed, pitched and accented by the conductor, on the triangle step voice), once with the
// arpeggiator (a note every tick, each starting while the last one still rings) and once with the
// Euclidean rhythm (3 onsets in 8 steps: each onset starts the step voice from silence).
//
//   veltrane-step-level [--seconds 8] [--rate 48000]
//
// Renders the drone alone, the steps alone and both, each at the voices tap (dry) and at the output,
// and measures from the second second on:
// - dry: each step note's peak, and its peak in the first 20 ms, where its onset is heard (dBFS; the
//   quietest, the median and the loudest note), and the drone's RMS;
// - output: the RMS of the steps alone and of the drone alone, and how far the steps sit under it;
// - the mark the onsets leave: the output's level over the 50 ms after each onset against the 50 ms
//   before it (the median over the onsets), with the steps and, at the same places, without.
#include "CSynth/kernel.h"
#include "FractalCore/RandomSource.h"
#include "Movement/Conductor.h"
#include "Music/Mapping.h"
#include "Synth/OfflineRenderer.h"
#include "../common/ArgNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace veltrane;

namespace {

struct Setup {
    double rate = 48000, seconds = 8;
    AudioParams drone;
    std::vector<Conductor::Note> notes;
    double tickSeconds = 0;
};

std::vector<float> render(const Setup& s, bool drone, bool steps, vk_tap tap)
{
    OfflineRenderer r(s.rate);
    vk_set_tap(r.kernel(), int(tap));
    r.apply(s.drone, Waveform::sawtooth, Waveform::triangle, 0, 0);
    if (drone) r.play(0);
    if (steps)
        for (const Conductor::Note& n : s.notes)
            r.step(Mapping::positionToFrequency(n.target.centerX, Scale::off, 0), n.duration, n.accent, n.frame);
    return r.render(std::int64_t(s.seconds * s.rate), 256).first;
}

double decibels(double amplitude) { return 20 * std::log10(std::max(amplitude, 1e-12)); }

double rms(const std::vector<float>& x, std::size_t from)
{
    double sum = 0;
    for (std::size_t i = from; i < x.size(); ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(std::max<std::size_t>(x.size() - from, 1)));
}

double rmsOf(const std::vector<float>& x, std::size_t a, std::size_t b)
{
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(std::max<std::size_t>(b - a, 1)));
}

// The median over the onsets of the level after each against the level before it, in dB.
double onsetRise(const std::vector<float>& x, const Setup& s, std::size_t from)
{
    const std::size_t span = std::size_t(s.rate * 0.05);
    std::vector<double> rises;
    for (const Conductor::Note& n : s.notes) {
        const std::size_t at = std::size_t(n.frame);
        if (at < from || at + span > x.size()) continue;
        rises.push_back(decibels(rmsOf(x, at, at + span)) - decibels(rmsOf(x, at - span, at)));
    }
    std::sort(rises.begin(), rises.end());
    return rises.empty() ? 0 : rises[rises.size() / 2];
}

int measure(Setup& s, MovementMode mode)
{
    MovementSettings movement;
    movement.enabled = true;
    movement.mode = mode;
    Conductor conductor(movement, BigComplex(BigFixed(-0.5, 2), BigFixed(0.0, 2)), 1, 0, 0, s.rate, Mulberry32(1));
    const auto pitch = [](const FractalTarget& t) { return Mapping::positionToFrequency(t.centerX, Scale::off, 0); };
    s.notes = conductor.schedule(std::int64_t(s.seconds * s.rate), pitch);
    s.tickSeconds = conductor.samplesPerTick() / s.rate;

    const std::size_t from = std::size_t(s.rate);
    const std::vector<float> dryDrone = render(s, true, false, vk_tap::voices);
    const std::vector<float> drySteps = render(s, false, true, vk_tap::voices);
    const std::vector<float> outDrone = render(s, true, false, vk_tap::output);
    const std::vector<float> outSteps = render(s, false, true, vk_tap::output);
    const std::vector<float> outBoth = render(s, true, true, vk_tap::output);

    std::vector<double> peaks, onsets;
    const std::size_t onset = std::size_t(s.rate * 0.02);
    for (std::size_t n = 0; n < s.notes.size(); ++n) {
        const std::size_t a = std::size_t(s.notes[n].frame);
        const std::size_t b = n + 1 < s.notes.size() ? std::size_t(s.notes[n + 1].frame) : drySteps.size();
        if (a < from || b > drySteps.size() || a + onset > b) continue;
        float peak = 0, early = 0;
        for (std::size_t i = a; i < b; ++i) {
            peak = std::max(peak, std::fabs(drySteps[i]));
            if (i < a + onset) early = peak;
        }
        peaks.push_back(decibels(peak));
        onsets.push_back(decibels(early));
    }
    std::sort(peaks.begin(), peaks.end());
    std::sort(onsets.begin(), onsets.end());
    if (peaks.empty()) {
        std::fprintf(stderr, "veltrane-step-level: no step note in the measured part\n");
        return 1;
    }

    const double droneDry = decibels(rms(dryDrone, from));
    const double droneOut = decibels(rms(outDrone, from)), stepsOut = decibels(rms(outSteps, from));
    std::printf("%s: %zu step notes measured, tick %.3f s\n", std::string(toText(mode)).c_str(), peaks.size(),
                s.tickSeconds);
    std::printf("  dry   step note peaks: quietest %.1f dBFS, median %.1f dBFS, loudest %.1f dBFS\n", peaks.front(),
                peaks[peaks.size() / 2], peaks.back());
    std::printf("  dry   their first 20 ms: quietest %.1f dBFS, median %.1f dBFS, loudest %.1f dBFS\n", onsets.front(),
                onsets[onsets.size() / 2], onsets.back());
    std::printf("  dry   drone RMS: %.1f dBFS\n", droneDry);
    std::printf("  out   steps RMS %.1f dBFS, drone RMS %.1f dBFS: steps %.1f dB under the drone\n", stepsOut, droneOut,
                droneOut - stepsOut);
    std::printf("  out   level after an onset against before it: %+.1f dB with the steps, %+.1f dB without\n",
                onsetRise(outBoth, s, from), onsetRise(outDrone, s, from));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Setup s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::optional<double> v;
        if (a == "--seconds" && i + 1 < argc && (v = tools::argNumber(argv[++i], 2, 600)))
            s.seconds = *v;
        else if (a == "--rate" && i + 1 < argc && (v = tools::argNumber(argv[++i], 8000, 192000)))
            s.rate = *v;
        else {
            std::fprintf(stderr, "usage: veltrane-step-level [--seconds 2...600] [--rate 8000...192000]\n");
            return 2;
        }
    }

    // The home view, as Play maps it.
    s.drone =
        Mapping::fractalToAudio(-0.5, 0, 1, 128, 0, AudioParams::defaults(), FractalType::mandelbrot, Scale::off, 0);
    for (const MovementMode mode : {MovementMode::arpeggiator, MovementMode::euclidean})
        if (const int status = measure(s, mode)) return status;
    return 0;
}
