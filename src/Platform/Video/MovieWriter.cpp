// What the two backends share: the error type, the format's checks and the null writer.
#include "Platform/Video/MovieWriter.h"

#include "Platform/Video/MovieChecks.h"

namespace veltrane::video {

namespace {

// Gives the text that what() shows when a VideoError has no detail; "?" answers a Kind value
// outside the listed stages.
const char* stageName(VideoError::Kind kind)
{
    switch (kind) {
    case VideoError::Kind::inputs: return "inputs";
    case VideoError::Kind::start: return "start";
    case VideoError::Kind::failed: return "failed";
    case VideoError::Kind::framePool: return "frame pool";
    case VideoError::Kind::frame: return "frame";
    case VideoError::Kind::audioBuffer: return "audio buffer";
    case VideoError::Kind::audioAppend: return "audio append";
    case VideoError::Kind::finish: return "finish";
    }
    return "?";
}

// Takes the same calls as the file writer and runs the same format and frame checks, but only
// appends each call to the shared log. With a null log it checks and records nothing.
class NullMovieWriter final : public MovieWriter {
public:
    // checkedFormat throws on a bad format before any call is logged, and fills the defaults, so
    // format_ always holds a divisor of at least 1 and at least one queued frame.
    NullMovieWriter(const MovieFormat& format, std::shared_ptr<NullMovieLog> log)
        : format_(checkedFormat(format)), log_(std::move(log))
    {}
    // A writer dropped before finish or cancel logs a cancel, as an unfinished file writer
    // abandons its movie.
    ~NullMovieWriter() override
    {
        if (!done_) cancel();
    }

    // The frame is checked first, so a frame of the wrong size throws std::invalid_argument and
    // leaves no call in the log. Its pixels move into the log only when keepFrames was set.
    void appendVideo(Image frame, std::int64_t index) override
    {
        checkFrame(format_, frame);
        record({NullMovieLog::Call::Kind::video, index, 0});
        if (log_ && log_->keepFrames) {
            std::lock_guard lock(log_->mutex);
            log_->frames.push_back(std::move(frame));
        }
    }
    void appendAudio(std::span<const float> interleaved, std::int64_t position) override
    {
        // Samples are interleaved stereo, so the count of sound frames is half the floats: 960
        // floats log as 480 frames.
        record({NullMovieLog::Call::Kind::audio, position, std::int64_t(interleaved.size() / 2)});
    }
    bool finish(const std::function<bool()>& keepGoing) override
    {
        // keepGoing is asked once, not polled. Its false is logged as a cancel and gives false. An
        // empty function is never called.
        if (keepGoing && !keepGoing()) {
            cancel();
            return false;
        }
        done_ = true;
        record({NullMovieLog::Call::Kind::finish, 0, 0});
        return true;
    }
    // record can throw from allocation or locking; that is swallowed here so that cancel keeps
    // noexcept and the destructor cannot throw.
    void cancel() noexcept override
    {
        done_ = true;
        try {
            record({NullMovieLog::Call::Kind::cancel, 0, 0});
        } catch (...) {}
    }

private:
    // Every call is appended under the log's mutex, since tests may read the log from another
    // thread.
    void record(NullMovieLog::Call call)
    {
        if (!log_) return;
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back(call);
    }
    MovieFormat format_;
    std::shared_ptr<NullMovieLog> log_;
    bool done_ = false;
};

} // namespace

// The base class is built before the member detail, so the parameter is read for what() before it
// is moved into the member.
VideoError::VideoError(Kind kind, std::string detail)
    : std::runtime_error(detail.empty() ? stageName(kind) : detail), kind(kind), detail(std::move(detail))
{}

// Takes the format by value and returns the adjusted copy. bitRate is checked only for HEVC, since
// ProRes has none. A divisor of 0 becomes 1, so 30/0 is read as 30 frames per second.
MovieFormat checkedFormat(MovieFormat format)
{
    if (format.width <= 0 || format.height <= 0)
        throw std::invalid_argument("movie size " + std::to_string(format.width) + "x" + std::to_string(format.height));
    if (format.frameRate <= 0 || format.frameRateDivisor < 0)
        throw std::invalid_argument("movie frame rate " + std::to_string(format.frameRate) + "/" +
                                    std::to_string(format.frameRateDivisor));
    if (format.sampleRate <= 0) throw std::invalid_argument("movie sample rate " + std::to_string(format.sampleRate));
    if (format.codec == VideoCodec::hevcMain10 && format.bitRate <= 0)
        throw std::invalid_argument("movie bit rate " + std::to_string(format.bitRate));
    if (format.queuedFrames <= 0) format.queuedFrames = 3;
    if (format.frameRateDivisor == 0) format.frameRateDivisor = 1;
    return format;
}

// Four bytes per pixel: 1920 x 1080 needs 8,294,400 bytes. The product is taken in size_t so large
// sizes cannot overflow int.
void checkFrame(const MovieFormat& format, const Image& frame)
{
    if (frame.width != format.width || frame.height != format.height ||
        frame.bgrx.size() != std::size_t(format.width) * std::size_t(format.height) * 4)
        throw std::invalid_argument("movie frame of " + std::to_string(frame.width) + "x" +
                                    std::to_string(frame.height) + " pixels");
}

std::unique_ptr<MovieWriter> openNullMovie(const MovieFormat& format, std::shared_ptr<NullMovieLog> log)
{
    return std::make_unique<NullMovieWriter>(format, std::move(log));
}

} // namespace veltrane::video
