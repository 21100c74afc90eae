// Motion scripts (decoding, refusals, sampling) and the benchmark records and their summaries.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "FractalRender/BenchRecords.h"
#include "FractalRender/Motion.h"
#include "Platform/Files/Files.h"
#include "Platform/Json/Json.h"

using namespace veltrane;

namespace {

// Segments are written as from, to, zoomFrom, zoomTo, circle radius, rotation amplitude: [0, 1)
// zooms 1 to 10 and [1, 2) zooms 100 to 1000, with no circling or rotation. The jump from 10 to
// 100 at t = 1 shows which segment owns a shared boundary.
Motion twoSegments()
{
    Motion m;
    m.centerX = -0.5;
    m.centerY = 0.25;
    m.durationSec = 2;
    m.segments = {{0, 1, 1, 10, std::nullopt, std::nullopt}, {1, 2, 100, 1000, std::nullopt, std::nullopt}};
    return m;
}

// A 1.999 s script, 119 frames at 60 a second, whose second segment holds its zoom while it
// circles and rotates; the refusal cases below each change one field of it.
const char* validScript = R"({
  "centerX": -0.5, "centerY": 0.25, "durationSec": 1.999,
  "segments": [
    {"from": 0, "to": 1, "zoomFrom": 1, "zoomTo": 10},
    {"from": 1, "to": 2, "zoomFrom": 10, "zoomTo": 10, "circleRadiusViews": 0.5, "rotationAmplitude": 0.3}
  ],
  "fractalType": "burningship", "colorPalette": "void", "canvasPixels": [1440, 880]
})";

std::filesystem::path writeTemp(const std::string& name, const std::string& text)
{
    // The process id in the name keeps test runs that happen at the same time from writing the
    // same file.
    auto path = std::filesystem::temp_directory_path() / ("veltrane-motion-" + std::to_string(::getpid()) + "-" + name);
    // The unnamed stream is flushed and closed at the end of this statement, before the path is
    // returned and read.
    std::ofstream(path) << text;
    return path;
}

} // namespace

TEST(Motion, SamplesTheActiveSegmentGeometrically)
{
    Motion m = twoSegments();
    struct Case {
        double t, zoom;
    } cases[] = {
        {0, 1},
        {0.5, std::sqrt(10.0)},
        {1, 100}, // a segment's end belongs to the next segment
        {1.5, std::sqrt(1e5)},
        {2, 1000}, // past the last segment: the last one, u clamped to 1
        {50, 1000},
        {-1, 100},  // before every segment: the last one, negative u taken as 0
        {NAN, 100}, // an undefined time: the last one at u = 0
    };
    // Zoom is interpolated geometrically: halfway through 1 to 10 gives sqrt(1 * 10), halfway
    // through 100 to 1000 gives sqrt(1e5). The tolerance is relative to the expected zoom.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        FractalTarget target = m.at(c.t);
        EXPECT_NEAR(target.zoom, c.zoom, c.zoom * 1e-14);
        EXPECT_EQ(target.centerX, -0.5);
        EXPECT_EQ(target.centerY, 0.25);
        EXPECT_EQ(target.rotation, 0);
    }
}

TEST(Motion, CirclesOncePerSegmentWithRotationOnTheSine)
{
    Motion m = twoSegments();
    m.segments[1] = {1, 2, 50, 50, 0.4, 0.3};
    // At t = 1.25 a quarter of the segment has passed, so the offset is all in y: 0.4 views * 2.5
    // / 50 = 0.02. The rotation is 0.3 * sin(pi / 2) = 0.3.
    FractalTarget quarter = m.at(1.25);
    EXPECT_DOUBLE_EQ(quarter.zoom, 50);
    EXPECT_NEAR(quarter.centerX, -0.5, 1e-15);
    EXPECT_DOUBLE_EQ(quarter.centerY, 0.25 + 0.4 * 2.5 / 50);
    EXPECT_DOUBLE_EQ(quarter.rotation, 0.3);
    // At the segment's start the offset is all in x and the sine is 0, so there is no rotation.
    FractalTarget start = m.at(1);
    EXPECT_DOUBLE_EQ(start.centerX, -0.5 + 0.4 * 2.5 / 50);
    EXPECT_EQ(start.rotation, 0);
    // Radius 0: the centre stays while the rotation still follows the sine; no amplitude: no rotation.
    m.segments[1] = {1, 2, 50, 50, 0.0, 0.3};
    EXPECT_EQ(m.at(1.25).centerX, -0.5);
    EXPECT_EQ(m.at(1.25).centerY, 0.25);
    // Three quarters through, the sine is -1, so the rotation is -0.3.
    EXPECT_DOUBLE_EQ(m.at(1.75).rotation, -0.3);
    m.segments[1] = {1, 2, 50, 50, 1.0, std::nullopt};
    EXPECT_EQ(m.at(1.25).rotation, 0);
}

TEST(Motion, FrameCountTruncatesSixtyPerSecond)
{
    Motion m = twoSegments();
    // Frames are seconds * 60 truncated: 1.999 gives 119.94, so 119; one sixtieth gives exactly 1.
    for (auto [seconds, frames] : {std::pair{1.999, 119}, {2.0, 120}, {0.0, 0}, {1.0 / 60, 1}}) {
        m.durationSec = seconds;
        EXPECT_EQ(m.frameCount(), frames) << seconds;
    }
}

TEST(Motion, LoadsAScriptAndKeepsItsFields)
{
    auto path = writeTemp("valid.json", validScript);
    Motion m = Motion::load(path);
    std::filesystem::remove(path);
    // The script's 1.999 s truncates to 119 frames.
    EXPECT_EQ(m.frameCount(), 119);
    EXPECT_EQ(m.fractalType, FractalType::burningship);
    EXPECT_EQ(m.colorPalette, Palette::void_);
    EXPECT_EQ(m.canvasPixels, (std::vector<std::int64_t>{1440, 880}));
    ASSERT_EQ(m.segments.size(), 2u);
    EXPECT_FALSE(m.segments[0].circleRadiusViews);
    EXPECT_EQ(m.segments[1].circleRadiusViews, 0.5);
    EXPECT_EQ(m.segments[1].rotationAmplitude, 0.3);
    // Encoding leaves out the absent optionals and reads back to the same script.
    Json::Value json = m;
    EXPECT_FALSE(json["segments"][0].contains("circleRadiusViews"));
    EXPECT_EQ(json.get<Motion>(), m);
}

TEST(Motion, RefusesBrokenScriptsWithTheirReason)
{
    // Each case changes a fresh copy of this parsed script, so exactly one field is broken at a
    // time.
    Json::Value valid = Json::parse(validScript);
    struct Case {
        const char* name;
        std::function<void(Json::Value&)> change;
        const char* mentions;
    } cases[] = {
        {"no segments", [](Json::Value& j) { j["segments"] = Json::Value::array(); }, "segments"},
        {"to equal to from", [](Json::Value& j) { j["segments"][1]["to"] = 1; }, "\"to\""},
        {"to before from", [](Json::Value& j) { j["segments"][0]["to"] = -1.5; },
         "\"to\" (-1.5) is not after \"from\" (0)"},
        {"zero zoom", [](Json::Value& j) { j["segments"][0]["zoomFrom"] = 0; },
         "\"zoomFrom\" must be a positive finite zoom, not 0"},
        {"negative zoom", [](Json::Value& j) { j["segments"][1]["zoomTo"] = -5; }, "zoomTo"},
        {"infinite zoom", [](Json::Value& j) { j["segments"][1]["zoomTo"] = INFINITY; }, "zoomTo"},
        {"NaN zoom", [](Json::Value& j) { j["segments"][1]["zoomFrom"] = NAN; }, "zoomFrom"},
        {"negative duration", [](Json::Value& j) { j["durationSec"] = -1; },
         "\"durationSec\" must be a number of seconds above 0, not -1"},
        // A run of no frames would be reported as a run.
        {"zero duration", [](Json::Value& j) { j["durationSec"] = 0; }, "above 0, not 0"},
        {"negative zero duration", [](Json::Value& j) { j["durationSec"] = -0.0; }, "above 0, not 0"},
        {"NaN duration", [](Json::Value& j) { j["durationSec"] = NAN; }, "above 0, not NaN"},
        // Its frames at 60 a second would not fit an int: too long, not "not above 0".
        {"endless duration", [](Json::Value& j) { j["durationSec"] = 1e308; },
         "\"durationSec\" must be at most 35791394 seconds, not 1e+308"},
        {"infinite duration", [](Json::Value& j) { j["durationSec"] = INFINITY; },
         "at most 35791394 seconds, not Infinity"},
        {"duration just too long", [](Json::Value& j) { j["durationSec"] = Motion::maxDurationSec + 0.5; },
         "at most 35791394 seconds, not 35791394.5"},
        // A pan whose radius, in views of its widest zoom, is past the largest number: no camera.
        {"pan past every place", [](Json::Value& j) { j["segments"][1]["circleRadiusViews"] = 1e308; },
         "circleRadiusViews"},
        {"pan past every place at a tiny zoom", [](Json::Value& j) { j["segments"][1]["zoomFrom"] = 1e-308; },
         "circleRadiusViews"},
        {"missing key", [](Json::Value& j) { j.erase("centerY"); }, "centerY"},
        {"missing segment key", [](Json::Value& j) { j["segments"][0].erase("zoomTo"); }, "zoomTo"},
        {"unknown type", [](Json::Value& j) { j["fractalType"] = "Mandelbrot"; }, "Mandelbrot"},
        {"unknown palette", [](Json::Value& j) { j["colorPalette"] = "mauve"; }, "mauve"},
        {"fractional canvas",
         [](Json::Value& j) {
             j["canvasPixels"] = {1440.5, 880};
         },
         "canvasPixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value json = valid;
        c.change(json);
        try {
            json.get<Motion>();
            ADD_FAILURE() << "accepted";
        } catch (const Json::Error& error) {
            // Only a part of the message has to appear, so a case can check just the key or the
            // full sentence.
            EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
        }
    }
    // A zoom written past the double range reads as infinity and is refused as well.
    std::string huge = validScript;
    // The first match is in the first segment; the 13 characters replaced are exactly the matched
    // text.
    huge.replace(huge.find("\"zoomTo\": 10}"), 13, "\"zoomTo\": 1e999}");
    auto path = writeTemp("huge.json", huge);
    // The text is written to a file so the overly large number goes through load's own parsing.
    EXPECT_THROW(Motion::load(path), Json::Error);
    std::filesystem::remove(path);
    // A script built in code without segments cannot be sampled.
    Motion empty;
    EXPECT_THROW(empty.at(0), Json::Error);
    // The longest run is taken, and its frames fit.
    Json::Value longest = valid;
    // 35791394 * 60 = 2147483640, just under the int maximum of 2147483647, so the longest allowed
    // run is accepted and its frame count fits.
    longest["durationSec"] = Motion::maxDurationSec;
    EXPECT_EQ(longest.get<Motion>().frameCount(), 35791394 * 60);
}

TEST(Motion, LoadPassesReadAndParseErrorsOn)
{
    // A file that cannot be read gives the files error, not a JSON one.
    EXPECT_THROW(Motion::load("/nonexistent/veltrane/motion.json"), Files::Error);
    const struct {
        std::string text;
        std::string says;
    } malformed[] = {
        {"{\"centerX\": ", "the file is not JSON: line 1, column 13: unexpected end of input"},
        {std::string(validScript) + std::string("\0{", 2),
         "the file is not JSON: line 8, column 2: unexpected text after the document"},
    };
    for (const auto& c : malformed) {
        auto path = writeTemp("malformed.json", c.text);
        try {
            Motion::load(path);
            ADD_FAILURE() << "read: " << c.says;
        } catch (const Json::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.says);
        }
        std::filesystem::remove(path);
    }
}

TEST(BenchSummary, SegmentStatistics)
{
    Motion::Segment segment{0, 1, 1, 1, std::nullopt, std::nullopt};
    // Frame i is at i milliseconds, so every frame falls within a segment from 0 to 1.
    auto framesOf = [](std::vector<double> gpuMs, double scale = 1) {
        std::vector<BenchFrame> frames;
        for (size_t i = 0; i < gpuMs.size(); ++i) frames.push_back({double(i) / 1000, gpuMs[i], scale, false});
        return frames;
    };
    // p95 index floor(0.95 k) over the sorted times.
    struct P95 {
        int k, index;
    } p95Cases[] = {{1, 0}, {10, 9}, {20, 19}, {100, 95}};
    for (const P95& c : p95Cases) {
        std::vector<double> gpu;
        // Times from k down to 1; after sorting, index i holds i + 1, so the p95 at index
        // floor(0.95 k) is that index plus 1: for k = 10, floor(9.5) = 9 gives 10.
        for (int i = c.k; i >= 1; --i) gpu.push_back(i); // descending, so sorting matters
        BenchSegment s = Bench::summarise(framesOf(gpu), segment);
        EXPECT_EQ(s.frames, c.k);
        EXPECT_EQ(s.p95GpuMs, c.index + 1) << c.k;
        EXPECT_EQ(s.worstGpuMs, c.k);
        EXPECT_DOUBLE_EQ(s.meanGpuMs, (c.k + 1) / 2.0);
    }
    // 17 ms spans two display intervals, 0.5 ms one: 2 frames over 3 intervals is 40 fps.
    BenchSegment s = Bench::summarise(framesOf({17, 0.5}, 0.7), segment);
    EXPECT_DOUBLE_EQ(s.meanFps, 40);
    EXPECT_DOUBLE_EQ(s.meanRenderScale, 0.7);
    // 16.6 ms and exactly 1000/60 ms each fit one interval: 2 frames over 2 intervals is 60 fps.
    EXPECT_DOUBLE_EQ(Bench::summarise(framesOf({16.6, 1000.0 / 60}), segment).meanFps, 60);

    // Frames belong to from <= t < to; a segment without frames reports zeros.
    std::vector<BenchFrame> frames = {{0.5, 4, 1, false}, {1.0, 8, 0.5, true}, {1.5, 9, 0.5, true}};
    // Frames at 1.0 and 1.5 fall in the second segment; the third, from 2 to 3, gets none.
    auto summaries = Bench::summarise(frames, {{0, 1, 1, 1, {}, {}}, {1, 2, 1, 1, {}, {}}, {2, 3, 1, 1, {}, {}}});
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].frames, 1);
    EXPECT_EQ(summaries[1].frames, 2);
    EXPECT_EQ(summaries[1].meanRenderScale, 0.5);
    EXPECT_EQ(summaries[2], (BenchSegment{2, 3, 0, 0, 0, 0, 0, 0}));
}

TEST(BenchRecords, WrittenInTheirFixedKeyOrderAndReadWithEveryKey)
{
    // An ordered value keeps the record's keys in the order written, so the whole text can be
    // compared as a string.
    Json::OrderedValue frame = BenchFrame{0.5, 12.25, 0.85, true};
    EXPECT_EQ(Json::write(frame), R"({"t":0.5,"gpuMs":12.25,"renderScale":0.85,"deep":true})");
    Json::OrderedValue segment = BenchSegment{0, 2.5, 150, 58.5, 9.5, 16, 40, 0.925};
    EXPECT_EQ(Json::write(segment),
              R"({"from":0,"to":2.5,"frames":150,"meanFps":58.5,"meanGpuMs":9.5,"p95GpuMs":16,"worstGpuMs":40,)"
              R"("meanRenderScale":0.925})");
    Json::OrderedValue flight = FlightFrame{1.5, 40, 3.5, 0.25, 1, false, 120};
    EXPECT_EQ(
        Json::write(flight),
        R"({"t":1.5,"log10Zoom":40,"gpuMs":3.5,"cpuMs":0.25,"renderScale":1,"referenceStale":false,"referenceMs":120})");

    EXPECT_EQ(Json::parse(Json::write(frame)).get<BenchFrame>(), (BenchFrame{0.5, 12.25, 0.85, true}));
    EXPECT_EQ(Json::parse(Json::write(segment)).get<BenchSegment>(),
              (BenchSegment{0, 2.5, 150, 58.5, 9.5, 16, 40, 0.925}));
    EXPECT_EQ(Json::parse(Json::write(flight)).get<FlightFrame>(), (FlightFrame{1.5, 40, 3.5, 0.25, 1, false, 120}));
    Json::Value missing = Json::parse(Json::write(flight));
    missing.erase("referenceMs");
    // Reading back needs every key: one missing key is refused.
    EXPECT_THROW(missing.get<FlightFrame>(), Json::Error);
    Json::Value wrongType = Json::parse(Json::write(frame));
    wrongType["deep"] = 1;
    // A number where the record has a boolean is refused, not converted.
    EXPECT_THROW(wrongType.get<BenchFrame>(), Json::Error);
}

TEST(Motion, CanonicalScriptsLoad)
{
    int count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(VELTRANE_SOURCE_DIR) / "bench/motions")) {
        // Only .json files in the folder are scripts; anything else is skipped.
        if (entry.path().extension() != ".json") continue;
        SCOPED_TRACE(entry.path().filename().string());
        Motion m = Motion::load(entry.path());
        EXPECT_GT(m.frameCount(), 0);
        // Each shipped script's last segment ends exactly at its duration.
        EXPECT_EQ(m.segments.back().to, m.durationSec);
        ++count;
    }
    // At least six scripts were found and loaded, so an empty or moved folder fails instead of
    // passing with nothing checked.
    EXPECT_GE(count, 6);
}
