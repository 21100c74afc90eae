/*
 * Makes reference orbits and their approximation tables, and chooses the orbit each frame is drawn
 * with. Three serial queues do background work: queue_ builds the newest requested orbit (request,
 * drain), pinQueue_ builds the orbit a hint names (pin), and tableQueue_ makes tables (table,
 * drainTables); buildNow builds on the caller's thread. All of them share state guarded by mutex_:
 * the pending request, the key under construction, latest_ with its sequence number, the pinned
 * orbit, the queued table and the closing flag. choose combines these and falls back to a
 * synchronous build when nothing nearby serves.
 */
#include "FractalRender/ReferenceStore.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

#include "FractalCore/BigReference.h"
#include "FractalRender/BLATable.h"

namespace veltrane {

namespace {

// Closeness is centre distance times zoom: at zoom 1e6 a distance of 1e-4 gives 100, close enough,
// while 1e-3 gives 1000, too far. usable and shouldCancel use the same bound.
constexpr double kNearbyViewUnits = 500; // a build this close to the pending view is allowed to finish

double distance(const BigComplex& a, const BigComplex& b)
{
    const Complex d = a.difference(b);
    return std::hypot(d.x, d.y);
}

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

ReferenceStore::ReferenceStore(std::shared_ptr<GpuDevice> device) : ReferenceStore(std::move(device), nullptr) {}

ReferenceStore::ReferenceStore(std::shared_ptr<GpuDevice> device, Builder builder)
    : device_(std::move(device)), builder_(std::move(builder))
{}

// closing_ is set under the lock first, so drain and drainTables stop at their next check and
// every cancel callback reports true; draining the three queues then waits out any task still
// using this object.
ReferenceStore::~ReferenceStore()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        pending_.reset();
        tableOrbit_.reset();
    }
    queue_.drain();
    pinQueue_.drain();
    tableQueue_.drain();
}

std::shared_ptr<ReferenceOrbit> ReferenceStore::build(const std::shared_ptr<GpuDevice>& device, FractalType type,
                                                      const BigComplex& centre, Complex juliaC, std::int64_t length,
                                                      const Cancelled& cancelled, const BuildProgress& progress)
{
    if (!device) return nullptr;
    // Clamped to at least 2 and at most INT_MAX because the count is passed on as an int; a length
    // of 0 still gets two-point buffers, and iterationsRequested keeps the unclamped length, so
    // the key matches the request.
    const std::int64_t capacity = std::clamp<std::int64_t>(length, 2, INT_MAX);
    auto orbit = std::make_shared<ReferenceOrbit>();
    try {
        orbit->buffer =
            device->makeBuffer(static_cast<std::size_t>(capacity) * sizeof(ReferencePoint), "reference points");
        orbit->scaledBuffer = device->makeBuffer(static_cast<std::size_t>(capacity) * sizeof(ScaledReferencePoint),
                                                 "reference scaled points");
        orbit->pairBuffer =
            device->makeBuffer(static_cast<std::size_t>(capacity) * 4 * sizeof(float), "reference pairs");
        orbit->doubleBuffer = device->makeBuffer(static_cast<std::size_t>(capacity) * sizeof(DoubleReferencePoint),
                                                 "reference double points");
    } catch (const GpuError&) {
        return nullptr;
    }
    auto* points = static_cast<ReferencePoint*>(orbit->buffer->contents());
    auto* scaled = static_cast<ScaledReferencePoint*>(orbit->scaledBuffer->contents());
    auto* pairs = static_cast<float*>(orbit->pairBuffer->contents());
    auto* doubles = static_cast<DoubleReferencePoint*>(orbit->doubleBuffer->contents());
    bool stopped = false;
    int emitted = 0;
    const BigReference::Result result = BigReference::computeBig(
        type, centre, juliaC, static_cast<int>(capacity),
        [&] {
            // Reports the share of points written so far (250 of 1000 gives 0.25); returning false
            // stops the iteration.
            if (progress) progress(double(emitted) / double(capacity));
            if (cancelled && cancelled()) {
                stopped = true;
                return false;
            }
            return true;
        },
        [&](int n, const BigFixed& x, const BigFixed& y, double dx, double dy) {
            emitted = n + 1;
            points[n] = makeReferencePoint(dx, dy);
            scaled[n] = makeScaledReferencePoint(type, x, y, centre);
            doubles[n] = {dx, dy, dx, dy};
            if (type == FractalType::julia) {
                const Complex w = ScaledComplex(x - centre.x(), y - centre.y()).doubles();
                doubles[n].wx = w.x;
                doubles[n].wy = w.y;
            }
            // Point n fills the first half of its own pair and the second half of point n-1's: for
            // n = 3, pairs[12..13] and pairs[10..11].
            pairs[4 * n] = points[n].hiX;
            pairs[4 * n + 1] = points[n].hiY;
            if (n > 0) {
                pairs[4 * n - 2] = points[n].hiX;
                pairs[4 * n - 1] = points[n].hiY;
            }
        });
    // A cancelled build is discarded whole; its partly written buffers are never published.
    if (stopped) return nullptr;
    orbit->length = result.length;
    orbit->escaped = result.escaped;
    orbit->type = type;
    orbit->juliaC = juliaC;
    orbit->centre = centre;
    orbit->iterationsRequested = length;
    return orbit;
}

std::shared_ptr<ReferenceOrbit> ReferenceStore::runBuilder(FractalType type, const BigComplex& centre, Complex juliaC,
                                                           std::int64_t length, const Cancelled& cancelled,
                                                           const BuildProgress& progress)
{
    // A custom builder is not given the progress callback.
    if (builder_) return builder_(type, centre, juliaC, length, cancelled);
    return build(device_, type, centre, juliaC, length, cancelled, progress);
}

void ReferenceStore::request(FractalType type, const BigComplex& centre, Complex juliaC, std::int64_t length,
                             double zoom, std::optional<int> tableBound)
{
    Request r{type, centre, juliaC, length, orbitKey(type, centre, juliaC, length), zoom, tableBound};
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        if (latest_ && latest_->key() == r.key) return;
        if (pending_ && pending_->key == r.key) return;
        // The running build already matches. Dropping the queued request keeps it from replacing
        // that result afterwards, and with nothing pending shouldCancel lets the build finish.
        if (buildingKey_ && *buildingKey_ == r.key) {
            pending_.reset(); // the build under way is the newest wish again
            return;
        }
        // Only the newest request waits: an older queued one is replaced, and running_ keeps a
        // single drain task.
        pending_ = std::move(r);
        if (running_) return;
        running_ = true;
    }
    queue_.async([this] { drain(); });
}

bool ReferenceStore::shouldCancel(const Request& building)
{
    std::optional<Request> pending;
    {
        std::lock_guard lock(mutex_);
        if (closing_) return true;
        // While buildNow waits on this key, the build is never cancelled; otherwise the waiter
        // would have to rebuild the orbit itself.
        if (syncWaiters_ > 0) return false; // a synchronous caller is waiting for exactly this orbit
        pending = pending_;
    }
    if (!pending) return false;
    // A build is kept only if the queued view could still use it: same type and julia constant,
    // and a centre within the nearby bound measured at the queued view's zoom.
    if (pending->type != building.type || !(pending->juliaC == building.juliaC)) return true;
    return pending->zoom * distance(building.centre, pending->centre) > kNearbyViewUnits;
}

void ReferenceStore::drain()
{
    for (;;) {
        Request request;
        std::uint64_t sequence;
        {
            std::lock_guard lock(mutex_);
            if (!pending_ || closing_) {
                running_ = false;
                pending_.reset();
                return;
            }
            request = std::move(*pending_);
            pending_.reset();
            buildingKey_ = request.key;
            // Sequence numbers follow start order and are shared with buildNow, so publication
            // keeps whichever build started last, not whichever finished last.
            sequence = ++nextSequence_;
        }
        const std::int64_t start = nowNs();
        std::shared_ptr<ReferenceOrbit> orbit;
        try {
            orbit = runBuilder(request.type, request.centre, request.juliaC, request.length,
                               [this, &request] { return shouldCancel(request); });
        } catch (...) {
            orbit = nullptr; // a failed build is dropped like a failed allocation
        }
        // The orbit comes with the table of the view that asked for it, so that its first frames skip.
        if (orbit && request.tableBound && !shouldCancel(request))
            BLATable::forBound(device_, *orbit, *request.tableBound);
        // Milliseconds for the whole build, table included; choose reports it as referenceMs.
        lastBuildMs_.store((nowNs() - start) / 1000000, std::memory_order_release);
        {
            std::lock_guard lock(mutex_);
            // A failed or cancelled build publishes nothing, and an older build that finishes
            // after a newer buildNow leaves latest_ alone. Each publication bumps generation_.
            if (orbit && sequence > latestSequence_) {
                latest_ = std::move(orbit);
                latestSequence_ = sequence;
                generation_ += 1;
            }
            buildingKey_.reset();
        }
        buildFinished_.notify_all();
    }
}

void ReferenceStore::pin(FractalType type, const BigComplex& centre, Complex juliaC, std::int64_t length)
{
    std::string key = orbitKey(type, centre, juliaC, length);
    {
        std::lock_guard lock(mutex_);
        if (closing_ || (pinKey_ && *pinKey_ == key)) return;
        pinKey_ = key;
    }
    pinQueue_.async([this, type, centre, juliaC, length, key] {
        // Cancels the build once a newer pin replaces this key or the store closes.
        auto superseded = [this, &key] {
            std::lock_guard lock(mutex_);
            return closing_ || !pinKey_ || *pinKey_ != key;
        };
        std::shared_ptr<ReferenceOrbit> orbit;
        try {
            orbit = runBuilder(type, centre, juliaC, length, superseded);
        } catch (...) {
            orbit = nullptr;
        }
        std::lock_guard lock(mutex_);
        // A superseded result is dropped; pinned_ keeps the previous orbit until a build for the
        // current key succeeds.
        if (!pinKey_ || *pinKey_ != key) return;
        if (orbit)
            pinned_ = std::move(orbit);
        else
            pinKey_.reset(); // failed (not superseded): the next pin of this key tries again
    });
}

std::shared_ptr<ReferenceOrbit> ReferenceStore::buildNow(FractalType type, const BigComplex& centre, Complex juliaC,
                                                         std::int64_t length, const Cancelled& cancelled,
                                                         const BuildProgress& progress)
{
    const std::string key = orbitKey(type, centre, juliaC, length);
    std::uint64_t sequence;
    {
        std::unique_lock lock(mutex_);
        // When the background is already building this key, the caller waits for it instead of
        // repeating the work, and syncWaiters_ keeps shouldCancel from aborting it. Its result is
        // taken only if it became latest_; a failed or superseded build falls through to a build
        // here.
        if (buildingKey_ && *buildingKey_ == key) {
            syncWaiters_ += 1;
            buildFinished_.wait(lock, [&] { return !buildingKey_ || *buildingKey_ != key; });
            syncWaiters_ -= 1;
            if (latest_ && latest_->key() == key) return latest_;
        }
        // The sequence is taken before building, so a background build that starts later can still
        // win publication.
        sequence = ++nextSequence_;
    }
    std::shared_ptr<ReferenceOrbit> orbit;
    try {
        orbit = runBuilder(type, centre, juliaC, length, cancelled, progress);
    } catch (...) {
        orbit = nullptr;
    }
    if (!orbit) return nullptr;
    std::lock_guard lock(mutex_);
    if (sequence > latestSequence_) {
        latest_ = orbit;
        latestSequence_ = sequence;
        generation_ += 1;
    }
    // Returned even when not published, so the caller still draws with the orbit it asked for.
    return orbit;
}

std::shared_ptr<ReferenceOrbit> ReferenceStore::latest() const
{
    std::lock_guard lock(mutex_);
    return latest_;
}

std::shared_ptr<ReferenceOrbit> ReferenceStore::pinned() const
{
    std::lock_guard lock(mutex_);
    return pinned_;
}

std::int64_t ReferenceStore::generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

int ReferenceStore::synchronousWaiters() const
{
    std::lock_guard lock(mutex_);
    return syncWaiters_;
}

void ReferenceStore::waitUntilIdle()
{
    queue_.drain();
    pinQueue_.drain();
    tableQueue_.drain();
}

std::shared_ptr<BLATable> ReferenceStore::table(const std::shared_ptr<ReferenceOrbit>& orbit, int bound, bool wait)
{
    if (!orbit || !BLATable::covers(orbit->type)) return nullptr;
    std::shared_ptr<BLATable> current = orbit->table();
    // A table already on the orbit that fits the bound is reused; with wait, the table is made on
    // the caller's thread.
    if (current && BLATable::fits(current->dcLog2, bound)) return current;
    if (wait) return BLATable::forBound(device_, *orbit, bound);
    {
        std::lock_guard lock(mutex_);
        if (!closing_) {
            // Only the newest orbit and bound are queued: an earlier one not yet served is
            // overwritten, and tablesRunning_ keeps one drain task.
            tableOrbit_ = orbit;
            tableBound_ = bound;
            if (!tablesRunning_) {
                tablesRunning_ = true;
                tableQueue_.async([this] { drainTables(); });
            }
        }
    }
    // Until the new table is ready, a current table whose dcLog2 still reaches the bound is used
    // even though it does not fit; below the bound, the frame gets no table.
    return current && current->dcLog2 >= bound ? current : nullptr;
}

void ReferenceStore::drainTables()
{
    for (;;) {
        std::shared_ptr<ReferenceOrbit> orbit;
        int bound;
        {
            std::lock_guard lock(mutex_);
            if (!tableOrbit_ || closing_) {
                tablesRunning_ = false;
                tableOrbit_.reset();
                return;
            }
            orbit = std::move(tableOrbit_);
            bound = tableBound_;
        }
        try {
            BLATable::forBound(device_, *orbit, bound);
        } catch (...) {
            // a table that cannot be made leaves the frames without one
        }
    }
}

bool ReferenceStore::usable(const ReferenceOrbit* o, FractalType type, Complex juliaC, const BigComplex& centre,
                            std::int64_t length, double zoom)
{
    // An orbit serves a view only with the same type and julia constant, a centre at most one
    // fraction limb coarser than the view's, enough points unless it escaped, and a centre near
    // enough at this zoom.
    if (!o || o->type != type || !(o->juliaC == juliaC)) return false;
    if (o->centre.fracLimbs() < centre.fracLimbs() - 1) return false;
    if (!o->escaped && o->length < length) return false;
    return distance(o->centre, centre) * zoom < kNearbyViewUnits;
}

ReferenceStore::Choice ReferenceStore::choose(FractalType type, const BigComplex& centre, Complex juliaC,
                                              std::int64_t maxIterations, double zoom, const std::optional<Hint>& hint,
                                              bool wait, std::optional<int> tableBound, const Cancelled& cancelled,
                                              const BuildProgress& progress)
{
    // Two points beyond the limit: maxIterations 1000 makes orbits, and keys, of length 1002.
    const std::int64_t length = maxIterations + 2;
    const std::string key = orbitKey(type, centre, juliaC, length);
    const auto latest = this->latest();
    const auto pinned = this->pinned();
    auto keyOf = [](const std::shared_ptr<ReferenceOrbit>& o) { return o ? o->key() : std::string(); };

    std::shared_ptr<ReferenceOrbit> chosen;
    bool decided = false;
    // An exact pinned orbit is taken first. Without a hint, or when waiting, only an exact latest_
    // serves, or else a synchronous build when waiting. With a hint, the pinned orbit serves any
    // nearby view; otherwise the hint's orbit is pinned in the background.
    if (pinned && keyOf(pinned) == key) {
        chosen = pinned;
        decided = true;
    } else if (!hint || wait) {
        if (latest && keyOf(latest) == key) {
            chosen = latest;
            decided = true;
        } else if (wait) {
            chosen = buildNow(type, centre, juliaC, length, cancelled, progress);
            decided = true;
        }
    } else {
        const std::int64_t hintLength = hint->maxIterations + 2;
        if (pinned && keyOf(pinned) == orbitKey(type, hint->centre, juliaC, hintLength) &&
            usable(pinned.get(), type, juliaC, centre, length, zoom)) {
            chosen = pinned;
            decided = true;
        } else {
            pin(type, hint->centre, juliaC, hintLength);
            if (latest && keyOf(latest) == key) {
                chosen = latest;
                decided = true;
            }
        }
    }
    if (!decided) {
        // A nearby orbit is drawn with now while the exact one is requested in the background;
        // when none is near, the frame blocks on a build and its table.
        if (usable(latest.get(), type, juliaC, centre, length, zoom)) {
            request(type, centre, juliaC, length, zoom, tableBound);
            chosen = latest;
        } else {
            chosen = buildNow(type, centre, juliaC, length, cancelled, progress);
            // With its table, as a background build makes it (see choose in the header).
            if (chosen && tableBound) BLATable::forBound(device_, *chosen, *tableBound);
        }
    }

    Choice choice;
    choice.orbit = chosen;
    if (chosen) {
        // The offset between the chosen orbit's centre and the view's centre, kept both as floats
        // and in scaled form.
        const Complex d = chosen->centre.difference(centre);
        choice.deltaOffset = {static_cast<float>(d.x), static_cast<float>(d.y)};
        choice.deltaOffsetScaled = chosen->centre.scaledDifference(centre);
    }
    // Stale whenever the frame is not drawn with the exact orbit, including when there is none:
    // for example a nearby latest_ or the hint's pinned orbit.
    choice.stale = !(chosen && keyOf(chosen) == key);
    choice.referenceMs = lastBuildMs();
    return choice;
}

} // namespace veltrane
