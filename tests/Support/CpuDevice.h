#pragma once
// One CPU Vulkan device (lavapipe) for a whole test process, made at first use: tests that attach
// windows or draw movies share it instead of paying a device's start-up each.
#include "Platform/Gpu/GpuDevice.h"

#include <memory>

namespace veltrane::testsupport {

inline std::shared_ptr<GpuDevice> sharedCpuDevice()
{
    static const std::shared_ptr<GpuDevice> device = GpuDevice::create({.preferCpu = true});
    return device;
}

} // namespace veltrane::testsupport
