/*
 * Sends the program's MIDI through one virtual port. Start opens the port and clears the record of
 * sounding notes. Send packs events as UMP words into the preallocated buffer and hands each list
 * to the port. Stop flushes, cancels what is still pending, turns off every note marked in
 * turnedOn_ and closes the port. turnedOn_ is set only by send and cleared by start and stop, so
 * it covers the note-ons since the last start.
 */
#include "MIDIIO/MIDIOutput.h"

#include <algorithm>
#include <chrono>

namespace veltrane {

namespace {
const char* kindText(MIDIOutput::Failure::Kind kind)
{
    return kind == MIDIOutput::Failure::Kind::clientNotCreated ? "clientNotCreated" : "sourceNotCreated";
}
} // namespace

MIDIOutput::Failure::Failure(Kind kind, std::int32_t status)
    : std::runtime_error(std::string(kindText(kind)) + "(" + std::to_string(status) + ")"), kind(kind), status(status)
{}

MIDIOutput::MIDIOutput(std::string name, MidiBackend backend)
    : name_(std::move(name)), buffer_(std::make_unique<std::array<std::uint8_t, bufferBytes>>()),
      port_(MidiOutputDesc{backend, name_ + " Out", name_})
{}

MIDIOutput::~MIDIOutput() { stop(); }

void MIDIOutput::start()
{
    if (running_) return;
    try {
        // A port that opens to false leaves the output stopped without throwing. A MidiError
        // becomes a Failure: the client stage gives clientNotCreated, and any other stage gives
        // sourceNotCreated.
        running_ = port_.open();
    } catch (const MidiError& e) {
        throw Failure(e.stage == MidiError::Stage::client ? Failure::Kind::clientNotCreated
                                                          : Failure::Kind::sourceNotCreated,
                      e.status);
    }
    turnedOn_.reset();
}

void MIDIOutput::stop()
{
    if (!running_) return;
    // What was sent to leave at once (a last note-off, a clock stop) leaves, and so do the note-offs;
    // later sends are dropped. One deadline for both waits: a port whose system stopped running its
    // periods holds the stop up once, not twice.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(stopDrainSeconds);
    // Gives the seconds left before the shared deadline, never negative, so close gets what flush
    // did not use: a flush taking 1.5 s leaves 0.5 s.
    const auto left = [&] { return std::max(0.0, std::chrono::duration<double>(deadline - Clock::now()).count()); };
    port_.flush(left());
    // Cancelled before the note-offs are sent, so that they are not dropped with the rest;
    // running_ is still true here, which send needs.
    port_.cancelPending();
    std::vector<MIDIEvent> offs;
    // Bit i is channel i / 128, note i % 128: bit 389 is channel 3, note 5.
    for (std::size_t i = 0; i < turnedOn_.size(); ++i)
        if (turnedOn_[i])
            offs.push_back(
                MIDIEvent::noteOff(static_cast<std::uint8_t>(i % 128), 0, static_cast<std::uint8_t>(i / 128)));
    send(offs, 0);
    turnedOn_.reset();
    port_.close(left());
    running_ = false;
}

void MIDIOutput::send(std::span<const MIDIEvent> events, std::uint64_t hostTime)
{
    if (!running_ || events.empty()) return;
    MIDIEventListWriter list(buffer_->data(), buffer_->size());
    for (const MIDIEvent& e : events) {
        // Only note-ons set bits, and a later note-off does not clear its bit, so stop sends an
        // off for every note begun since start.
        if (e.kind == MIDIEvent::Kind::noteOn) turnedOn_.set((e.channelByte & 0x0F) * 128u + (e.note() & 0x7F));
        const std::uint32_t word = e.umpWord();
        // When a word does not fit, the full list goes out and the list starts over with that
        // word, so nothing is written past the buffer.
        if (!list.add(hostTime, word)) {
            handOver(list);
            list.init();
            list.add(hostTime, word);
        }
    }
    handOver(list);
}

void MIDIOutput::send(const MIDIEvent& event, std::uint64_t hostTime) { send(std::span(&event, 1), hostTime); }

void MIDIOutput::note(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel, std::uint64_t at,
                      std::uint64_t off)
{
    // Velocity is raised to 1 because, by MIDI convention, a note-on with velocity 0 is read as a
    // note-off.
    send(MIDIEvent::noteOn(note, std::max<std::uint8_t>(velocity, 1), channel), at);
    send(MIDIEvent::noteOff(note, 0, channel), off);
}

void MIDIOutput::handOver(const MIDIEventListWriter& list)
{
    // Each packet goes to the port with its own stamp, so a list sent in several parts keeps its
    // host time.
    UMP::forEachPacket(list.bytes(), [this](std::uint64_t stamp, std::span<const std::uint32_t> words) {
        port_.send(words.data(), words.size(), stamp);
    });
}

} // namespace veltrane
