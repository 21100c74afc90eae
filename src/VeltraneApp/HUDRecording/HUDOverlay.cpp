#include "VeltraneApp/HUDRecording/HUDOverlay.h"

#include "CSynth/kernel.h"
#include "FractalCore/BigFixed.h"
#include "FractalCore/Orbits.h"
#include "FractalCore/Palette.h"
#include "Music/MelodyPlayer.h"
#include "Support/Utf8.h"
#include "VeltraneApp/HUD/HUDHost.h"
#include "VeltraneApp/HUDToolkit/HUDKit.h"
#include "VeltraneApp/HUDRecording/HUDSnapshot.h"
#include "VeltraneApp/SoundBridge.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

namespace veltrane {

namespace {

// 64-bit FNV-1a over the cache key's parts.
class KeyHash {
public:
    void bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) value_ = (value_ ^ p[i]) * 0x100000001b3ULL;
    }
    template <class T>
    void value(const T& v)
    {
        bytes(&v, sizeof v);
    }
    void text(const std::string& s)
    {
        value(s.size());
        bytes(s.data(), s.size());
    }
    void notes(const std::set<std::int64_t>& set)
    {
        value(set.size());
        for (const std::int64_t n : set) value(n); // a set walks in order: the same notes, the same bytes
    }
    void floats(const std::vector<float>& v)
    {
        value(v.size());
        bytes(v.data(), v.size() * sizeof(float));
    }
    std::uint64_t result() const { return value_; }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

void appendShortest(std::string& out, double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// The nearest MIDI note of a key-on's frequency, halves up; none for a frequency that names none.
std::optional<int> noteOf(float frequency)
{
    if (!(frequency > 0) || !std::isfinite(frequency)) return std::nullopt;
    const double note = std::floor(12 * std::log2(double(frequency) / 440) + 69 + 0.5);
    if (!(note >= 0 && note <= 127)) return std::nullopt;
    return int(note);
}

} // namespace

// ---- Canvas ----

std::unique_ptr<HUDOverlay::Canvas> HUDOverlay::Canvas::make(float scale, const std::shared_ptr<GpuDevice>& device,
                                                             const std::filesystem::path& fontDir,
                                                             const std::function<void(const std::string&)>& log)
{
    auto canvas = std::make_unique<Canvas>();
    canvas->scale = scale;
    const UiKeepCurrent keep;
    canvas->ui = std::make_unique<UiContext>(UiContext::Desc{scale, hudFonts(), fontDir, log});
    canvas->renderer = std::make_unique<UiRenderer>(device);
    const UiContext::FontAtlas atlas = canvas->ui->fontAtlas();
    canvas->ui->setFontTexture(
        canvas->renderer->addFontAtlas({atlas.rgba, std::size_t(atlas.width) * std::size_t(atlas.height) * 4},
                                       atlas.width, atlas.height, atlas.whitePixel));
    return canvas;
}

// Dear ImGui makes the context that was current before current again as it destroys one.
HUDOverlay::Canvas::~Canvas() = default;

// ---- HUDOverlay ----

UiSize HUDOverlay::layoutSize(int width, int height)
{
    return {layoutWidth, float(std::round(double(height) * layoutWidth / double(width)))};
}

std::unique_ptr<HUDOverlay> HUDOverlay::make(const Take& take, int width, int height, std::unique_ptr<Canvas> canvas,
                                             MelodyLibrary& melodies, Log log)
{
    if (take.hud.empty() || width < 1 || height < 1 || !canvas) return nullptr;
    return std::unique_ptr<HUDOverlay>(
        new HUDOverlay(take, width, height, std::move(canvas), melodies, std::move(log)));
}

HUDOverlay::HUDOverlay(const Take& take, int width, int height, std::unique_ptr<Canvas> canvas, MelodyLibrary& melodies,
                       Log log)
    : size_(layoutSize(width, height)), take_(take), state_(melodies), keys_(keys(take)), width_(width),
      height_(height), log_(std::move(log)), canvas_(std::move(canvas)), view_(state_, true, nullptr)
{
    state_.introVisible.set(false);
}

HUDOverlay::~HUDOverlay() = default;

std::vector<HUDOverlay::Lit> HUDOverlay::keys(const Take& take)
{
    struct Open {
        std::int64_t on;
        int note;
    };
    std::map<std::int32_t, Open> open;
    std::vector<Lit> lit;
    auto close = [&](std::map<std::int32_t, Open>::iterator it, std::int64_t at) {
        lit.push_back({it->second.on, at, it->second.note, MelodyPlayer::part(it->first)});
        return open.erase(it);
    };
    for (const Take::Event& e : take.events) {
        switch (e.type) {
        case VK_EVENT_KEY_ON: {
            // A frequency that names no note starts no key (what it did to the sound, the key
            // that was lit under this id keeps showing).
            const std::optional<int> note = noteOf(e.value);
            if (!note) break;
            if (const auto it = open.find(e.id); it != open.end()) close(it, e.frame);
            open.emplace(e.id, Open{e.frame, *note});
            break;
        }
        case VK_EVENT_KEY_OFF:
            if (const auto it = open.find(e.id); it != open.end()) close(it, e.frame);
            break;
        case VK_EVENT_ALL_KEYS_OFF:
            for (auto it = open.begin(); it != open.end();) it = close(it, e.frame);
            break;
        default: break;
        }
    }
    for (auto it = open.begin(); it != open.end();) it = close(it, take.length);
    std::stable_sort(lit.begin(), lit.end(), [](const Lit& a, const Lit& b) { return a.on < b.on; });
    return lit;
}

bool HUDOverlay::applyState(std::int64_t frame, std::optional<std::string>& bytes)
{
    bytes = take_.hudState(frame);
    if (!bytes) return false; // before the first state: no HUD
    if (bytes == lastSnapshot_) return true;
    try {
        HUDSnapshot::decode(*bytes).apply(state_);
    } catch (const Json::Error& error) {
        // Once a movie: a take of an older build may hold thousands of such states. The message may
        // quote the bytes that failed.
        if (!toldUnreadable_ && log_)
            log_("HUD left out of the movie where its state can't be read: " + Utf8::repaired(error.what()));
        toldUnreadable_ = true;
        return false; // the same bytes are tried again with the next frame
    }
    lastSnapshot_ = bytes;
    // The melody bar names the take's melody with its tempo, and an image once drawn is kept while
    // the state's bytes stay: a melody the library has yet to list or parse (a take exported from its
    // file) is waited for here, once per melody. The library reads it on its own queue, which waits
    // for nothing of this thread.
    if (state_.melodyID.get() != settledMelody_) {
        while (!state_.readyMelody()) state_.library.settle();
        settledMelody_ = state_.melodyID.get();
    }
    return true;
}

void HUDOverlay::applyView(const RenderView& view)
{
    state_.fractalType.set(view.type);
    state_.juliaC.set(view.juliaC);
    const BigComplex centre =
        view.deepCentre
            ? *view.deepCentre
            : BigComplex(view.centerX, view.centerY, BigFixed::limbsForZoom(view.zoom, InstrumentState::guardBits));
    state_.setView(centre, view.zoom, view.rotation, false);
    state_.maxIterations.set(view.maxIterations);
}

void HUDOverlay::updateOrbit(const RenderView& view)
{
    std::string key(toText(view.type));
    for (const double v : {view.centerX, view.centerY, view.zoom, view.juliaC.x, view.juliaC.y}) {
        key += '|';
        appendShortest(key, v);
    }
    key += '|';
    key += state_.mappingMode.get();
    if (key == orbitKey_) return;
    orbitKey_ = std::move(key);
    Orbits::Centre orbit;
    if (state_.mappingMode.get() == "depth") {
        const int iterations = int(std::clamp<std::int64_t>(view.maxIterations, 1, std::numeric_limits<int>::max()));
        orbit = Orbits::tail(view.type, state_.centre.get(), view.juliaC, iterations, depthTailPoints,
                             [] { return false; });
    } else {
        orbit = SoundMapping::orbit(state_);
    }
    state_.scopeOrbit.set(std::move(orbit.points));
    state_.scopeOrbitLength.set(orbit.length);
}

void HUDOverlay::lightKeys(std::int64_t frame)
{
    keyboard_.clear();
    melody_.clear();
    bass_.clear();
    for (const Lit& key : keys_) {
        if (key.on > frame) break; // sorted by `on`: none after it has begun
        if (frame >= key.off) continue;
        if (!key.part)
            keyboard_.insert(key.note);
        else if (*key.part == Melody::Part::bass)
            bass_.insert(key.note);
        else
            melody_.insert(key.note);
    }
    state_.activeNotes.set(keyboard_);
    state_.melodyNotes.set(melody_);
    state_.melodyBassNotes.set(bass_);
}

std::uint64_t HUDOverlay::cacheKey(const std::string& bytes, const TakeRenderer::OverlayFrame& frame) const
{
    KeyHash h;
    h.text(bytes);
    h.text(orbitKey_);
    // The readout shows the iteration limit and, past the doubles' reach, the exact centre's digits:
    // neither is in the orbit key.
    h.value(state_.maxIterations.get());
    h.value(std::hash<BigComplex>{}(state_.centre.get()));
    h.notes(state_.activeNotes.get());
    h.notes(state_.melodyNotes.get());
    h.notes(state_.melodyBassNotes.get());
    h.floats(frame.waveform);
    h.floats(frame.spectrumDB);
    return h.result();
}

HUDOverlay::Prepared HUDOverlay::prepare(const TakeRenderer::OverlayFrame& frame)
{
    Prepared prepared;
    std::optional<std::string> bytes;
    if (!canvas_ || !applyState(frame.frame, bytes)) return prepared;
    applyView(frame.view);
    updateOrbit(frame.view);
    state_.scopeWaveform.set(frame.waveform);
    state_.scopeSpectrum.set(frame.spectrumDB);
    lightKeys(frame.frame);
    prepared.key = cacheKey(*bytes, frame);
    if (last_ && last_->key == prepared.key) {
        prepared.image = last_->image;
        return prepared;
    }
    prepared.lists = draw(frame.time);
    prepared.draw = prepared.lists != nullptr;
    return prepared;
}

const ImDrawData* HUDOverlay::draw(double time)
{
    const UiKeepCurrent keep; // the live HUD's context stays the current one
    UiContext& ui = *canvas_->ui;
    HUDTree& next = trees_[1 - lastTree_];
    ui.beginFrame(time, size_);
    HUDFrame frame(ui, next, trees_[lastTree_], memory_,
                   HUDEnvironment{UiColour::hex(accentRGB(state_.palette().get())), true});
    view_.build(frame, {0, 0, size_.width, size_.height});
    frame.finish();
    ui.endFrame();
    lastTree_ = 1 - lastTree_;
    view_.apply(); // nothing to carry out: a movie's HUD gets no input
    ++draws_;
    return ui.drawData();
}

std::shared_ptr<const Image> HUDOverlay::rasterise(const Prepared& prepared)
{
    if (!prepared.draw || !prepared.lists || !canvas_) return nullptr;
    std::shared_ptr<const Image> image;
    try {
        image = std::make_shared<const Image>(canvas_->renderer->renderOffscreen(*prepared.lists, width_, height_));
    } catch (const GpuError&) {
        return nullptr; // no HUD on this frame; the next one tries again
    }
    last_ = Last{prepared.key, image};
    return image;
}

std::shared_ptr<const Image> HUDOverlay::image(const TakeRenderer::OverlayFrame& frame)
{
    const Prepared prepared = prepare(frame);
    return prepared.draw ? rasterise(prepared) : prepared.image;
}

// ---- HUDOverlays ----

struct HUDOverlays::Shared {
    explicit Shared(Desc& desc)
        : queue(desc.queue ? *desc.queue : MainQueue::main()),
          device(desc.device ? std::move(desc.device) : GpuDevice::systemDefault()), fontDir(std::move(desc.fontDir)),
          melodies(desc.melodies ? *desc.melodies : MelodyLibrary::shared()), log(std::move(desc.log))
    {}

    MainQueue& queue;
    std::shared_ptr<GpuDevice> device;
    std::filesystem::path fontDir;
    MelodyLibrary& melodies;
    std::function<void(const std::string&)> log;
    std::atomic<bool> closed{false};
    // Main thread only.
    std::vector<std::unique_ptr<HUDOverlay::Canvas>> kept;

    void say(const std::string& line) const
    {
        if (log)
            log(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    std::unique_ptr<HUDOverlay::Canvas> canvasFor(float scale)
    {
        const auto it = std::find_if(kept.begin(), kept.end(), [scale](const auto& c) { return c->scale == scale; });
        if (it == kept.end()) return HUDOverlay::Canvas::make(scale, device, fontDir, log);
        auto canvas = std::move(*it);
        kept.erase(it);
        return canvas;
    }

    // Main thread: an overlay's canvas is kept for the next movie at its scale, unless closed.
    void giveBack(std::unique_ptr<HUDOverlay> overlay)
    {
        auto canvas = overlay->takeCanvas();
        overlay.reset();
        if (canvas && !closed) kept.push_back(std::move(canvas));
    }
};

namespace {

// One frame handed to the main queue: queued, begun there, done; or dropped by the caller before it
// began.
struct Call {
    enum class Stage { queued, begun, done, dropped };
    std::mutex lock;
    std::condition_variable changed;
    Stage stage = Stage::queued;
    const TakeRenderer::OverlayFrame* frame = nullptr; // read only while the caller waits
    HUDOverlay::Prepared prepared;
};

// The per-frame function's overlay, carried to the render thread.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(std::shared_ptr<HUDOverlays::Shared> shared, std::unique_ptr<HUDOverlay> overlay,
            std::function<bool()> cancelled)
        : shared_(std::move(shared)), overlay_(std::move(overlay)), cancelled_(std::move(cancelled))
    {}

    ~Session()
    {
        if (shared_->queue.isMainThread()) {
            shared_->giveBack(std::move(overlay_));
            return;
        }
        // Taken apart where its interface context lives; leaked if that queue never runs again.
        HUDOverlay* overlay = overlay_.release();
        shared_->queue.post([shared = shared_, overlay] { shared->giveBack(std::unique_ptr<HUDOverlay>(overlay)); });
    }

    std::shared_ptr<const Image> frame(const TakeRenderer::OverlayFrame& frame)
    {
        if (gaveUp()) return nullptr;
        if (shared_->queue.isMainThread()) return overlay_->image(frame);

        auto call = std::make_shared<Call>();
        call->frame = &frame;
        shared_->queue.post([weak = weak_from_this(), call] {
            const auto self = weak.lock();
            if (!self) return;
            {
                const std::lock_guard hold(call->lock);
                if (call->stage != Call::Stage::queued) return;
                call->stage = Call::Stage::begun;
            }
            HUDOverlay::Prepared prepared;
            if (!self->shared_->closed) prepared = self->overlay_->prepare(*call->frame);
            const std::lock_guard hold(call->lock);
            call->prepared = prepared;
            call->stage = Call::Stage::done;
            call->changed.notify_all();
        });

        std::unique_lock hold(call->lock);
        while (call->stage != Call::Stage::done) {
            // Begun on the main thread: it ends without waiting for anything, and reads `frame`.
            if (call->stage == Call::Stage::queued && gaveUp()) {
                call->stage = Call::Stage::dropped;
                return nullptr;
            }
            call->changed.wait_for(hold, std::chrono::duration<double>(HUDOverlays::pollSeconds));
        }
        const HUDOverlay::Prepared prepared = call->prepared;
        hold.unlock();
        if (!prepared.draw) return prepared.image;
        if (shared_->closed) return nullptr; // the device may be going with the window
        return overlay_->rasterise(prepared);
    }

private:
    bool gaveUp() const { return shared_->closed || (cancelled_ && cancelled_()); }

    std::shared_ptr<HUDOverlays::Shared> shared_;
    std::unique_ptr<HUDOverlay> overlay_;
    std::function<bool()> cancelled_;
};

} // namespace

HUDOverlays::HUDOverlays() : HUDOverlays(Desc{}) {}

HUDOverlays::HUDOverlays(Desc desc) : shared_(std::make_shared<Shared>(desc)) {}

HUDOverlays::~HUDOverlays() { close(); }

void HUDOverlays::close()
{
    shared_->closed = true;
    shared_->kept.clear();
}

bool HUDOverlays::closed() const { return shared_->closed; }

std::size_t HUDOverlays::keptCanvases() const { return shared_->kept.size(); }

namespace {

TakeRenderer::Overlay overlayOf(const std::shared_ptr<HUDOverlays::Shared>& shared, const Take& take, int width,
                                int height, std::function<bool()> cancelled)
{
    if (shared->closed || take.hud.empty() || width < 1 || height < 1) return {};
    const char* prefix = "HUD left out of the movie: ";
    if (!shared->device) {
        shared->say(std::string(prefix) + "no GPU device");
        return {};
    }
    const std::uint32_t largest = shared->device->maxImageSide();
    if (std::uint32_t(width) > largest || std::uint32_t(height) > largest) {
        shared->say(prefix + std::to_string(width) + " x " + std::to_string(height) +
                    " is larger than the GPU's largest image side of " + std::to_string(largest));
        return {};
    }
    std::unique_ptr<HUDOverlay> overlay;
    try {
        overlay = HUDOverlay::make(take, width, height, shared->canvasFor(HUDOverlay::scaleFor(width)),
                                   shared->melodies, [shared](const std::string& line) { shared->say(line); });
    } catch (const std::exception& error) {
        shared->say(prefix + std::string(error.what()));
        return {};
    }
    if (!overlay) return {};
    auto session = std::make_shared<Session>(shared, std::move(overlay), std::move(cancelled));
    return [session](const TakeRenderer::OverlayFrame& frame) { return session->frame(frame); };
}

} // namespace

TakeRenderer::Overlay HUDOverlays::overlay(const Take& take, int width, int height, std::function<bool()> cancelled)
{
    return overlayOf(shared_, take, width, height, std::move(cancelled));
}

MovieExport::OverlayMaker HUDOverlays::maker() const
{
    return [shared = shared_](const Take& take, int width, int height, std::function<bool()> cancelled) {
        return overlayOf(shared, take, width, height, std::move(cancelled));
    };
}

} // namespace veltrane
