// The quick part of the oracle sweep (DeepSweep.h): a few views of each kind that has gone wrong
// at depth, and the live kernel below 1e30 with its table.
#include "DeepSweep.h"

namespace veltrane::sweep {
namespace {

std::vector<SweepView> quickViews()
{
    std::vector<SweepView> all;
    auto add = [&](std::vector<SweepView> v) { all.insert(all.end(), v.begin(), v.end()); };
    // The reference orbit through 0 or very close to it.
    add(views(FractalType::mandelbrot, Site::publicLocation, {1e120, 1e140}));
    add(views(FractalType::mandelbrot, Site::publicLocation, {1e120}, Kernel::noTable));
    add(views(FractalType::mandelbrot, Site::minibrot, {1e87}));
    // Copies of the set of the higher degrees.
    add(views(FractalType::multibrot4, Site::minibrot, {3e59}));
    add(views(FractalType::multibrot3, Site::minibrot, {1e87}));
    // Orbits that stay hundreds of iterations at a repelling fixed point between returns to the copy.
    add(views(FractalType::multibrot3, Site::minibrot, {1e200}));
    add(views(FractalType::multibrot4, Site::dwellMinibrot, {1e300}));
    // The folds with the reference just off the real axis.
    add(views(FractalType::burningship, Site::besideMinibrot, {1e46}));
    add(views(FractalType::buffalo, Site::besideMinibrot, {1e46}));
    add(views(FractalType::perpendicular, Site::besideMinibrot, {1e46}));
    // Where the real part folds chaotically, at a preperiodic point: single precision miscounts (the
    // deltas are doubles, live below 1e30 too).
    add(views(FractalType::buffalo, Site::misiurewicz, {1e75}));
    add(views(FractalType::celtic, Site::misiurewicz, {1e29}, Kernel::live));
    // The live kernel below 1e30, with the approximation table at its hardest: over the orbit's close
    // approach to 0, at dwelling copies, at julia's repelling fixed point, and with an older table.
    add(views(FractalType::mandelbrot, Site::publicLocation, {1e20, 1e29}, Kernel::live));
    add(views(FractalType::mandelbrot, Site::dwellMinibrot, {1e13}, Kernel::live));
    add(views(FractalType::julia, Site::misiurewicz, {1e29}, Kernel::live));
    add(views(FractalType::mandelbrot, Site::besideMinibrot, {1e20}, Kernel::liveOlderTable));
    add(views(FractalType::burningship, Site::misiurewicz, {1e13}, Kernel::live));
    // The folds' runs up to each fold, off the real axis, below 1e30 and past it (tricorn's at 1e8
    // fails with single-precision deltas).
    add(views(FractalType::burningship, Site::edgeOffAxis, {1e20}, Kernel::live));
    add(views(FractalType::buffalo, Site::edgeOffAxis, {1e13}, Kernel::liveOlderTable));
    add(views(FractalType::tricorn, Site::edgeOffAxis, {1e8}, Kernel::live));
    add(views(FractalType::perpendicular, Site::edgeOffAxis, {1e29}, Kernel::live));
    add(views(FractalType::celtic, Site::edgeOffAxis, {1e46}));
    add(views(FractalType::burningship, Site::edgeOffAxis, {1e300}));
    add(views(FractalType::multibrot4, Site::minibrot, {1e29}, Kernel::live));
    add(views(FractalType::multibrot3, Site::dwellMinibrot, {1e29}, Kernel::liveOlderTable));
    return all;
}

INSTANTIATE_TEST_SUITE_P(Quick, DeepSweep, ::testing::ValuesIn(quickViews()),
                         [](const auto& info) { return testName(info.param); });

} // namespace
} // namespace veltrane::sweep
