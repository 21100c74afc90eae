// The renderer's per-frame choice of reference orbit and approximation table for deep views.
#include "FractalRender/FractalRenderer.h"

namespace veltrane {

void FractalRenderer::prepareReference(const RenderView& view, bool wait)
{
    std::optional<ReferenceStore::Hint> hint;
    if (view.referenceHint) hint = ReferenceStore::Hint{view.referenceHint->centre, view.referenceHint->maxIterations};
    // A background build makes the table of this view against the exact orbit along with it.
    std::optional<int> tableBound;
    if (iterationSkipping && BLATable::covers(view.type) && width_ > 0 && height_ > 0)
        tableBound = BLATable::dcLog2For(view.type, view.zoom, ScaledComplex::zero(), width_, height_);
    ReferenceStore::Choice choice = references_->choose(view.type, view.exactCentre(), view.juliaC, view.maxIterations,
                                                        view.zoom, hint, wait, tableBound);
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
