// Renders a take file to a QuickTime movie without the instrument, with a progress bar.
//
//   veltrane-movie TAKE.veltranetake OUT.mov [--size 1920x1080] [--fps 60] [--codec hevc|prores]
//                  [--samples N] [--hud]
//
// Defaults are the movie export's: 3840x2160 at 60 fps, HEVC, samples chosen by size. --fps takes a
// whole number from 1 to 1000, or NTSC's 23.976, 29.97 and 59.94 (also as 24000/1001, 30000/1001
// and 60000/1001). --hud draws the HUD over every frame as the take logged it (a take without HUD
// states renders without, and says so). Ctrl+C cancels within a fraction of a second: nothing is
// left at OUT.mov or beside it, and a movie that was there stays as it was.
//
// With --hud the movie renders on a thread of its own while this one pumps a main queue, where the
// HUD's frames are built (as in the instrument).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

#include "Platform/Queues/MainQueue.h"
#include "Takes/TakeMovie.h"
#include "VeltraneApp/HUDRecording/HUDOverlay.h"
#include "VeltraneApp/MelodyLibrary.h"

#include <future>

using namespace veltrane;

namespace {

std::atomic<bool> interrupted{false};

void interrupt(int) { interrupted = true; }

int usage(const std::string& message)
{
    std::fprintf(stderr, "veltrane-movie: %s\n", message.c_str());
    std::fprintf(stderr, "usage: veltrane-movie TAKE.veltranetake OUT.mov [--size WxH] [--fps N]\n"
                         "                      [--codec hevc|prores] [--samples N] [--hud]\n"
                         "  --fps N  frames a second: a whole number from 1 to 1000, or 23.976, 29.97 or 59.94\n"
                         "           (also written 24000/1001, 30000/1001, 60000/1001)\n");
    return 2;
}

// A decimal number or a fraction ("30000/1001"); none for anything else.
std::optional<double> number(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str()) return std::nullopt;
    if (!*end) return value;
    if (*end != '/') return std::nullopt;
    const char* below = end + 1;
    const double divisor = std::strtod(below, &end);
    if (end == below || *end || !(divisor > 0)) return std::nullopt;
    return value / divisor;
}

// One line, redrawn in place: [#####.....] 42%  25/60 frames  3.1 fps  12 s left
class ProgressBar {
public:
    explicit ProgressBar(std::int64_t frames) : frames_(frames), start_(std::chrono::steady_clock::now()) {}

    void show(double fraction)
    {
        constexpr int kWidth = 30;
        const int filled = int(fraction * kWidth + 1e-9);
        const std::int64_t done = std::int64_t(fraction * double(frames_) + 0.5);
        // The renderer also asks between frames; a log gets a line per frame only.
        if (!tty_ && done == shown_) return;
        shown_ = done;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const double fps = seconds > 0 ? double(done) / seconds : 0;
        const double left = fps > 0 ? double(frames_ - done) / fps : 0;
        std::string bar(size_t(filled), '#');
        bar.append(size_t(kWidth - filled), '.');
        std::fprintf(stderr, "%s[%s] %3d%%  %lld/%lld frames  %.1f fps  %.0f s left  ", tty_ ? "\r" : "", bar.c_str(),
                     int(fraction * 100 + 1e-9), static_cast<long long>(done), static_cast<long long>(frames_), fps,
                     left);
        if (!tty_) std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    void end() const
    {
        if (tty_) std::fputc('\n', stderr);
    }

private:
    std::int64_t frames_;
    std::int64_t shown_ = -1;
    std::chrono::steady_clock::time_point start_;
    bool tty_ = ::isatty(STDERR_FILENO);
};

} // namespace

int main(int argc, char** argv)
{
    std::string takePath, moviePath;
    TakeRenderer::Options options;
    bool hud = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--hud") {
            hud = true;
        } else if (arg.starts_with("--")) {
            if (i + 1 >= argc) return usage("missing value for " + arg);
            const std::string value = argv[++i];
            char* end = nullptr;
            if (arg == "--size") {
                if (std::sscanf(value.c_str(), "%dx%d", &options.width, &options.height) != 2 || options.width < 2 ||
                    options.height < 2)
                    return usage("size must be WxH");
            } else if (arg == "--fps") {
                const auto fps = number(value);
                if (!fps || !TakeRenderer::frameRate(*fps))
                    return usage("fps must be a whole number from 1 to 1000, or 23.976, 29.97 or 59.94, not \"" +
                                 value + "\"");
                options.fps = *fps;
            } else if (arg == "--codec") {
                const auto codec = fromText<TakeRenderer::Codec>(value);
                if (!codec) return usage("codec must be hevc or prores");
                options.codec = *codec;
            } else if (arg == "--samples") {
                options.samples = std::strtoll(value.c_str(), &end, 10);
                if (*end) return usage("samples must be a whole number");
            } else {
                return usage("unknown option " + arg);
            }
        } else if (takePath.empty()) {
            takePath = arg;
        } else if (moviePath.empty()) {
            moviePath = arg;
        } else {
            return usage("one take and one movie");
        }
    }
    if (moviePath.empty()) return usage("a take file and a movie file are needed");

    std::optional<Take> take;
    try {
        take = Take::read(takePath);
    } catch (const Take::FileError& error) {
        std::fprintf(stderr, "veltrane-movie: %s\n", error.what());
        return 1;
    }

    std::signal(SIGINT, interrupt);
    std::signal(SIGTERM, interrupt);
    const std::int64_t frames = TakeRenderer::frameCount(*take, options.fps);
    std::fprintf(stderr, "%s: %.2f s, %lld frames of %dx%d at %g fps, %s, %lld samples per pixel\n", takePath.c_str(),
                 take->seconds(), static_cast<long long>(frames), options.width, options.height, options.fps,
                 std::string(toText(options.codec)).c_str(), static_cast<long long>(options.samplesPerPixel()));
    MainQueue queue;
    queue.pump(); // this thread builds the HUD's frames
    std::optional<HUDOverlays> overlays;
    TakeRenderer::Overlay overlay;
    if (hud) {
        overlays.emplace(HUDOverlays::Desc{&queue, nullptr, {}, &MelodyLibrary::shared(), {}});
        overlay = overlays->overlay(*take, options.width, options.height, [] { return interrupted.load(); });
        if (!overlay && take->hud.empty()) std::fprintf(stderr, "the take has no HUD states: no HUD on the movie\n");
    }
    ProgressBar bar(frames);
    const auto start = std::chrono::steady_clock::now();
    bool complete = false;
    // The progress bar is drawn from the render thread only.
    auto rendering = std::async(std::launch::async, [&] {
        return TakeRenderer::render(
            *take, moviePath, options,
            [&](double fraction) {
                bar.show(fraction);
                return !interrupted;
            },
            overlay);
    });
    while (rendering.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) queue.pump();
    try {
        complete = rendering.get();
    } catch (const std::exception& error) {
        bar.end();
        std::fprintf(stderr, "movie export failed: %s\n", error.what());
        return 1;
    }
    bar.end();
    // A Ctrl+C after the last question finds the movie complete: it is written, and said so.
    if (!complete) {
        std::fprintf(stderr, "cancelled: nothing written\n");
        return 130;
    }
    std::fprintf(stderr, "%s in %.1f s\n", moviePath.c_str(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
