#pragma once
// The oracle sweep of deep views: 32 x 18 diagnostic renders of the nine escape-time formulas at
// places of several kinds and zooms up to 1e300, every pixel held to the MPFR oracle (MpfrOracle.h).
// The places are found at run time by Newton's method from the seeds of one table (DeepSweep.cpp);
// the views are listed by the two files that instantiate the test: DeepSweepQuickTest.cpp (part of
// the FractalRender tests) and DeepOracleSweep/DeepOracleSweepTest.cpp (the full sweep, label
// DeepOracleSweep, left out of `make test`). DeepOracleSweep/PrecisionReplayTest.cpp renders some of
// the same views (prepare) to show why they fall short.
//
// A view passes when all its stable pixels (settled in the oracle at two precisions, and not
// position-sensitive) agree on escape and at least 99 % of those the oracle sees escape agree within
// one count.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "FractalCore/FractalType.h"
#include "FractalRender/FractalRenderer.h"

namespace veltrane::sweep {

enum class Site {
    minibrot,       // centred on a nucleus whose copy of the set is at most half the view high
    besideMinibrot, // the same nucleus 0.2 view heights below the view centre
    misiurewicz,    // centred on a preperiodic point
    publicLocation, // mandelbrot: a published deep location whose orbit passes very close to 0
    dwellMinibrot,  // mandelbrot, multibrot3 and multibrot4: a nucleus found from a preperiodic point
                    // with an irrational repelling fixed point; its orbit stays there for hundreds of
                    // iterations before each return to the copy (multibrot3's minibrot site is one too)
    copyEdge,       // not julia: the edge of a copy of the set one to two view heights large, where the
                    // counts run up to tens of thousands (with a high limit)
    edgeOffAxis,    // the folds and tricorn: a point of the set's edge well off the real axis, found by
                    // bisection between a point whose orbit settles slowly and one that escapes: the
                    // orbit's parts change sign without staying near 0, so the table's runs reach up
                    // to each fold
};

enum class Kernel {
    precise,        // the diagnostic kernel (deltas in double precision at every zoom)
    live,           // the kernel the live frames and stills take (single precision below 1e30 but for
                    // celtic and buffalo, double past it)
    noTable,        // the precise kernel without the approximation table: no table run passes over
                    // the orbit's close approaches to 0
    liveNoTable,    // the live kernel without the table
    liveOlderTable, // the live kernel with a table made for pixel offsets 2^20 times larger, as a live
                    // frame takes the older table while a zoom deepens
};

struct SweepView {
    FractalType type;
    Site site;
    double zoom;
    Kernel kernel = Kernel::precise;
    int limit = 0; // the iteration limit; 0: the place's own
};

constexpr int kSweepWidth = 32, kSweepHeight = 18;

// The view as the sweep renders it, at the place found for it.
struct PreparedView {
    RenderView render;
    std::string note; // how the place was found
};
PreparedView prepare(const SweepView& view);

// The renderer every view of one test program shares.
FractalRenderer& sweepRenderer();

std::string testName(const SweepView& view);
void PrintTo(const SweepView& view, std::ostream* out);

// The views of one site kind at several zooms.
std::vector<SweepView> views(FractalType type, Site site, std::initializer_list<double> zooms,
                             Kernel kernel = Kernel::precise, int limit = 0);

class DeepSweep : public ::testing::TestWithParam<SweepView> {};

} // namespace veltrane::sweep
