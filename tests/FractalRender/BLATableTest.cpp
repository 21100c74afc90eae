// The bilinear-approximation table: level structure, entry conversion, and every valid entry of a
// real orbit's table against the perturbation formula iterated step by step.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

#include "FractalRender/BLATable.h"
#include "FractalRender/ReferenceStore.h"

using namespace veltrane;

namespace {

std::shared_ptr<GpuDevice> testDevice()
{
    static std::shared_ptr<GpuDevice> device = GpuDevice::create();
    return device;
}

ScaledReferencePoint pointAt(double x, double y)
{
    ScaledComplex z(x, y, 0);
    ScaledReferencePoint p{};
    p.zx = float(z.x);
    p.zy = float(z.y);
    p.ze = std::int32_t(z.e);
    return p;
}

using C = std::complex<double>;

// |a + d| − |a| without cancellation.
double diffAbs(double a, double d)
{
    if (a >= 0) return a + d >= 0 ? d : -2 * a - d;
    return a + d > 0 ? 2 * a + d : -d;
}

// One perturbed step δ' = f(Z + δ) − f(Z) + δc, written so that nothing cancels: the binomial terms of
// (Z + δ)^k − Z^k, and for the folds the change of each folded part with diffAbs.
C perturbedStep(FractalType type, C z, C d, C dc)
{
    if (type == FractalType::multibrot3 || type == FractalType::multibrot4) {
        const int degree = type == FractalType::multibrot3 ? 3 : 4;
        C sum = 0, power = 1;
        for (int j = 1; j <= degree; ++j) {
            power *= d;
            double binomial = 1;
            for (int i = 0; i < j; ++i) binomial = binomial * (degree - i) / (i + 1);
            sum += binomial * std::pow(z, degree - j) * power;
        }
        return sum + dc;
    }
    const double X = z.real(), Y = z.imag(), dx = d.real(), dy = d.imag();
    const C square = (2.0 * z + d) * d; // (Z + δ)² − Z²
    // 2(|x||y| − |X||Y|) and the change of |x² − y²|.
    const double foldedProduct = 2 * (std::abs(X) * diffAbs(Y, dy) + std::abs(Y + dy) * diffAbs(X, dx));
    const double foldedReal = diffAbs(X * X - Y * Y, square.real());
    switch (type) {
    case FractalType::tricorn: return std::conj(square) + dc;
    case FractalType::burningship: return C(square.real(), foldedProduct) + dc;
    case FractalType::celtic: return C(foldedReal, square.imag()) + dc;
    case FractalType::buffalo: return C(foldedReal, foldedProduct) + dc;
    case FractalType::perpendicular: // −2(x|y| − X|Y|)
        return C(square.real(), -2 * (X * diffAbs(Y, dy) + dx * std::abs(Y + dy))) + dc;
    default: return square + dc;
    }
}

C scaled(const float m[2], int e) { return C(std::ldexp(double(m[0]), e), std::ldexp(double(m[1]), e)); }

// A run's map of (δ, δc) read from the entry at `index` (and its conjugate block's, where the
// formula has one), with the moduli of its terms for the tolerance.
struct RunMap {
    C value;
    double size;
};
RunMap runMap(FractalType type, const BLATable::Contents& table, std::size_t index, C d, C dc)
{
    const BLAEntry& e = table.entries[index];
    C terms[4] = {scaled(e.am, e.ae) * d, scaled(e.bm, e.be) * dc, 0, 0};
    if (BLATable::hasConjugates(type)) {
        const std::size_t total = table.entries.size() / 2;
        const BLAEntry& f = table.entries[total + index];
        terms[2] = scaled(f.am, f.ae) * std::conj(d);
        terms[3] = scaled(f.bm, f.be) * std::conj(dc);
    }
    RunMap map{0, 0};
    for (C t : terms) {
        map.value += t;
        map.size += std::abs(t);
    }
    return map;
}

} // namespace

TEST(BLATable, LevelsHalveAndAnOddLastEntryHasNoParent)
{
    std::vector<ScaledReferencePoint> points(7, pointAt(0.5, 0.25)); // n = 5
    auto table = BLATable::compute(FractalType::mandelbrot, points, -40);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->levels, (std::vector<std::array<std::int32_t, 2>>{{0, 5}, {5, 2}, {7, 1}}));
    EXPECT_EQ(table->entries.size(), 8u);

    std::vector<ScaledReferencePoint> three(3, pointAt(0.5, 0.25));
    EXPECT_EQ(BLATable::compute(FractalType::julia, three, 0)->levels,
              (std::vector<std::array<std::int32_t, 2>>{{0, 1}}));
    std::vector<ScaledReferencePoint> two(2, pointAt(0.5, 0.25));
    EXPECT_FALSE(BLATable::compute(FractalType::mandelbrot, two, 0));
    EXPECT_FALSE(BLATable::compute(FractalType::newton, points, 0));
    // The formulas that conjugate or fold keep a second block of the same size.
    EXPECT_EQ(BLATable::compute(FractalType::celtic, points, -40)->entries.size(), 16u);
}

// The fractal kernel finds level L at levelStart(n, L) without reading the level list.
TEST(BLATable, LevelsStartWhereTheKernelLooksForThem)
{
    for (int n : {1, 2, 5, 8, 63, 64, 65, 1000, 34414, 100000}) {
        std::vector<ScaledReferencePoint> points(std::size_t(n) + 2, pointAt(0.5, 0.25));
        auto table = BLATable::compute(FractalType::mandelbrot, points, -40);
        ASSERT_TRUE(table);
        for (std::size_t level = 0; level < table->levels.size(); ++level) {
            EXPECT_EQ(table->levels[level][0], BLATable::levelStart(n, int(level))) << n << " " << level;
            EXPECT_EQ(table->levels[level][1], n >> level) << n << " " << level;
        }
    }
}

// Long tables are built in parallel chunks; the result must not depend on where the chunks split.
TEST(BLATable, LongTableEqualsLevelByLevelMerging)
{
    const BigComplex centre(*BigFixed::fromDecimal("-0.743643887037158704752191506114774", 2),
                            *BigFixed::fromDecimal("0.131825904205311970493132056385139", 2));
    auto orbit = ReferenceStore::build(testDevice(), FractalType::mandelbrot, centre, {}, 20011, nullptr);
    ASSERT_TRUE(orbit);
    const auto points = orbit->scaledPoints();
    auto table = BLATable::compute(FractalType::mandelbrot, points, -40);
    ASSERT_TRUE(table);
    std::vector<BLATable::Step> level;
    for (std::size_t i = 1; i + 1 < points.size(); ++i)
        level.push_back(BLATable::step(FractalType::mandelbrot, points[i]));
    for (const auto& [first, count] : table->levels) {
        ASSERT_EQ(std::size_t(count), level.size());
        for (std::size_t j = 0; j < level.size(); ++j) {
            const BLAEntry expected = BLATable::entry(level[j]);
            ASSERT_EQ(std::memcmp(&expected, &table->entries[std::size_t(first) + j], sizeof expected), 0)
                << "level start " << first << " entry " << j;
        }
        std::vector<BLATable::Step> next;
        for (std::size_t j = 0; j + 1 < level.size(); j += 2)
            next.push_back(BLATable::merge(FractalType::mandelbrot, level[j], level[j + 1], -40));
        level = std::move(next);
    }
}

// The kernel that iterates in double precision reads A and B as double mantissas under the float
// entry's exponents, made from the orbit's points in double precision: a run's A is the product of
// 2Z over its iterations to double precision, and the float entry is that mantissa rounded.
TEST(BLATable, DoubleEntriesHoldTheRunsToDoublePrecision)
{
    const BigComplex centre(*BigFixed::fromDecimal("-0.743643887037158704752191506114774", 2),
                            *BigFixed::fromDecimal("0.131825904205311970493132056385139", 2));
    auto orbit = ReferenceStore::build(testDevice(), FractalType::mandelbrot, centre, {}, 600, nullptr);
    ASSERT_TRUE(orbit);
    const auto points = orbit->scaledPoints();
    const auto doubles = orbit->doublePoints();
    auto table = BLATable::compute(FractalType::mandelbrot, points, -40, doubles);
    ASSERT_TRUE(table);
    std::vector<BLADoubleEntry> exact(table->entries.size());
    BLATable::fill(FractalType::mandelbrot, points, doubles, -40, table->levels, table->entries.data(), exact.data());
    for (std::size_t level : {0u, 3u, 6u}) {
        const auto [first, count] = table->levels[level];
        for (int j = 0; j < count; j += 7) {
            const std::size_t i = std::size_t(first + j);
            C a = 1;
            for (std::size_t m = 1 + std::size_t(j) * (1u << level); m < 1 + std::size_t(j + 1) * (1u << level); ++m)
                a *= 2.0 * C(doubles[m].zx, doubles[m].zy);
            const BLAEntry& e = table->entries[i];
            const C fromDoubles(std::ldexp(exact[i].am[0], e.ae), std::ldexp(exact[i].am[1], e.ae));
            EXPECT_LT(std::abs(fromDoubles - a), 1e-13 * std::abs(a)) << "level " << level << " entry " << j;
            EXPECT_EQ(e.am[0], float(exact[i].am[0]));
            EXPECT_EQ(e.am[1], float(exact[i].am[1]));
        }
    }
}

TEST(BLATable, EntryEdgeCases)
{
    BLAEntry zero = BLATable::entry(BLATable::step(FractalType::mandelbrot, pointAt(0, 0)));
    EXPECT_EQ(zero.rm, 0.0f);
    EXPECT_EQ(zero.re, 0);
    EXPECT_EQ(zero.stripe, 0.5f);
    EXPECT_EQ(zero.trap, 0.0f);

    BLATable::Step huge = BLATable::step(FractalType::mandelbrot, pointAt(1e20, 0));
    EXPECT_EQ(BLATable::entry(huge).trap, 1e30f);

    // |Z| = 1: radius 2^-24 exactly, stored as 0.5 x 2^-23; A = 2Z; B = 1.
    BLAEntry one = BLATable::entry(BLATable::step(FractalType::mandelbrot, pointAt(1, 0)));
    EXPECT_EQ(one.rm, 0.5f);
    EXPECT_EQ(one.re, -23);
    EXPECT_EQ(std::ldexp(one.am[0], one.ae), 2.0f);
    EXPECT_EQ(std::ldexp(one.bm[0], one.be), 1.0f);

    // When |x.b| x 2^D reaches the later run's radius the merge is never valid.
    BLATable::Step x = BLATable::step(FractalType::mandelbrot, pointAt(1, 0));
    BLATable::Step y = BLATable::step(FractalType::mandelbrot, pointAt(1, 0));
    BLAEntry never = BLATable::entry(BLATable::merge(FractalType::mandelbrot, x, y, -24));
    EXPECT_EQ(never.rm, 0.0f);
    EXPECT_EQ(never.re, 0);
}

TEST(BLATable, JuliaTableHasNoPixelTermAndRadiiIndependentOfBound)
{
    auto orbit =
        ReferenceStore::build(testDevice(), FractalType::julia, BigComplex(0.3, -0.2, 2), {-0.8, 0.156}, 600, nullptr);
    ASSERT_TRUE(orbit);
    auto a = BLATable::compute(FractalType::julia, orbit->scaledPoints(), -100);
    auto b = BLATable::compute(FractalType::julia, orbit->scaledPoints(), 20);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->entries.size(), b->entries.size());
    for (std::size_t i = 0; i < a->entries.size(); ++i) {
        EXPECT_EQ(a->entries[i].bm[0], 0.0f);
        EXPECT_EQ(a->entries[i].bm[1], 0.0f);
        EXPECT_EQ(a->entries[i].rm, b->entries[i].rm);
        EXPECT_EQ(a->entries[i].re, b->entries[i].re);
    }
}

// Every entry whose radius admits the delta at its start must reproduce the perturbation formula
// iterated over its whole run, to within a few times the 2^-25 its radius allows per step: mandelbrot
// at the seahorse valley, the multibrots just inside their main bodies, where the orbit's fixed point
// is all but repelling, and the formulas that conjugate or fold at slowly settling orbits whose parts
// keep changing sign, so that runs must stop short of every fold.
TEST(BLATable, ValidEntriesAgreeWithDirectPerturbation)
{
    struct Case {
        FractalType type;
        const char* x;
        const char* y;
        double zoom;
    };
    for (const Case& c :
         {Case{FractalType::mandelbrot, "-0.743643887037158704752191506114774", "0.131825904205311970493132056385139",
               1e12},
          Case{FractalType::multibrot3, "0.4980645114540233", "0.45664116875848654", 1e30},
          Case{FractalType::multibrot4, "0.43956623980920995", "0.6442660004400073", 1e30},
          Case{FractalType::burningship, "-0.731", "-0.873", 1e12},
          Case{FractalType::tricorn, "-1.106", "-0.102", 1e12}, Case{FractalType::celtic, "-1.139", "0.216", 1e12},
          Case{FractalType::buffalo, "-0.401", "-1.026", 1e12},
          Case{FractalType::perpendicular, "-0.068", "-0.825", 1e12}}) {
        SCOPED_TRACE(toText(c.type));
        const BigComplex centre(*BigFixed::fromDecimal(c.x, 2), *BigFixed::fromDecimal(c.y, 2));
        const int length = 3000;
        auto orbit = ReferenceStore::build(testDevice(), c.type, centre, {}, length, nullptr);
        ASSERT_TRUE(orbit);
        const ScaledComplex offset;
        const int d = BLATable::dcLog2For(c.type, c.zoom, offset, 64, 64);
        auto table = BLATable::compute(c.type, orbit->scaledPoints(), d, orbit->doublePoints());
        ASSERT_TRUE(table);

        std::vector<C> z;
        for (const auto& p : orbit->doublePoints()) z.push_back(C(p.zx, p.zy));
        const C dc = C(0.7, -0.4) * std::ldexp(1.0, d);
        std::vector<C> delta(z.size());
        delta[0] = 0;
        for (std::size_t m = 0; m + 1 < z.size(); ++m) delta[m + 1] = perturbedStep(c.type, z[m], delta[m], dc);

        int checked = 0;
        for (std::size_t level = 0; level < table->levels.size(); ++level) {
            auto [first, count] = table->levels[level];
            const std::size_t run = std::size_t(1) << level;
            for (int j = 0; j < count; ++j) {
                const BLAEntry& e = table->entries[std::size_t(first + j)];
                const std::size_t m = 1 + std::size_t(j) * run;
                if (m + run >= delta.size()) break;
                if (e.rm == 0 || std::abs(delta[m]) >= std::ldexp(double(e.rm), e.re)) continue;
                if (!(std::abs(delta[m + run]) < 1.0)) continue; // the pixel has left the reference for good
                const RunMap approx = runMap(c.type, *table, std::size_t(first + j), delta[m], dc);
                // The float mantissas of the coefficients hold each term to 2^-24, and the terms may
                // cancel; each step of the run may leave out up to 2^-25 of itself, which counts once
                // the delta comes near the radius.
                const double allowed = 4e-7 + std::ldexp(double(run), -25);
                EXPECT_LT(std::abs(approx.value - delta[m + run]), allowed * approx.size)
                    << "level " << level << " entry " << j;
                ++checked;
            }
        }
        EXPECT_GT(checked, 40);

        // At nine tenths of its radius a run still agrees to within a few times 2^-25 (a radius too
        // large lets the neglected terms grow past that, or lets a folded part change sign): single
        // steps and runs of 16 from every start.
        int probed = 0;
        for (std::size_t level : {0u, 4u}) {
            auto [first, count] = table->levels[level];
            const std::size_t run = std::size_t(1) << level;
            for (int j = 0; j < count; j += 3) {
                const BLAEntry& e = table->entries[std::size_t(first + j)];
                const std::size_t m = 1 + std::size_t(j) * run;
                if (e.rm == 0 || m + run >= z.size()) continue;
                C w = std::polar(0.9 * std::ldexp(double(e.rm), e.re), 0.3 + j);
                const C start = w;
                for (std::size_t i = m; i < m + run; ++i) w = perturbedStep(c.type, z[i], w, dc);
                const RunMap approx = runMap(c.type, *table, std::size_t(first + j), start, dc);
                EXPECT_LT(std::abs(approx.value - w), std::ldexp(approx.size, -22))
                    << "level " << level << " entry " << j;
                ++probed;
            }
        }
        EXPECT_GT(probed, 100);
    }
}

// A step next to a fold (a reference part, or Re Z², close to 0) is valid only for deltas that keep
// it on its side: within the radius the step agrees with its linear map; across the fold, a delta
// a few times the fold's distance, it does not, so the radius must stop short of the fold.
TEST(BLATable, StepsNextToAFoldStopShortOfIt)
{
    struct Case {
        FractalType type;
        C z;
        C across; // a delta three times the fold's distance that crosses the fold
    };
    const double tiny = 1e-9;
    for (const Case& c : {Case{FractalType::burningship, {0.8, tiny}, {0, -3 * tiny}},
                          Case{FractalType::burningship, {tiny, -0.8}, {-3 * tiny, 0}},
                          Case{FractalType::perpendicular, {0.8, -tiny}, {0, 3 * tiny}},
                          Case{FractalType::celtic, {0.6, 0.6 + tiny}, {3 * tiny, 0}},
                          Case{FractalType::buffalo, {0.6, 0.6 + tiny}, {3 * tiny, 0}},
                          Case{FractalType::buffalo, {-0.8, tiny}, {0, -3 * tiny}}}) {
        SCOPED_TRACE(testing::Message() << toText(c.type) << " at " << c.z);
        DoubleReferencePoint exact{};
        exact.zx = c.z.real();
        exact.zy = c.z.imag();
        const BLATable::Step step = BLATable::step(c.type, pointAt(c.z.real(), c.z.imag()), &exact);
        EXPECT_GT(step.r, -60);
        const C dc = 0;
        const auto linear = [&](C d) {
            const BLAEntry e = BLATable::entry(step), f = BLATable::conjugateEntry(step);
            return scaled(e.am, e.ae) * d + scaled(f.am, f.ae) * std::conj(d);
        };
        EXPECT_LT(std::exp2(step.r), std::abs(c.across) / 3);
        for (double angle = 0; angle < 6.3; angle += 0.5) {
            const C within = std::polar(0.9 * std::exp2(step.r), angle);
            EXPECT_LT(std::abs(linear(within) - perturbedStep(c.type, c.z, within, dc)),
                      std::ldexp(std::abs(linear(within)), -22));
        }
        EXPECT_GT(std::abs(linear(c.across) - perturbedStep(c.type, c.z, c.across, dc)),
                  0.1 * std::abs(linear(c.across)));
    }
}

TEST(BLATable, TableIsReusedWithinEightAboveTheNeededBound)
{
    auto orbit =
        ReferenceStore::build(testDevice(), FractalType::mandelbrot, BigComplex(-0.75, 0.1, 2), {}, 200, nullptr);
    ASSERT_TRUE(orbit);
    auto t1 = BLATable::forView(testDevice(), *orbit, FractalType::mandelbrot, 1e12, {}, 640, 480);
    ASSERT_TRUE(t1);
    EXPECT_EQ(t1->dcLog2 % 4, 0);
    EXPECT_EQ(BLATable::forView(testDevice(), *orbit, FractalType::mandelbrot, 1e12 * 16, {}, 640, 480), t1);
    auto t2 = BLATable::forView(testDevice(), *orbit, FractalType::mandelbrot, 1e12 * 4096, {}, 640, 480);
    EXPECT_NE(t2, t1);
    EXPECT_EQ(orbit->table(), t2);
    EXPECT_FALSE(BLATable::forView(testDevice(), *orbit, FractalType::newton, 1e12, {}, 640, 480));
}

TEST(BLATable, BoundStaysWithinRangeAtZoomsNoViewHas)
{
    // Undefined conversions of an infinite or not-a-number bound before; UndefinedBehaviorSanitizer
    // reports them in the sanitizer run.
    const ScaledComplex offset(0.5, 0, -20);
    EXPECT_EQ(BLATable::dcLog2For(FractalType::mandelbrot, INFINITY, {}, 64, 64), -65536);
    EXPECT_EQ(BLATable::dcLog2For(FractalType::mandelbrot, 0, {}, 64, 64), 65536);
    EXPECT_EQ(BLATable::dcLog2For(FractalType::mandelbrot, NAN, {}, 64, 64), 0);
    EXPECT_EQ(BLATable::dcLog2For(FractalType::mandelbrot, INFINITY, offset, 64, 64), -20);
}

namespace {

// The kernel's choice of run for a delta of 2^t.
int recordedLevel(const BLATable::RunStart& record, std::int64_t m, int levelCount, double t)
{
    return BLATable::admittedLevel(record, m, levelCount, BLATable::deltaQuarterBits(t));
}

double log2Radius(const BLATable::Contents& table, int level, std::int64_t m)
{
    const auto [first, count] = table.levels[std::size_t(level)];
    const std::int64_t j = (m - 1) >> level;
    if (j >= count) return -INFINITY;
    const BLAEntry& e = table.entries[std::size_t(first + j)];
    return e.rm > 0 ? std::log2(double(e.rm)) + e.re : -INFINITY;
}

} // namespace

// The records the kernel chooses runs by never admit a run beyond its radius, admit every run that
// is valid by a margin, and reach across a point where the orbit passes very close to 0.
TEST(BLATable, RunStartsAdmitTheValidRunsAndNoOthers)
{
    const BigComplex centre(*BigFixed::fromDecimal("-0.743643887037158704752191506114774", 2),
                            *BigFixed::fromDecimal("0.131825904205311970493132056385139", 2));
    auto orbit = ReferenceStore::build(testDevice(), FractalType::mandelbrot, centre, {}, 3000, nullptr);
    ASSERT_TRUE(orbit);
    std::vector<ScaledReferencePoint> close(4098, pointAt(0.5, 0));
    close[0] = pointAt(0, 0);
    close[100] = pointAt(std::ldexp(1.0, -300), 0);
    struct Case {
        const char* name;
        std::span<const ScaledReferencePoint> points;
        int dcLog2;
    };
    for (const Case& c :
         {Case{"seahorse", orbit->scaledPoints(), BLATable::dcLog2For(FractalType::mandelbrot, 1e12, {}, 64, 64)},
          Case{"close to 0", close, -600}}) {
        SCOPED_TRACE(c.name);
        auto table = BLATable::compute(FractalType::mandelbrot, c.points, c.dcLog2);
        ASSERT_TRUE(table);
        const int levelCount = int(table->levels.size());
        const std::int64_t n = table->levels[0][1];
        std::vector<BLATable::RunStart> records(std::size_t(n + 2));
        BLATable::runStarts(table->levels, table->entries.data(), records.data());
        int missed = 0, offered = 0;
        for (std::int64_t m = 1; m <= n; ++m) {
            const int top = BLATable::topLevel(m, levelCount);
            const int low = std::max(0, top - 14);
            for (double t = -420; t < -10; t += 7.3) {
                const int level = recordedLevel(records[std::size_t(m)], m, levelCount, t);
                int exact = -1;
                while (exact < top && log2Radius(*table, std::max(exact + 1, low), m) > t)
                    exact = std::max(exact + 1, low);
                ASSERT_LE(level, exact) << "m " << m << " t " << t;
                if (level >= 0) {
                    ASSERT_GT(log2Radius(*table, level, m), t);
                }
                // A run valid by more than a quarter bit (16 bits once it lies 48 below the shortest) is offered.
                if (exact > level) {
                    const double margin = log2Radius(*table, exact, m) - t;
                    const double slack = log2Radius(*table, low, m) - log2Radius(*table, exact, m) < 47 ? 0.5 : 16.5;
                    if (margin > slack) ++missed;
                }
                offered += level >= 0;
            }
        }
        EXPECT_EQ(missed, 0);
        EXPECT_GT(offered, 1000);
        // The orbit's last point starts no run, however small the delta.
        EXPECT_EQ(recordedLevel(records[std::size_t(n + 1)], n + 1, levelCount, -2000), -1);
        if (c.dcLog2 == -600) {
            EXPECT_EQ(recordedLevel(records[1], 1, levelCount, -400), levelCount - 1);
        }
    }
}
