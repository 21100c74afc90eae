#pragma once
// Benchmarks whose work runs on other threads or in other processes (the GPU driver's, a child's):
// one iteration a repetition, timed on the wall clock in milliseconds, with the smallest repetition
// reported as "min", the figure least disturbed by other work on the machine.
//
//   BENCHMARK(BM_Something)->Apply(bench::wallTimeWithMin);
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

inline void wallTimeWithMin(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->ComputeStatistics("min", smallest);
}

} // namespace bench
