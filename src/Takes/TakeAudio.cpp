#include "Takes/TakeRenderer.h"

#include "Platform/Files/Files.h"
#include "Synth/OfflineRenderer.h"
#include "Synth/WAV.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace veltrane::TakeRenderer {

namespace {

constexpr int kBlock = 128;
// The longest run rendered between two questions to keepGoing: whole blocks, so that the kernel
// sees the same blocks however the sound is asked for.
constexpr std::int64_t kRun = kBlock * 512;
constexpr double kReverbHysteresis = 0.05; // seconds of decay that do not justify a rebuild
constexpr int kWAVBits = 24;

int wavRate(const Take& take) { return static_cast<int>(std::trunc(take.sampleRate)); }

bool setsReverbDecay(const Take::Event& e)
{
    return (e.type == VK_EVENT_PARAM || e.type == VK_EVENT_PARAM_NO_RAMP) && e.param == VK_P_REVERB_DECAY;
}

// Events and snapshots in one order: by frame, then by position, events and snapshots of one frame
// interleaving as 2i and 2i + 1.
struct Item {
    std::int64_t frame;
    std::size_t order;
};

std::vector<Item> scheduleOf(const Take& take)
{
    std::vector<Item> schedule;
    schedule.reserve(take.events.size() + take.orbits.size());
    for (std::size_t i = 0; i < take.events.size(); ++i) schedule.push_back({take.events[i].frame, 2 * i});
    for (std::size_t i = 0; i < take.orbits.size(); ++i) schedule.push_back({take.orbits[i].frame, 2 * i + 1});
    std::sort(schedule.begin(), schedule.end(),
              [](const Item& a, const Item& b) { return a.frame != b.frame ? a.frame < b.frame : a.order < b.order; });
    return schedule;
}

} // namespace

struct SoundStream::State {
    const Take& take;
    OfflineRenderer renderer;
    std::int64_t length;
    std::vector<Item> schedule;
    std::size_t nextItem = 0;
    int slot = 1;
    std::optional<float> rebuild; // a reverb decay still waiting for the kernel to take the last build
    std::vector<float> left, right;
    std::size_t given = 0; // frames of left and right already handed out
    bool stopped = false;

    explicit State(const Take& take)
        : take(take), renderer(take.sampleRate), length(std::max<std::int64_t>(take.length, 0)),
          schedule(scheduleOf(take))
    {}

    std::int64_t buffered() const { return std::int64_t(left.size() - given); }

    // Up to `target`, at most the whole blocks that cover `wanted` frames.
    void run(std::int64_t target, std::int64_t wanted)
    {
        const std::int64_t blocks = (std::max<std::int64_t>(wanted, 1) + kBlock - 1) / kBlock * kBlock;
        auto [l, r] = renderer.render(std::min({target - renderer.frame(), blocks, kRun}), kBlock);
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
    void block() { run(renderer.frame() + kBlock, kBlock); }

    // One item of the schedule, once the sound has reached its frame.
    void apply(const Item& item)
    {
        if (item.order % 2 == 1) {
            const Take::OrbitSnapshot& orbit = take.orbits[item.order / 2];
            slot = 1 - slot;
            renderer.setOrbit(orbit.points, static_cast<long>(orbit.length), slot);
            return;
        }
        const Take::Event& e = take.events[item.order / 2];
        vk_event k = e.kernelEvent();
        k.frame = std::max(e.frame, renderer.frame());
        // A ring filled by more than 4096 events at one frame is emptied by one block; an event
        // beyond the length would only wait behind others that never fall due, so it is let go.
        if (renderer.push(k) != 0 && e.frame <= length) {
            block();
            k.frame = renderer.frame();
            renderer.push(k);
        }
        if (setsReverbDecay(e) &&
            std::fabs(double(vk_reverb_decay(renderer.kernel())) - double(e.value)) > kReverbHysteresis)
            rebuild = e.value;
    }

    // One piece of work towards `wanted` more frames; false once the sound has ended.
    bool step(std::int64_t wanted)
    {
        if (rebuild) {
            // The kernel takes a finished impulse response only while it renders.
            if (vk_reverb_build(renderer.kernel(), *rebuild) == 1)
                block();
            else
                rebuild.reset();
            return true;
        }
        if (nextItem < schedule.size()) {
            const Item& item = schedule[nextItem];
            const std::int64_t target = std::min(item.frame, length);
            if (renderer.frame() < target) {
                run(target, wanted);
            } else {
                ++nextItem;
                apply(item);
            }
            return true;
        }
        if (renderer.frame() < length) {
            run(length, wanted);
            return true;
        }
        return false;
    }
};

SoundStream::SoundStream(const Take& take) : state_(std::make_unique<State>(take)) {}

SoundStream::~SoundStream() = default;

bool SoundStream::stopped() const { return state_->stopped; }

std::pair<std::span<const float>, std::span<const float>> SoundStream::next(std::int64_t most,
                                                                            const std::function<bool()>& keepGoing)
{
    State& s = *state_;
    s.left.erase(s.left.begin(), s.left.begin() + std::ptrdiff_t(s.given));
    s.right.erase(s.right.begin(), s.right.begin() + std::ptrdiff_t(s.given));
    s.given = 0;
    most = std::max<std::int64_t>(most, 0);
    while (!s.stopped && s.buffered() < most) {
        if (keepGoing && !keepGoing()) {
            s.stopped = true;
            break;
        }
        if (!s.step(most - s.buffered())) break;
    }
    const std::size_t n = std::size_t(std::min(s.buffered(), most));
    s.given = n;
    return {std::span<const float>(s.left.data(), n), std::span<const float>(s.right.data(), n)};
}

std::pair<std::vector<float>, std::vector<float>> renderAudio(const Take& take)
{
    SoundStream sound(take);
    std::pair<std::vector<float>, std::vector<float>> out;
    out.first.reserve(static_cast<std::size_t>(std::max<std::int64_t>(take.length, 0)));
    out.second.reserve(out.first.capacity());
    for (;;) {
        const auto [left, right] = sound.next(kRun);
        if (left.empty()) break;
        out.first.insert(out.first.end(), left.begin(), left.end());
        out.second.insert(out.second.end(), right.begin(), right.end());
    }
    return out;
}

std::uint64_t wavBytes(const Take& take)
{
    const auto frames = std::uint64_t(std::max<std::int64_t>(take.length, 0));
    return WAV::header(2, frames, wavRate(take), kWAVBits).size() + WAV::dataSize(2, frames, wavRate(take), kWAVBits);
}

bool writeWAV(const Take& take, const std::filesystem::path& file, const std::function<bool()>& keepGoing)
{
    const int rate = wavRate(take);
    WAV::header(2, std::uint64_t(std::max<std::int64_t>(take.length, 0)), rate, kWAVBits); // too long for a WAV?
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) throw Files::Error(file, std::strerror(errno));
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closing(out, std::fclose);
    auto put = [&](const std::uint8_t* bytes, std::size_t n) {
        if (std::fwrite(bytes, 1, n, out) != n) throw Files::Error(file, std::strerror(errno));
    };
    // Room for the header, written with the sizes once the sound has ended: reverb waits can make
    // the sound longer than the take.
    const std::size_t headerSize = WAV::header(2, 0, rate, kWAVBits).size();
    put(WAV::header(2, 0, rate, kWAVBits).data(), headerSize);
    std::vector<std::uint8_t> image;

    SoundStream sound(take);
    std::uint64_t frames = 0;
    std::vector<std::vector<float>> piece(2);
    for (;;) {
        const auto [left, right] = sound.next(kRun, keepGoing);
        if (sound.stopped()) return false;
        if (left.empty()) break;
        frames += left.size();
        WAV::dataSize(2, frames, rate, kWAVBits); // throws once the sound passes what a WAV file holds
        piece[0].assign(left.begin(), left.end());
        piece[1].assign(right.begin(), right.end());
        image = WAV::encode(piece, rate, kWAVBits);
        put(image.data() + headerSize, image.size() - headerSize);
    }
    const auto header = WAV::header(2, frames, rate, kWAVBits);
    if (std::fseek(out, 0, SEEK_SET) != 0) throw Files::Error(file, std::strerror(errno));
    put(header.data(), header.size());
    if (std::fflush(out) != 0) throw Files::Error(file, std::strerror(errno));
    return true;
}

} // namespace veltrane::TakeRenderer
