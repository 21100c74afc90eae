#include "Takes/TakeRecorder.h"

#include "Platform/Clock/Clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace veltrane {

namespace {

// A take must survive its file, which holds finite numbers only. What the kernel would make of a
// non-finite value is kept as the same sound: a parameter event without a finite value changes
// nothing (the kernel ignores it), and a point pair with a non-finite part adds nothing to the
// orbit voice's tables, exactly like the pair (0, 0).
bool ignoredByTheKernel(const vk_event& e)
{
    return (e.type == VK_EVENT_PARAM || e.type == VK_EVENT_PARAM_NO_RAMP) && !std::isfinite(e.value);
}

std::vector<double> finitePairs(const std::vector<double>& points)
{
    std::vector<double> out = points;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2)
        if (!std::isfinite(out[i]) || !std::isfinite(out[i + 1])) out[i] = out[i + 1] = 0;
    if (out.size() % 2 == 1 && !std::isfinite(out.back())) out.back() = 0; // an unpaired value is never read
    return out;
}

// Puts the events in frame order exactly as a stable sort would, in time linear in the list (and
// n log n in the events out of place): they arrive in frame order but for those scheduled ahead of
// the engine's frame (notes' ends, a melody's notes), each later than events received after it. A
// take of gigabytes holds millions of events, and a stop on the window's thread sorts them.
void sortByFrame(std::vector<Take::Event>& events)
{
    const std::size_t n = events.size();
    // Out of place: an event with a later frame than some event received after it.
    std::vector<bool> ahead(n);
    std::size_t count = 0;
    std::int64_t least = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = n; i-- > 0;) {
        if (events[i].frame > least) {
            ahead[i] = true;
            ++count;
        } else {
            least = events[i].frame;
        }
    }
    if (count == 0) return;
    std::vector<Take::Event> moved;
    moved.reserve(count);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (ahead[i])
            moved.push_back(events[i]);
        else
            events[kept++] = events[i];
    }
    std::stable_sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    // Merged from the back. An event in place that shares its frame with one moved was received after
    // it (otherwise the earlier frame that displaced the moved one would have displaced it too), so
    // on equal frames the moved one goes first.
    std::size_t i = kept, j = count, k = n;
    while (j > 0) {
        if (i > 0 && events[i - 1].frame >= moved[j - 1].frame)
            events[--k] = events[--i];
        else
            events[--k] = moved[--j];
    }
}

} // namespace

TakeRecorder::~TakeRecorder()
{
    if (isRecording_ && engine_) {
        engine_->eventTap = nullptr;
        engine_->orbitTap = nullptr;
    }
}

std::int64_t TakeRecorder::now() const { return std::max<std::int64_t>(0, engine_->currentFrame() - start_); }

template <class Item>
bool TakeRecorder::admit(const Item& item)
{
    if (limit_) return false;
    const std::uint64_t bytes = Take::fileBytes(item);
    if (bytes_ + bytes > maxFileBytes_) {
        limit_ = Limit::fileSize;
        limitAt_ = now();
        return false;
    }
    bytes_ += bytes;
    return true;
}

std::optional<TakeRecorder::Limit> TakeRecorder::limitReached() const
{
    if (!isRecording_ || !engine_) return std::nullopt;
    if (limit_) return limit_;
    if (now() >= maxLength_) return Limit::length;
    return std::nullopt;
}

double TakeRecorder::seconds() const
{
    if (!isRecording_ || !engine_) return 0;
    return static_cast<double>(engine_->currentFrame() - start_) / engine_->sampleRate();
}

void TakeRecorder::start(SoundEngine& engine)
{
    if (isRecording_) return;
    engine_ = &engine;
    start_ = engine.currentFrame();
    events_.clear();
    orbits_.clear();
    views_.clear();
    hud_.clear();
    // The date stop() writes is as long as one written now.
    bytes_ = Take::fileBytesBesideItems(internetDateTime());
    maxLength_ = static_cast<std::int64_t>(std::floor(maxSeconds_ * engine.sampleRate()));
    limit_.reset();
    limitAt_ = 0;

    const auto& sent = engine.sentParameters();
    for (int i = 0; i < static_cast<int>(sent.size()); ++i) {
        const Take::Event seed{0, VK_EVENT_PARAM_NO_RAMP, i, 0, sent[i], 0, 0};
        if (!std::isnan(sent[i]) && admit(seed)) events_.push_back(seed);
    }
    if (const auto& orbit = engine.lastOrbit()) {
        Take::OrbitSnapshot seed{0, finitePairs(orbit->points), orbit->length};
        if (admit(seed)) orbits_.push_back(std::move(seed));
    }
    if (const Take::Event drone{0, VK_EVENT_DRONE_ON, 0, 0, 0, 0, 0}; engine.isPlaying() && admit(drone))
        events_.push_back(drone);

    std::weak_ptr<TakeRecorder*> weak = self_;
    engine.eventTap = [weak](const vk_event& event) {
        const auto self = weak.lock();
        if (!self || ignoredByTheKernel(event)) return;
        TakeRecorder& r = **self;
        if (const Take::Event e(event, r.start_); r.admit(e)) r.events_.push_back(e);
    };
    engine.orbitTap = [weak](const std::vector<double>& points, int length, std::int64_t frame) {
        const auto self = weak.lock();
        if (!self) return;
        TakeRecorder& r = **self;
        Take::OrbitSnapshot orbit{std::max(frame, r.start_) - r.start_, finitePairs(points), length};
        if (r.admit(orbit)) r.orbits_.push_back(std::move(orbit));
    };
    isRecording_ = true;
}

void TakeRecorder::add(const std::vector<vk_event>& events)
{
    if (!isRecording_) return;
    for (const vk_event& e : events)
        if (const Take::Event event(e, start_); !ignoredByTheKernel(e) && admit(event)) events_.push_back(event);
}

void TakeRecorder::addView(Take::View view)
{
    if (!isRecording_ || !engine_) return;
    view.frame = now();
    if (!views_.empty() && views_.back().sameAs(view)) return;
    if (admit(view)) views_.push_back(std::move(view));
}

void TakeRecorder::addHUD(std::string state)
{
    if (!isRecording_ || !engine_) return;
    if (!hud_.empty() && hud_.back().state == state) return;
    Take::HUDFrame frame{now(), std::move(state)};
    if (admit(frame)) hud_.push_back(std::move(frame));
}

std::optional<Take> TakeRecorder::stop()
{
    if (!isRecording_ || !engine_) return std::nullopt;
    engine_->eventTap = nullptr;
    engine_->orbitTap = nullptr;
    isRecording_ = false;
    // A take that reached a limit ends there: past the file's, it holds nothing more; past its
    // longest, the reader would refuse it.
    std::int64_t length = limit_ == Limit::fileSize ? limitAt_ : engine_->currentFrame() - start_;
    length = std::min(length, maxLength_);
    const double rate = engine_->sampleRate();
    sortByFrame(events_);
    // Moved, not copied: a copy of a take of gigabytes held the window for a second.
    Take take(rate, internetDateTime(), length, std::exchange(events_, {}), std::exchange(orbits_, {}),
              std::exchange(views_, {}), std::exchange(hud_, {}));
    engine_ = nullptr;
    return take;
}

} // namespace veltrane
