#pragma once
// Oscillator waveform of the drone, key and step voices; the raw value is what the kernel reads (its
// VK_WAVE_* codes, held to these cases in KernelParams.cpp).

#include "Support/EnumText.h"

#include <array>
#include <optional>
#include <string_view>

namespace veltrane {

enum class Waveform : int {
    sawtooth = 0,
    sine = 1,
    square = 2,
    triangle = 3,
    pulse = 4,
    pwm = 5,
};

// The case names, as a locked tone stores its waveform; the cases in their raw values' order.
template <>
struct EnumTexts<Waveform> {
    static constexpr std::array table{
        std::pair{Waveform::sawtooth, std::string_view{"sawtooth"}},
        std::pair{Waveform::sine, std::string_view{"sine"}},
        std::pair{Waveform::square, std::string_view{"square"}},
        std::pair{Waveform::triangle, std::string_view{"triangle"}},
        std::pair{Waveform::pulse, std::string_view{"pulse"}},
        std::pair{Waveform::pwm, std::string_view{"pwm"}},
    };
};

constexpr int rawValue(Waveform w) { return static_cast<int>(w); }

// Nothing for a raw value no case has.
constexpr std::optional<Waveform> waveformFromRawValue(int raw)
{
    for (Waveform w : allCases<Waveform>)
        if (rawValue(w) == raw) return w;
    return std::nullopt;
}

// "SAW", "SIN", "SQU", "TRI", "PLS", "PWM".
std::string_view label(Waveform w);

} // namespace veltrane
