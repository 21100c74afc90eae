/*
 * Builds the instrument state and applies the setters whose writes carry side effects. Each setter
 * stores its value before making the follow-up write, so observers of the first property see it
 * before the second one changes.
 */
#include "VeltraneApp/InstrumentState.h"

#include "Music/Melodies.h"
#include "Platform/Json/EnumTextJson.h"
#include "VeltraneApp/MelodyLibrary.h"

#include <algorithm>
#include <random>

namespace veltrane {

namespace {

// Draws 32 bits from std::random_device to seed the first flight route.
std::uint32_t systemSeed()
{
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

} // namespace

// The first built-in melody is the starting selection.
InstrumentState::InstrumentState(MelodyLibrary& library, const Clock& clock)
    : melodyID(Melodies::all().front().id()), library(library), flightSeed(systemSeed()), clock_(clock)
{}

void InstrumentState::setPalette(Palette value)
{
    palette_.set(value);
    colourShift.set(0.0);
}

void InstrumentState::setWaveform(Waveform value)
{
    waveform_.set(value);
    waveformChosen.set(true);
}

void InstrumentState::setKeyboardOctaveOffset(std::int64_t value)
{
    keyboardOctaveOffset_.set(value);
    // A value outside -3...3 is stored first and then pulled back. For example, 5 notifies once
    // with 5 and again with 3.
    const std::int64_t clamped = std::clamp(keyboardOctaveOffset_.get(), minOctaveOffset, maxOctaveOffset);
    keyboardOctaveOffset_.set(clamped);
}

void to_json(Json::Value& json, InstrumentState::Tab value) { enumToJson(json, value); }
void from_json(const Json::Value& json, InstrumentState::Tab& value) { enumFromJson(json, value, "HUD tab"); }

} // namespace veltrane
