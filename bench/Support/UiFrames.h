#pragma once
// Timing interface frames in benchmarks, in milliseconds: wall time since a moment, the whole
// process's processor time (the GPU driver's threads included: on a CPU device the work itself,
// which a loaded machine stretches less than the wall time), and one frame's draw lists encoded
// into the target, submitted and waited for.
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Ui/UiRenderer.h"

#include <imgui.h>

#include <chrono>
#include <memory>

#include <time.h>

namespace uiFrames {

inline double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double processorMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

inline void drawAndWait(veltrane::GpuDevice& device, veltrane::UiRenderer& renderer, const ImDrawData& data,
                        const std::shared_ptr<veltrane::GpuImage>& target)
{
    auto commands = device.makeCommandBuffer("interface");
    renderer.encode(data, target, *commands);
    commands->commit();
    commands->waitUntilCompleted();
}

} // namespace uiFrames
