// Preset thumbnails and the preset library.
//
//   FactoryThumbnails: the sixteen factory presets rendered as 128 × 128 thumbnails (PNG encoded)
//   one after another with the shared renderer, as the preset menu asks for them; the renderer is
//   made before timing (once per run, about 2.5 s on lavapipe).
//   LibraryLoad: opening a library file of 50 user presets, each with a 128 × 128 picture in its
//   data URL, and decoding the first picture.
//   HostileLibrary/<file>, HostileImport/<file>: opening a library file, or importing a file into an
//   empty library, made to be hostile (written before timing, removed after): a 500 MB name, a list
//   of 10^7 numbers, 10^7 numbers inside one preset, tiny presets up to 40 MB, one 40 MB name. The
//   counters say how many presets were kept and the process's peak resident memory so far (run one
//   case per process for its own peak).
#include "Platform/Files/Files.h"
#include "Platform/Resources/Resources.h"
#include "Presets/FactoryPresets.h"
#include "Presets/PresetFile.h"
#include "VeltraneApp/Presets/PresetLibrary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

using namespace veltrane;

namespace {

void FactoryThumbnails(benchmark::State& state)
{
    Resources::setRoot(std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources");
    const auto& presets = FactoryPresets::all();
    std::vector<RenderView> views;
    for (const Preset& p : presets) views.push_back(PresetLibrary::renderView(p));
    if (!PresetLibrary::renderThumbnailPNG(views.front(), PresetLibrary::thumbnailSide)) {
        state.SkipWithError("no GPU device");
        return;
    }
    for (auto _ : state)
        for (const RenderView& view : views) benchmark::DoNotOptimize(PresetLibrary::renderThumbnailPNG(view, 128));
    state.counters["presets"] = double(views.size());
}

void LibraryLoad(benchmark::State& state)
{
    Resources::setRoot(std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources");
    const auto folder = std::filesystem::temp_directory_path() / ("veltrane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Fifty pictures of real views: the factory thumbnails, repeated.
    std::vector<Preset> user;
    const auto& factory = FactoryPresets::all();
    for (int i = 0; i < 50; ++i) {
        Preset p = factory[std::size_t(i) % factory.size()];
        p.id = "user-" + std::to_string(i);
        const auto png = PresetLibrary::renderThumbnailPNG(PresetLibrary::renderView(p), 128);
        if (!png) {
            state.SkipWithError("no GPU device");
            return;
        }
        p.thumbnail = PresetLibrary::dataURL(*png);
        user.push_back(p);
    }
    Files::replaceAtomically(folder / "presets.veltrane", PresetFile::encode(user, std::chrono::system_clock::now()));
    MainQueue main;
    Dialogs::ScriptedPresenter dialogs(main);
    for (auto _ : state) {
        PresetLibrary library({folder, folder / "thumbnails"}, &dialogs, &main);
        benchmark::DoNotOptimize(library.thumbnail(library.user.get().front()));
        if (library.user.get().size() != 50) state.SkipWithError("library not read");
    }
    state.counters["fileKiB"] = double(std::filesystem::file_size(folder / "presets.veltrane")) / 1024;
    std::filesystem::remove_all(folder);
}

using Maker = std::function<void(const std::function<void(std::string_view)>&)>;

// Streams a file piece by piece, so that a file of hundreds of megabytes is never held whole here.
void writeFile(const std::filesystem::path& file, const Maker& make)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    make([&](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), out); });
    std::fclose(out);
}

// A file of `head`, `unit` written `times` times, and `tail`. The units go in pieces of about 64 kB,
// so that the maker holds no more than that.
Maker repeated(std::string head, std::string unit, std::size_t times, std::string tail)
{
    return [=](const auto& put) {
        const std::size_t perPiece = std::max<std::size_t>(1, (std::size_t(1) << 16) / unit.size());
        std::string piece;
        for (std::size_t i = 0; i < std::min(perPiece, times); ++i) piece += unit;
        put(head);
        for (std::size_t left = times; left > 0;) {
            const std::size_t units = std::min(perPiece, left);
            put(std::string_view(piece).substr(0, units * unit.size()));
            left -= units;
        }
        put(tail);
    };
}

const char* const nameHead = R"({"version": 2, "presets": [{"id": "a", "name": ")";

const std::pair<const char*, Maker> hostileFiles[] = {
    {"name500MB", repeated(nameHead, "x", std::size_t(500) << 20, R"("}]})")},
    {"list1e7Numbers", repeated("[0", ",0.5", 10'000'000, "]")},
    {"preset1e7Numbers", repeated(R"({"version": 2, "presets": [{"id": "a", "name": "A"}, {"id": "b", "sparkle": [0)",
                                  ",0.5", 10'000'000, R"(]}, {"id": "c", "name": "C"}]})")},
    {"tinyPresets40MB", repeated(R"({"version": 2, "presets": [{"id":"p"})", R"(,{"id":"p"})", 4'000'000, "]}")},
    {"name40MB", repeated(nameHead, "x", std::size_t(40) << 20, R"("}]})")},
};

double peakResidentMB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

void Hostile(benchmark::State& state, bool import, const Maker& make)
{
    Resources::setRoot(std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources");
    const auto folder = std::filesystem::temp_directory_path() / ("veltrane-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "library");
    const auto file = import ? folder / "import.veltrane" : folder / "library" / "presets.veltrane";
    writeFile(file, make);
    MainQueue main;
    Dialogs::ScriptedPresenter dialogs(main);
    std::size_t kept = 0;
    for (auto _ : state) {
        PresetLibrary library({folder / "library", folder / "thumbnails"}, &dialogs, &main);
        if (import) library.importFiles(std::vector{file});
        kept = library.user.get().size();
        state.PauseTiming();
        // The copies a reading keeps aside are not part of the next iteration's folder.
        for (const auto& entry : std::filesystem::directory_iterator(folder / "library"))
            if (entry.path() != file) std::filesystem::remove_all(entry.path());
        state.ResumeTiming();
    }
    state.counters["kept"] = double(kept);
    state.counters["fileMB"] = double(std::filesystem::file_size(file)) / (1 << 20);
    state.counters["peakMB"] = peakResidentMB();
    std::filesystem::remove_all(folder);
}

} // namespace

BENCHMARK(FactoryThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryLoad)->Unit(benchmark::kMillisecond)->UseRealTime();
int main(int argc, char** argv)
{
    for (const auto& [name, make] : hostileFiles) {
        benchmark::RegisterBenchmark((std::string("HostileLibrary/") + name).c_str(), Hostile, false, make)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        benchmark::RegisterBenchmark((std::string("HostileImport/") + name).c_str(), Hostile, true, make)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
