#pragma once
// Turning a take back into sound and pictures without the live engine or the screen.
//
// SoundStream replays the take's kernel events and orbit tables through a private offline kernel,
// exactly at their frames (the kernel runs in blocks of 128), and gives the stereo sound of the take
// piece by piece as it is asked for; renderAudio gathers all of it. view gives the view and post
// settings to draw at any frame, interpolating between the recorded views: zoom geometrically, the
// exact centre at the precision of the deeper view. All of them may run on any thread.
#include "FractalRender/RenderTypes.h"
#include "Takes/Take.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace veltrane::TakeRenderer {

// The sound of a take, rendered only as far as it is asked for: memory stays the same whatever the
// take's length (a day at 48 kHz would be 33 GB of floats). The pieces joined are exactly the sound
// renderAudio gives. Used from one thread at a time; the take must outlive the stream.
class SoundStream {
public:
    // Throws std::runtime_error when the kernel cannot be created (a take read by Take::decode
    // always has a rate it accepts).
    explicit SoundStream(const Take& take);
    ~SoundStream();
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

    // The next `most` frames of the sound (left, right), valid until the next call; fewer only where
    // the sound ends, none after it. Between the pieces of its work (a run of blocks, an event, a
    // reverb build) it asks `keepGoing`, when given: once that says false the stream stops for good,
    // stopped() is true, and what it gives is to be thrown away.
    std::pair<std::span<const float>, std::span<const float>> next(std::int64_t most,
                                                                   const std::function<bool()>& keepGoing = {});
    bool stopped() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Left and right, from take frame 0: at least `length` samples each; longer only by the blocks
// rendered while a reverb rebuild or a full event ring waited. Holds the whole sound: for short
// takes and tests; movies and long takes go through a SoundStream. Throws as SoundStream does.
std::pair<std::vector<float>, std::vector<float>> renderAudio(const Take& take);

// The take's sound as a 24-bit PCM WAV file written into `file`, rendered and written piece by piece
// (the bytes of WAV::encode of renderAudio, in the memory of a short take). Returns false when
// `keepGoing` (asked as SoundStream asks) said stop; the file then holds a part. Throws
// WAV::EncodeError when the sound is longer than a WAV file holds (4 GiB of samples: about four
// hours at 48 kHz), before rendering anything when the take's length already is, and Files::Error
// when the file cannot be written.
bool writeWAV(const Take& take, const std::filesystem::path& file, const std::function<bool()>& keepGoing = {});
// The size of the file writeWAV writes of the take, in bytes: the take's length of sound (a reverb's
// tail may add a little). Throws WAV::EncodeError as writeWAV does for a take longer than a WAV file holds.
std::uint64_t wavBytes(const Take& take);

// The view at audio frame `at` of the take `in`. Between two views of one fractal type the zoom,
// centre, rotation and colour move; the rest changes in steps, and across a change of type the view
// holds until the next sample. Without views, the home view of "mandelbrot".
std::pair<RenderView, PostSettings> view(std::int64_t at, const Take& in);

} // namespace veltrane::TakeRenderer
