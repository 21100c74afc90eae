// libFuzzer target: any bytes as a preset file. A file either reads or fails with PresetFile::Error
// or Json::Error; a preset the check finds fit has finite numbers and a positive zoom and survives
// writing and reading back; a preset the one-by-one reading keeps is written back as it was read.
#include "Require.h"
#include "Presets/PresetFile.h"
#include "Platform/Json/Json.h"

#include <chrono>
#include <cmath>

using namespace veltrane;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<PresetFile::Checked> checked;
    try {
        checked = PresetFile::decodeChecked({data, size});
    } catch (const PresetFile::Error&) {
        return 0;
    } catch (const Json::Error&) {
        return 0;
    } catch (const Json::Value::exception&) {
        std::fprintf(stderr, "a library exception escaped the reader\n");
        std::abort();
    }
    std::vector<Preset> fit;
    for (const auto& c : checked) {
        if (c.defect) continue;
        const Preset& p = c.preset;
        require(std::isfinite(p.centerX) && std::isfinite(p.centerY) && std::isfinite(p.rotation),
                "a fit preset has a finite view");
        require(std::isfinite(p.zoom) && p.zoom > 0, "a fit preset has a positive zoom");
        fit.push_back(p);
    }
    const auto bytes = PresetFile::encode(fit, std::chrono::system_clock::time_point{});
    require(PresetFile::decode(bytes).size() == fit.size(), "fit presets write and read back");

    std::vector<PresetFile::Checked> each;
    try {
        each = PresetFile::decodeEach({data, size});
    } catch (const PresetFile::Error&) {
        return 0;
    } catch (const Json::Error&) {
        return 0;
    } catch (const Json::Value::exception&) {
        std::fprintf(stderr, "a library exception escaped the one-by-one reader\n");
        std::abort();
    }
    for (const auto& c : each) {
        if (c.defect) continue;
        std::vector<std::uint8_t> again;
        try {
            again = PresetFile::encode({c.preset}, std::chrono::system_clock::time_point{});
        } catch (const Json::Error&) {
            require(false, "a kept preset can be written");
        }
        const auto back = PresetFile::decodeEach(again);
        require(back.size() == 1 && !back[0].defect && back[0].preset == c.preset, "a kept preset reads back whole");
    }
    return 0;
}
