// Runs a render benchmark head-less on an off-screen target and writes its report as JSON.
//
//   veltrane-bench-render --motion script.json [--size 1440x880] [--out report.json] [--time-scale 1] [--stages]
//   veltrane-bench-render --flight --to-x X --to-y Y --to-zoom Z [--from-x X --from-y Y --from-zoom Z]
//                         [--type mandelbrot] [--palette obsidian] [--julia-x -0.7 --julia-y 0.27015]
//                         [--iteration-cap 200000] [--snapshots folder --snapshot-every N]
//                         [--size 1440x880] [--out report.json]
//
// A motion run prints one line per segment (frames, meanFps, p95GpuMs, meanRenderScale); a flight
// prints its frame count and time. Flight centres may be exact decimal strings of any length; the
// flight starts at the type's home view unless --from-* are given. --time-scale compresses a motion
// script's times (0.1 runs it ten times faster over the same path), for smoke tests. --stages runs
// every frame stage by stage (fractal pass, copies, each post pass, the submission) and prints, per
// segment and per render scale, each stage's mean processor time to record and wall time to run, per
// frame that has it; the report gets the same per segment. --hud-fixture draws a HUD as dense as the
// whole one (bench/VeltraneApp/HUDFixture.h) over every frame of a motion run, in a command buffer of
// its own as the window does, and counts its time into the frame's.
#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <vector>
#include <memory>
#include <string>

#include "FractalCore/BigFixed.h"
#include "FractalRender/RenderBenchmarks.h"
#include "Platform/Json/Json.h"
#include "../common/ArgNumbers.h"
#include "../../bench/VeltraneApp/HUDFixture.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUD/HUDHost.h"

using namespace veltrane;

namespace {

// Prints the message and the usage text to stderr and returns 2, so main can return it as the exit
// status; argument errors end with 2, while renderer or benchmark failures end with 1.
int usage(const std::string& message)
{
    std::fprintf(stderr, "veltrane-bench-render: %s\n", message.c_str());
    std::fprintf(
        stderr,
        "usage: veltrane-bench-render --motion script.json [--size WxH] [--out report.json] [--time-scale k]\n"
        "                             [--stages] [--hud-fixture]\n"
        "       veltrane-bench-render --flight --to-x X --to-y Y --to-zoom Z [--from-x X --from-y Y --from-zoom Z]\n"
        "                             [--type T] [--palette P] [--julia-x X --julia-y Y] [--iteration-cap N]\n"
        "                             [--snapshots folder --snapshot-every N] [--size WxH] [--out report.json]\n");
    return 2;
}

// Writes the report as pretty JSON followed by a newline; binary mode keeps that newline
// untranslated. It returns false after printing the path when the stream fails.
bool writeReport(const Json::OrderedValue& report, const std::string& path)
{
    std::ofstream out(path, std::ios::binary);
    out << Json::write(report, Json::Style::pretty) << "\n";
    // Closing first flushes the buffered text, so a failure that only shows up on flush is seen by
    // the check below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "veltrane-bench-render: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Parses both decimal strings at a limb count that BigFixed::limbsForZoom picks from the zoom, so
// the precision follows the zoom the centre is used at. If either string fails to parse, the
// result is nullopt.
std::optional<BigComplex> exactCentre(const std::string& x, const std::string& y, double zoom)
{
    int limbs = BigFixed::limbsForZoom(zoom, 64);
    auto bx = BigFixed::fromDecimal(x, limbs);
    auto by = BigFixed::fromDecimal(y, limbs);
    if (!bx || !by) return std::nullopt;
    return BigComplex(*bx, *by);
}

// Mean stage times over a set of frames, stages in the order they first appear.
struct StageSummary {
    // The stage name that summariseStages matches entries by.
    std::string stage;
    // The number of included frames that had this stage. It can be below the caller's frame count
    // when a stage is missing from some frames.
    int frames = 0;
    // recordMs, runMs and processorMs hold sums while summariseStages adds to them, and means once
    // its second loop divides by frames.
    double recordMs = 0;
    double runMs = 0;
    double medianRunMs = 0;
    double processorMs = 0;
    // Every run time added, used only to find the median; nth_element reorders it.
    std::vector<double> runs;
};

// For each frame index that include accepts, each stage time is added to the entry with the same
// stage name, found by a linear search, so entries keep the order of first appearance. Each entry
// exists only once a time was added, so frames is at least 1 and runs is never empty when dividing
// and taking the median. Example: "fractal" at 4 ms and 6 ms gives frames 2, runMs 5, medianRunMs
// 6.
std::vector<StageSummary> summariseStages(const MotionRun& run, const std::function<bool(size_t)>& include)
{
    std::vector<StageSummary> out;
    for (size_t i = 0; i < run.stages.size(); ++i) {
        if (!include(i)) continue;
        for (const auto& time : run.stages[i]) {
            auto found = std::find_if(out.begin(), out.end(), [&](const auto& s) { return s.stage == time.stage; });
            if (found == out.end()) found = out.insert(out.end(), StageSummary{time.stage});
            found->frames += 1;
            found->recordMs += time.recordMs;
            found->runMs += time.runMs;
            found->runs.push_back(time.runMs);
            found->processorMs += time.processorMs;
        }
    }
    for (auto& s : out) {
        s.recordMs /= s.frames;
        s.runMs /= s.frames;
        s.processorMs /= s.frames;
        // The element at size/2 is the upper of the two middle values for an even count (6 of {4,
        // 6}), not their average.
        std::nth_element(s.runs.begin(), s.runs.begin() + s.runs.size() / 2, s.runs.end());
        s.medianRunMs = s.runs[s.runs.size() / 2];
    }
    return out;
}

// Totals weight each stage's mean by the share of frames that had it, so mean × s.frames / frames
// is that stage's sum over all frames. Example: a stage in 30 of 60 frames at 2 ms adds 1 ms per
// frame. max(frames, 1) keeps a count of 0 from dividing by zero.
void printStages(const std::vector<StageSummary>& stages, int frames)
{
    double record = 0, run = 0, processor = 0;
    for (const auto& s : stages) {
        std::printf("      %-15s frames %4d  record %7.3f ms  run %7.3f ms  median %7.3f ms  processor %7.3f ms\n",
                    s.stage.c_str(), s.frames, s.recordMs, s.runMs, s.medianRunMs, s.processorMs);
        record += s.recordMs * s.frames / std::max(frames, 1);
        run += s.runMs * s.frames / std::max(frames, 1);
        processor += s.processorMs * s.frames / std::max(frames, 1);
    }
    std::printf("      %-15s              record %7.3f ms  run %7.3f ms                     processor %7.3f ms "
                "(per frame)\n",
                "total", record, run, processor);
}

} // namespace

int main(int argc, char** argv)
{
    // Every option that takes a value, with its default; a key missing here is rejected as
    // unknown. Empty defaults mark values that are not set.
    std::map<std::string, std::string> args = {
        {"--motion", ""},      {"--size", "1440x880"},     {"--out", "bench-report.json"},
        {"--time-scale", "1"}, {"--type", "mandelbrot"},   {"--palette", "obsidian"},
        {"--julia-x", "-0.7"}, {"--julia-y", "0.27015"},   {"--iteration-cap", "200000"},
        {"--snapshots", ""},   {"--snapshot-every", "60"}, {"--from-x", ""},
        {"--from-y", ""},      {"--from-zoom", ""},        {"--to-x", ""},
        {"--to-y", ""},        {"--to-zoom", ""}};
    bool flight = false, stages = false, hudFixture = false;
    // The three flags take no value; every other key consumes the next argument, and a repeated
    // key keeps its last value.
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key == "--flight") {
            flight = true;
            continue;
        }
        if (key == "--stages") {
            stages = true;
            continue;
        }
        if (key == "--hud-fixture") {
            hudFixture = true;
            continue;
        }
        if (!args.count(key)) return usage("unknown option " + key);
        if (i + 1 >= argc) return usage("missing value for " + key);
        args[key] = argv[++i];
    }
    // Exactly one mode is required: --flight together with --motion fails, and so does neither.
    if (flight == !args["--motion"].empty()) return usage("give either --motion or --flight");
    if (!flight && !args["--snapshots"].empty()) return usage("--snapshots are taken of a --flight only");
    int width = 0, height = 0;
    // Both dimensions must parse and be at least 1.
    if (std::sscanf(args["--size"].c_str(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1)
        return usage("size must be WxH");

    // These two are checked in both modes, so their defaults must pass even for a motion run that
    // never uses them.
    const auto every = tools::argInteger(args["--snapshot-every"], 1, 1000000);
    if (!every) return usage("--snapshot-every must be a whole number of frames, 1 or more");
    const auto cap = tools::argInteger(args["--iteration-cap"], 1, std::numeric_limits<int>::max());
    if (!cap) return usage("--iteration-cap must be a whole number, 1 or more");

    // Renderer creation happens only after the arguments parse. A failure to start is reported
    // through rendererStartFailure and ends with 1.
    std::unique_ptr<FractalRenderer> renderer;
    try {
        renderer = std::make_unique<FractalRenderer>(GpuDevice::systemDefault());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", rendererStartFailure(error).c_str());
        return 1;
    }

    // OrderedValue keeps keys in insertion order, so the report lists device and size first.
    Json::OrderedValue report = Json::OrderedValue::object();
    report["device"] = renderer->device()->name();
    report["width"] = width;
    report["height"] = height;
    // Wall time covers loading the script, both runs and the summaries, but not writing the
    // report.
    auto started = std::chrono::steady_clock::now();
    try {
        if (!flight) {
            Motion motion = Motion::load(args["--motion"]);
            // A parse failure becomes 0, which the check below rejects along with NaN. Example:
            // 0.1 turns a segment of 2–4 s into 0.2–0.4 s.
            const double scale = tools::argNumber(args["--time-scale"], 0, 1e6).value_or(0);
            if (!(scale > 0)) return usage("time scale must be a positive number");
            // Duration and segment bounds are scaled together, so the segments still cover the
            // same share of the run.
            motion.durationSec *= scale;
            for (auto& segment : motion.segments) {
                segment.from *= scale;
                segment.to *= scale;
            }
            // The HUD over each frame: built and drawn in a command buffer of its own, waited for.
            std::unique_ptr<UiContext> ui;
            std::unique_ptr<UiRenderer> uiRenderer;
            bench::DenseHUD dense;
            HUDMemory memory;
            // Two trees that swap roles each HUD frame by the parity of uiFrame; HUDFrame gets one
            // as this frame's and the other as the last frame's.
            HUDTree trees[2];
            // Counts drawn HUD frames. beginFrame gets 1 + uiFrame/60 as its time, a 60-per-second
            // clock starting at 1; frame 90 gives 2.5.
            int uiFrame = 0;
            // Stays empty unless --hud-fixture is given; runMotion receives it either way.
            FrameOverlay overlay;
            if (hudFixture) {
                ui = std::make_unique<UiContext>(UiContext::Desc{1, hudFonts(), {}, {}});
                uiRenderer = std::make_unique<UiRenderer>(renderer->device());
                const UiContext::FontAtlas atlas = ui->fontAtlas();
                // The atlas byte count is computed in size_t as width × height × 4 RGBA bytes, so
                // large atlases do not overflow int.
                ui->setFontTexture(
                    uiRenderer->addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                             atlas.width, atlas.height, atlas.whitePixel));
                // The lambda captures locals by reference; they live until runMotion returns. It
                // returns the milliseconds from building the HUD to the GPU finishing it.
                overlay = [&](const std::shared_ptr<GpuImage>& target) {
                    const auto start = std::chrono::steady_clock::now();
                    const UiSize size{float(width), float(height)};
                    ui->beginFrame(1 + uiFrame / 60.0, size);
                    HUDFrame frame(*ui, trees[uiFrame % 2], trees[1 - uiFrame % 2], memory, {});
                    dense.draw(frame, size);
                    frame.finish();
                    ui->endFrame();
                    ++uiFrame;
                    // A separate command buffer for the HUD, waited on, so the returned time
                    // includes the GPU's work on it.
                    auto commands = renderer->device()->makeCommandBuffer("hud");
                    uiRenderer->encode(*ui->drawData(), target, *commands);
                    commands->commit();
                    commands->waitUntilCompleted();
                    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                };
            }
            MotionRun run = runMotion(*renderer, motion, width, height, PostSettings{}, stages, overlay);
            report["hudFixture"] = hudFixture;
            report["motion"] = args["--motion"];
            report["timeScale"] = scale;
            report["segments"] = run.segments;
            report["frames"] = run.frames;
            std::printf("%s at %dx%d on %s: %zu frames\n", args["--motion"].c_str(), width, height,
                        renderer->device()->name().c_str(), run.frames.size());
            Json::OrderedValue stageReport = Json::OrderedValue::array();
            for (const BenchSegment& s : run.segments) {
                std::printf("  %6.2f-%6.2f s  frames %4lld  meanFps %6.2f  p95GpuMs %8.2f  meanRenderScale %.3f\n",
                            s.from, s.to, static_cast<long long>(s.frames), s.meanFps, s.p95GpuMs, s.meanRenderScale);
                if (!stages) continue;
                // Frames count in a segment over the half-open range [from, to), so a frame
                // exactly on a boundary goes to the later segment. Index i picks run.stages[i] in
                // summariseStages and run.frames[i] here.
                auto inSegment = [&](size_t i) { return run.frames[i].t >= s.from && run.frames[i].t < s.to; };
                auto summary = summariseStages(run, inSegment);
                // Passing the segment's frame count makes the totals per frame of that segment.
                printStages(summary, int(s.frames));
                Json::OrderedValue list = Json::OrderedValue::array();
                for (const auto& st : summary)
                    list.push_back({{"stage", st.stage},
                                    {"frames", st.frames},
                                    {"recordMs", st.recordMs},
                                    {"runMs", st.runMs},
                                    {"medianRunMs", st.medianRunMs},
                                    {"processorMs", st.processorMs}});
                stageReport.push_back({{"from", s.from}, {"to", s.to}, {"stages", list}});
            }
            if (stages) {
                report["stages"] = stageReport;
                // Frames are grouped by exact render-scale value; std::map lists the groups in
                // ascending scale.
                std::map<double, int> scales;
                for (const auto& f : run.frames) scales[f.renderScale] += 1;
                for (const auto& [scale, count] : scales) {
                    std::printf("  render scale %.2f: %d frames\n", scale, count);
                    printStages(summariseStages(run, [&](size_t i) { return run.frames[i].renderScale == scale; }),
                                count);
                }
            }
        } else {
            auto type = fromText<FractalType>(args["--type"]);
            if (!type) return usage("unknown fractal type");
            auto palette = fromText<Palette>(args["--palette"]);
            if (!palette) return usage("unknown palette");
            FractalTarget home = veltrane::home(*type);
            // Without --from-zoom the home zoom is used. A zoom that fails to parse becomes 0 and
            // is rejected below, which is also how a missing --to-zoom is caught.
            const double fromZoom =
                args["--from-zoom"].empty() ? home.zoom : tools::argNumber(args["--from-zoom"], 0).value_or(0);
            const double toZoom = tools::argNumber(args["--to-zoom"], 0).value_or(0);
            if (!(fromZoom > 0) || !(toZoom > 0))
                return usage("zooms must be finite numbers above 0 (--to-zoom is required)");
            // Parsed for every type, so the defaults must be finite even when the type does not
            // use them.
            const auto juliaX = tools::argNumber(args["--julia-x"]), juliaY = tools::argNumber(args["--julia-y"]);
            if (!juliaX || !juliaY) return usage("the Julia constant must be finite numbers");
            // A missing start centre uses the home centre, formatted as decimal text so both
            // centres go through the same exact parser. Each centre's precision comes from its own
            // zoom.
            auto from =
                exactCentre(args["--from-x"].empty() ? Json::formatNumber(home.centerX) : args["--from-x"],
                            args["--from-y"].empty() ? Json::formatNumber(home.centerY) : args["--from-y"], fromZoom);
            auto to = exactCentre(args["--to-x"], args["--to-y"], toZoom);
            if (!from || !to) return usage("centres must be decimal numbers (--to-x and --to-y are required)");
            std::string folder = args["--snapshots"];
            FlightSnapshot snapshot;
            if (!folder.empty()) {
                // Files are named by frame number, padded to five digits; frame 120 gives
                // frame-00120.png.
                snapshot = [&](int frame, const Image& image) {
                    char name[32];
                    std::snprintf(name, sizeof name, "frame-%05d.png", frame);
                    FractalRenderer::writePNG(image, std::filesystem::path(folder) / name);
                };
            }
            // Both casts fit: cap is at most INT_MAX and every is at most 1000000.
            auto frames = runFlight(*renderer, *type, *palette, Complex{*juliaX, *juliaY}, {*from, fromZoom},
                                    {*to, toZoom}, width, height, PostSettings{}, int(*cap), int(*every), snapshot);
            report["flight"] = {{"type", toText(*type)}, {"fromZoom", fromZoom}, {"toZoom", toZoom}};
            report["frames"] = frames;
            std::printf("flight of %s to zoom %g at %dx%d on %s: %zu frames\n", args["--type"].c_str(), toZoom, width,
                        height, renderer->device()->name().c_str(), frames.size());
        }
    } catch (const std::exception& error) {
        // A failure in either mode ends with 1 before any report is written.
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
    std::printf("wall time %.1f s, report %s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                args["--out"].c_str());
    // Exits 0 only when the report file was written.
    return writeReport(report, args["--out"]) ? 0 : 1;
}
