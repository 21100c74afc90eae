// View navigation and camera flights of the instrument state.
#include "VeltraneApp/InstrumentState.h"

#include "FractalCore/ZoomRules.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

// Any infinite zoom is clamped to the nearer limit below, so only NaN needs this test.
double InstrumentState::validZoom(double z) const noexcept
{
    // A NaN zoom would reach every later frame, preset and take: keep the zoom there is.
    if (std::isnan(z)) return zoom.get();
    return std::clamp(z, ZoomRules::minZoom, maxZoom);
}

void InstrumentState::setView(const BigComplex& c, double z, double r, bool autoIterations)
{
    z = validZoom(z);
    if (!std::isfinite(r)) r = rotation.get();
    // The iteration count is recomputed only when the zoom changes or the caller asks, so a count
    // set by hand survives a pan or a rotation at the same zoom.
    if (z != zoom.get() || autoIterations) maxIterations.set(ZoomRules::autoIterations(z, iterationCap));
    zoom.set(z);
    rotation.set(r);
    const int limbs = BigFixed::limbsForZoom(z, guardBits);
    // The centre always ends up with the limb count its zoom needs, widened or narrowed; a centre
    // already at that count is stored as it is.
    centre.set(c.fracLimbs() == limbs ? c : c.withFracLimbs(limbs));
}

void InstrumentState::zoomTo(double z, double dx, double dy)
{
    z = validZoom(z);
    if (!std::isfinite(dx) || !std::isfinite(dy)) dx = dy = 0;
    // The offset is applied at the wider of the current and the new precision; setView then fits
    // the result to the new zoom.
    const int limbs = std::max(centre.get().fracLimbs(), BigFixed::limbsForZoom(z, guardBits));
    setView(centre.get().withFracLimbs(limbs).offset(dx, dy), z, rotation.get(), true);
}

void InstrumentState::userTookControl()
{
    // Stops any flight first, so that the next advance does not move the view back along it.
    flightCentres_.reset();
    flight.set(std::nullopt);
    lastManualMove.set(clock_.now());
}

void InstrumentState::fly(const BigComplex& to, double z, double r, double baseDurationMs)
{
    const Complex t = to.doubles();
    const FractalTarget from = target();
    z = validZoom(z);
    if (!std::isfinite(r)) r = rotation.get();
    // Enough limbs for both ends and for the deeper of the two zooms, so every centre blended
    // along the flight holds the precision of its deepest point.
    const int limbs = std::max(
        {centre.get().fracLimbs(), to.fracLimbs(), BigFixed::limbsForZoom(std::max(z, zoom.get()), guardBits)});
    // The centres first: an observer of `flight` finds them in place.
    flightCentres_ = FlightCentres{centre.get().withFracLimbs(limbs), to.withFracLimbs(limbs)};
    flight.set(Flight(from, FractalTarget{t.x, t.y, z, r}, clock_.now(), baseDurationMs));
}

void InstrumentState::advance(double now)
{
    if (!flight.get() || !flightCentres_ || !std::isfinite(now)) return;
    // Copies: observers of the writes below may stop or replace the flight.
    const Flight path = *flight.get();
    const FlightCentres centres = *flightCentres_;
    const FractalTarget sampled = path.sample(now);
    const Flight::CentreWeight weight = path.centreWeight(now);
    // The centre is blended between the two exact centres by the path's weight, not taken from the
    // sampled doubles, which would lose precision at depth.
    setView(centres.to.lerp(centres.from, weight.fromWeight), sampled.zoom, sampled.rotation, true);
    if (path.isFinished(now)) {
        // The last step lands exactly on the target, whatever the sample at `now` gave.
        setView(centres.to, path.to.zoom, path.to.rotation, true);
        flightCentres_.reset();
        flight.set(std::nullopt);
    }
}

void InstrumentState::flyHome()
{
    const FractalTarget home = veltrane::home(fractalType.get());
    const int limbs = BigFixed::limbsForZoom(home.zoom, guardBits);
    fly(BigComplex(BigFixed(home.centerX, limbs), BigFixed(home.centerY, limbs)), home.zoom, 0, flyHomeMs);
}

void InstrumentState::zoomByStep(bool in)
{
    userTookControl();
    zoomTo(std::clamp(zoom.get() * (in ? zoomStep : 1 / zoomStep), ZoomRules::minZoom, maxZoom), 0, 0);
}

void InstrumentState::moreIterations()
{
    // Never passes the cap: with a step of 100 and a cap of 1000, a count of 950 becomes min(950,
    // 900) + 100 = 1000.
    maxIterations.set(std::min(maxIterations.get(), iterationCap - iterationStep) + iterationStep);
}

void InstrumentState::fewerIterations()
{
    // Never goes below one step.
    maxIterations.set(std::max(maxIterations.get() - iterationStep, iterationStep));
}

RenderView InstrumentState::renderView() const
{
    const Complex c = centre.get().doubles();
    const double z = zoom.get();
    RenderView view(fractalType.get(), c.x, c.y, z, rotation.get(), maxIterations.get(), juliaC.get(), palette_.get(),
                    colourShift.get(), z > deepCentreZoom ? std::optional(centre.get()) : std::nullopt);
    // A hint is made only for a flight that holds or deepens its zoom past referenceHintZoom; it
    // carries the destination's exact centre and the iteration count it will get.
    if (const auto& f = flight.get();
        f && flightCentres_ && f->to.zoom >= f->from.zoom && f->to.zoom > referenceHintZoom)
        view.referenceHint = ReferenceHint{flightCentres_->to, ZoomRules::autoIterations(f->to.zoom, iterationCap)};
    return view;
}

PostSettings InstrumentState::postSettings(double screenHeadroom) const
{
    PostSettings post;
    post.bloom = bloom.get();
    post.grain = grain.get();
    post.vignette = vignette;
    // The screen's headroom is used only with extended range, and never below 1.
    post.headroom = extendedRange.get() ? std::fmax(1.0, screenHeadroom) : 1.0;
    post.supersample = supersample.get();
    post.autoQuality = autoQuality.get();
    return post;
}

FractalTarget InstrumentState::target() const
{
    // Doubles only: precision beyond them is lost.
    const Complex c = centre.get().doubles();
    return FractalTarget{c.x, c.y, zoom.get(), rotation.get()};
}

} // namespace veltrane
