#pragma once
// The GPU renderer of fractal views: construction (device, shader libraries, pipelines), the
// progressive frame loop with adaptive resolution, tiled refinement and supersampling, and
// off-screen stills and diagnostic renders. Every frame ends in the post chain (PostChain), which
// the renderer makes and resizes and hands the frame's scene.
//
// One renderer is used by one thread at a time. Only the timing box is shared, with the GPU
// completion thread, under its own lock.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FractalRender/BLATable.h"
#include "FractalRender/DeferredPipelines.h"
#include "FractalRender/FractalUniforms.h"
#include "FractalRender/FrameScheduler.h"
#include "FractalRender/PostChain.h"
#include "FractalRender/ReferenceStore.h"
#include "FractalRender/RenderTypes.h"
#include "Platform/Gpu/Gpu.h"
#include "Platform/Image/Image.h"

namespace veltrane {

// How a still shares the device's one queue with other work (the window's frames) and hears of a
// cancel. Its passes go to the queue in pieces of device time, each sized from the time the ones
// before it took. While the queue is the still's alone, the next piece is sent before the one before
// it is waited for, and pieces of about `alonePieceMs` go, so that the device runs the still about as
// fast as drawn whole (where the device had other work just before the renderer's first paced still,
// its first fifth of a second goes in pieces of about `pieceMs`, while it looks for that work between
// them). Once other work goes between two pieces, and for half a second after the last time it did,
// pieces of about `pieceMs` go, each waited for before the next is sent, so that the other work waits
// behind one short piece at most. Before every piece, and while a reference orbit is built,
// `keepGoing` is asked; false abandons the still (a piece already sent finishes first). After every
// piece `progress` hears the still's share done so far (0 to 1). While the still's set-up builds a
// deep view's reference orbit, before any piece, `setup` hears the share of the orbit built so far,
// each time just before `keepGoing` may be asked there; a still whose orbit is already there reports
// no set-up.
struct StillPacing {
    double pieceMs = 20;
    double alonePieceMs = 250;
    std::function<bool()> keepGoing;
    std::function<void(double)> progress;
    std::function<void(double)> setup;
};

// Where a paced still's time went, in seconds on the wall clock: its set-up (reference orbit,
// approximation table), its samples' passes from the first piece sent to the last one done (the turns
// of other work on the queue between them included), and the post chain with the copy out; how many
// pieces went, the post chain's included, and how many of them went before the one before them had
// been waited for (while the queue was the still's alone).
struct StillTimes {
    double setup = 0;
    double passes = 0;
    double post = 0;
    int count = 0;
    int sentAhead = 0;
};

class FractalRenderer {
public:
    using Timing = FrameScheduler::Timing;

    // One Timing under a lock: written by completion handlers, read by the frame tick.
    class TimingBox {
    public:
        Timing load() const
        {
            std::lock_guard lock(mutex_);
            return timing_;
        }
        template <typename F>
        void update(F&& change)
        {
            std::lock_guard lock(mutex_);
            change(timing_);
        }

    private:
        mutable std::mutex mutex_;
        Timing timing_;
    };

    static constexpr double deepZoomThreshold = 2500.0;
    static constexpr double extremeZoomThreshold = 1e30;
    static constexpr const std::array<double, 8>& renderScales = FrameScheduler::renderScales;
    static constexpr int tileSide = FrameScheduler::tileSide;
    static constexpr int maxSamples = FrameScheduler::maxSamples;

    // Throws RendererError (noDevice without a device) or GpuError. The compute pipelines are made
    // when first needed (the rest soon after in the background, unless `makeAhead` is false), so the
    // driver's failure to make one is thrown by the frame or still that needs it. A renderer of one
    // take's stills needs one formula's few pipelines: the others, made in the background, would only
    // take the processor from its stills and hold up its end while one is made.
    explicit FractalRenderer(std::shared_ptr<GpuDevice> device, bool makeAhead = true);
    ~FractalRenderer();
    FractalRenderer(const FractalRenderer&) = delete;
    FractalRenderer& operator=(const FractalRenderer&) = delete;

    // The shader source of a resource ("Fractal", "Post"): Shaders/<name>.glsl, else <name>.glsl at
    // the resource root. Throws RendererError::shaderSource.
    static std::string shaderSource(const std::string& name);
    // Compiles the functions the renderer uses from a library's source. Throws RendererError.
    static GpuShaderLibrary makeLibrary(const std::string& name);

    void resize(int width, int height);
    // Forgets all progress on the current view and the frame timing and adaptive-resolution state, so
    // a still or benchmark on a renderer used live starts at full scale with fresh averages.
    void reset();

    // What keeps a frame of this view from being drawn into a target of this size, or nothing: a view
    // the renderer refuses (RendererError::view) or a texture of that size the device did not give
    // (RendererError::texture). Resizes to the target first.
    std::optional<RendererError> refusal(const RenderView& view, const GpuImage& target);

    // Encodes one displayed frame into the command buffer (neither commits nor presents). `time` is
    // the animation clock of the post chain, `now` the wall clock for frame timing, both in seconds.
    // A frame that cannot be drawn (refusal) is dropped: nothing is encoded, droppedFrame says why, and
    // the reason is written to standard error once, until a frame is drawn again.
    void encodeFrame(const RenderView& view, const AudioVisuals& audio, const PostSettings& post, double time,
                     const std::shared_ptr<GpuImage>& target, GpuCommandBuffer& commandBuffer, double now);

    // Why the last encodeFrame encoded nothing, or nothing when it drew.
    const std::optional<RendererError>& droppedFrame() const { return droppedFrame_; }

    // Off-screen renders; each blocks until the GPU has finished. A refusal is thrown. samples < 2 runs the frame loop
    // until the picture is final; 2 to 16 (more count as 16) average film-jittered samples.
    Image renderStill(const RenderView& view, int width, int height, const PostSettings& post = {},
                      const AudioVisuals& audio = {}, double time = 0, int samples = 1);
    // Four floats per pixel (red, green, blue, alpha), rows from the top: the half-float output of the
    // post chain widened, not clamped to 1 (display-encoded like every composite output).
    std::vector<float> renderStillLinear(const RenderView& view, int width, int height, const PostSettings& post = {},
                                         double time = 0);
    void encodeAveraged(const RenderView& view, int samples, const AudioVisuals& audio, const PostSettings& post,
                        double time, const std::shared_ptr<GpuImage>& target);
    // A still drawn in pieces (StillPacing): the same pixels as renderStill gives. None when
    // `pacing.keepGoing` said stop; the renderer is then ready for the next still.
    std::optional<Image> renderStill(const RenderView& view, int width, int height, const PostSettings& post,
                                     const AudioVisuals& audio, double time, int samples, const StillPacing& pacing);
    // Of the last still drawn in pieces.
    const StillTimes& stillTimes() const { return stillTimes_; }
    struct Diagnostic {
        std::vector<bool> escaped;
        std::vector<double> mu;
    };
    // Escape data per pixel, rows from the top: escaped, and the smooth count mu (0 where the point
    // never escapes). Computed in double precision where the device has it, unless
    // singlePrecisionDiagnostics is set.
    Diagnostic renderDiagnostic(const RenderView& view, int width, int height,
                                const std::optional<BigComplex>& standIn = std::nullopt);

    static Image imageOf(GpuDevice& device, const std::shared_ptr<GpuImage>& texture);
    // Creates missing parent folders (their failure is thrown as std::filesystem::filesystem_error).
    static void writePNG(const Image& image, const std::filesystem::path& path);

    const std::shared_ptr<GpuDevice>& device() const { return device_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::int64_t refLength() const { return reference_ ? reference_->length : 1; }
    ReferenceStore& references() { return *references_; }
    // The orbit the next fractal pass uses (nothing outside deep views).
    const std::shared_ptr<ReferenceOrbit>& reference() const { return reference_; }
    const RenderStats& stats() const { return stats_; }

    bool synchronousReferences = false;
    bool forceExtremePath = false;
    bool iterationSkipping = true;
    // Diagnostics through the pipelines the live frames and stills use (single precision where
    // deltasInDouble says so), to hold those against an oracle; by default they use the double-precision
    // kernel where the device has one.
    bool liveKernelDiagnostics = false;
    // For tests: deep passes take a table made for pixel offsets 2^tableSlack times larger than the
    // view's, as a live frame draws with the older table while a newer one is made as the view zooms in.
    int tableSlack = 0;

    // The sample jitter table (R2 sequence, pixels) and its tent-filtered form for stills.
    static const std::array<std::array<float, 2>, 16>& sampleJitter();
    static const std::array<std::array<float, 2>, 16>& filmJitter();

    // The frame loop's progress, for tests and the HUD's diagnostics.
    struct Progress {
        int scaleIndex;
        double tilesPerFrame;
        std::vector<std::pair<int, int>> tiles;
        int nextTile;
        int staticFrames;
        int sampleCount;
        bool highValid;
        double frameEma;
        double gpuEma;
        int lowWidth, lowHeight;
    };
    Progress progress() const;
    // Tests replace measured GPU times with a fixed figure (milliseconds); nullopt measures again.
    void injectGpuTime(std::optional<double> ms) { injectedGpuMs_ = ms; }

private:
    static const std::vector<GpuBinding>& fractalBindings();
    // The pipelines: one compute pipeline per formula of the fractal kernel (formulaIndex), newton's
    // and the accumulation's, then one render pipeline per formula (fragmentIndex) for the moving
    // view's whole-picture pass.
    static size_t pipelineIndex(FractalType type);
    static size_t fragmentIndex(FractalType type); // not newton
    static size_t preciseIndex(FractalType type);  // not newton
    // The pipeline of a formula (newton's own for newton), made now if nothing has made it yet; the
    // double-precision kernel's with `precise` where the device has one.
    std::shared_ptr<GpuPipeline> fractalPipeline(FractalType type, bool precise = false);
    // Whether the deep passes of a view iterate their deltas in double precision: where the device
    // has 64-bit floats, at zooms and formulas where single precision miscounts.
    bool deltasInDouble(const RenderView& view, bool deep) const;
    // Starts making the formula's pipeline in the background while the caller does other work.
    void prefetchPipeline(FractalType type, bool precise = false)
    {
        pipelines_->prefetch(precise && preciseKernel_ && type != FractalType::newton ? preciseIndex(type)
                                                                                      : pipelineIndex(type));
    }
    std::shared_ptr<GpuPipeline> accumulatePipeline();
    void allocLow();
    void buildTiles();
    void tick(double now, bool moving, bool autoQuality, bool deepening);
    std::string geometryKey(const RenderView& view, Complex juliaOffset) const;
    FractalUniforms uniforms(const RenderView& view, const GpuImage& target, bool deep, Complex juliaOffset,
                             std::array<float, 2> jitter);
    // Binds the formula's pipeline and buffers; the caller sets the target and dispatches.
    void bindFractal(GpuCommandBuffer& cb, const RenderView& view, const FractalUniforms& u, bool precise = false);
    // The buffers alone, for the pipeline already set.
    void bindFractalBuffers(GpuCommandBuffer& cb, const FractalUniforms& u);
    // The whole of `target` drawn by the formula's render pipeline (not newton).
    void drawWhole(GpuCommandBuffer& cb, const RenderView& view, const std::shared_ptr<GpuImage>& target,
                   const FractalUniforms& u);
    // The same pass over runs of the kernel's 8 x 8 blocks, counted row of blocks after row from the
    // top left: blocks first ..< first + count, by the compute kernel, or (`fragment`) by the render
    // pipeline with the rest of the target kept.
    void drawBlocks(GpuCommandBuffer& cb, const RenderView& view, const std::shared_ptr<GpuImage>& target,
                    const FractalUniforms& u, std::int64_t first, std::int64_t count, bool fragment, bool precise);
    // The averaged samples and the post chain into `target`: each sample a command buffer of its own,
    // only the post chain waited for; with `pacing`, in pieces, the picture then copied into readBack_.
    // False when the pacing's keepGoing said stop.
    bool drawSamples(const RenderView& view, int samples, const AudioVisuals& audio, const PostSettings& post,
                     double time, const std::shared_ptr<GpuImage>& target, const StillPacing* pacing);
    void dispatchRegion(GpuCommandBuffer& cb, const RenderView& view, const std::shared_ptr<GpuImage>& target,
                        FractalUniforms u, int x, int y, int w, int h, bool precise = false);
    void encodeTiles(GpuCommandBuffer& cb, const RenderView& view, const std::shared_ptr<GpuImage>& target, bool deep,
                     Complex juliaOffset, std::array<float, 2> jitter, int budget, int& encoded);
    std::shared_ptr<GpuImage> makeTexture(int w, int h, const std::string& label);
    // Chooses the reference orbit of a deep view and sets the offsets and reference statistics; a live
    // frame (not `exactLimit`) takes an orbit made for its limit rounded up. `cancelled` stops a build
    // made while the caller waits, and `progress` hears how far it is.
    void prepareReference(const RenderView& view, bool wait, bool exactLimit,
                          const ReferenceStore::Cancelled& cancelled = nullptr,
                          const ReferenceStore::BuildProgress& progress = nullptr);
    // The approximation table for a deep pass over a target of width x height, or nothing: made now
    // when the reference was waited for, else in the background (meanwhile an older one or none).
    std::shared_ptr<BLATable> blaTable(const RenderView& view, int width, int height);
    std::shared_ptr<GpuImage> stillTarget(int width, int height, GpuFormat format);
    // Frames until the picture is final; returns the target's bytes, copied out by the last frame.
    std::vector<uint8_t> runUntilFinished(const RenderView& view, const PostSettings& post, const AudioVisuals& audio,
                                          double time, const std::shared_ptr<GpuImage>& target);

    std::shared_ptr<GpuDevice> device_;
    // The functions outlive construction: the pipelines are made from them later.
    std::unique_ptr<GpuShaderFunction> fractalKernel_, newtonKernel_, accumulateKernel_, fractalFragment_,
        fullscreenVertex_;
    std::unique_ptr<GpuShaderFunction> preciseKernel_; // absent without 64-bit floats
    // The nine formulas, newton, accumulate, the nine formulas' render pipelines, the nine formulas'
    // double-precision kernels (with 64-bit floats); declared after the functions they read.
    std::unique_ptr<DeferredPipelines> pipelines_;
    std::shared_ptr<GpuPipeline> copyPipeline_; // the low image upscaled, where refinement starts
    std::unique_ptr<PostChain> postChain_;

    // The frame loop's scenes, linear light at width_ x height_: the low image (at the render scale),
    // the full one, the sample being drawn and the running mean of samples. Each frame hands one of
    // them to the post chain.
    int width_ = 0, height_ = 0;
    std::shared_ptr<GpuImage> sceneLow_, sceneHigh_, sampleTex_, accum_;
    std::map<std::string, std::string> refusedTextures_; // label -> the device's reason, while absent
    std::optional<RendererError> droppedFrame_;

    std::unique_ptr<ReferenceStore> references_;
    std::shared_ptr<ReferenceOrbit> reference_;
    std::shared_ptr<BLATable> passTable_; // the table the last uniform block counted levels of
    bool waitForTable_ = false;           // the frame waited for its reference, and waits for its table
    std::array<float, 2> deltaOffset_{0, 0};
    ScaledComplex deltaOffsetScaled_;
    std::shared_ptr<GpuBuffer> emptyRef_;

    std::string geometryKey_, lowKey_;
    FrameScheduler scheduler_;
    double lastZoom_ = 0; // of the frame before, for the scheduler's trend
    bool highValid_ = false;
    std::vector<std::pair<int, int>> tiles_;
    int nextTile_ = 0;
    int staticFrames_ = 0;
    int sampleCount_ = 0;
    std::shared_ptr<TimingBox> timing_ = std::make_shared<TimingBox>();
    RenderStats stats_;
    bool lowUsedStandIn_ = false;
    std::optional<double> injectedGpuMs_;
    std::shared_ptr<GpuBuffer> readBack_; // kept between stills: a fresh mapping costs page faults
    // Blocks a paced still's pieces draw in a millisecond of device time, carried from one still to
    // the next: a movie's frames cost about the same.
    double blocksPerMs_ = 1.6;
    // When someone else's work last went between two pieces of a paced still: from then on for a
    // while, each piece is waited for before the next goes. Carried between stills, as the window
    // beside a movie draws on from one frame into the next.
    std::optional<std::chrono::steady_clock::time_point> sharedAt_;
    // Set by the renderer's first paced still; its pieces stay short until then.
    std::optional<std::chrono::steady_clock::time_point> shortUntil_;
    StillTimes stillTimes_;
    std::shared_ptr<GpuImage> stillTarget_;
};

} // namespace veltrane
