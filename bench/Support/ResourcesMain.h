#pragma once
// The main of a benchmark that needs the program's resources (shaders, fonts, tunes) and leaves its
// files in a scratch folder of its own: the resources found in the source tree, every benchmark run
// as its flags say, and the scratch folder removed at the end.
//
//   int main(int argc, char** argv) { return bench::runWithResources(argc, argv, scratch()); }
#include "Platform/Resources/Resources.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <system_error>

namespace bench {

inline int runWithResources(int argc, char** argv, const std::filesystem::path& scratch)
{
    veltrane::Resources::setRoot(std::filesystem::path(VELTRANE_SOURCE_DIR) / "resources");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return 0;
}

} // namespace bench
