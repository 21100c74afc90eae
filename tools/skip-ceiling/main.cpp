// veltrane-skip-ceiling: how many iterations an approximation table could skip at the seahorse
// valley at a given zoom, and what it costs in counts, for a table whose single-step radius is
// 2^-bits |Z| (the renderer's is 2^-24 |Z|). A model on the processor, in doubles, of the perturbation
// path with runs (runs of at least 2^min-run iterations, tried where m - 1 is a multiple of that and
// the delta lies below 2^-(bits + 4) |Z|, as the float kernel tries them), against the same pixels
// iterated step by step. A pixel is stable when its count moves by at most one for an offset a
// millionth larger; "stable off" counts the stable pixels the runs put more than one count off.
//
//   veltrane-skip-ceiling [--zoom Z] [--limit N] [--bits B] [--min-run L]
//   (defaults 1e12, 5000, 24, 4: the view of bench_DeepBenchmark's Seahorse1e12, every tenth pixel
//   of 1280 x 720 in each direction)
#include <quadmath.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using C = std::complex<double>;

struct Run {
    C a, b;
    double r = 0; // log2 of the radius
};

struct Result {
    int n = 0;
    long long steps = 0;
};

constexpr double kBailout = 1e4;

// The pixel offset dc iterated against the orbit Z (points 0 … N), with runs from `levels` where
// `levels` is not empty.
Result iterate(const std::vector<C>& z, const std::vector<std::vector<Run>>& levels, C dc, int limit, double bits,
               int minRun)
{
    const int last = static_cast<int>(z.size()) - 1;
    C d = 0;
    int m = 0;
    Result result;
    while (result.n < limit) {
        if (!levels.empty() && m >= 1 && ((m - 1) & ((1 << minRun) - 1)) == 0 &&
            std::norm(d) < std::norm(z[m]) * std::exp2(-2 * (bits + 4))) {
            bool took = false;
            for (int level = static_cast<int>(levels.size()) - 1; level >= minRun && !took; --level) {
                const int j = (m - 1) >> level;
                if (((m - 1) & ((1 << level) - 1)) != 0 || j >= static_cast<int>(levels[level].size()) ||
                    result.n + (1 << level) > limit)
                    continue;
                const Run& run = levels[level][j];
                if (std::log2(std::abs(d)) < run.r) {
                    d = run.a * d + run.b * dc;
                    m += 1 << level;
                    result.n += 1 << level;
                    ++result.steps;
                    took = true;
                }
            }
            if (took) continue;
        }
        d = 2.0 * z[m] * d + d * d + dc;
        ++m;
        ++result.n;
        ++result.steps;
        const C full = z[m] + d;
        if (std::norm(full) > kBailout) break;
        if (std::norm(full) < std::norm(d) || m >= last) {
            d = full;
            m = 0;
        }
    }
    return result;
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: veltrane-skip-ceiling [--zoom Z] [--limit N] [--bits B] [--min-run L]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    double zoom = 1e12, bits = 24;
    int limit = 5000, minRun = 4;
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc) usage();
        const std::string option = argv[i];
        char* end = nullptr;
        const double value = std::strtod(argv[++i], &end);
        if (*end != '\0' || !std::isfinite(value)) usage();
        if (option == "--zoom" && value >= 1 && value <= 1e25)
            zoom = value;
        else if (option == "--limit" && value >= 10 && value <= 1e6)
            limit = static_cast<int>(value);
        else if (option == "--bits" && value >= 4 && value <= 52)
            bits = value;
        else if (option == "--min-run" && value >= 0 && value <= 16)
            minRun = static_cast<int>(value);
        else
            usage();
    }

    // The reference orbit of the view's centre in quadruple precision (enough below 1e25).
    const __float128 cx = strtoflt128("-0.743643887037158704752191506114774", nullptr);
    const __float128 cy = strtoflt128("0.131825904205311970493132056385139", nullptr);
    std::vector<C> z{C(0, 0)};
    __float128 x = 0, y = 0;
    for (int i = 0; i <= limit; ++i) {
        const __float128 nx = x * x - y * y + cx, ny = 2 * x * y + cy;
        x = nx;
        y = ny;
        z.push_back(C(static_cast<double>(x), static_cast<double>(y)));
        if (static_cast<double>(x * x + y * y) > kBailout) break;
    }

    const double spacing = 2.5 / (zoom * 720);
    const double dcMax = std::hypot(640.0, 360.0) * spacing;
    // The table: level 0 holds single steps from points 1 … N - 1, each level merges pairs of the one
    // below, with the radius accounting for pixel offsets up to dcMax.
    std::vector<std::vector<Run>> levels(1);
    for (std::size_t m = 1; m + 1 < z.size(); ++m)
        levels[0].push_back({2.0 * z[m], 1.0, std::log2(std::abs(z[m])) - bits});
    while (levels.back().size() >= 2) {
        const std::vector<Run>& below = levels.back();
        std::vector<Run> next(below.size() / 2);
        for (std::size_t j = 0; j < next.size(); ++j) {
            const Run& first = below[2 * j];
            const Run& second = below[2 * j + 1];
            const double t = std::log2(std::abs(first.b) * dcMax);
            const double later = second.r <= t ? -INFINITY : second.r + std::log2(1 - std::exp2(t - second.r));
            next[j] = {second.a * first.a, second.a * first.b + second.b,
                       std::min(first.r, later - std::log2(std::abs(first.a)))};
        }
        levels.push_back(std::move(next));
    }

    long long iterations = 0, steps = 0, stable = 0, stableOff = 0, off = 0, pixels = 0;
    for (int py = 0; py < 720; py += 10)
        for (int px = 0; px < 1280; px += 10) {
            const C dc((px - 640) * spacing, (360 - py) * spacing);
            const Result plain = iterate(z, {}, dc, limit, bits, minRun);
            const Result nudged = iterate(z, {}, dc * C(1 + 1e-6, 1e-6), limit, bits, minRun);
            const Result runs = iterate(z, levels, dc, limit, bits, minRun);
            const bool isStable = std::abs(plain.n - nudged.n) <= 1;
            const bool isOff = std::abs(runs.n - plain.n) > 1;
            ++pixels;
            iterations += runs.n;
            steps += runs.steps;
            stable += isStable;
            stableOff += isStable && isOff;
            off += isOff;
        }
    std::printf("zoom %g, limit %d, radius 2^-%g |Z|, runs of at least %d: %lld pixels, reference %zu points\n", zoom,
                limit, bits, 1 << minRun, pixels, z.size());
    std::printf("iterations %lld, steps %lld: %.2fx fewer; counts more than one off: %lld of %lld stable pixels "
                "(%.2f %%), %lld in all\n",
                iterations, steps, double(iterations) / double(steps), stableOff, stable,
                100.0 * double(stableOff) / double(stable), off);
}
