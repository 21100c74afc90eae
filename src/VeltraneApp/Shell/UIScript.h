#pragma once
// The start-up script (`--ui SCRIPT`): comma-separated items of a key and a value joined by "=",
// applied once the window's sound side is up, for demonstrations and automation.
//
// Reading: items split at every ","; empty items are dropped; an item splits at its first "=" after
// any leading "="s (so "=x" is the key "x", and a value may hold "="); a bare key, or a key with an
// empty value, has the value "1"; an item of nothing but "=" has no key and is ignored. A repeated key
// takes its last value. Keys are case-sensitive; unknown keys and values that do not parse are
// ignored. Where a key wants "1" (or "0") the value must be exactly that text.
//
// The keys are applied in this fixed order, whatever order they were written in:
//   tab (sound, movement, visual), intro=0, hud=stay (the HUD never fades), volume (a finite number,
//   not clamped), melody (an id; its own tempo), bass (false only for "0"), fly=1, colours=0, seed
//   (plain digits, 0...4294967295), captureout (a path, relative to the working directory), then
//   1.5 s later melodyrec=1 (toggles the capture), melodymenu=1, melodyplay=1; at once help=1,
//   presets=1, palette (a palette's text), movement=1, mode (an engine's text); 1.0 s later stage=1
//   (the stage output in its test form); log=1 (the state line every 0.5 s, the first 0.5 s from now);
//   0.5 s later play=1 (the drone, unless it plays) and lock=1 (the same, then the tone locked 0.5 s
//   after that). Delayed steps are one-shot tasks on the main queue, posted in that order; with
//   equal deadlines the queue keeps posting order.
//
// The state line, flushed after each line so that a reader gets every one at once:
//   state t=%.1f x=%.9f y=%.9f zoom=%.4g playing=%d paused=%d freq=%.1f notes=%d
// with the media time, the centre as doubles, the zoom, isPlaying, movementPaused, the frequency and
// the number of notes held. A reader that goes away costs no more than the line: SIGPIPE is ignored,
// and the first write that fails ends the state line with one line on standard error.
//
// Main thread only.
#include "Platform/Clock/Clock.h"
#include "Platform/Queues/MainQueue.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

class InstrumentState;
class StageOutput;

namespace UIScript {

inline constexpr double playDelay = 0.5;
inline constexpr double lockDelay = 0.5; // after the drone's start
inline constexpr double stageDelay = 1.0;
inline constexpr double melodyDelay = 1.5;
inline constexpr double logInterval = 0.5;

using Pairs = std::map<std::string, std::string, std::less<>>;

struct Setup {
    MainQueue* queue = nullptr;   // default: the main queue
    const Clock* clock = nullptr; // the media clock of the state line; default: the steady clock
    std::FILE* out = nullptr;     // the state line; default: standard output
    std::FILE* errors = nullptr;  // default: standard error
    StageOutput* stage = nullptr; // default: the shared stage output
};

// What a script leaves behind: its delayed steps and the state line, which end when it goes (a
// window's content keeps it as long as it lives).
struct Running {
    explicit Running(MainQueue& queue) : queue(queue) {}
    ~Running();
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool logging() const { return timer != 0; }

    MainQueue& queue;
    MainQueue::TimerId timer = 0;                           // the state line's
    std::shared_ptr<char> alive = std::make_shared<char>(); // the delayed steps hold it weakly
};

Pairs parse(std::string_view script);

// Applies the script after the first "--ui"; nothing when there is none or it is the last argument.
std::unique_ptr<Running> apply(const std::vector<std::string>& arguments, InstrumentState& state, Setup setup = {});

// One state line at media time `now`, with its newline.
std::string stateLine(const InstrumentState& state, double now);

} // namespace UIScript
} // namespace veltrane
