#include "Synth/KernelParams.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <utility>

#include "CSynth/params.h"
#include "Music/Notes.h"
#include "Support/EnumText.h"

namespace veltrane {

namespace {

// Double to float without leaving float's range (a larger double would be undefined behaviour to
// convert); NaN passes through and the kernel ignores it.
constexpr float toFloat(double x)
{
    constexpr double top = std::numeric_limits<float>::max();
    if (x > top) return std::numeric_limits<float>::infinity();
    if (x < -top) return -std::numeric_limits<float>::infinity();
    return (float)x;
}

// A field of the sound record as the kernel reads it: enumerations as their case position, the
// rolloff as its count of filter sections.
constexpr float kernelValue(double x) { return toFloat(x); }
constexpr float kernelValue(AudioParams::Rolloff r) { return (float)stages(r); }
constexpr float kernelValue(Waveform w) { return (float)rawValue(w); }
template <TextEnum E>
constexpr float kernelValue(E e)
{
    return (float)caseIndex(e);
}

// The sound record fills indices 0..27 in its field order: the same names as the kernel's table, and
// its defaults are the kernel's start state.
constexpr bool recordMatchesKernelTable()
{
    int i = 0;
    bool same = true;
    const AudioParams defaults = AudioParams::defaults();
    AudioParams::forEachField([&](const char* key, auto member) {
        const vk_param_info& info = vk_param_table[(std::size_t)i];
        same = same && i < vk_sound_record_params && info.name == key &&
               kernelValue(defaults.*member) == info.defaultValue;
        ++i;
    });
    return same && i == vk_sound_record_params;
}
static_assert(recordMatchesKernelTable(), "the sound record's fields are the kernel vector's indices 0..27");
static_assert(VK_P_WAVEFORM == vk_sound_record_params && VK_P_MIC_GAIN == VK_P_WAVEFORM + 1 &&
                  VK_P_STEP_WAVEFORM == VK_P_MIC_GAIN + 1 && VK_P_STEP_WAVEFORM + 1 == VK_PARAM_COUNT,
              "after the record: the waveform, the microphone gain and the step waveform");

// The kernel's codes are the cases of the enumerations that give them: each case, in their order,
// is sent as the code named for it, and the kernel knows no case more.
template <TextEnum E>
constexpr bool sentAsKernelCodes(std::initializer_list<std::pair<E, int>> codes, int kernelCount)
{
    if (codes.size() != allCases<E>.size() || kernelCount != (int)codes.size()) return false;
    std::size_t i = 0;
    for (const auto& [value, code] : codes)
        if (value != allCases<E>[i++] || kernelValue(value) != (float)code) return false;
    return true;
}
using Filter = AudioParams::FilterType;
using Noise = AudioParams::NoiseType;
using Mode = AudioParams::SynthMode;
static_assert(sentAsKernelCodes<Filter>({{Filter::lowpass, VK_FILTER_LOWPASS},
                                         {Filter::highpass, VK_FILTER_HIGHPASS},
                                         {Filter::bandpass, VK_FILTER_BANDPASS},
                                         {Filter::notch, VK_FILTER_NOTCH}},
                                        VK_FILTER_COUNT));
static_assert(sentAsKernelCodes<Noise>(
    {{Noise::white, VK_NOISE_WHITE}, {Noise::pink, VK_NOISE_PINK}, {Noise::brown, VK_NOISE_BROWN}}, VK_NOISE_COUNT));
static_assert(sentAsKernelCodes<Mode>({{Mode::subtractive, VK_MODE_SUBTRACTIVE},
                                       {Mode::fm, VK_MODE_FM},
                                       {Mode::am, VK_MODE_AM},
                                       {Mode::orbit, VK_MODE_ORBIT}},
                                      VK_MODE_COUNT));
static_assert(sentAsKernelCodes<Waveform>({{Waveform::sawtooth, VK_WAVE_SAWTOOTH},
                                           {Waveform::sine, VK_WAVE_SINE},
                                           {Waveform::square, VK_WAVE_SQUARE},
                                           {Waveform::triangle, VK_WAVE_TRIANGLE},
                                           {Waveform::pulse, VK_WAVE_PULSE},
                                           {Waveform::pwm, VK_WAVE_PWM}},
                                          VK_WAVE_COUNT));

} // namespace

KernelParams::KernelParams() { last.fill(std::numeric_limits<float>::quiet_NaN()); }

std::array<float, KernelParams::count> KernelParams::values(const AudioParams& p, Waveform waveform,
                                                            Waveform stepWaveform)
{
    std::array<float, count> v{};
    std::size_t i = 0;
    AudioParams::forEachField([&](const char*, auto member) { v[i++] = kernelValue(p.*member); });
    v[VK_P_WAVEFORM] = kernelValue(waveform);
    v[VK_P_MIC_GAIN] = 0.0f;
    v[VK_P_STEP_WAVEFORM] = kernelValue(stepWaveform);
    return v;
}

std::vector<vk_event> KernelParams::events(const AudioParams& params, Waveform waveform, Waveform stepWaveform,
                                           double micGain, int64_t frame)
{
    std::array<float, count> v = values(params, waveform, stepWaveform);
    v[VK_P_MIC_GAIN] = toFloat(micGain);
    std::vector<vk_event> out;
    auto visit = [&](int i) {
        // != is true whenever either side is NaN, so a NaN in `last` always counts as changed.
        if (v[i] != last[i]) out.push_back(vk_event{frame, VK_EVENT_PARAM, i, 0, v[i], 0, 0});
    };
    for (int i = 0; i < count; ++i)
        if (i != VK_P_GLIDE) visit(i);
    visit(VK_P_GLIDE);
    last = v;
    return out;
}

vk_event kernelEvent(const MelodyPlayer::Event& event)
{
    vk_event e{event.frame, VK_EVENT_KEY_OFF, 0, event.id, 0, 0, 0};
    if (event.kind == MelodyPlayer::Event::Kind::on) {
        e.type = VK_EVENT_KEY_ON;
        e.value = toFloat(Notes::midiToFrequency(event.note));
        e.value3 = toFloat(event.velocity);
    }
    return e;
}

} // namespace veltrane
