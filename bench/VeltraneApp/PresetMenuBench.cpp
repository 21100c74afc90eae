// The preset menu at 1440 x 880 on the GPU device (lavapipe here): the 16 built-in presets and 50 of
// the user's, every one with a picture (the built-in ones rendered into a private thumbnail folder
// before measuring, the user's carried in the library file as PNG data URLs), drawn over the dense
// HUD fixture (HUDFixture.h) by the interface renderer.
//
//   build/bench/VeltraneApp/bench_PresetMenuBench
//
// - BM_PresetMenuFirstFrame: the first frame after opening, with a library just read (no picture
//   decoded yet): the menu reads every picture (66 PNG decodes) and uploads the first textures.
//   first_ms: the median over the iterations of building and drawing that frame (encode, submit and
//   wait); first_build_ms the build alone.
// - BM_PresetMenuSteady/0 and /1: 1,000 frames after 50 of warm-up (every picture uploaded by then)
//   of the fixture alone (/0) and with the menu open over it (/1): the medians of building and of
//   drawing (what the menu adds is /1 less /0), the heap allocations of building a frame after
//   warm-up, the textures held and their bytes.
// - BM_PresetMenuCycles: 100 cycles of opening the menu (10 frames) and closing it (10 frames without
//   it): the textures held after the first cycle and after the last, and the resident memory gained
//   from the 10th cycle to the 100th and over the last 45.
#include "../Support/CountingNew.h"
#include "../Support/UiFrames.h"
#include "HUDFixture.h"
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Image/Image.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Resources/Resources.h"
#include "Platform/Ui/UiRenderer.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/MelodyLibrary.h"
#include "VeltraneApp/Presets/PresetMenu.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <vector>

#include <unistd.h>

using namespace veltrane;
namespace fs = std::filesystem;

namespace {

constexpr UiSize kSize{1440, 880};
constexpr UiRect kArea{0, 22, 1440, 858};
constexpr UiPoint kAnchor{700, 32};

double residentKB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / 1024;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

class CountedTextures final : public PresetTextures {
public:
    explicit CountedTextures(UiRenderer& renderer) : renderer_(renderer) {}
    std::uint64_t upload(const Image& picture) override
    {
        ++held;
        bytes += std::size_t(picture.width) * std::size_t(picture.height) * 4;
        sizes_.push_back({renderer_.addImage(picture), std::size_t(picture.width) * std::size_t(picture.height) * 4});
        return sizes_.back().first;
    }
    void release(std::uint64_t texture) override
    {
        for (auto it = sizes_.begin(); it != sizes_.end(); ++it)
            if (it->first == texture) {
                --held;
                bytes -= it->second;
                sizes_.erase(it);
                break;
            }
        renderer_.release(UiTextureId(texture));
    }
    long held = 0;
    std::size_t bytes = 0;

private:
    UiRenderer& renderer_;
    std::vector<std::pair<std::uint64_t, std::size_t>> sizes_;
};

// The folders, the library file with 50 user presets with pictures, and the built-in presets'
// pictures rendered into the thumbnail folder: made once per process.
struct Library {
    fs::path folder = fs::temp_directory_path() / ("veltrane-preset-menu-bench-" + std::to_string(::getpid()));
    PresetLibrary::Places places{folder / "data", folder / "thumbnails"};
    Dialogs::ScriptedPresenter dialogs;

    Library()
    {
        Resources::setRoot(fs::path(VELTRANE_SOURCE_DIR) / "resources");
        fs::remove_all(folder);
        PresetLibrary library(places, &dialogs);
        for (int i = 0; i < int(PresetLibrary::capacity); ++i) {
            Image picture{PresetLibrary::thumbnailSide, PresetLibrary::thumbnailSide, {}, false};
            picture.bgrx.resize(std::size_t(picture.width) * std::size_t(picture.height) * 4);
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    std::uint8_t* px = &picture.bgrx[std::size_t(y * picture.width + x) * 4];
                    px[0] = std::uint8_t(x * 2 + i);
                    px[1] = std::uint8_t(y * 2);
                    px[2] = std::uint8_t((x ^ y) + i * 5);
                    px[3] = 255;
                }
            Preset p;
            p.id = "bench-" + std::to_string(i);
            p.name = "Bench preset " + std::to_string(i);
            p.thumbnail = PresetLibrary::dataURL(encodePNG(picture));
            library.save(p);
        }
        library.renderMissingThumbnails();
        library.waitForRenders();
        MainQueue::main().pump();
    }
    ~Library() { fs::remove_all(folder); }
};

Library& library()
{
    static Library shared;
    return shared;
}

struct Rig {
    std::shared_ptr<GpuDevice> device = GpuDevice::create({.preferCpu = true});
    UiContext ui{UiContext::Desc{1, hudFonts(), fs::path(VELTRANE_BINARY_DIR) / "resources" / "Fonts", {}}};
    UiRenderer renderer{device};
    std::shared_ptr<GpuImage> target = device->makeImage(
        {int(kSize.width), int(kSize.height), GpuFormat::bgra8Unorm, gpuRenderTarget | gpuShaderRead, "picture"});
    CountedTextures textures{renderer};
    MelodyLibrary melodies{fs::temp_directory_path() / "veltrane-preset-menu-bench-no-melodies"};
    InstrumentState state{melodies};
    bench::DenseHUD fixture;
    HUDMemory memory;
    HUDTree trees[2];
    int frame = 0;

    Rig()
    {
        const UiContext::FontAtlas atlas = ui.fontAtlas();
        ui.setFontTexture(renderer.addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                                atlas.width, atlas.height, atlas.whitePixel));
        state.activePresetId.set("bench-3");
    }
    // One frame; the build and draw times in milliseconds.
    std::pair<double, double> run(PresetMenu* menu)
    {
        const auto b0 = std::chrono::steady_clock::now();
        ui.beginFrame(1 + frame / 120.0, kSize);
        HUDFrame f(ui, trees[frame % 2], trees[1 - frame % 2], memory, {});
        fixture.draw(f, kSize);
        if (menu) {
            menu->update(state);
            menu->build(f, kAnchor, kArea);
        } else if (menuToHide) {
            menuToHide->hidden();
        }
        f.finish();
        ui.endFrame();
        const double built = uiFrames::millisecondsSince(b0);
        const auto d0 = std::chrono::steady_clock::now();
        uiFrames::drawAndWait(*device, renderer, *ui.drawData(), target);
        ++frame;
        return {built, uiFrames::millisecondsSince(d0)};
    }
    PresetMenu* menuToHide = nullptr;
};

void BM_PresetMenuFirstFrame(benchmark::State& state)
{
    Library& shared = library();
    Rig rig;
    for (int i = 0; i < 5; ++i) rig.run(nullptr);
    std::vector<double> first, firstBuild;
    for (auto _ : state) {
        state.PauseTiming();
        auto presets = std::make_unique<PresetLibrary>(shared.places, &shared.dialogs);
        auto menu = std::make_unique<PresetMenu>(*presets, shared.dialogs, &rig.textures);
        state.ResumeTiming();
        const auto [built, drawn] = rig.run(menu.get());
        first.push_back(built + drawn);
        firstBuild.push_back(built);
        state.PauseTiming();
        menu.reset();
        presets.reset();
        state.ResumeTiming();
    }
    state.counters["first_ms"] = median(first);
    state.counters["first_build_ms"] = median(firstBuild);
}
BENCHMARK(BM_PresetMenuFirstFrame)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_PresetMenuSteady(benchmark::State& state)
{
    Library& shared = library();
    Rig rig;
    PresetLibrary presets(shared.places, &shared.dialogs);
    PresetMenu menu(presets, shared.dialogs, &rig.textures);
    PresetMenu* shown = state.range(0) ? &menu : nullptr;
    std::vector<double> build, draw;
    long buildAllocations = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1050; ++i) {
            const long a0 = countingNew::allocations.load(std::memory_order_relaxed);
            const auto [built, drawn] = rig.run(shown);
            if (i < 50) continue;
            buildAllocations += countingNew::allocations.load(std::memory_order_relaxed) - a0;
            build.push_back(built);
            draw.push_back(drawn);
        }
    }
    state.counters["build_median_ms"] = median(build);
    state.counters["draw_median_ms"] = median(draw);
    state.counters["build_allocs"] = double(buildAllocations) / double(build.size());
    state.counters["textures"] = double(rig.textures.held);
    state.counters["texture_kib"] = double(rig.textures.bytes) / 1024;
}
BENCHMARK(BM_PresetMenuSteady)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PresetMenuCycles(benchmark::State& state)
{
    Library& shared = library();
    Rig rig;
    PresetLibrary presets(shared.places, &shared.dialogs);
    PresetMenu menu(presets, shared.dialogs, &rig.textures);
    rig.menuToHide = &menu;
    long afterFirst = 0;
    double residentAt10 = 0, residentAt55 = 0;
    for (auto _ : state) {
        for (int cycle = 0; cycle < 100; ++cycle) {
            for (int i = 0; i < 10; ++i) rig.run(&menu);
            for (int i = 0; i < 10; ++i) rig.run(nullptr);
            if (cycle == 0) afterFirst = rig.textures.held;
            if (cycle == 9) residentAt10 = residentKB();
            if (cycle == 54) residentAt55 = residentKB();
        }
    }
    state.counters["textures_after_first"] = double(afterFirst);
    state.counters["textures_after_last"] = double(rig.textures.held);
    state.counters["rss_growth_kb"] = residentKB() - residentAt10;
    state.counters["rss_growth_second_half_kb"] = residentKB() - residentAt55;
}
BENCHMARK(BM_PresetMenuCycles)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
