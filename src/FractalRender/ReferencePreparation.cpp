// The renderer's per-frame choice of reference orbit and approximation table for deep views.
#include "FractalRender/FractalRenderer.h"

#include <algorithm>
#include <cmath>

namespace veltrane {
namespace {

// The iteration limit a live view's orbit is made for: its own rounded up to the next eighth of an
// octave. A zoom that deepens raises its limit a little every frame, and an orbit that has not escaped
// serves no higher limit, so each frame would otherwise make an orbit and its table on its own thread;
// a longer orbit serves a lower limit as it is (and the view keeps it when it comes to rest, so its
// refinement is made against one orbit). Stills, and views that follow a flight's pinned orbit, take
// their own limit.
std::int64_t orbitLimit(const RenderView& view, bool exact)
{
    const std::int64_t limit = view.maxIterations;
    if (exact || view.referenceHint || limit < 64) return limit;
    const double rounded = std::ceil(std::exp2(std::ceil(8 * std::log2(double(limit))) / 8));
    return std::max(limit, static_cast<std::int64_t>(rounded));
}

} // namespace

void FractalRenderer::prepareReference(const RenderView& view, bool wait, bool exactLimit,
                                       const ReferenceStore::Cancelled& cancelled,
                                       const ReferenceStore::BuildProgress& progress)
{
    std::optional<ReferenceStore::Hint> hint;
    if (view.referenceHint) hint = ReferenceStore::Hint{view.referenceHint->centre, view.referenceHint->maxIterations};
    // A background build makes the table of this view against the exact orbit along with it.
    std::optional<int> tableBound;
    if (iterationSkipping && BLATable::covers(view.type) && width_ > 0 && height_ > 0)
        tableBound = BLATable::dcLog2For(view.type, view.zoom, ScaledComplex::zero(), width_, height_);
    ReferenceStore::Choice choice =
        references_->choose(view.type, view.exactCentre(), view.juliaC, orbitLimit(view, exactLimit), view.zoom, hint,
                            wait, tableBound, cancelled, progress);
    waitForTable_ = wait;
    reference_ = std::move(choice.orbit);
    deltaOffset_ = choice.deltaOffset;
    deltaOffsetScaled_ = choice.deltaOffsetScaled;
    stats_.referenceStale = choice.stale;
    stats_.referenceMs = choice.referenceMs;
}

std::shared_ptr<BLATable> FractalRenderer::blaTable(const RenderView& view, int width, int height)
{
    if (!iterationSkipping || !reference_ || !BLATable::covers(view.type)) return nullptr;
    const int bound = BLATable::dcLog2For(view.type, view.zoom, deltaOffsetScaled_, width, height) + tableSlack;
    return references_->table(reference_, bound, waitForTable_);
}

} // namespace veltrane
