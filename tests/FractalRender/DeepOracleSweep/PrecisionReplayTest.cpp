// What single precision costs at deep copies of the set whose orbits dwell, and at the edges of deep
// copies with high limits: replays of the rescaled path's perturbation (the same rebase rule and the
// same grouping of each step's terms, without the table, and with the reference point rounded to the
// replay's precision) in MPFR with 24-bit mantissas, as floats have, and with 53-bit ones, as doubles
// have, both with unbounded exponents, held against the oracle and the renderer at the sweep's pixels
// (DeepSweep.h). The renderer takes its deltas in double precision there.
//
// The views: nuclei found from a preperiodic point whose repelling fixed point is irrational. Their
// orbits, and those of the pixels around them, stay at that fixed point for a few hundred iterations
// before each return to the copy, and there every iteration multiplies the delta by the same
// multiplier f'(Z), rounded the same way each time (Z itself is rounded to 24 bits). The rounding
// adds up instead of averaging out: about 1e-5 of the delta per return, as much as moving the pixel
// by 1e-4 of its width. Pixels whose count changes under such a shift come out a few counts off:
// the 24-bit replay misses them, the 53-bit one agrees with the oracle. Near the edge of a copy with a
// limit of 100,000 the counts run to tens of thousands, and the same rounding adds up over them. A
// fault of the kernel would make the renderer miss more than the replay, or at pixels whose count
// holds under far larger shifts.
#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "../DeepSweep.h"
#include "../MpfrOracle.h"

namespace veltrane::sweep {
namespace {

// An MPFR value of its own precision (the left operand's, in arithmetic).
class Real {
public:
    explicit Real(long bits)
    {
        mpfr_init2(v, bits);
        mpfr_set_zero(v, 1);
    }
    Real(long bits, mpfr_srcptr from)
    {
        mpfr_init2(v, bits);
        mpfr_set(v, from, MPFR_RNDN);
    }
    Real(const Real& o) : Real(long(mpfr_get_prec(o.v)), o.v) {}
    Real& operator=(const Real& o)
    {
        mpfr_set(v, o.v, MPFR_RNDN);
        return *this;
    }
    ~Real() { mpfr_clear(v); }
    long bits() const { return long(mpfr_get_prec(v)); }
    mpfr_t v;
};

Real operator+(const Real& a, const Real& b)
{
    Real r(a.bits());
    mpfr_add(r.v, a.v, b.v, MPFR_RNDN);
    return r;
}
Real operator-(const Real& a, const Real& b)
{
    Real r(a.bits());
    mpfr_sub(r.v, a.v, b.v, MPFR_RNDN);
    return r;
}
Real operator*(const Real& a, const Real& b)
{
    Real r(a.bits());
    mpfr_mul(r.v, a.v, b.v, MPFR_RNDN);
    return r;
}

struct Cplx {
    Real x, y;
    explicit Cplx(long bits) : x(bits), y(bits) {}
    Cplx(Real x, Real y) : x(std::move(x)), y(std::move(y)) {}
    Cplx rounded(long bits) const { return {Real(bits, x.v), Real(bits, y.v)}; }
};

Cplx operator+(const Cplx& a, const Cplx& b) { return {a.x + b.x, a.y + b.y}; }
Cplx operator*(const Cplx& a, const Cplx& b) { return {a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x}; }
Cplx times(long k, const Cplx& a)
{
    Cplx r(a.x.bits());
    mpfr_mul_si(r.x.v, a.x.v, k, MPFR_RNDN);
    mpfr_mul_si(r.y.v, a.y.v, k, MPFR_RNDN);
    return r;
}
// |a|^2 in doubles: enough for comparisons of sizes, and for the bailout.
long double norm(const Cplx& a)
{
    const long double x = mpfr_get_ld(a.x.v, MPFR_RNDN), y = mpfr_get_ld(a.y.v, MPFR_RNDN);
    return x * x + y * y;
}
bool smaller(const Cplx& a, const Cplx& b)
{
    Real na = a.x * a.x + a.y * a.y, nb = b.x * b.x + b.y * b.y;
    return mpfr_less_p(na.v, nb.v);
}
bool below(const Cplx& a, double bound)
{
    return std::max(std::abs(mpfr_get_d(a.x.v, MPFR_RNDN)), std::abs(mpfr_get_d(a.y.v, MPFR_RNDN))) < bound;
}

struct Outcome {
    bool escaped = false;
    int n = 0;
};

// The reference orbit at the view's centre, z <- z^degree + c from 0, as long as the renderer's.
std::vector<Cplx> referenceOrbit(const RenderView& view, int degree, long bits)
{
    const BigComplex centre = view.exactCentre();
    Cplx c(bits), z(bits);
    mpfr_set_str(c.x.v, centre.x().decimal().c_str(), 10, MPFR_RNDN);
    mpfr_set_str(c.y.v, centre.y().decimal().c_str(), 10, MPFR_RNDN);
    std::vector<Cplx> orbit;
    for (std::int64_t i = 0; i < view.maxIterations + 2; ++i) {
        orbit.push_back(z);
        if (norm(z) > 65536) break;
        Cplx power = z;
        for (int k = 1; k < degree; ++k) power = power * z;
        z = power + c;
    }
    return orbit;
}

// The rescaled path's iteration for one pixel offset dc, every operation rounded to dc's precision:
// rebase onto the orbit's start when the full value is smaller than the delta or the orbit runs out;
// each step with the kernel's grouping of terms, the scaled form below the kernel's size for a tiny
// reference point.
Outcome replay(const std::vector<Cplx>& orbit, int degree, const Cplx& dc, int maxIterations)
{
    const long bits = dc.x.bits();
    const int last = std::max(int(orbit.size()), 1) - 1;
    const double tiny = degree == 3 ? std::ldexp(1.0, -45) : 8.0e-28;
    Cplx dz(bits);
    int m = 0;
    for (int n = 0;; ++n) {
        Cplx Z = orbit[std::size_t(m)];
        const Cplx z = Z + dz;
        if (norm(z) > 65536) return {true, n};
        if (n >= maxIterations) return {false, n};
        if (m >= last || smaller(z, dz)) {
            dz = z;
            m = 0;
            Z = orbit[0];
        }
        if (degree == 3) {
            if (below(Z, tiny)) {
                const Cplx w2 = dz * dz;
                dz = (times(3, Z * Z * dz) + times(3, Z * w2)) + (w2 * dz + dc);
            } else {
                dz = dz * (times(3, Z * Z) + (times(3, Z) + dz) * dz) + dc;
            }
        } else {
            dz = below(Z, tiny) ? times(2, Z * dz) + dz * dz + dc : (times(2, Z) + dz) * dz + dc;
        }
        m++;
    }
}

int degreeOf(FractalType type) { return type == FractalType::multibrot3 ? 3 : 2; }

class PrecisionReplay : public ::testing::TestWithParam<SweepView> {};

TEST_P(PrecisionReplay, RendererMissesNoMoreThanSinglePrecision)
{
    const SweepView& view = GetParam();
    const PreparedView prepared = prepare(view);
    const RenderView& render = prepared.render;
    const int w = kSweepWidth, h = kSweepHeight, limit = int(render.maxIterations);
    const oracle::PixelGrid grid(w, h, view.zoom, true);
    const long log2Zoom = long(std::log2(view.zoom));

    // The oracle as the sweep runs it (two precisions, a shift of 1e-5 pixel), and again at shifts of
    // 1e-4, 1e-3 and 1e-2 pixel.
    const std::array<double, 4> shifts{1e-5, 1e-4, 1e-3, 1e-2};
    const int perPixel = 2 + int(shifts.size());
    std::vector<oracle::Offset> offsets;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            offsets.push_back({grid.dx(px), grid.dy(py), log2Zoom + 96});
            offsets.push_back({grid.dx(px), grid.dy(py), log2Zoom + 256});
            for (double s : shifts)
                offsets.push_back(
                    {grid.dx(px) + s * grid.pixelSize(), grid.dy(py) + s * grid.pixelSize(), log2Zoom + 96});
        }
    const oracle::Orbit orbit{view.type, render.exactCentre(), render.juliaC, limit};
    const std::vector<oracle::Point> points = oracle::iterate(orbit, offsets);
    FractalRenderer& r = sweepRenderer();
    r.liveKernelDiagnostics = false;
    r.iterationSkipping = true;
    const FractalRenderer::Diagnostic diag = r.renderDiagnostic(render, w, h);

    // The replays, every pixel at 24 and at 53 bits, on every hardware thread.
    const std::vector<Cplx> reference = referenceOrbit(render, degreeOf(view.type), log2Zoom + 256);
    std::array<std::vector<Cplx>, 2> rounded;
    constexpr std::array<long, 2> kBits{24, 53};
    for (std::size_t k = 0; k < kBits.size(); ++k)
        for (const Cplx& z : reference) rounded[k].push_back(z.rounded(kBits[k]));
    std::array<std::vector<Outcome>, 2> replays{std::vector<Outcome>(std::size_t(w * h)),
                                                std::vector<Outcome>(std::size_t(w * h))};
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i; (i = next++) < w * h;)
            for (std::size_t k = 0; k < kBits.size(); ++k) {
                Cplx dc(kBits[k]);
                mpfr_set_d(dc.x.v, grid.dx(i % w), MPFR_RNDN);
                mpfr_set_d(dc.y.v, grid.dy(i / w), MPFR_RNDN);
                replays[k][std::size_t(i)] = replay(rounded[k], degreeOf(view.type), dc, limit);
            }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::max(1u, std::thread::hardware_concurrency()); ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();

    // Among the stable pixels the oracle sees escape (as the sweep counts them).
    int escaped = 0, rendererOk = 0, singleOk = 0, doubleOk = 0, rendererLikeSingle = 0, missesThatHold = 0;
    std::string firstHoldingMiss;
    auto within1 = [](bool escapedA, int a, bool escapedB, int b) {
        return escapedA && escapedB && std::abs(a - b) <= 1;
    };
    for (int i = 0; i < w * h; ++i) {
        const oracle::Point* p = &points[std::size_t(i * perPixel)];
        const bool unsettled = p[1].escaped != p[0].escaped || p[1].n != p[0].n;
        auto moved = [&](int k) { return p[2 + k].escaped != p[0].escaped || std::abs(p[2 + k].n - p[0].n) > 1; };
        if (unsettled || moved(0) || !p[0].escaped) continue;
        escaped++;
        const int gpu = int(std::floor(diag.mu[std::size_t(i)]));
        const bool gpuEscaped = diag.escaped[std::size_t(i)];
        const Outcome& single = replays[0][std::size_t(i)];
        const Outcome& dbl = replays[1][std::size_t(i)];
        const bool ok = within1(gpuEscaped, gpu, true, p[0].n);
        rendererOk += ok;
        singleOk += within1(single.escaped, single.n, true, p[0].n);
        doubleOk += within1(dbl.escaped, dbl.n, true, p[0].n);
        rendererLikeSingle += within1(gpuEscaped, gpu, single.escaped, single.n);
        if (!ok && !moved(1) && !moved(2) && !moved(3)) {
            missesThatHold++;
            if (firstHoldingMiss.empty())
                firstHoldingMiss = "pixel (" + std::to_string(i % w) + ", " + std::to_string(i / w) + "): oracle " +
                                   std::to_string(p[0].n) + ", renderer " + std::to_string(gpu);
        }
    }
    ASSERT_GT(escaped, w * h / 2) << "view: too few stable escaping pixels";
    const auto share = [&](int k) { return double(k) / escaped; };
    char text[400];
    std::snprintf(text, sizeof text,
                  "%s (%s): %d stable escaping pixels; within one count of the oracle: renderer %.1f %%, 24-bit replay "
                  "%.1f %%, 53-bit replay %.1f %%; renderer within one of the 24-bit replay %.1f %%",
                  testName(view).c_str(), prepared.note.c_str(), escaped, 100 * share(rendererOk),
                  100 * share(singleOk), 100 * share(doubleOk), 100 * share(rendererLikeSingle));
    std::printf("%s\n", text);
    std::fflush(stdout);
    // The perturbation with its rebase rule is exact given the bits...
    EXPECT_GE(share(doubleOk), 0.995) << text;
    // ...the renderer misses no more than 24 bits do...
    EXPECT_GE(share(rendererOk), share(singleOk) - 0.015) << text;
    // ...and only at pixels whose count moves within a hundredth of a pixel.
    EXPECT_EQ(missesThatHold, 0) << text
                                 << "; first miss at a pixel that holds under shifts to 1e-2: " << firstHoldingMiss;
}

// A multibrot3 copy of the sweep (under 97 % within one count before the multibrot kernels took the
// low part), mandelbrot at nuclei near its real preperiodic point -1.5437, and at the edge of a copy
// with a limit of 100,000.
std::vector<SweepView> replayViews()
{
    std::vector<SweepView> all;
    auto add = [&](std::vector<SweepView> v) { all.insert(all.end(), v.begin(), v.end()); };
    add(views(FractalType::multibrot3, Site::minibrot, {1e200}));
    add(views(FractalType::mandelbrot, Site::dwellMinibrot, {1e200, 1e300}));
    add(views(FractalType::mandelbrot, Site::copyEdge, {1e154}, Kernel::precise, 100000));
    return all;
}

INSTANTIATE_TEST_SUITE_P(Replay, PrecisionReplay, ::testing::ValuesIn(replayViews()),
                         [](const auto& info) { return testName(info.param); });

} // namespace
} // namespace veltrane::sweep
