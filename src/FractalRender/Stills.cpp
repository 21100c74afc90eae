// Off-screen renders that wait for the GPU: stills, supersampled stills, linear stills and
// diagnostic escape data.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "FractalRender/FractalRenderer.h"

namespace veltrane {

namespace {

// What a still reports when the exact reference orbit of its deep view cannot be built.
const char* const kNoReference = "Reference orbit";

float halfToFloat(uint16_t h)
{
    int exponent = (h >> 10) & 31, mantissa = h & 1023;
    float value;
    if (exponent == 0)
        value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(float(mantissa | 1024), exponent - 25);
    return (h & 0x8000) ? -value : value;
}

std::vector<float> halfsToFloats(const std::vector<uint8_t>& bytes)
{
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        uint16_t h;
        std::memcpy(&h, bytes.data() + i * 2, 2);
        out[i] = halfToFloat(h);
    }
    return out;
}

constexpr int kMaxStillFrames = 20000;
constexpr auto kAskWhileBuilding = std::chrono::milliseconds(10);
// How long after someone else's work last went between two of a still's pieces the still waits for
// each piece before sending the next: longer than the window's frames are apart while a movie
// renders (15 a second or more), so that a window drawing beside the movie keeps its turns.
constexpr auto kSharedHold = std::chrono::milliseconds(500);
// How long a renderer's paced stills keep their pieces short from the first one on, looking for other
// work between them, when the device had work of late: a few of the window's frames apart.
constexpr auto kWatchFor = std::chrono::milliseconds(200);

// The blocks of a still's next piece, from block `done` of a pass `blocks` long in rows of `columns`,
// about `wanted` of them: whole rows where a row holds fewer, else an even share of a row, and never
// past the end of a row begun; with `whole`, the rest of the pass where less than half a piece would
// be left. Each piece is then one rectangle, one pass of the kernel, and a long piece leaves no scrap
// at the end of a pass: a CPU device wakes its threads for every pass, which a loaded machine makes
// slow.
std::int64_t pieceBlocks(std::int64_t done, std::int64_t blocks, std::int64_t columns, std::int64_t wanted, bool whole)
{
    std::int64_t count = wanted >= columns ? wanted / columns * columns : [&] {
        const std::int64_t parts = (columns + wanted - 1) / wanted;
        return (columns + parts - 1) / parts;
    }();
    if (done % columns != 0) return std::min(count, columns - done % columns);
    return whole && blocks - done - count < wanted / 2 ? blocks - done : std::min(count, blocks - done);
}

} // namespace

std::shared_ptr<GpuImage> FractalRenderer::stillTarget(int width, int height, GpuFormat format)
{
    // Movies render thousands of stills of one size: the target is kept between them.
    if (stillTarget_ && stillTarget_->width() == width && stillTarget_->height() == height &&
        stillTarget_->format() == format)
        return stillTarget_;
    try {
        stillTarget_ = device_->makeImage({width, height, format, gpuShaderRead | gpuRenderTarget, "still"});
    } catch (const GpuError& error) {
        stillTarget_.reset();
        throw RendererError::texture(error.what());
    }
    return stillTarget_;
}

std::vector<uint8_t> FractalRenderer::runUntilFinished(const RenderView& view, const PostSettings& post,
                                                       const AudioVisuals& audio, double time,
                                                       const std::shared_ptr<GpuImage>& target)
{
    reset();
    // A frame the renderer would drop leaves a picture that only looks finished.
    if (auto refused = refusal(view, *target)) throw *refused;
    synchronousReferences = true;
    PostSettings settings = post;
    settings.supersample = false;
    settings.autoQuality = false;
    size_t bytes = size_t(target->width()) * size_t(target->height()) * target->bytesPerPixel();
    try {
        for (int frame = 0; frame < kMaxStillFrames; ++frame) {
            auto cb = device_->makeCommandBuffer("still frame");
            encodeFrame(view, audio, settings, time, target, *cb, frame / 60.0);
            if (droppedFrame_) throw *droppedFrame_;
            // A still is drawn against the exact orbit or not at all: a stand-in would pass for finished.
            if (stats_.deep && stats_.referenceStale) throw RendererError::pipeline(kNoReference);
            bool final = stats_.tier == RenderStats::Tier::full || stats_.tier == RenderStats::Tier::supersampled;
            // The last frame copies the picture out in the same submission.
            if (final || frame + 1 == kMaxStillFrames) {
                if (!readBack_ || readBack_->size() != bytes) readBack_ = device_->makeBuffer(bytes, "still read-back");
                cb->copyImageToBuffer(target, readBack_);
            }
            cb->commit();
            cb->waitUntilCompleted();
            if (cb->status() != GpuCommandBuffer::Status::completed) throw RendererError::pipeline(cb->errorText());
            if (final) break;
        }
    } catch (...) {
        synchronousReferences = false;
        throw;
    }
    synchronousReferences = false;
    const auto* data = static_cast<const uint8_t*>(readBack_->contents());
    return std::vector<uint8_t>(data, data + bytes);
}

Image FractalRenderer::renderStill(const RenderView& view, int width, int height, const PostSettings& post,
                                   const AudioVisuals& audio, double time, int samples)
{
    if (auto fault = view.fault()) throw RendererError::view(*fault);
    auto target = stillTarget(width, height, GpuFormat::bgra8Unorm);
    if (samples < 2) {
        Image image;
        image.width = width;
        image.height = height;
        image.bgrx = runUntilFinished(view, post, audio, time, target);
        return image;
    } else {
        PostSettings settings = post;
        settings.supersample = true;
        settings.autoQuality = false;
        encodeAveraged(view, samples, audio, settings, time, target);
    }
    return imageOf(*device_, target);
}

std::vector<float> FractalRenderer::renderStillLinear(const RenderView& view, int width, int height,
                                                      const PostSettings& post, double time)
{
    if (auto fault = view.fault()) throw RendererError::view(*fault);
    auto target = stillTarget(width, height, GpuFormat::rgba16Float);
    return halfsToFloats(runUntilFinished(view, post, AudioVisuals{}, time, target));
}

void FractalRenderer::encodeAveraged(const RenderView& view, int samples, const AudioVisuals& audio,
                                     const PostSettings& post, double time, const std::shared_ptr<GpuImage>& target)
{
    drawSamples(view, samples, audio, post, time, target, nullptr);
}

std::optional<Image> FractalRenderer::renderStill(const RenderView& view, int width, int height,
                                                  const PostSettings& post, const AudioVisuals& audio, double time,
                                                  int samples, const StillPacing& pacing)
{
    if (auto fault = view.fault()) throw RendererError::view(*fault);
    auto target = stillTarget(width, height, GpuFormat::bgra8Unorm);
    PostSettings settings = post;
    settings.supersample = true;
    settings.autoQuality = false;
    if (!drawSamples(view, samples, audio, settings, time, target, &pacing)) return std::nullopt;
    const auto* data = static_cast<const uint8_t*>(readBack_->contents());
    Image image;
    image.width = width;
    image.height = height;
    image.bgrx.assign(data, data + size_t(width) * size_t(height) * target->bytesPerPixel());
    return image;
}

void FractalRenderer::drawBlocks(GpuCommandBuffer& cb, const RenderView& view, const std::shared_ptr<GpuImage>& target,
                                 const FractalUniforms& u, std::int64_t first, std::int64_t count, bool fragment,
                                 bool precise)
{
    const int width = target->width(), height = target->height();
    const std::int64_t columns = (width + 7) / 8;
    // The run as at most three rectangles of blocks: the rest of its first row, whole rows, the start
    // of its last row.
    struct Span {
        std::int64_t column0, row0, column1, row1; // end exclusive
    };
    std::array<Span, 3> spans{};
    int spanCount = 0;
    std::int64_t row0 = first / columns, column0 = first % columns;
    const std::int64_t last = first + count - 1, row1 = last / columns, column1 = last % columns + 1;
    if (row0 == row1) {
        spans[spanCount++] = {column0, row0, column1, row0 + 1};
    } else {
        if (column0 > 0) {
            spans[spanCount++] = {column0, row0, columns, row0 + 1};
            row0 += 1;
        }
        const std::int64_t wholeEnd = column1 == columns ? row1 + 1 : row1;
        if (wholeEnd > row0) spans[spanCount++] = {0, row0, columns, wholeEnd};
        if (column1 < columns) spans[spanCount++] = {0, row1, column1, row1 + 1};
    }
    auto pixels = [&](const Span& s) {
        const int x = int(s.column0 * 8), y = int(s.row0 * 8);
        return std::array<int, 4>{x, y, std::min(int(s.column1 * 8), width) - x, std::min(int(s.row1 * 8), height) - y};
    };
    if (!fragment) {
        for (int i = 0; i < spanCount; ++i) {
            const auto [x, y, w, h] = pixels(spans[size_t(i)]);
            dispatchRegion(cb, view, target, u, x, y, w, h, precise);
        }
        return;
    }
    // Every pixel is drawn on its own: the scissored draws give what one draw of the whole gives.
    FractalUniforms whole = u;
    whole.tileOrigin[0] = whole.tileOrigin[1] = 0;
    whole.tileSize[0] = uint32_t(width);
    whole.tileSize[1] = uint32_t(height);
    cb.beginRendering(target, GpuLoadAction::load);
    cb.setRenderPipeline(pipelines_->get(fragmentIndex(view.type)));
    cb.setBuffer(0, emptyRef_);
    bindFractalBuffers(cb, whole);
    cb.setBytes(&whole, sizeof whole);
    for (int i = 0; i < spanCount; ++i) {
        const auto [x, y, w, h] = pixels(spans[size_t(i)]);
        cb.setScissor(x, y, w, h);
        cb.draw(3);
    }
    cb.endRendering();
}

bool FractalRenderer::drawSamples(const RenderView& view, int samples, const AudioVisuals& audio,
                                  const PostSettings& post, double time, const std::shared_ptr<GpuImage>& target,
                                  const StillPacing* pacing)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const bool deep = view.type != FractalType::newton && view.zoom > deepZoomThreshold;
    const bool precise = deltasInDouble(view, deep);
    const int n = std::clamp(samples, 1, maxSamples);
    // A single sample of a view that frames draw whole is drawn as renderStill draws it: through the
    // render pipeline, which a CPU device runs many times faster than the compute kernel.
    const bool fragment = pacing && n == 1 && view.type != FractalType::newton && !deep;
    if (fragment)
        pipelines_->prefetch(fragmentIndex(view.type));
    else
        prefetchPipeline(view.type, precise);
    reset();
    if (auto refused = refusal(view, *target)) throw *refused;
    stillTimes_ = {};
    const auto going = [pacing] { return !pacing || !pacing->keepGoing || pacing->keepGoing(); };
    struct Piece {
        std::shared_ptr<GpuCommandBuffer> cb;
        std::int64_t count = 0; // blocks
        bool sizes = false;     // of the kernel alone and about as large as planned: it sizes the next
        double done = -1;       // the still's share done once it completes; below 0 for the post chain
    };
    std::optional<Piece> queued; // the still's piece sent and not yet waited for
    Clock::time_point passesBegan, passesEnded;
    auto settle = [&] {
        if (!queued) return;
        const Piece piece = std::move(*queued);
        queued.reset();
        piece.cb->waitUntilCompleted();
        if (piece.cb->status() != GpuCommandBuffer::Status::completed)
            throw RendererError::pipeline(piece.cb->errorText());
        const auto now = Clock::now();
        stillTimes_.count += 1;
        if (piece.done < 0) {
            stillTimes_.post = std::chrono::duration<double>(now - passesEnded).count();
            return;
        }
        passesEnded = now;
        // Sized by pieces of the kernel alone, and by ones about as large as planned: the short last
        // piece of a pass costs mostly its submission.
        const double seconds = piece.cb->gpuEndTime() - piece.cb->gpuStartTime();
        if (piece.sizes && seconds > 0)
            blocksPerMs_ = std::clamp(double(piece.count) / (seconds * 1000), blocksPerMs_ / 4, blocksPerMs_ * 2);
        if (pacing->progress) pacing->progress(piece.done);
    };
    const auto abandon = [&] {
        settle(); // what is on the queue finishes first: the next still starts on a renderer at rest
        reset();
        return false;
    };
    if (deep) {
        // A deep orbit at a high limit takes a while: a cancel is heard between its stretches, asked
        // every few milliseconds rather than at each.
        auto asked = Clock::now();
        prepareReference(
            view, true, true,
            [&] {
                if (Clock::now() - asked < kAskWhileBuilding) return false;
                asked = Clock::now();
                return !going();
            },
            pacing ? pacing->setup : nullptr);
        if (pacing && !going()) return abandon();
        if (stats_.referenceStale) throw RendererError::pipeline(kNoReference);
    }
    const Complex juliaOffset = audioJuliaOffset(view, audio, deep);

    // While the queue is the still's alone, the next piece goes before the one before it is waited
    // for, so the device never idles between them; once someone else's work has gone between two
    // pieces, each is waited for before the next, so that work waits behind one short piece at most.
    // Pieces grow long (so that the wake of a CPU device's threads for each costs little) only once
    // the queue has been seen the still's alone for a while: a window drawing beside a movie from its
    // first frame waits behind two short pieces until seen.
    const auto shared = [this](Clock::time_point now) { return sharedAt_ && now - *sharedAt_ < kSharedHold; };
    if (pacing && !shortUntil_) {
        // Nothing else on the device of late (no window drawing): nothing to look for.
        const auto last = device_->lastSubmission();
        const bool recent = last && started - *last < kWatchFor;
        shortUntil_ = recent ? started + kWatchFor : started;
    }
    const auto unsure = [&](Clock::time_point now) { return shared(now) || now < *shortUntil_; };
    std::uint64_t lastPosition = 0; // of the still's own piece before
    auto send = [&](Piece piece) {
        if (queued) stillTimes_.sentAhead += 1;
        piece.cb->commit();
        const auto now = Clock::now();
        if (lastPosition != 0 && piece.cb->queuePosition() != lastPosition + 1) sharedAt_ = now;
        lastPosition = piece.cb->queuePosition();
        settle();
        queued = std::move(piece);
        if (shared(now)) settle();
    };
    const std::int64_t columns = (width_ + 7) / 8, blocks = columns * std::int64_t((height_ + 7) / 8);
    for (int i = 0; i < n; ++i) {
        const auto& texture = i == 0 ? accum_ : sampleTex_;
        const std::array<float, 2> jitter = n > 1 ? filmJitter()[size_t(i)] : std::array<float, 2>{0, 0};
        const FractalUniforms u = uniforms(view, *texture, deep, juliaOffset, jitter); // the table, the first time
        if (i == 0) {
            passesBegan = passesEnded = Clock::now();
            stillTimes_.setup = std::chrono::duration<double>(passesBegan - started).count();
        }
        for (std::int64_t done = 0; done < blocks;) {
            if (pacing && !going()) return abandon();
            const bool shortPieces = pacing && unsure(Clock::now());
            const std::int64_t planned =
                pacing ? std::max<std::int64_t>(
                             std::llround((shortPieces ? pacing->pieceMs : pacing->alonePieceMs) * blocksPerMs_), 1)
                       : blocks;
            const std::int64_t count = pacing ? pieceBlocks(done, blocks, columns, planned, !shortPieces) : blocks;
            auto cb = device_->makeCommandBuffer(pacing ? "still piece" : "averaged sample");
            drawBlocks(*cb, view, texture, u, done, count, fragment, precise);
            done += count;
            const bool accumulates = done == blocks && i >= 1;
            if (accumulates) {
                cb->setComputePipeline(accumulatePipeline());
                const float weight = 1.0f / float(i + 1);
                cb->setBytes(&weight, sizeof weight);
                cb->setImage(0, sampleTex_);
                cb->setImage(1, accum_);
                cb->dispatch(uint32_t((width_ + 7) / 8), uint32_t((height_ + 7) / 8));
            }
            if (!pacing) {
                cb->commit(); // the queue keeps them in order; only the post chain is waited for
                continue;
            }
            send({std::move(cb), count, !accumulates && count * 2 >= planned,
                  double(std::int64_t(i) * blocks + done) / double(n * blocks)});
        }
    }
    if (pacing && !going()) return abandon();
    auto cb = device_->makeCommandBuffer("averaged post");
    postChain_->encode(*cb, accum_, target, {audio, post, time});
    if (pacing) {
        const size_t bytes = size_t(target->width()) * size_t(target->height()) * target->bytesPerPixel();
        if (!readBack_ || readBack_->size() != bytes) readBack_ = device_->makeBuffer(bytes, "still read-back");
        cb->copyImageToBuffer(target, readBack_);
    }
    send({std::move(cb)});
    settle();
    if (pacing)
        stillTimes_.passes = std::chrono::duration<double>(passesEnded - passesBegan).count();
    else
        stillTimes_ = {};
    stats_.deep = deep;
    stats_.samples = n;
    reset();
    return true;
}

FractalRenderer::Diagnostic FractalRenderer::renderDiagnostic(const RenderView& view, int width, int height,
                                                              const std::optional<BigComplex>& standIn)
{
    if (auto fault = view.fault()) throw RendererError::view(*fault);
    std::shared_ptr<GpuImage> target;
    try {
        target = device_->makeImage({width, height, GpuFormat::rgba16Float, gpuShaderWrite, "diagnostic"});
    } catch (const GpuError& error) {
        throw RendererError::texture(error.what());
    }
    bool deep = view.type != FractalType::newton && view.zoom > deepZoomThreshold;
    if (deep && standIn) {
        // The view is computed against an orbit that starts elsewhere (glitch and flight checks).
        BigComplex centre = view.exactCentre();
        reference_ = references_->buildNow(view.type, *standIn, view.juliaC, view.maxIterations + 2);
        waitForTable_ = true;
        deltaOffset_ = {0, 0};
        deltaOffsetScaled_ = ScaledComplex::zero();
        if (reference_) {
            Complex d = standIn->difference(centre);
            deltaOffset_ = {float(d.x), float(d.y)};
            deltaOffsetScaled_ = standIn->scaledDifference(centre);
        }
    } else if (deep) {
        prepareReference(view, true, true);
    }

    auto cb = device_->makeCommandBuffer("diagnostic");
    FractalUniforms u = uniforms(view, *target, deep, Complex{}, {0, 0});
    u.diagnostic = 1;
    const bool precise = liveKernelDiagnostics ? deltasInDouble(view, deep) : true;
    for (int y = 0; y < height; y += tileSide)
        for (int x = 0; x < width; x += tileSide)
            dispatchRegion(*cb, view, target, u, x, y, std::min(width - x, tileSide), std::min(height - y, tileSide),
                           precise);
    cb->commit();
    cb->waitUntilCompleted();
    if (cb->status() != GpuCommandBuffer::Status::completed) throw RendererError::pipeline(cb->errorText());

    std::vector<float> texels = halfsToFloats(device_->readImage(target));
    Diagnostic result;
    size_t count = size_t(width) * size_t(height);
    result.escaped.resize(count);
    result.mu.resize(count);
    for (size_t i = 0; i < count; ++i) {
        result.escaped[i] = texels[i * 4] > 0.5f;
        result.mu[i] =
            ((double(texels[i * 4 + 3]) + double(texels[i * 4 + 1])) * 64.0 + double(texels[i * 4 + 2])) * 64.0;
    }
    return result;
}

Image FractalRenderer::imageOf(GpuDevice& device, const std::shared_ptr<GpuImage>& texture)
{
    if (texture->format() != GpuFormat::bgra8Unorm) throw RendererError::pipeline("image readback");
    Image image;
    image.width = texture->width();
    image.height = texture->height();
    try {
        image.bgrx = device.readImage(texture);
    } catch (const GpuError&) {
        throw RendererError::pipeline("image readback");
    }
    return image;
}

void FractalRenderer::writePNG(const Image& image, const std::filesystem::path& path)
{
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    try {
        veltrane::writePNG(image, path);
    } catch (const PngError& error) {
        throw RendererError::pipeline(error.what());
    }
}

} // namespace veltrane
