#include "Takes/TakeMovie.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <span>

#include "FractalRender/FractalRenderer.h"
#include "Takes/TakeRenderer.h"

namespace veltrane::TakeRenderer {

namespace {

constexpr std::int64_t kAudioChunk = 4800;  // sound frames handed to the writer at a time
constexpr std::int64_t kAudioAhead = 2;     // movie frames of sound kept ahead of the picture
constexpr std::size_t kAnalysisSpan = 4096; // newest mono samples the analyser is shown per frame
constexpr double kPixelSamples = 33177600;  // pixels x samples per frame the automatic choice aims at
constexpr double kMaxFps = 1000;
constexpr auto kAskEvery = std::chrono::milliseconds(100); // between frames, for a cancel
constexpr FrameRate kNtscRates[] = {{24000, 1001}, {30000, 1001}, {60000, 1001}};
constexpr double kNtscTolerance = 1e-4; // 29.97 and 30000 / 1001 differ by 3e-5
// The estimate's frames: where in the take, and how much smaller on each side than the movie's. An
// eighth is a sixty-fourth of the work, yet enough pixels to keep a CPU device's threads busy.
constexpr double kProbesAt[] = {1.0 / 6, 0.5, 5.0 / 6};
constexpr int kProbeDivisor = 8;

// The writer's stages and the message each gives; where the writer has words of its own (FFmpeg's
// or the system's text), they take the message's place.
struct StageMessage {
    video::VideoError::Kind kind;
    const char* message;
    bool ownWords;
};
constexpr StageMessage kStageMessages[] = {
    {video::VideoError::Kind::inputs, "cannot add inputs", false},
    {video::VideoError::Kind::start, "start", true},
    {video::VideoError::Kind::failed, "status 3", true},
    {video::VideoError::Kind::framePool, "no pixel buffer pool", false},
    {video::VideoError::Kind::frame, "no pixel buffer", false},
    {video::VideoError::Kind::audioBuffer, "audio buffer", false},
    {video::VideoError::Kind::audioAppend, "audio append", false},
    {video::VideoError::Kind::finish, "finish", true},
};

Failure failureOf(const video::VideoError& error)
{
    for (const StageMessage& s : kStageMessages)
        if (s.kind == error.kind)
            return Failure::writer(s.ownWords && !error.detail.empty() ? error.detail : s.message);
    return Failure::writer(error.what());
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A take built in memory is held to what a take file may hold: a rate the offline kernel runs at
// and at most a day. Anything else would divide by zero or count frames past any end.
FrameRate checkTake(const Take& take, const Options& options)
{
    if (!(take.sampleRate >= Take::minSampleRate && take.sampleRate <= Take::maxSampleRate))
        throw Failure::writer("take sample rate " + number(take.sampleRate) + " Hz is outside " +
                              number(Take::minSampleRate) + " to " + number(Take::maxSampleRate));
    if (take.length < 0 || take.seconds() > Take::maxSeconds)
        throw Failure::writer("take length of " + std::to_string(take.length) + " frames is outside 0 to " +
                              number(Take::maxSeconds) + " seconds");
    if (!(options.fps >= 1 && options.fps <= kMaxFps))
        throw Failure::writer("frame rate " + number(options.fps) + " is outside 1 to " + number(kMaxFps));
    const auto rate = frameRate(options.fps);
    if (!rate)
        throw Failure::writer("frame rate " + number(options.fps) +
                              " is neither a whole number nor one of 23.976, 29.97 and 59.94");
    if (options.width <= 0 || options.height <= 0)
        throw Failure::writer("movie size " + std::to_string(options.width) + "x" + std::to_string(options.height));
    return *rate;
}

// Asks the caller's progress callback whether to go on: after each frame, and in between whenever
// a tenth of a second has passed since it last asked.
class Asker {
public:
    explicit Asker(const Progress& progress) : progress_(progress) {}

    bool afterFrame(double fraction)
    {
        done_ = fraction;
        return ask();
    }
    bool meanwhile()
    {
        if (std::chrono::steady_clock::now() - last_ < kAskEvery) return !stopped_;
        return ask();
    }
    // Before each piece of a frame's still, with the fraction done so far: the answer lands before
    // the next piece goes to the device.
    bool during(double fraction)
    {
        done_ = fraction;
        return ask();
    }

private:
    bool ask()
    {
        last_ = std::chrono::steady_clock::now();
        if (!stopped_ && progress_ && !progress_(done_)) stopped_ = true;
        return !stopped_;
    }

    const Progress& progress_;
    double done_ = 0;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    bool stopped_ = false;
};

// Hands the sound to the writer in chunks as the pictures need it, and keeps the mono mix of the
// newest part of it for the analyser: what the movie holds of its sound at any time is a few
// frames' worth, whatever the take's length.
class SoundFeed {
public:
    SoundFeed(const Take& take, video::MovieWriter& writer, Asker& asker) : sound_(take), writer_(writer), asker_(asker)
    {}

    // The sound up to `end` handed over, or all of it when it ends before; false when cancelled.
    bool to(std::int64_t end)
    {
        while (position_ < end && !ended_) {
            const std::int64_t wanted = std::min(end - position_, kAudioChunk);
            const auto [left, right] = sound_.next(wanted, [this] { return asker_.meanwhile(); });
            if (sound_.stopped()) return false;
            const std::size_t n = left.size();
            ended_ = std::int64_t(n) < wanted;
            if (n == 0) break;
            chunk_.resize(n * 2);
            for (std::size_t i = 0; i < n; ++i) {
                chunk_[i * 2] = left[i];
                chunk_[i * 2 + 1] = right[i];
                mono_.push_back((left[i] + right[i]) * 0.5f);
            }
            writer_.appendAudio(chunk_, position_);
            position_ += std::int64_t(n);
        }
        return true;
    }

    // The newest kAnalysisSpan mono samples before `end` that have been handed over; older ones go.
    std::span<const float> analysed(std::int64_t end)
    {
        end = std::clamp<std::int64_t>(end, monoStart_, position_);
        const std::int64_t begin = std::max(monoStart_, end - std::int64_t(kAnalysisSpan));
        mono_.erase(mono_.begin(), mono_.begin() + std::ptrdiff_t(begin - monoStart_));
        monoStart_ = begin;
        return std::span<const float>(mono_.data(), std::size_t(end - begin));
    }

private:
    TakeRenderer::SoundStream sound_;
    video::MovieWriter& writer_;
    Asker& asker_;
    std::int64_t position_ = 0; // sound frames handed over
    bool ended_ = false;
    std::vector<float> chunk_;
    std::vector<float> mono_; // the mono mix from monoStart_ to position_
    std::int64_t monoStart_ = 0;
};

// One channel of a premultiplied pixel of `image` at a fractional position, bilinear, edges held.
float sample(const Image& image, double x, double y, int channel)
{
    x = std::clamp(x, 0.0, double(image.width - 1));
    y = std::clamp(y, 0.0, double(image.height - 1));
    const int x0 = int(x), y0 = int(y);
    const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) {
        return double(
            image.bgrx[(std::size_t(py) * std::size_t(image.width) + std::size_t(px)) * 4 + std::size_t(channel)]);
    };
    const double top = at(x0, y0) + fx * (at(x1, y0) - at(x0, y0));
    const double bottom = at(x0, y1) + fx * (at(x1, y1) - at(x0, y1));
    return float(top + fy * (bottom - top));
}

// Draws the premultiplied overlay over the whole still ("source over"); the frame stays opaque. At
// the still's own size (the rule) it works in integers, out + over x (255 - alpha) / 255 rounded
// to nearest, and passes over the overlay's clear pixels, most of a frame; otherwise it samples
// the overlay bilinearly.
void composite(Image& still, const Image& overlay)
{
    if (overlay.width <= 0 || overlay.height <= 0 ||
        overlay.bgrx.size() < std::size_t(overlay.width) * std::size_t(overlay.height) * 4)
        return;
    if (overlay.width == still.width && overlay.height == still.height) {
        const std::size_t pixels = std::size_t(still.width) * std::size_t(still.height);
        uint8_t* out = still.bgrx.data();
        const uint8_t* in = overlay.bgrx.data();
        for (std::size_t i = 0; i < pixels; ++i, out += 4, in += 4) {
            out[3] = 255;
            if ((in[0] | in[1] | in[2] | in[3]) == 0) continue;
            const unsigned keep = 255u - in[3];
            for (int c = 0; c < 3; ++c)
                out[c] = uint8_t(std::min(255u, in[c] + (unsigned(out[c]) * keep * 2u + 255u) / 510u));
        }
        return;
    }
    const double sx = double(overlay.width) / still.width, sy = double(overlay.height) / still.height;
    for (int y = 0; y < still.height; ++y)
        for (int x = 0; x < still.width; ++x) {
            uint8_t* out = &still.bgrx[(std::size_t(y) * std::size_t(still.width) + std::size_t(x)) * 4];
            float over[4];
            for (int c = 0; c < 4; ++c) over[c] = sample(overlay, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5, c);
            const float keep = 1.0f - over[3] / 255.0f;
            for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::clamp(std::lround(over[c] + out[c] * keep), 0L, 255L));
            out[3] = 255;
        }
}

} // namespace

std::int64_t Options::samplesPerPixel() const
{
    if (samples) return std::max<std::int64_t>(*samples, 1);
    const std::int64_t p = std::int64_t(width) * std::int64_t(height);
    const std::int64_t target = std::int64_t(kPixelSamples);
    return std::clamp<std::int64_t>((p / 2 + target) / std::max<std::int64_t>(p, 1), 4, 16);
}

std::int64_t Options::bitRate() const
{
    const double p = double(std::int64_t(width) * std::int64_t(height));
    return std::int64_t(std::pow(p / 2073600.0, 0.75) * std::pow(fps / 30.0, 0.75) * 21772800.0);
}

AudioVisuals frameVisuals(const AnalysisFrame& analysis, double time, double zoom)
{
    AudioVisuals visuals;
    visuals.amplitude = analysis.amplitude;
    visuals.dominantFrequency = analysis.dominantFrequency;
    visuals.transientPulse = analysis.transientPulse;
    visuals.bass = analysis.bass;
    visuals.mid = analysis.mid;
    visuals.treble = analysis.treble;
    // A Julia set breathes with the loudness and the bass, less in deep views.
    const double depth = std::max(std::sqrt(zoom), 1.0);
    visuals.juliaCOffset = Complex{0.035 * std::sin(0.5 * time) * analysis.amplitude / depth,
                                   0.02 * std::cos(0.7 * time) * analysis.bass / depth};
    return visuals;
}

std::optional<FrameRate> frameRate(double fps)
{
    if (!(fps >= 1 && fps <= kMaxFps)) return std::nullopt;
    if (fps == std::floor(fps)) return FrameRate{int(fps), 1};
    for (const FrameRate& ntsc : kNtscRates)
        if (std::fabs(fps - ntsc.perSecond()) < kNtscTolerance) return ntsc;
    return std::nullopt;
}

std::int64_t frameCount(const Take& take, double fps)
{
    if (const auto rate = frameRate(fps)) fps = rate->perSecond();
    return std::max<std::int64_t>(1, std::int64_t(std::floor(fps * (double(take.length) / take.sampleRate))));
}

double Estimate::seconds(const Take& take, const Options& options) const
{
    const int samples = int(std::min<std::int64_t>(options.samplesPerPixel(), FractalRenderer::maxSamples));
    const double work = perPixelSample * double(options.width) * double(options.height) * samples;
    // Every sample a piece at least, more where it takes longer than a piece; and the post chain.
    const double pieces = std::max(work / (StillPacing{}.pieceMs / 1000), double(samples)) + 1;
    return double(frameCount(take, options.fps)) * (setup + work + pieces * perPiece);
}

std::optional<Estimate> estimate(const Take& take, const Options& options, const std::function<bool()>& keepGoing)
{
    const FrameRate fps = checkTake(take, options);
    FractalRenderer renderer(GpuDevice::systemDefault(), false);
    const std::int64_t count = frameCount(take, options.fps);
    const int samples = int(std::min<std::int64_t>(options.samplesPerPixel(), FractalRenderer::maxSamples));
    const int width = std::max(options.width / kProbeDivisor, 8), height = std::max(options.height / kProbeDivisor, 8);
    StillPacing pacing;
    pacing.keepGoing = keepGoing;
    std::vector<double> times; // of the frames drawn: when in the movie
    for (const double at : kProbesAt) {
        const double t = double(std::min(count - 1, std::int64_t(at * double(count)))) * fps.seconds / fps.frames;
        if (times.empty() || t != times.back()) times.push_back(t);
    }
    auto draw = [&](double t, int w, int h) -> std::optional<StillTimes> {
        auto [view, post] = TakeRenderer::view(std::int64_t(take.sampleRate * t), take);
        post.autoQuality = false;
        if (!renderer.renderStill(view, w, h, post, AudioVisuals{}, t, samples, pacing)) return std::nullopt;
        return renderer.stillTimes();
    };
    const auto first = draw(times.front(), width, height);
    if (!first) return std::nullopt;
    const auto block = draw(times.front(), 8, 8); // one block a sample: a piece's cost and little else
    if (!block) return std::nullopt;
    Estimate estimate;
    estimate.perPiece = block->pieces / block->count;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto drawn = draw(times[i], width, height);
        if (!drawn) return std::nullopt;
        estimate.setup += (i == 0 ? *first : *drawn).setup;
        estimate.perPixelSample += std::max(drawn->pieces - drawn->count * estimate.perPiece, 0.0) /
                                   (double(width) * double(height) * samples);
    }
    estimate.setup /= double(times.size());
    estimate.perPixelSample /= double(times.size());
    return estimate;
}

bool render(const Take& take, const std::filesystem::path& to, const Options& options, const Progress& progress,
            const Overlay& overlay)
{
    return render(take, to, options, progress, overlay, video::openMovie);
}

bool render(const Take& take, const std::filesystem::path& to, const Options& options, const Progress& progress,
            const Overlay& overlay, const WriterOpener& open)
{
    const FrameRate fps = checkTake(take, options);
    FractalRenderer renderer(GpuDevice::systemDefault(), false);

    video::MovieFormat format;
    format.width = options.width;
    format.height = options.height;
    format.frameRate = fps.frames;
    format.frameRateDivisor = fps.seconds;
    format.codec = options.codec == Codec::prores ? video::VideoCodec::prores4444 : video::VideoCodec::hevcMain10;
    format.bitRate = options.bitRate();
    format.sampleRate = int(take.sampleRate);

    try {
        Asker asker(progress);
        // Starting the writer (x265's set-up) takes a while and cannot be stopped: a cancel that came
        // while the renderer was made is heard first.
        if (!asker.during(0)) return false;
        auto writer = open(to, format); // unfinished, it removes what it wrote when it goes
        SoundFeed sound(take, *writer, asker);
        auto cancelled = [&] {
            writer->cancel(); // the movie is abandoned; the destination keeps what it had
            return false;
        };
        const double rate = take.sampleRate;
        // Frame i is at i x seconds / frames: for a whole rate exactly i / fps.
        auto secondsAt = [&](std::int64_t i) { return double(i) * fps.seconds / fps.frames; };
        const std::int64_t count = frameCount(take, options.fps);
        const int samples = int(std::min<std::int64_t>(options.samplesPerPixel(), FractalRenderer::maxSamples));
        Analyser analyser;
        // The share of a frame that builds a deep view's orbit taken by that set-up, the rest by its
        // pieces: as in the last frame that built one (half before any has), so the fraction done
        // grows through the set-up too and says how far the whole movie is.
        double setupShare = 0.5;

        for (std::int64_t i = 0; i < count; ++i) {
            const double t = secondsAt(i);
            const std::int64_t a = std::int64_t(rate * t);
            auto [view, post] = TakeRenderer::view(a, take);

            if (!sound.to(a)) return cancelled(); // as a rule handed over already: the sound runs ahead
            const AnalysisFrame analysis = analyser.update(sound.analysed(a), rate, secondsAt(1));
            const AudioVisuals visuals = frameVisuals(analysis, t, view.zoom);

            post.autoQuality = false;
            double share = 0; // of this frame's still
            bool setUp = false;
            StillPacing pacing;
            pacing.keepGoing = [&] { return asker.during((double(i) + share) / double(count)); };
            pacing.setup = [&](double done) {
                setUp = true;
                share = setupShare * std::clamp(done, 0.0, 1.0);
            };
            pacing.progress = [&](double done) { share = setUp ? setupShare + (1 - setupShare) * done : done; };
            auto still = renderer.renderStill(view, options.width, options.height, post, visuals, t, samples, pacing);
            if (!still) return cancelled();
            if (const StillTimes& times = renderer.stillTimes(); setUp && times.setup + times.pieces > 0)
                setupShare = times.setup / (times.setup + times.pieces);
            Image frame = std::move(*still);
            if (overlay) {
                const auto& waveform = analyser.waveform();
                const auto& spectrum = analyser.spectrumDB();
                const auto image =
                    overlay(OverlayFrame{a, t, view, std::vector<float>(waveform.begin(), waveform.end()),
                                         std::vector<float>(spectrum.begin(), spectrum.end())});
                if (image) composite(frame, *image);
            }
            writer->appendVideo(std::move(frame), i);
            if (!sound.to(std::int64_t(std::floor(rate * double(i + kAudioAhead) * fps.seconds / fps.frames))))
                return cancelled();
            if (!asker.afterFrame(double(i + 1) / double(count))) return cancelled();
        }
        if (!sound.to(std::numeric_limits<std::int64_t>::max())) return cancelled();
        return writer->finish([&] { return asker.meanwhile(); });
    } catch (const video::VideoError& error) {
        throw failureOf(error);
    } catch (const std::bad_alloc&) {
        throw Failure::writer("not enough memory for a movie of " + std::to_string(options.width) + "x" +
                              std::to_string(options.height));
    }
}

} // namespace veltrane::TakeRenderer
