/*
 * Reads the `--ui` script into key/value pairs and applies them to the instrument state. Some are
 * applied at once; others become one-shot tasks on the main queue, plus a repeating state-line
 * timer. The returned Running owns an `alive` token. Delayed tasks hold it weakly and skip their
 * step once it is gone, and its destructor cancels the timer. Setup lets a caller substitute the
 * queue, clock, output streams and stage output.
 */
#include "VeltraneApp/Shell/UIScript.h"

#include "Support/EnumText.h"
#include "VeltraneApp/HUD/ActivityMonitor.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/Shell/LaunchArguments.h"
#include "VeltraneApp/Shell/StageOutput.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstring>

namespace veltrane::UIScript {

namespace {

// A finite decimal number written as the whole value ("nan" and "inf" are none).
std::optional<double> finiteNumber(std::string_view text)
{
    double value = 0;
    // from_chars must use up the whole text: "0.5" gives 0.5, but "0.5x" and " 0.5" give none. A
    // leading '+' is not accepted. "nan" and "inf" do parse, and isfinite then rejects them.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Plain decimal digits, 0...4294967295: no sign, no space, no exponent.
std::optional<std::uint32_t> seedNumber(std::string_view text)
{
    // The digit check rejects signs, spaces and exponents before parsing. "4294967296" parses as a
    // 64-bit value and is then refused as too large. A run of digits too long for 64 bits fails
    // inside from_chars.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 0xFFFF'FFFFull) return std::nullopt;
    return std::uint32_t(value);
}

// A step `seconds` from now, while the script's owner lives.
void later(MainQueue& queue, const std::weak_ptr<char>& alive, double seconds, std::function<void()> step)
{
    queue.postAfter(seconds, [alive, step = std::move(step)] {
        // The weak pointer is locked when the task fires, so the step runs only if the Running
        // still exists then.
        if (alive.lock()) step();
    });
}

} // namespace

Running::~Running()
{
    // A timer id of 0 means there is no state line, or it has already stopped.
    if (timer) queue.cancelTimer(timer);
}

Pairs parse(std::string_view script)
{
    Pairs pairs;
    std::size_t from = 0;
    // `<=` lets the loop visit the item after a final comma, which is empty and dropped. find
    // returns npos past the last comma, and min turns that into the end of the text.
    while (from <= script.size()) {
        const std::size_t comma = std::min(script.find(',', from), script.size());
        std::string_view item = script.substr(from, comma - from);
        from = comma + 1;
        // Trace of "a,b=2,,=c=d": "a" becomes a=1, "b=2" becomes b=2, the empty item is skipped,
        // and "=c=d" loses its leading "=" and becomes c=d.
        item.remove_prefix(std::min(item.find_first_not_of('='), item.size()));
        if (item.empty()) continue; // empty, or nothing but "="
        const std::size_t equals = item.find('=');
        const std::string_view key = item.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? "" : item.substr(equals + 1);
        // insert_or_assign lets a repeated key keep its last value.
        pairs.insert_or_assign(std::string(key), value.empty() ? "1" : std::string(value));
    }
    return pairs;
}

std::string stateLine(const InstrumentState& state, double now)
{
    const Complex centre = state.centre.get().doubles();
    const char* format = "state t=%.1f x=%.9f y=%.9f zoom=%.4g playing=%d paused=%d freq=%.1f notes=%d\n";
    const auto print = [&](char* buffer, std::size_t size) {
        return std::snprintf(buffer, size, format, now, centre.x, centre.y, state.zoom.get(),
                             int(state.isPlaying.get()), int(state.movementPaused.get()),
                             state.audioParams.get().frequency, int(state.activeNotes.get().size()));
    };
    // The first snprintf only measures the line; a negative result gives an empty line. The second
    // call writes into the string's size() + 1 characters, so its terminating '\0' lands on the
    // string's own terminator.
    std::string line(std::size_t(std::max(print(nullptr, 0), 0)), '\0');
    print(line.data(), line.size() + 1);
    return line;
}

std::unique_ptr<Running> apply(const std::vector<std::string>& arguments, InstrumentState& state, Setup setup)
{
    const auto script = launchValue(arguments, "--ui");
    if (!script) return nullptr;
    MainQueue* queue = setup.queue ? setup.queue : &MainQueue::main();
    const Clock* clock = setup.clock ? setup.clock : &Clock::steady();
    std::FILE* out = setup.out ? setup.out : stdout;
    std::FILE* errors = setup.errors ? setup.errors : stderr;
    StageOutput* stage = setup.stage ? setup.stage : &StageOutput::shared();
    auto running = std::make_unique<Running>(*queue);
    const std::weak_ptr<char> alive = running->alive;
    // The delayed tasks capture this pointer, so the state must outlive the returned Running.
    InstrumentState* s = &state;
    // Captures queue and alive by reference, so it is usable only while apply runs.
    const auto after = [&](double seconds, std::function<void()> step) {
        later(*queue, alive, seconds, std::move(step));
    };

    const Pairs pairs = parse(*script);
    const auto value = [&](std::string_view key) -> std::optional<std::string> {
        const auto it = pairs.find(key);
        if (it == pairs.end()) return std::nullopt;
        return it->second;
    };
    const auto is = [&](std::string_view key, std::string_view wanted) { return value(key) == wanted; };

    if (const auto v = value("tab"))
        if (const auto tab = fromText<InstrumentState::Tab>(*v)) state.hudTab.set(*tab);
    if (is("intro", "0")) state.introVisible.set(false);
    if (is("hud", "stay")) ActivityMonitor::keepVisible = true;
    if (const auto v = value("volume"))
        if (const auto volume = finiteNumber(*v)) state.audioParams.modify([&](AudioParams& p) { p.volume = *volume; });
    if (const auto v = value("melody")) {
        state.melodyID.set(*v);
        // Clearing the BPM makes the new melody play at its own tempo.
        state.melodyBPM.set(std::nullopt);
    }
    if (const auto v = value("bass")) state.melodyBass.set(*v != "0");
    if (is("fly", "1")) state.melodyFly.set(true);
    if (is("colours", "0")) state.melodyColours.set(false);
    if (const auto v = value("seed"))
        if (const auto seed = seedNumber(*v)) state.flightSeed.set(*seed);
    if (const auto v = value("captureout")) {
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(*v, error);
        state.captureDestination.set(error ? std::filesystem::path(*v) : path);
    }
    if (is("melodyrec", "1")) after(melodyDelay, [s] { s->actions.get().toggleMelodyCapture(); });
    if (is("melodymenu", "1")) after(melodyDelay, [s] { s->melodyMenuOpen.set(true); });
    if (is("melodyplay", "1")) after(melodyDelay, [s] { s->melodyPlaying.set(true); });
    if (is("help", "1")) state.helpOpen.set(true);
    if (is("presets", "1")) state.presetMenuOpen.set(true);
    if (const auto v = value("palette"))
        if (const auto palette = fromText<Palette>(*v)) state.setPalette(*palette);
    if (is("movement", "1")) state.movement.modify([](MovementSettings& m) { m.enabled = true; });
    if (const auto v = value("mode"))
        if (const auto mode = fromText<MovementMode>(*v))
            state.movement.modify([&](MovementSettings& m) { m.mode = *mode; });
    if (is("stage", "1")) after(stageDelay, [s, stage] { stage->show(*s, true); });
    if (is("log", "1")) {
        // A reader of the line that went away must not end the program: the write fails instead.
        std::signal(SIGPIPE, SIG_IGN);
        Running* r = running.get();
        // r is the Running that owns this timer; its destructor cancels the timer.
        running->timer = queue->addTimer(logInterval, [s, r, out, errors, clock] {
            const std::string line = stateLine(*s, clock->now());
            // errno is cleared so that a failure that sets no error code reports the generic text.
            errno = 0;
            if (std::fputs(line.c_str(), out) >= 0 && std::fflush(out) == 0) return;
            const int code = errno;
            // Zeroing the id after cancelling makes logging() false and keeps the destructor from
            // cancelling again.
            r->queue.cancelTimer(r->timer);
            r->timer = 0;
            std::fprintf(errors, "state line stopped: %s\n", code ? std::strerror(code) : "the write failed");
            std::fflush(errors);
        });
    }
    const bool lock = is("lock", "1");
    if (is("play", "1") || lock)
        after(playDelay, [s, lock, queue, alive] {
            if (!s->isPlaying.get()) s->actions.get().togglePlay();
            // Uses `later` directly, because `after` refers to locals of apply that are gone by
            // now. The lock comes 0.5 s after this step, 1.0 s after apply.
            if (lock) later(*queue, alive, lockDelay, [s] { s->actions.get().toggleLock(); });
        });
    return running;
}

} // namespace veltrane::UIScript
