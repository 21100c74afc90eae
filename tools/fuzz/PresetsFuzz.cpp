// libFuzzer target: any bytes as a preset file, read as the library and imports read one. A file
// either fails as a whole with PresetFile::Error or Json::Error, or gives the presets it could read;
// the counts add up; a preset kept has finite numbers and a positive zoom, and once written it reads
// back as it was written.
#include "Require.h"
#include "Presets/PresetFile.h"
#include "Platform/Json/Json.h"

#include <chrono>
#include <cmath>

using namespace veltrane;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PresetFile::Contents contents;
    try {
        contents = PresetFile::decodeEach({data, size});
    } catch (const PresetFile::Error&) {
        return 0;
    } catch (const Json::Error&) {
        return 0;
    } catch (const Json::Value::exception&) {
        std::fprintf(stderr, "a library exception escaped the reader\n");
        std::abort();
    }
    require(contents.presets.size() + contents.leftOutCount == contents.entries, "every entry is kept or left out");
    require(contents.entries <= PresetFile::maxPresets, "no more entries read than the most");
    require(contents.leftOut.size() == std::min(contents.leftOutCount, PresetFile::namedFaults),
            "the first few left out are named");
    require(contents.altered.size() == std::min(contents.alteredCount, PresetFile::namedFaults),
            "the first few altered are named");
    for (const Preset& p : contents.presets) {
        require(std::isfinite(p.centerX) && std::isfinite(p.centerY) && std::isfinite(p.rotation),
                "a kept preset has a finite view");
        require(std::isfinite(p.zoom) && p.effectiveZoom() > 0, "a kept preset has a positive zoom");
        std::vector<std::uint8_t> again;
        try {
            again = PresetFile::encode({p}, std::chrono::system_clock::time_point{});
        } catch (const Json::Error&) {
            require(false, "a kept preset can be written");
        }
        // Written again it gives the same bytes (a zoom past the writer's cap is written at the cap
        // the first time).
        const auto back = PresetFile::decodeEach(again);
        require(back.presets.size() == 1 && back.leftOutCount == 0 && back.alteredCount == 0 && !back.damage &&
                    PresetFile::encode(back.presets, {}) == again,
                "a kept preset reads back whole");
    }
    return 0;
}
