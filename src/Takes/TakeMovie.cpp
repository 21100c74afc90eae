#include "Takes/TakeMovie.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <span>
#include <thread>
#include <tuple>

#include "FractalRender/FractalRenderer.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Files/Files.h"
#include "Support/UUID.h"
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
// The estimate's frames: where in the take, and their size: as many pixels as this, or the movie's
// own where fewer; larger where a pass takes less than kProbeSeconds. Smaller passes cost a CPU
// device more per pixel than the movie's (each pass wakes its threads, and finishes with some of
// them idle), as does every piece beyond its work.
constexpr double kProbesAt[] = {1.0 / 6, 0.5, 5.0 / 6};
constexpr double kProbePixels = 500'000;
constexpr double kProbeSeconds = 0.5;
// The limit of the views the kernels first run on: their orbits are quick to build, and not the
// ones the timed frames then build.
constexpr std::int64_t kWarmLimit = 64;
constexpr int kWarmSide = 16;
// Encoding is measured on this many frames, at the movie's size or at most this many pixels (a
// smaller picture keeps fewer of the encoder's threads busy), and counted per pixel.
constexpr int kEncodedFrames = 6;
constexpr double kEncodedPixels = 1920.0 * 1080.0;
constexpr double kSoundSeconds = 0.25; // of the take's sound, after its first block, rendered for the estimate
// Where encoding adds less than this to a frame's still, the share of it the stills hide is not
// measured: counted whole, it moves the estimate by less than the stills' own measure does.
constexpr double kEncodingCountedWhole = 0.05;

// ProRes has no bit rate to ask for: it spends what a picture needs. A detailed fractal in ProRes
// 4444 with its alpha comes to about 6.5 bits a pixel (Apple's aim without alpha is 5.3: 330 Mbit/s
// at 1920 x 1080 and 29.97 fps).
constexpr double kProResBitsPerPixel = 6.5;
constexpr double kPcmBytesPerFrame = 2 * 3; // the movie's sound: 24-bit stereo

video::VideoCodec videoCodec(Codec codec)
{
    return codec == Codec::prores ? video::VideoCodec::prores4444 : video::VideoCodec::hevcMain10;
}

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

// `image` stretched (or shrunk) to width x height, bilinear.
Image resized(const Image& image, int width, int height)
{
    Image out;
    out.width = width;
    out.height = height;
    out.bgrx.resize(std::size_t(width) * std::size_t(height) * 4);
    const double sx = double(image.width) / width, sy = double(image.height) / height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                out.bgrx[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + std::size_t(c)] =
                    uint8_t(std::lround(sample(image, (x + 0.5) * sx - 0.5, (y + 0.5) * sy - 0.5, c)));
    return out;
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
    const double pixels = double(options.width) * double(options.height);
    const int samples = int(std::min<std::int64_t>(options.samplesPerPixel(), FractalRenderer::maxSamples));
    const double still = setup + (perPixelSample * samples + perPixel) * pixels;
    const double encoding = encodePerPixel[std::size_t(options.codec)] * pixels;
    const double frames = double(frameCount(take, options.fps));
    // The last frames the encoder holds are encoded after the last still, with nothing to hide in.
    const double held = std::min(frames, double(video::framesHeldBack(videoCodec(options.codec))));
    const double stillsAndEncoding =
        encodesBeside ? frames * std::max(still, encoding)
                      : frames * (still + encoding * (1 - encodeHidden)) + held * encoding * encodeHidden;
    return start + encodeStart[std::size_t(options.codec)] + soundPerSecond * take.seconds() + stillsAndEncoding;
}

std::optional<Estimate> estimate(const Take& take, const Options& options, const std::function<bool()>& keepGoing)
{
    const Clock& clock = Clock::steady();
    const auto since = [&clock](double t) { return clock.now() - t; };
    const FrameRate fps = checkTake(take, options);
    Estimate estimate;
    auto began = clock.now();
    FractalRenderer renderer(GpuDevice::systemDefault(), false);
    estimate.start = since(began);
    estimate.encodesBeside = !renderer.device()->isCpu();

    const std::int64_t count = frameCount(take, options.fps);
    const int samples = int(std::min<std::int64_t>(options.samplesPerPixel(), FractalRenderer::maxSamples));
    std::vector<double> times; // of the frames drawn: when in the movie
    for (const double at : kProbesAt) {
        const double t = double(std::min(count - 1, std::int64_t(at * double(count)))) * fps.seconds / fps.frames;
        if (times.empty() || t != times.back()) times.push_back(t);
    }
    // The frames are drawn with two samples where the movie has more: each sample is a pass of its
    // own, and what each pass costs beyond its pixels then counts as often as in the movie's larger
    // passes. One sample stays one (a CPU device draws it through another pipeline).
    const int drawn = std::min(samples, 2);
    StillPacing pacing;
    pacing.keepGoing = keepGoing;
    auto drawPaced = [&](double t, int width, int height, const StillPacing& paced,
                         std::optional<std::int64_t> limit = {}) {
        auto [view, post] = TakeRenderer::view(std::int64_t(take.sampleRate * t), take);
        post.autoQuality = false;
        if (limit) view.maxIterations = std::min(view.maxIterations, *limit);
        return renderer.renderStill(view, width, height, post, AudioVisuals{}, t, drawn, paced);
    };
    auto draw = [&](double t, int width, int height, std::optional<std::int64_t> limit = {}) {
        return drawPaced(t, width, height, pacing, limit);
    };
    // The kernels of every frame measured made and run once first, on small pictures; the last of
    // them, warm, tells what a post chain costs beyond its pixels.
    for (const double t : times)
        if (!draw(t, kWarmSide, kWarmSide, kWarmLimit)) return std::nullopt;
    if (times.size() == 1 && !draw(times.front(), kWarmSide, kWarmSide, kWarmLimit)) return std::nullopt;
    const double postSetup = renderer.stillTimes().post;

    auto sized = [&](double scale) {
        return std::pair{std::max(int(std::lround(options.width * scale)), 8),
                         std::max(int(std::lround(options.height * scale)), 8)};
    };
    const double moviePixels = double(options.width) * double(options.height);
    double scale = std::min(1.0, std::sqrt(kProbePixels / moviePixels));
    auto [width, height] = sized(scale);
    std::vector<Image> pictures;
    std::vector<StillTimes> measured;
    // The first frame drawn first untimed: its set-up (its orbit built here) is timed, and its passes
    // tell the size, larger where a pass took too little time to tell work from what every piece
    // costs. Then drawn again untimed at that size: the still after a renderer's first, and the first
    // of a new size (whose pictures cost a CPU device a good part of a second to make at 4K), came out
    // a fifth to a half slower than the ones after them. Then each frame timed, the first one last.
    auto picture = draw(times.front(), width, height);
    if (!picture) return std::nullopt;
    const double firstSetup = renderer.stillTimes().setup;
    if (const double pass = renderer.stillTimes().passes / drawn; pass < kProbeSeconds && scale < 1) {
        scale = std::min(1.0, scale * std::sqrt(kProbeSeconds / std::max(pass, 1e-3)));
        std::tie(width, height) = sized(scale);
    }
    if (!draw(times.front(), width, height)) return std::nullopt;
    for (std::size_t k = 1; k <= times.size(); ++k) {
        const std::size_t i = k % times.size();
        picture = draw(times[i], width, height);
        if (!picture) return std::nullopt;
        StillTimes took = renderer.stillTimes();
        if (i == 0) took.setup = firstSetup; // built by the untimed draw
        pictures.push_back(std::move(*picture));
        measured.push_back(took);
    }
    const double pixels = double(width) * double(height);
    for (const StillTimes& took : measured) {
        estimate.setup += took.setup / double(measured.size());
        estimate.perPixelSample += took.passes / (pixels * drawn) / double(measured.size());
        estimate.perPixel += std::max(took.post - postSetup, 0.0) / pixels / double(measured.size());
    }
    estimate.setup += postSetup;

    // Encoding: the pictures drawn, stretched to the size encoded, each codec in turn.
    const double shrink = std::min(1.0, std::sqrt(kEncodedPixels / moviePixels));
    video::MovieFormat format;
    format.width = std::max(2, int(options.width * shrink) / 2 * 2);
    format.height = std::max(2, int(options.height * shrink) / 2 * 2);
    format.frameRate = fps.frames;
    format.frameRateDivisor = fps.seconds;
    format.sampleRate = int(take.sampleRate);
    Options encoded = options;
    encoded.width = format.width;
    encoded.height = format.height;
    format.bitRate = encoded.bitRate();
    std::vector<Image> frames;
    for (const Image& picture : pictures) frames.push_back(resized(picture, format.width, format.height));
    const std::filesystem::path scratch =
        Files::temporaryFolder() / ("veltrane-estimate-" + UUID::randomUpper() + ".mov");
    const double encodedPixels = double(format.width) * format.height;
    const auto appendFrames = [&](video::MovieWriter& writer) {
        for (int i = 0; i < kEncodedFrames; ++i) writer.appendVideo(frames[std::size_t(i) % frames.size()], i);
    };
    const auto removeScratch = [&] {
        std::error_code ignored;
        std::filesystem::remove(scratch, ignored);
    };
    // The encoder's start (x265 sets itself up for a while) is the movie's once, not each frame's.
    for (const Codec codec : {Codec::hevc, Codec::prores}) {
        format.codec = videoCodec(codec);
        began = clock.now();
        try {
            auto writer = video::openMovie(scratch, format);
            estimate.encodeStart[std::size_t(codec)] = since(began);
            began = clock.now();
            appendFrames(*writer);
            if (!writer->finish(keepGoing)) return std::nullopt;
        } catch (const video::VideoError& error) {
            throw failureOf(error);
        }
        estimate.encodePerPixel[std::size_t(codec)] = since(began) / kEncodedFrames / encodedPixels;
        removeScratch();
    }

    // On a CPU device the encoder and the stills share the processors, but a still leaves them idle
    // at times (between its pieces, in a window's turns), when the encoder works at no cost to it. The
    // share of the encoding hidden so is measured as a movie would hide it: the pictures encoded once
    // more while the first frame is drawn again and again beside them, until the encoder is done. What
    // the stills lost meanwhile, against their time alone, is what the encoding cost. Where encoding is
    // a small part of a frame (deep views), what it hides does not matter: counted whole, unmeasured.
    const double encodingShare = std::max(estimate.encodePerPixel[0], estimate.encodePerPixel[1]) /
                                 (estimate.perPixelSample * samples + estimate.perPixel);
    if (!estimate.encodesBeside && encodingShare > kEncodingCountedWhole) {
        const StillTimes& alone = measured.back(); // the first frame's, timed last (its orbit built before)
        const double still = alone.passes + alone.post;
        format.codec = videoCodec(Codec::hevc);
        std::unique_ptr<video::MovieWriter> writer;
        try {
            writer = video::openMovie(scratch, format);
        } catch (const video::VideoError& error) {
            throw failureOf(error);
        }
        std::atomic<bool> encoded = false, stop = false;
        std::optional<video::VideoError> failed;
        began = clock.now();
        std::thread encoder([&] {
            try {
                appendFrames(*writer);
                writer->finish([&] { return !stop.load(); });
            } catch (const video::VideoError& error) {
                failed = error;
            }
            encoded = true;
        });
        // Joined on every way out: a still that throws stops the encoder too.
        struct Joined {
            std::thread& thread;
            std::atomic<bool>& stop;
            ~Joined()
            {
                if (!thread.joinable()) return;
                stop = true;
                thread.join();
            }
        } joined{encoder, stop};
        double drawnWhileEncoding = 0, share = 0; // stills done, and the share of the one under way
        StillPacing beside;
        beside.keepGoing = [&] {
            if (!stop && keepGoing && !keepGoing()) stop = true;
            return !stop && !encoded;
        };
        beside.progress = [&](double done) { share = done; };
        while (!stop && !encoded) {
            share = 0;
            if (drawPaced(times.front(), width, height, beside))
                drawnWhileEncoding += 1;
            else
                drawnWhileEncoding += share * alone.passes / still;
        }
        encoder.join();
        const double together = since(began);
        writer.reset();
        removeScratch();
        if (stop) return std::nullopt;
        if (failed) throw failureOf(*failed);
        const double cost = together - drawnWhileEncoding * still;
        const double encodedAlone = estimate.encodePerPixel[std::size_t(Codec::hevc)] * kEncodedFrames * encodedPixels;
        estimate.encodeHidden = std::clamp(1 - cost / encodedAlone, 0.0, 1.0);
    }

    // The sound: its start (the kernel made, the first block with its reverb) once, then per second.
    began = clock.now();
    TakeRenderer::SoundStream sound(take);
    const std::int64_t first = std::min<std::int64_t>(take.length, kAudioChunk);
    sound.next(first, keepGoing);
    if (sound.stopped()) return std::nullopt;
    estimate.start += since(began);
    const std::int64_t more = std::min(take.length - first, std::int64_t(kSoundSeconds * take.sampleRate));
    if (more > 0) {
        began = clock.now();
        sound.next(more, keepGoing);
        if (sound.stopped()) return std::nullopt;
        estimate.soundPerSecond = since(began) / (double(more) / take.sampleRate);
    }
    return estimate;
}

void checkDestination(const Take& take, const std::filesystem::path& to, const Options& options, bool wav)
{
    const FrameRate fps = checkTake(take, options);
    auto refused = [&](const std::string& why) { return Failure::writer(to.string() + ": " + why); };
    // The writer would find a folder only at its last step, when the finished movie takes the name,
    // and would put the movie in place of a link to one rather than anywhere the user meant.
    std::error_code ignored;
    if (std::filesystem::is_directory(to, ignored))
        throw refused("a folder has this name, and a movie does not replace a folder");
    // Leftovers of killed writers go now rather than when the writer opens: their megabytes count as
    // free here.
    Files::PendingFile::removeStale(to);
    try {
        Files::PendingFile probe(to); // the writer's own kind of file, removed as it goes
    } catch (const Files::Error& error) {
        throw Failure::writer(error.path().string() + ": " + error.what());
    }
    // What comes first: a second of the movie, or all of a shorter one.
    const double seconds = std::min(1.0, double(frameCount(take, options.fps)) / fps.perSecond());
    const double pixels = double(options.width) * double(options.height);
    const double videoBytes = options.codec == Codec::prores ? pixels * fps.perSecond() * kProResBitsPerPixel / 8
                                                             : double(options.bitRate()) / 8;
    // Held below what any disk holds, where a size no program offers would pass the integer's range.
    const double first = std::min(seconds * (videoBytes + take.sampleRate * kPcmBytesPerFrame), 1e18);
    const std::uint64_t needed = (wav ? wavBytes(take) : 0) + std::uint64_t(std::ceil(first));
    const std::filesystem::path folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
    if (const auto free = Files::freeSpace(folder); free && *free < needed) {
        const std::string movie = seconds < 1 ? "the movie" : "the movie's first second";
        throw refused("the disk holds " + Files::sizeText(*free) + " free, less than the " + Files::sizeText(needed) +
                      " " + (wav ? "the WAV beside the movie and " + movie + " need" : movie + " needs"));
    }
}

bool render(const Take& take, const std::filesystem::path& to, const Options& options, const Progress& progress,
            const Overlay& overlay)
{
    checkDestination(take, to, options);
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
    format.codec = videoCodec(options.codec);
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
            if (const StillTimes& times = renderer.stillTimes(); setUp && times.setup + times.passes + times.post > 0)
                setupShare = times.setup / (times.setup + times.passes + times.post);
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
