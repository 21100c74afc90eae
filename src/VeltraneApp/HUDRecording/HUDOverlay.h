#pragma once
// The HUD drawn over the frames of a movie of a take, as it looked while the take was played.
//
// An overlay drives a private instrument state (never the live one) from three sources: the take's
// HUD states (HUDSnapshot, the last one at or before each movie frame), the view and the sound's
// analysis of each movie frame, and the notes of the take, which light the keyboard as they sound.
// It draws the ordinary HUD root over that state in its movie form (fully opaque, no intro card, no
// open menu, the top bar flush left, panels as `hudVisible` says) with the window's own views and
// interface layer, laid out 1600 points wide (the height in proportion, rounded halves away from 0)
// and rasterised at movie width / 1600 pixels to the point into a transparent, premultiplied image of
// the movie's size. Movie and live HUD therefore agree pixel for pixel at the same scale.
//
// Cost: a frame whose HUD state, orbit key, lit keys, scope samples, iteration limit and exact
// centre equal the previous frame's returns the previous image (one hash); a HUD state is decoded
// only when its bytes change, the orbit recomputed only when its key does.
//
// Threads: an overlay belongs to the main thread (the one that pumps the main queue), except
// `rasterise`, which may run on another thread between two `prepare`s. Dear ImGui's current context
// is one per process: every call that draws leaves the context that was current (the live HUD's)
// current again. HUDOverlays (below) hands the overlay to the take renderer's thread.
#include "FractalRender/RenderTypes.h"
#include "Music/Melody.h"
#include "Platform/Gpu/GpuDevice.h"
#include "Platform/Image/Image.h"
#include "Platform/Queues/MainQueue.h"
#include "Platform/Ui/UiContext.h"
#include "Platform/Ui/UiRenderer.h"
#include "Takes/Take.h"
#include "Takes/TakeMovie.h"
#include "VeltraneApp/HUD/HUDView.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/MovieExport.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace veltrane {

class HUDOverlay {
public:
    static constexpr float layoutWidth = 1600;
    // The scope's orbit in "depth" mapping: the escape tail of the centre, this many points.
    static constexpr int depthTailPoints = 48;

    // A key lit by the take: from audio frame `on` up to, not including, `off`.
    struct Lit {
        std::int64_t on = 0;
        std::int64_t off = 0;
        int note = 0;
        std::optional<Melody::Part> part; // none: a key of a keyboard or a MIDI note
        friend bool operator==(const Lit&, const Lit&) = default;
    };

    // What draws the HUD at one scale: an interface context whose fonts are rasterised at that scale
    // and a renderer holding their atlas. Making one takes a while (the atlas), so they are kept and
    // reused (HUDOverlays). Made and destroyed on the main thread.
    struct Canvas {
        float scale = 1;
        std::unique_ptr<UiContext> ui;
        std::unique_ptr<UiRenderer> renderer;
        // Throws GpuError when the renderer cannot be made or the atlas cannot be uploaded.
        static std::unique_ptr<Canvas> make(float scale, const std::shared_ptr<GpuDevice>& device,
                                            const std::filesystem::path& fontDir,
                                            const std::function<void(const std::string&)>& log);
        ~Canvas();
    };

    // The layout's size for a movie's size in pixels, and the pixels per point.
    static UiSize layoutSize(int width, int height);
    static float scaleFor(int width) { return float(width) / layoutWidth; }

    // None for a take without HUD states or a size below 1 x 1. The take and the library must outlive
    // the overlay; `canvas` must be of scaleFor(width). A frame whose HUD state cannot be read (a take
    // of an older build may hold ill-formed text) has no HUD; the first such state is told to `log`
    // with the reader's message.
    using Log = std::function<void(const std::string&)>;
    static std::unique_ptr<HUDOverlay> make(const Take& take, int width, int height, std::unique_ptr<Canvas> canvas,
                                            MelodyLibrary& melodies, Log log = {});
    ~HUDOverlay();
    HUDOverlay(const HUDOverlay&) = delete;
    HUDOverlay& operator=(const HUDOverlay&) = delete;

    // The keys the take lights, sorted by `on`: its key-ons (kernel event 4, the nearest MIDI note of
    // the frequency), each ended by the id's key-off (5), all keys off (6), a new key-on of the same id,
    // or the take's end. A key-on whose frequency is not positive and finite, or whose note is outside
    // 0 to 127, lights nothing. The part is the id's (MelodyPlayer::part).
    static std::vector<Lit> keys(const Take& take);

    // The main thread's part of a frame: the state brought to the frame and, unless the frame's cache
    // key is the last image's, the HUD's draw lists built. Then `image` is the frame's picture (null:
    // no HUD on it) or, with `draw` set, the lists wait for `rasterise`.
    struct Prepared {
        std::shared_ptr<const Image> image;
        bool draw = false;
        std::uint64_t key = 0;
        const ImDrawData* lists = nullptr;
    };
    Prepared prepare(const TakeRenderer::OverlayFrame& frame);
    // The lists of a `prepare` that drew, rasterised and read back: the frame's image, kept as the
    // last one. Null when the GPU fails (the last image stays). Any one thread, before the next
    // `prepare`.
    std::shared_ptr<const Image> rasterise(const Prepared& prepared);
    // Both, on the main thread.
    std::shared_ptr<const Image> image(const TakeRenderer::OverlayFrame& frame);

    UiSize size() const { return size_; }
    float scale() const { return canvas_->scale; }
    const std::vector<Lit>& litKeys() const { return keys_; }
    const InstrumentState& state() const { return state_; }
    // Frames whose draw lists were built, for tests and measurements.
    std::int64_t draws() const { return draws_; }
    // Gives the canvas back for another overlay (this one draws no more).
    std::unique_ptr<Canvas> takeCanvas() { return std::move(canvas_); }

private:
    HUDOverlay(const Take& take, int width, int height, std::unique_ptr<Canvas> canvas, MelodyLibrary& melodies,
               Log log);
    bool applyState(std::int64_t frame, std::optional<std::string>& bytes);
    void applyView(const RenderView& view);
    void updateOrbit(const RenderView& view);
    void lightKeys(std::int64_t frame);
    std::uint64_t cacheKey(const std::string& bytes, const TakeRenderer::OverlayFrame& frame) const;
    const ImDrawData* draw(double time);

    // In the order of the data they hold: what the overlay is of, its state, what it keeps between
    // frames, then what it draws with.
    UiSize size_;
    const Take& take_;
    InstrumentState state_;
    std::vector<Lit> keys_;
    int width_, height_;
    std::optional<std::string> lastSnapshot_;
    Log log_;
    bool toldUnreadable_ = false;
    std::string settledMelody_; // the melody id whose melody the library last had ready
    std::string orbitKey_;
    struct Last {
        std::uint64_t key;
        std::shared_ptr<const Image> image;
    };
    std::optional<Last> last_;
    std::int64_t draws_ = 0;
    std::set<std::int64_t> keyboard_, melody_, bass_; // scratch of lightKeys

    std::unique_ptr<Canvas> canvas_;
    HUDView view_;
    HUDMemory memory_;
    HUDTree trees_[2];
    int lastTree_ = 0;
};

// The overlays of a program's run: the main queue their frames are built on, the GPU device they
// rasterise on, the fonts and the log, and the canvases made so far, kept per scale for the next
// movie. The owner of the main queue's pump owns it (the window's content, the movie tool) and
// closes it before it stops pumping: from then on every frame call returns no image at once, and
// nothing it has is touched again.
//
// The per-frame function it makes may be called on any thread. On the main thread it runs the frame
// directly. On another it posts the frame's `prepare` to the main queue, waits for it and rasterises
// on its own thread; while it waits for the queue it looks every `pollSeconds` whether the render
// has been cancelled or the overlays closed, and then returns no image without waiting longer (the
// frame posted and not yet begun is dropped). A frame the main thread has begun is waited for: it
// ends without waiting for anything but the melody library's parse of a melody the take names that
// the library does not hold yet (the library's queue waits for nothing of the main thread). Calls of one function are serialised by its caller (the take
// renderer asks frame after frame). The function may be let go on any thread: its overlay goes back
// to the main queue to be taken apart there, and is leaked if that queue never runs again.
class HUDOverlays {
public:
    static constexpr double pollSeconds = 0.02;

    struct Desc {
        MainQueue* queue = nullptr;                  // default: the main queue
        std::shared_ptr<GpuDevice> device;           // default: the system's default device
        std::filesystem::path fontDir;               // empty: the resources' Fonts
        MelodyLibrary* melodies = nullptr;           // default: the shared melody library
        std::function<void(const std::string&)> log; // default: standard error
    };

    HUDOverlays();
    explicit HUDOverlays(Desc desc);
    // Closes.
    ~HUDOverlays();
    HUDOverlays(const HUDOverlays&) = delete;
    HUDOverlays& operator=(const HUDOverlays&) = delete;

    // The per-frame function for a movie of `take` at `width` x `height` pixels, or an empty one (no
    // HUD on the movie): a take without HUD states, a size below 1 x 1, an image larger than the
    // device's largest side, a canvas that cannot be made, or closed overlays (the last three with
    // one log line). `cancelled`, when given, is asked while a frame waits. Main thread.
    TakeRenderer::Overlay overlay(const Take& take, int width, int height, std::function<bool()> cancelled = {});
    // `overlay` as the sound bridge's setup takes it; it outlives this object and makes none once closed.
    MovieExport::OverlayMaker maker() const;

    // Main thread.
    void close();
    bool closed() const;
    // Canvases kept for later movies, for tests.
    std::size_t keptCanvases() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace veltrane
