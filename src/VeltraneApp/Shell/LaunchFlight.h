#pragma once
// The launch view: `--views FILE --fly-to ID` names a view of a views file (VeltraneApp/ViewsFile.h,
// read leniently) that the window flies to at start. When the window first appears it takes the
// view's formula, palette (the colour shift back to 0) and Julia constant, and a Julia view starts
// over from 0 + 0i at zoom 1; one second later the flight begins (2600 ms at its base).
//
// Main thread only.
#include "FractalCore/BigComplex.h"
#include "FractalCore/Complex.h"
#include "FractalCore/FractalType.h"
#include "FractalCore/Palette.h"

#include <optional>
#include <string>
#include <vector>

namespace veltrane {

class InstrumentState;

struct LaunchFlight {
    static constexpr double delaySeconds = 1;
    static constexpr double baseDurationMs = 2600;

    BigComplex centre;
    double zoom = 1; // as read: the flight clamps it
    FractalType type = FractalType::mandelbrot;
    Palette palette = Palette::obsidian;
    Complex juliaC;

    // Nothing without --fly-to or --views (or with either as the last argument). Throws
    // ViewsFile::Error when the views file cannot be read or holds no view of that id: the program
    // was asked for a start it cannot make. The views file is read whenever --views is given.
    static std::optional<LaunchFlight> fromArguments(const std::vector<std::string>& arguments);

    // What happens at once: formula, palette, Julia constant, and the Julia view reset.
    void prepare(InstrumentState& state) const;
    // The flight itself, from wherever the view is then.
    void fly(InstrumentState& state) const;
};

} // namespace veltrane
