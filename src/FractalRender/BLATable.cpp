#include "FractalRender/BLATable.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "Platform/Queues/ParallelFor.h"

namespace veltrane {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using Levels = std::vector<std::array<std::int32_t, 2>>;

// The levels of the table for an orbit's points: none for fewer than three points, for newton, or
// when not even level 0 fits the index range.
Levels levelsFor(FractalType type, std::span<const ScaledReferencePoint> points)
{
    const std::int64_t n = static_cast<std::int64_t>(points.size()) - 2;
    if (n < 1 || !BLATable::covers(type)) return {};
    return BLATable::layout(n);
}

std::size_t entryCount(const Levels& levels)
{
    return levels.empty() ? 0 : static_cast<std::size_t>(levels.back()[0]) + static_cast<std::size_t>(levels.back()[1]);
}

// log2(2^p + 2^q), for bounds on the sum of two moduli.
double log2Sum(double p, double q)
{
    if (p == -kInf) return q;
    if (q == -kInf) return p;
    return std::max(p, q) + std::log2(1 + std::exp2(-std::abs(p - q)));
}

ScaledComplex conj(const ScaledComplex& z) { return ScaledComplex(z.x, -z.y, z.e); }

// An entry holding the coefficients a (of δ) and b (of δc) as float mantissas under their exponents,
// the rest 0; and the same mantissas as doubles.
BLAEntry coefficientEntry(const ScaledComplex& a, const ScaledComplex& b)
{
    BLAEntry e{};
    e.am[0] = static_cast<float>(a.x);
    e.am[1] = static_cast<float>(a.y);
    e.ae = clampExponent(a.e);
    e.bm[0] = static_cast<float>(b.x);
    e.bm[1] = static_cast<float>(b.y);
    e.be = clampExponent(b.e);
    return e;
}
BLADoubleEntry doubleCoefficients(const ScaledComplex& a, const ScaledComplex& b)
{
    return BLADoubleEntry{{a.x, a.y}, {b.x, b.y}};
}

// log2 |x| for a part of a scaled number: −∞ for 0.
double log2Part(double mantissa, std::int64_t e)
{
    return mantissa == 0 ? -kInf : std::log2(std::abs(mantissa)) + static_cast<double>(e);
}

} // namespace

BLATable::Step BLATable::step(FractalType type, const ScaledReferencePoint& point, const DoubleReferencePoint* exact)
{
    const bool inRange =
        exact && std::max(std::abs(exact->zx), std::abs(exact->zy)) >= std::numeric_limits<double>::min();
    const ScaledComplex z = inRange
                                ? ScaledComplex(exact->zx, exact->zy, 0)
                                : ScaledComplex(static_cast<double>(point.zx), static_cast<double>(point.zy), point.ze);
    Step s;
    const Complex doubles = z.doubles();
    const double X = doubles.x, Y = doubles.y;
    s.trap = X * X + Y * Y;
    s.stripe = s.trap < 1e-9 ? 0.5 : 0.5 + (2 * X * Y / s.trap) * ((X * X - Y * Y) / s.trap);
    // A step of z^k + c moves the delta by k Z^(k-1) delta; the rest, (k choose 2) Z^(k-2) delta^2 and
    // higher, stays below 2^-25 of that while |delta| < 2^-24 |Z| / (k - 1).
    s.b = type == FractalType::julia ? ScaledComplex::zero() : ScaledComplex(1, 0, 0);
    if (type == FractalType::multibrot3) {
        s.r = z.log2Modulus() - 25;
        s.a = ScaledComplex(3, 0, 0) * z * z;
        return s;
    }
    if (type == FractalType::multibrot4) {
        s.r = z.log2Modulus() - 24 - std::log2(3.0);
        s.a = ScaledComplex(4, 0, 0) * z * z * z;
        return s;
    }
    s.r = z.log2Modulus() - 24;
    const ScaledComplex twoZ = z.scaledBy(1);
    if (!hasConjugates(type)) {
        s.a = twoZ;
        return s;
    }
    // The folds: the step squares (or conjugates the square of) z and takes the absolute value of some
    // of the parts, so while no folded quantity changes sign under the delta it is 2Z·δ with each
    // folded part's sign, that of the reference: ±2Z·δ, or ±conj(2Z·δ) = ±2 conj(Z)·conj(δ) where
    // one of the two parts flips. |δ| < |X| and |δ| < |Y| keep the signs of x and y (and of x y);
    // |δ| < |X² − Y²| / (4|Z|) keeps that of Re z² (which moves by at most 2|Z||δ| + |δ|²).
    const double xBits = log2Part(z.x, z.e), yBits = log2Part(z.y, z.e);
    const double foldBits = log2Part(z.x * z.x - z.y * z.y, 2 * z.e) - z.log2Modulus() - 2;
    const bool realUp = z.x * z.x - z.y * z.y >= 0, sameSigns = (z.x >= 0) == (z.y >= 0);
    bool negate = false, conjugate = false;
    switch (type) {
    case FractalType::tricorn: // conj(z)^2
        conjugate = true;
        break;
    case FractalType::burningship: // (|x| + i|y|)^2: the imaginary part's sign is that of x y
        s.r = std::min({s.r, xBits, yBits});
        conjugate = !sameSigns;
        break;
    case FractalType::perpendicular: // x^2 - y^2 - 2i x|y|: conj(z^2) where y > 0
        s.r = std::min(s.r, yBits);
        conjugate = z.y >= 0;
        break;
    case FractalType::celtic: // |Re z^2| + i Im z^2
        s.r = std::min(s.r, foldBits);
        negate = conjugate = !realUp;
        break;
    default: // buffalo: |Re z^2| + 2i |x||y|
        s.r = std::min({s.r, xBits, yBits, foldBits});
        negate = !realUp;
        conjugate = realUp != sameSigns;
        break;
    }
    // −conj(2Z·δ) = conj(−2Z)·conj(δ): the sign goes with the coefficient either way.
    ScaledComplex coefficient = conjugate ? conj(twoZ) : twoZ;
    if (negate) coefficient = coefficient.negated();
    (conjugate ? s.aConj : s.a) = coefficient;
    return s;
}

BLATable::Step BLATable::merge(FractalType type, const Step& x, const Step& y, int dcLog2)
{
    // y after x: y.a·(x.a·δ + x.aConj·conj δ) + y.aConj·conj(x.a·δ + x.aConj·conj δ), and the same for
    // the pixel terms. The conjugate coefficients are 0 for the complex-linear formulas, where this is
    // y.a·x.a as it stands.
    Step m;
    m.a = y.a * x.a + y.aConj * conj(x.aConj);
    m.aConj = y.a * x.aConj + y.aConj * conj(x.a);
    double rLater = y.r;
    if (type != FractalType::julia) {
        m.b = y.a * x.b + y.aConj * conj(x.bConj) + y.b;
        m.bConj = y.a * x.bConj + y.aConj * conj(x.b) + y.bConj;
        // |B(δc)| <= (|b| + |bConj|) |δc|.
        const double t = log2Sum(x.b.log2Modulus(), x.bConj.log2Modulus()) + dcLog2;
        if (y.r == -kInf || y.r <= t)
            rLater = -kInf;
        else if (t == -kInf)
            rLater = y.r;
        else
            rLater = y.r + std::log2(1 - std::exp2(t - y.r));
    } else {
        m.b = ScaledComplex::zero();
    }
    const double bound = rLater - log2Sum(x.a.log2Modulus(), x.aConj.log2Modulus());
    m.r = std::isnan(bound) ? x.r : std::min(x.r, bound);
    m.stripe = x.stripe + y.stripe;
    m.trap = std::min(x.trap, y.trap);
    return m;
}

std::int64_t BLATable::levelStart(std::int64_t n, int level)
{
    const std::int64_t rest = n >> level;
    return 2 * (n - rest) - std::popcount(std::uint64_t(n)) + std::popcount(std::uint64_t(rest));
}

BLADoubleEntry BLATable::doubleEntry(const Step& s) { return doubleCoefficients(s.a, s.b); }

BLAEntry BLATable::conjugateEntry(const Step& s) { return coefficientEntry(s.aConj, s.bConj); }

BLAEntry BLATable::entry(const Step& s)
{
    BLAEntry e = coefficientEntry(s.a, s.b);
    if (std::isfinite(s.r)) {
        const double re = std::floor(s.r) + 1;
        e.re = clampExponent(static_cast<std::int64_t>(std::clamp(re, -4e18, 4e18)));
        e.rm = static_cast<float>(std::exp2(s.r - static_cast<double>(e.re)));
    }
    e.stripe = static_cast<float>(s.stripe);
    e.trap = static_cast<float>(std::min(s.trap, 1e30));
    return e;
}

std::vector<std::array<std::int32_t, 2>> BLATable::layout(std::int64_t n)
{
    std::vector<std::array<std::int32_t, 2>> levels;
    std::int64_t first = 0;
    for (std::int64_t count = n; count >= 1 && static_cast<int>(levels.size()) < maxLevels; count /= 2) {
        if (first + count >= std::numeric_limits<std::int32_t>::max()) break;
        levels.push_back({static_cast<std::int32_t>(first), static_cast<std::int32_t>(count)});
        first += count;
        if (count == 1) break;
    }
    return levels;
}

void BLATable::fill(FractalType type, std::span<const ScaledReferencePoint> points,
                    std::span<const DoubleReferencePoint> doubles, int dcLog2,
                    const std::vector<std::array<std::int32_t, 2>>& levels, BLAEntry* out, BLADoubleEntry* doublesOut)
{
    if (levels.empty()) return;
    // Two step buffers serve every level: level L + 1 is merged from level L into the other one.
    const std::size_t n = static_cast<std::size_t>(levels[0][1]);
    std::vector<Step> a(n), b(n / 2);
    Step* current = a.data();
    Step* next = b.data();
    const bool conjugates = hasConjugates(type);
    const std::size_t total = entryCount(levels);
    // Every entry depends only on the level below: each level is made in parallel chunks, with the
    // same result as on one thread.
    constexpr std::size_t kGrain = 2048;
    parallelFor(n, kGrain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            current[i] = step(type, points[i + 1], doubles.size() == points.size() ? &doubles[i + 1] : nullptr);
    });
    // One pass per level writes its entries and merges its pairs into the next level (the last level
    // has no next one).
    for (std::size_t level = 0; level < levels.size(); ++level) {
        const std::size_t count = static_cast<std::size_t>(levels[level][1]);
        const bool merging = level + 1 < levels.size();
        BLAEntry* entries = out + levels[level][0];
        BLADoubleEntry* doubleEntries = doublesOut ? doublesOut + levels[level][0] : nullptr;
        parallelFor(count, kGrain, [&](std::size_t begin, std::size_t end) {
            for (std::size_t j = begin; j < end; ++j) {
                entries[j] = entry(current[j]);
                if (doubleEntries) doubleEntries[j] = doubleEntry(current[j]);
                if (conjugates) {
                    entries[total + j] = conjugateEntry(current[j]);
                    if (doubleEntries)
                        doubleEntries[total + j] = doubleCoefficients(current[j].aConj, current[j].bConj);
                }
                if (merging && (j & 1) != 0) next[j / 2] = merge(type, current[j - 1], current[j], dcLog2);
            }
        });
        std::swap(current, next);
    }
}

std::int64_t BLATable::dropCode(std::int64_t drop)
{
    if (drop < 192) return drop;
    return std::min<std::int64_t>(192 + (drop - 192 + 63) / 64, 255);
}

int BLATable::topLevel(std::int64_t m, int levelCount)
{
    if (m == 1) return levelCount - 1;
    return std::min(std::countr_zero(static_cast<std::uint64_t>(m - 1)), levelCount - 1);
}

int BLATable::admittedLevel(const RunStart& record, std::int64_t m, int levelCount, int t4)
{
    std::uint8_t bytes[16];
    std::memcpy(bytes, record.words, sizeof bytes);
    const int top = topLevel(m, levelCount);
    const int low = std::max(0, top - (runStartLevels - 1));
    const int shortest = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)));
    const int room = shortest - std::max(t4, -32767);
    if (room <= 0) return -1;
    int level = low;
    for (int k = 1; low + k <= top; ++k) {
        const int code = bytes[k + 1];
        if (code == 255 || (code < 192 ? code : 192 + (code - 192) * 64) >= room) break;
        level = low + k;
    }
    return level;
}

void BLATable::runStarts(const std::vector<std::array<std::int32_t, 2>>& levels, const BLAEntry* entries, RunStart* out)
{
    if (levels.empty()) return;
    const std::int64_t n = levels[0][1];
    const int levelCount = static_cast<int>(levels.size());
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();
    // floor(4 log2 R) of level L's run from m, or kNever.
    const auto quarterBits = [&](std::int64_t m, int level) -> std::int64_t {
        const std::int64_t j = (m - 1) >> level;
        if (j >= levels[static_cast<std::size_t>(level)][1]) return kNever;
        const BLAEntry& e = entries[levels[static_cast<std::size_t>(level)][0] + j];
        if (!(e.rm > 0)) return kNever;
        return static_cast<std::int64_t>(std::floor(4.0 * (std::log2(static_cast<double>(e.rm)) + e.re)));
    };
    // Nothing starts at the orbit's start or at its last point (a pixel there rebases first).
    out[0] = out[n + 1] = RunStart{{0x8000u | 0xFFFF0000u, ~0u, ~0u, ~0u}};
    parallelFor(static_cast<std::size_t>(n), 4096, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::int64_t m = static_cast<std::int64_t>(i) + 1;
            const int top = topLevel(m, levelCount);
            const int low = std::max(0, top - (runStartLevels - 1));
            const std::int64_t shortest = quarterBits(m, low);
            const bool valid = shortest != kNever && shortest > -32768;
            const std::int64_t base = valid ? std::min<std::int64_t>(shortest, 32767) : -32768;
            std::uint8_t bytes[16];
            std::fill(std::begin(bytes), std::end(bytes), std::uint8_t{255});
            const auto b16 = static_cast<std::uint16_t>(static_cast<std::int16_t>(base));
            bytes[0] = static_cast<std::uint8_t>(b16 & 255);
            bytes[1] = static_cast<std::uint8_t>(b16 >> 8);
            for (int k = 1; valid && low + k <= top; ++k) {
                const std::int64_t q = quarterBits(m, low + k);
                const std::int64_t code = q == kNever ? 255 : dropCode(std::max<std::int64_t>(base - q, 0));
                if (code >= 255) break;
                bytes[k + 1] = static_cast<std::uint8_t>(code);
            }
            std::memcpy(out[i + 1].words, bytes, sizeof bytes);
        }
    });
}

std::optional<BLATable::Contents> BLATable::compute(FractalType type, std::span<const ScaledReferencePoint> points,
                                                    int dcLog2, std::span<const DoubleReferencePoint> doubles)
{
    Contents contents;
    contents.levels = levelsFor(type, points);
    if (contents.levels.empty()) return std::nullopt;
    contents.entries.resize(storedEntries(type, contents.levels));
    fill(type, points, doubles, dcLog2, contents.levels, contents.entries.data());
    return contents;
}

std::shared_ptr<BLATable> BLATable::build(const std::shared_ptr<GpuDevice>& device, const ReferenceOrbit& reference,
                                          int dcLog2)
{
    if (!device) return nullptr;
    const auto points = reference.scaledPoints();
    auto table = std::make_shared<BLATable>();
    table->levels = levelsFor(reference.type, points);
    if (table->levels.empty()) return nullptr;
    try {
        const std::size_t stored = storedEntries(reference.type, table->levels);
        table->buffer = device->makeBuffer(std::max<std::size_t>(stored * sizeof(BLAEntry), 64), "approximation table");
        table->levelBuffer = device->makeBuffer(
            std::max<std::size_t>(table->levels.size() * sizeof(table->levels[0]), 64), "approximation levels");
        table->startBuffer = device->makeBuffer((static_cast<std::size_t>(table->levels[0][1]) + 2) * sizeof(RunStart),
                                                "approximation run starts");
        if (device->supportsFloat64())
            table->doubleBuffer =
                device->makeBuffer(std::max<std::size_t>(stored * sizeof(BLADoubleEntry), 64), "approximation doubles");
    } catch (const GpuError&) {
        return nullptr;
    }
    // The entries go straight into the buffers the kernel reads: a table of a long orbit is megabytes.
    fill(reference.type, points, reference.doublePoints(), dcLog2, table->levels,
         static_cast<BLAEntry*>(table->buffer->contents()),
         table->doubleBuffer ? static_cast<BLADoubleEntry*>(table->doubleBuffer->contents()) : nullptr);
    std::memcpy(table->levelBuffer->contents(), table->levels.data(), table->levels.size() * sizeof(table->levels[0]));
    runStarts(table->levels, static_cast<const BLAEntry*>(table->buffer->contents()),
              static_cast<RunStart*>(table->startBuffer->contents()));
    table->dcLog2 = dcLog2;
    return table;
}

int BLATable::dcLog2For(FractalType type, double zoom, const ScaledComplex& offset, int width, int height)
{
    if (type == FractalType::julia) return 0; // no pixel term
    const double w = width, h = height;
    const double g = std::log2((std::sqrt(w * w + h * h) * 0.5 + 2) * 2.5 / std::min(w, h));
    const double gz = g - std::log2(zoom);
    const double o = offset.log2Modulus();
    const double bound = o == -kInf ? gz : std::max(gz, o) + std::log2(1 + std::exp2(-std::abs(gz - o)));
    // A zoom of 0 or infinity (the renderer draws neither) would make the bound infinite, and its
    // conversion undefined: held within the exponents any view can reach.
    constexpr double limit = 1 << 16;
    return 4 * static_cast<int>(std::ceil(std::isnan(bound) ? 0 : std::clamp(bound, -limit, limit) / 4));
}

bool BLATable::covers(FractalType type) { return type != FractalType::newton; }

bool BLATable::hasConjugates(FractalType type)
{
    return type == FractalType::burningship || type == FractalType::tricorn || type == FractalType::celtic ||
           type == FractalType::buffalo || type == FractalType::perpendicular;
}

std::size_t BLATable::storedEntries(FractalType type, const Levels& levels)
{
    return entryCount(levels) * (hasConjugates(type) ? 2 : 1);
}

std::shared_ptr<BLATable> BLATable::forBound(const std::shared_ptr<GpuDevice>& device, ReferenceOrbit& reference,
                                             int bound)
{
    if (!covers(reference.type)) return nullptr;
    if (auto current = reference.table(); current && fits(current->dcLog2, bound)) return current;
    auto table = build(device, reference, bound);
    if (table) reference.setTable(table);
    return table;
}

std::shared_ptr<BLATable> BLATable::forView(const std::shared_ptr<GpuDevice>& device, ReferenceOrbit& reference,
                                            FractalType type, double zoom, const ScaledComplex& offset, int width,
                                            int height)
{
    if (!covers(type) || type != reference.type) return nullptr;
    return forBound(device, reference, dcLog2For(type, zoom, offset, width, height));
}

} // namespace veltrane
