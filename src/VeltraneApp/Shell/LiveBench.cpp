/*
 * Runs the live benchmark from launch arguments and flies the view along a motion script, one
 * display frame at a time. The caller calls tick once per frame. The first settleFrames ticks hold
 * the script's start and record nothing. The next tick sets the clock, and each tick after that
 * appends a Frame with the time since the previous tick and the renderer's latest statistics. The
 * first tick past the script's duration calls finish, which groups the frames by motion segment in
 * summarise, writes report() to `out` and calls terminate; finished_ makes every later tick return
 * at once.
 */
#include "VeltraneApp/Shell/LiveBench.h"

#include "FractalCore/ZoomRules.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Files/Files.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/Shell/LaunchArguments.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

std::unique_ptr<LiveBench> LiveBench::load(const std::vector<std::string>& arguments)
{
    // With no script path after "--bench" there is no benchmark, and the caller gets null.
    const auto script = launchValue(arguments, "--bench");
    if (!script) return nullptr;
    // Motion::load throws on a file it cannot read or decode; load lets the exception through.
    Motion motion = Motion::load(*script); // checked whole: at least one segment, finite numbers
    const std::filesystem::path out = launchValue(arguments, "--out").value_or(std::string(defaultOut));
    // "--materials" is a bare flag, matched as an exact argument anywhere in the list.
    const bool materials = std::find(arguments.begin(), arguments.end(), "--materials") != arguments.end();
    return std::make_unique<LiveBench>(std::move(motion), out, materials);
}

std::unique_ptr<LiveBench> LiveBench::fromArguments(const std::vector<std::string>& arguments)
{
    // Turns any exception from load into null, so a bad script looks the same as no benchmark;
    // only load keeps the reason.
    try {
        return load(arguments);
    } catch (const std::exception&) {
        return nullptr;
    }
}

LiveBench::LiveBench(Motion motion, std::filesystem::path out, bool materials)
    : motion(std::move(motion)), out(std::move(out)), materials(materials)
{}

void LiveBench::apply(const FractalTarget& target, InstrumentState& state)
{
    double z = target.zoom;
    // A finite zoom is held within minZoom...maxZoom before the centre's fixed-point precision is
    // chosen from it.
    if (!std::isnan(z)) z = std::clamp(z, ZoomRules::minZoom, InstrumentState::maxZoom);
    const int limbs = BigFixed::limbsForZoom(z, InstrumentState::guardBits);
    state.setView(BigComplex(BigFixed(target.centerX, limbs), BigFixed(target.centerY, limbs)), z, target.rotation,
                  true);
}

void LiveBench::tick(double now, InstrumentState& state)
{
    if (finished_) return; // a frame may still be drawn while the program ends
    // Ticks 1 to 90 land here: each sets the fractal type and palette again and holds
    // motion.at(0), so tick 91 is the first measured one.
    if (settle < settleFrames) {
        ++settle;
        const FractalTarget target = motion.at(0);
        state.fractalType.set(motion.fractalType);
        state.setPalette(motion.colorPalette);
        apply(target, state);
        return;
    }
    // The first measured tick gives elapsed 0 and records nothing, because `last` is still unset;
    // it only sets `last`.
    if (!start) start = now;
    const double elapsed = now - *start;
    // Strictly greater: a tick exactly at durationSec is still flown and recorded.
    if (elapsed > motion.durationSec) {
        finish();
        return;
    }
    apply(motion.at(elapsed), state);
    if (last) {
        const RenderStats& stats = state.renderStats.get();
        // For example, now 2.016 and last 2.000 give dtMs 16. gpuMs and renderScale are whatever
        // the renderer last published, which may belong to an earlier frame.
        frames.push_back({elapsed, (now - *last) * 1000, stats.gpuMs, stats.renderScale});
    }
    last = now;
}

// Scans every frame once per segment and keeps those with from <= t < to. A frame outside every
// segment appears only in the raw list of the report.
std::vector<LiveBench::Segment> LiveBench::summarise(const std::vector<Frame>& frames,
                                                     const std::vector<Motion::Segment>& segments)
{
    std::vector<Segment> summary;
    for (const Motion::Segment& s : segments) {
        std::vector<double> dts;
        double gpu = 0, scale = 0;
        for (const Frame& f : frames) {
            if (f.t < s.from || f.t >= s.to) continue;
            dts.push_back(f.dtMs);
            gpu += f.gpuMs;
            scale += f.renderScale;
        }
        const auto c = static_cast<std::int64_t>(dts.size());
        std::sort(dts.begin(), dts.end());
        double sum = 0;
        for (double d : dts) sum += d;
        // An empty segment has mean 0, which the 0.001 ms floor below turns into 1000 / 0.001 =
        // 1,000,000 fps.
        const double mean = c ? sum / double(c) : 0;
        Segment out;
        out.from = s.from;
        out.to = s.to;
        out.frames = c;
        out.meanFps = 1000 / std::max(mean, 0.001);
        // The sample at index floor(0.95 * c) of the sorted list. With 100 frames this is index
        // 95, the 96th smallest. With 20 frames it is index 19, the largest. The index is always
        // below c.
        out.p95FrameMs = c ? dts[static_cast<std::size_t>(std::floor(0.95 * double(c)))] : 0;
        out.meanGpuMs = c ? gpu / double(c) : 0;
        // Divides by at least 1, so an empty segment reports 0.
        out.meanRenderScale = scale / double(std::max<std::int64_t>(c, 1));
        summary.push_back(out);
    }
    return summary;
}

// The keys come out in the order they are set. The summary is computed again on each call, and
// drawableSize is whatever the canvas set last.
Json::OrderedValue LiveBench::report(const std::string& capturedAt) const
{
    Json::OrderedValue r = Json::OrderedValue::object();
    r["method"] = std::string(method);
    r["materials"] = materials;
    r["drawable"] = drawableSize;
    r["capturedAt"] = capturedAt;
    Json::OrderedValue summary = Json::OrderedValue::array();
    for (const Segment& s : summarise(frames, motion.segments)) {
        Json::OrderedValue o = Json::OrderedValue::object();
        o["from"] = s.from;
        o["to"] = s.to;
        o["frames"] = s.frames;
        o["meanFps"] = s.meanFps;
        o["p95FrameMs"] = s.p95FrameMs;
        o["meanGpuMs"] = s.meanGpuMs;
        o["meanRenderScale"] = s.meanRenderScale;
        summary.push_back(std::move(o));
    }
    r["summary"] = std::move(summary);
    Json::OrderedValue list = Json::OrderedValue::array();
    for (const Frame& f : frames) {
        Json::OrderedValue o = Json::OrderedValue::object();
        o["t"] = f.t;
        o["dtMs"] = f.dtMs;
        o["gpuMs"] = f.gpuMs;
        o["renderScale"] = f.renderScale;
        list.push_back(std::move(o));
    }
    r["frames"] = std::move(list);
    return r;
}

void LiveBench::finish()
{
    // Set before writing, so a later tick returns even if the write throws.
    finished_ = true;
    try {
        const std::string text = Json::write(report(internetDateTime()), Json::Style::pretty) + "\n";
        // A directory that cannot be made is ignored here; the write that follows then fails and
        // is caught below.
        if (out.has_parent_path()) {
            std::error_code ignored;
            std::filesystem::create_directories(out.parent_path(), ignored);
        }
        // Written whole or not at all: a reader never finds half a report.
        Files::replaceAtomically(out, text);
    } catch (const std::exception&) {
        // No report; the program ends all the same.
    }
    // Called whether or not the report was written; an empty function is skipped.
    if (terminate) terminate();
}

} // namespace veltrane
