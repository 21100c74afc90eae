#pragma once
// A take rendered to a QuickTime movie: its sound rendered offline, one fractal still per movie
// frame at the view of that moment with the audio-reactive effects of the sound around it, an
// optional overlay (the HUD) drawn over each frame, HEVC Main 10 or ProRes 4444 video and 24-bit
// PCM stereo sound at the take's rate.
//
// The sound is rendered block by block as the frames need it and handed to the writer in pieces, so
// a movie of any length renders in the same memory. The movie appears at its destination only once
// it is complete: it is written beside it under a hidden name, and a cancelled or failed render
// leaves whatever was at the destination as it was. The GPU draws the stills on the calling thread
// while the movie writer converts, encodes and writes the frames before them on its own; the call
// blocks for the whole movie, so the instrument calls it from a thread of its own.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "FractalRender/RenderTypes.h"
#include "Platform/Image/Image.h"
#include "Platform/Video/MovieWriter.h"
#include "Support/EnumText.h"
#include "Synth/Analyser.h"
#include "Takes/Take.h"

namespace veltrane::TakeRenderer {

enum class Codec { hevc, prores };

struct Options {
    int width = 3840;
    int height = 2160;
    double fps = 60; // a whole number from 1 to 1000, or 23.976, 29.97 or 59.94 (see frameRate)
    Codec codec = Codec::hevc;
    std::optional<std::int64_t> samples; // supersamples per pixel; none: samplesPerPixel chooses

    // `samples` when set (at least 1); otherwise about 33177600 / (width x height), within 4 ... 16:
    // 4 at 3840 x 2160, 16 at 1920 x 1080.
    std::int64_t samplesPerPixel() const;
    // HEVC's average bit rate in bits per second: 21772800 at 1920 x 1080 and 30 fps, growing with
    // the 0.75th power of the pixel count and of the frame rate.
    std::int64_t bitRate() const;
};

// Handed to the overlay for each frame.
struct OverlayFrame {
    std::int64_t frame = 0; // the audio frame of this movie frame within the take
    double time = 0;        // seconds from the start of the movie
    RenderView view;
    std::vector<float> waveform;   // the analyser's current samples
    std::vector<float> spectrumDB; // and its spectrum in dB
};

// What the overlay gives back: an image whose fourth byte is its (premultiplied) alpha, drawn over
// the whole frame, scaled to the movie's size when it has another; null for none. Shared, so that an
// overlay handing out the same picture for many frames (a HUD that holds still) copies nothing.
using Overlay = std::function<std::shared_ptr<const Image>(const OverlayFrame&)>;
// Called after each frame with the fraction done; within a frame before each piece of its still and
// while a deep view's reference orbit is built for it (every few milliseconds), with the fraction
// done so far, the frame's set-up and pieces counted as parts of it; and between frames whenever a
// stretch of work (the sound, the writer's finishing) has gone on for a tenth of a second without
// asking, with the fraction done so far. False cancels the movie: it stops within about that time.
using Progress = std::function<bool(double)>;

// A movie's frame rate exactly: `frames` frames every `seconds` seconds.
struct FrameRate {
    int frames = 0;
    int seconds = 1;
    double perSecond() const { return double(frames) / double(seconds); }
    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// The rate a movie is made at for `fps`: a whole number from 1 to 1000 as itself, and NTSC's
// 23.976, 29.97 and 59.94 (within 0.0001, so their fractions too) as 24000/1001, 30000/1001 and
// 60000/1001. None for any other rate: a movie stamped with a rate other than the one its frames
// were made at drifts away from its sound.
std::optional<FrameRate> frameRate(double fps);

// what() is "movie writer: " followed by the message.
class Failure : public std::runtime_error {
public:
    enum class Kind { writer };
    static Failure writer(std::string message) { return Failure(std::move(message)); }
    Kind kind = Kind::writer;
    std::string message;

private:
    explicit Failure(std::string text) : std::runtime_error("movie writer: " + text), message(std::move(text)) {}
};

// Whether a movie of the take can be written at `to`, told within moments, before anything long
// starts (a WAV beside it, the sound, the renderer): the take and options as render checks them;
// then no folder at `to`, which the finished movie could not replace, nor a link to one, which it
// would replace; a new file in its folder, made and removed again (a folder that is missing or takes
// no file); and room in its file system for what is written first: the WAV beside the movie when
// `wav` (wavBytes), and about a second of the movie (all of a shorter one) at its format's rate.
// Throws Failure naming the path ("movie writer: /films/song.mov: Permission denied"), or
// WAV::EncodeError for a WAV that no file could hold. The writer's later failures (a disk that fills
// up as the movie grows) are still told as they happen.
void checkDestination(const Take& take, const std::filesystem::path& to, const Options& options, bool wav = false);

// Renders the take into a movie at `to`. Returns true when the movie is complete, false when the
// progress callback cancelled it (then nothing is written). Throws Failure for the writer's failures
// and for a take or options that give no movie (a sample rate or length outside what a take may
// hold, a frame rate frameRate refuses, memory that ran out), and first for a destination
// checkDestination refuses; errors of the GPU renderer come through unchanged. The overlay is called
// on the calling thread, once per frame, before the frame is handed over.
bool render(const Take& take, const std::filesystem::path& to, const Options& options, const Progress& progress,
            const Overlay& overlay = {});

// The same, writing through `open` in place of the movie file writer (a null writer runs it
// head-less), without checkDestination: `to` is only what `open` makes of it.
using WriterOpener =
    std::function<std::unique_ptr<video::MovieWriter>(const std::filesystem::path&, const video::MovieFormat&)>;
bool render(const Take& take, const std::filesystem::path& to, const Options& options, const Progress& progress,
            const Overlay& overlay, const WriterOpener& open);

// What a movie of a take is expected to take, measured before it starts, in seconds on the wall
// clock as the work runs where it is measured (beside a window drawing on the same device, its turns
// included). Of the stills, on a few of the take's frames drawn as the movie draws them, in pieces;
// of the writer, on a few of those pictures encoded in each codec. The HUD drawn over a movie is not
// counted.
struct Estimate {
    double setup = 0;          // a frame's set-up before its passes: its reference orbit and table
    double perPixelSample = 0; // a frame's passes, per pixel and sample
    double perPixel = 0;       // a frame's post chain and the copy out, per pixel
    // What encoding adds to a frame, per pixel of the movie, by codec (`Codec` as index). On a CPU
    // device the encoder and the stills share its processors and a frame costs both, less what the
    // stills hide (`encodeHidden`); on a GPU of its own (`encodesBeside`) the encoder works beside
    // the stills and a frame costs the longer.
    std::array<double, 2> encodePerPixel{};
    bool encodesBeside = false;
    // On a CPU device, the share of the encoding that the stills' idle moments (between their pieces,
    // in a window's turns) hide: the encoder works then at no cost to them (0 to 1).
    double encodeHidden = 0;
    std::array<double, 2> encodeStart{}; // once a movie: the writer's own start, by codec
    double start = 0;                    // once a movie: its renderer made and its sound begun
    double soundPerSecond = 0;           // the sound, per second of the take
    // The movie of `take` at `options`: its frames' stills and encoding, its sound and its start.
    double seconds(const Take& take, const Options& options) const;
};
// Draws the frames a sixth, a half and five sixths of the way into the take (one for a movie of one
// frame) on a renderer of its own, each in pieces as the movie draws it, so that a window goes on
// drawing meanwhile. Nothing is timed before the renderer's kernels have been made and run once on
// those views (a CPU device compiles a kernel when it first runs it), so two measures of one take
// agree. The frames are drawn with at most two samples, at half a million pixels (the movie's size
// where smaller) or larger until a pass takes half a second: the first frame first twice untimed
// (its set-up timed, its passes telling the size; then at that size), then each frame timed, the
// first one last. Then a few of them are encoded in both codecs at the movie's size, or at
// 1920 x 1080's pixel count when larger; on a CPU device where encoding adds more than a twentieth to
// a frame, once more while the first frame is drawn beside the encoder, for the share of the encoding
// the stills hide; and a little of the sound rendered. Nothing when `keepGoing` (asked before every
// piece) said stop. Throws as render does for a take or options that give no movie, and the
// renderer's and the writer's errors.
std::optional<Estimate> estimate(const Take& take, const Options& options, const std::function<bool()>& keepGoing = {});

// The number of movie frames: max(1, floor(fps x length / sampleRate)), fps being the exact rate
// frameRate makes of it where there is one.
std::int64_t frameCount(const Take& take, double fps);

// The audio-reactive inputs of the frame at `time` seconds drawing a view at `zoom`, from the
// analysis of the sound up to that moment.
AudioVisuals frameVisuals(const AnalysisFrame& analysis, double time, double zoom);

} // namespace veltrane::TakeRenderer

namespace veltrane {
template <>
struct EnumTexts<TakeRenderer::Codec> {
    static constexpr std::array table{
        std::pair{TakeRenderer::Codec::hevc, std::string_view{"hevc"}},
        std::pair{TakeRenderer::Codec::prores, std::string_view{"prores"}},
    };
};
} // namespace veltrane
