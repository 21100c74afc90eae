/*
 * Implements the scheduler's per-frame arithmetic. Timing::record turns each completed frame's GPU
 * time into a post-chain average and a refinement cost. tick combines those figures with the wall
 * clock into smoothed frame and GPU averages, a tile budget and steps of the render scale.
 * gpuTrend fits a least-squares line to the GPU times that tick gathers while a zoom deepens. That
 * lets tick step down ahead of a predicted overload, without waiting for overloadFrames bad
 * frames.
 */
#include "FractalRender/FrameScheduler.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

void FrameScheduler::Timing::record(double ms, bool hadFractalWork, int tiles)
{
    gpuMs = ms;
    lastFrameHadFractal = hadFractalWork;
    // Only frames without fractal work measure the post chain alone. For example, postMs 2 and ms
    // 3 give 2 + 1 × 0.2 = 2.2.
    if (!hadFractalWork) postMs += (ms - postMs) * postSmoothing;
    if (tiles > 0) {
        // The tiles' share is the frame minus the post estimate, floored at 0 so that a frame
        // faster than that estimate cannot give a negative cost.
        refineMs = std::max(ms - postMs, 0.0);
        refineTiles = tiles;
    }
}

std::optional<FrameScheduler::Trend> FrameScheduler::gpuTrend(double now, double ahead) const
{
    // Until the ring wraps, only the first trendCount entries are filled; after that all
    // trendWindow are used. Their order in the ring does not matter to the fit.
    const int n = std::min(trendCount, trendWindow);
    if (n < trendFrames) return std::nullopt;
    double mt = 0, mg = 0;
    for (int i = 0; i < n; ++i) {
        mt += trend[std::size_t(i)][0] - now;
        mg += trend[std::size_t(i)][1];
    }
    mt /= n;
    mg /= n;
    double stt = 0, stg = 0;
    for (int i = 0; i < n; ++i) {
        const double t = trend[std::size_t(i)][0] - now - mt, g = trend[std::size_t(i)][1] - mg;
        stt += t * t;
        stg += t * g;
    }
    // Samples that all share one time give no slope, and this also keeps the division below away
    // from zero.
    if (!(stt > 0)) return std::nullopt;
    const double slope = stg / stt;
    double residuals = 0;
    for (int i = 0; i < n; ++i) {
        const double t = trend[std::size_t(i)][0] - now - mt;
        const double r = trend[std::size_t(i)][1] - (mg + slope * t);
        residuals += r * r;
    }
    // This is the standard error of the slope with n - 2 degrees of freedom; n is at least
    // trendFrames, so the divisor is positive.
    const double slopeError = std::sqrt(residuals / (n - 2) / stt);
    // Times are offsets from now and mt is their mean, so mg + slope × (ahead - mt) is the line's
    // value `ahead` seconds after now.
    return Trend{mg + slope * (ahead - mt), slope > trendSignificance * slopeError};
}

FrameScheduler::TickResult FrameScheduler::tick(double now, bool moving, bool autoQuality, const Timing& timing,
                                                bool deepening)
{
    TickResult result;
    if (lastFrameTime > 0) {
        // A clock that steps back (or a renderer reused after a pause) must not poison the averages.
        const double dt = std::clamp((now - lastFrameTime) * 1000.0, 0.0, longestFrameMs);
        // Exponential average: frameEma 16.7 and dt 30 give 16.7 + 13.3 × 0.15 ≈ 18.7.
        frameEma += (dt - frameEma) * frameSmoothing;
        fpsAccum += dt;
        fpsCount += 1;
        if (fpsAccum >= fpsWindowMs) {
            // The window's mean interval becomes a rate: 30 frames totalling 510 ms give 1000 / 17
            // ≈ 58.8.
            result.fps = 1000.0 / (fpsAccum / fpsCount);
            fpsAccum = 0;
            fpsCount = 0;
        }
    }
    lastFrameTime = now;

    gpuEma += (timing.gpuMs - gpuEma) * gpuSmoothing;

    if (timing.refineTiles >= 1 && timing.refineMs > shortestRefineMs) {
        // For example, refineMs 18 over 6 tiles is 3 ms a tile, so the target is 9 / 3 = 3 tiles.
        // tilesPerFrame then moves halfway toward it on each tick.
        const double target = std::clamp(refineBudgetMs / (timing.refineMs / double(timing.refineTiles)),
                                         minTilesPerFrame, maxTilesPerFrame);
        tilesPerFrame += (target - tilesPerFrame) * tileSmoothing;
    }

    if (!autoQuality) {
        if (scaleIndex != 0) {
            scaleIndex = 0;
            result.scaleChanged = true;
        }
        return result;
    }
    // A still view keeps its scale, and clearing the trend keeps the pause out of the next fit.
    if (!moving) {
        trendCount = 0;
        return result;
    }
    if (!deepening) trendCount = 0;
    // A completed frame's time stays in `timing` until the next one completes: each new one once.
    if (deepening && timing.gpuMs != lastMeasuredMs) {
        trend[std::size_t(trendCount % trendWindow)] = {now, timing.gpuMs};
        trendCount += 1;
        lastMeasuredMs = timing.gpuMs;
    }
    // Each step clears the counters and the trend, because the new scale shifts the GPU times by
    // itself.
    const auto change = [&](int step) {
        scaleIndex += step;
        result.scaleChanged = true;
        lastScaleChange = now;
        badFrames = 0;
        goodFrames = 0;
        trendCount = 0;
    };
    // When frames come slower than slowFrameMs, the frame interval can stand in for load even if
    // the GPU time is lower.
    const double load = frameEma > slowFrameMs ? std::max(gpuEma, frameEma) : gpuEma;
    const std::optional<Trend> ahead = gpuTrend(now, trendAheadSeconds);
    // A predicted overload steps down at once, bypassing the overloadFrames count and the
    // step-down gap.
    if (ahead && ahead->rising && ahead->aheadMs > overloadMs && scaleIndex < lastScaleIndex) {
        change(1);
        return result;
    }
    if (load > overloadMs) {
        badFrames += 1;
        goodFrames = 0;
        if (badFrames >= overloadFrames && now - lastScaleChange > stepDownGapSeconds && scaleIndex < lastScaleIndex)
            change(1);
        return result;
    }
    if (load < comfortableMs)
        goodFrames += 1;
    else
        goodFrames = 0;
    badFrames = 0;
    // Very light load steps up after 16 good frames and 0.3 s; moderate load needs 61 frames and 1
    // s.
    const bool stepUp = load < idleMs
                            ? (goodFrames >= quickStepUpFrames && now - lastScaleChange > quickStepUpGapSeconds)
                            : (goodFrames >= slowStepUpFrames && now - lastScaleChange > slowStepUpGapSeconds);
    if (stepUp && scaleIndex > 0) change(-1);
    return result;
}

} // namespace veltrane
