#pragma once
// The program as the shell's tests start it: on the head-less window backend, its preset places in
// the test's folder, the test's dialogs and melody library, the process's one CPU device and the test
// fonts. Each test gives it the sound side it listens to; one that hears nothing takes SilentSound.
#include "../../Support/CpuDevice.h"
#include "../HUDToolkit/HUDHarness.h"
#include "VeltraneApp/Shell/VeltraneMain.h"

#include <filesystem>
#include <memory>
#include <utility>

namespace veltrane::test {

// A sound side that makes no sound and keeps nothing.
struct SilentSound final : SoundSide {
    void frame(InstrumentState&, double) override {}
    void windowWillClose(InstrumentState&) override {}
};

// The frames on `clock` (none: the steady clock), drawn on `device` (none: the shared CPU device), the
// sound side SilentSound until the test sets its own.
inline VeltraneMain::Options headlessOptions(const std::filesystem::path& folder, Dialogs::Presenter& dialogs,
                                             MelodyLibrary& melodies, const Clock* clock = nullptr,
                                             std::shared_ptr<GpuDevice> device = nullptr)
{
    VeltraneMain::Options options;
    options.backend = WindowSystem::Backend::null;
    options.places = {folder / "p", folder / "t"};
    options.dialogs = &dialogs;
    options.melodies = &melodies;
    options.device = device ? std::move(device) : testsupport::sharedCpuDevice();
    options.clock = clock;
    options.fontDir = testFontDir();
    options.makeSound = [](InstrumentState&) { return std::make_unique<SilentSound>(); };
    return options;
}

} // namespace veltrane::test
