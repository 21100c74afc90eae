/*
 * Converts MIDIEvent to and from MIDI 1.0 bytes, UMP words and packed event lists, with every
 * status looked up in midiStatusTable through statusOf and kindOf. Channel messages from UMP words
 * and from byte streams both end in make, so each decoder masks data bytes and turns a note-on of
 * velocity 0 into a note-off the same way. MIDIEventListWriter builds its list in place in the
 * caller's buffer: init writes the header, and add appends words only after it. ByteDecoder keeps
 * running status and partial data between feed calls.
 */
#include "MIDIIO/MIDIEvent.h"

#include <cstring>

namespace veltrane {

namespace {

// A linear search of the seven table entries; gives 0 only for a kind the table lacks.
constexpr std::uint8_t statusOf(MIDIEvent::Kind kind) noexcept
{
    for (const auto& [k, status] : midiStatusTable)
        if (k == kind) return status;
    return 0;
}

// The kind a status byte names (a channel status by its high nibble), if it is one we carry.
constexpr std::optional<MIDIEvent::Kind> kindOf(std::uint8_t status) noexcept
{
    // Channel statuses lose their channel nibble before the search: 0x93 becomes 0x90 and gives
    // noteOn. System statuses are searched whole, so 0xF8 gives clock.
    const std::uint8_t key = status >= 0xF0 ? status : static_cast<std::uint8_t>(status & 0xF0);
    for (const auto& [k, s] : midiStatusTable)
        if (s == key) return k;
    return std::nullopt;
}

// Sixteen entries, one for each value of the type nibble, so wordCount's masked index is always in
// range.
constexpr std::array<int, 16> wordCounts{1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};

// Data bytes of a channel message in a MIDI 1.0 stream.
constexpr int dataBytesAfter(std::uint8_t status) noexcept
{
    const std::uint8_t high = status & 0xF0;
    // Program change (0xC0) and channel pressure (0xD0) carry one data byte; every other channel
    // status carries two.
    return high == 0xC0 || high == 0xD0 ? 1 : 2;
}

template <class T>
T load(const std::uint8_t* p) noexcept
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template <class T>
void store(std::uint8_t* p, T value) noexcept
{
    std::memcpy(p, &value, sizeof value);
}

} // namespace

std::optional<MIDIEvent> MIDIEvent::make(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) noexcept
{
    // Bytes below 0x80 are data bytes, and 0xF0 and above are system messages, so neither can
    // start a channel message here.
    if (status < 0x80 || status >= 0xF0) return std::nullopt;
    const auto kind = kindOf(status);
    if (!kind) return std::nullopt;
    const std::uint8_t channel = status & 0x0F, d1 = data1 & 0x7F, d2 = data2 & 0x7F;
    // For example, make(0x95, 60, 0) gives noteOff(60, 0, 5).
    if (*kind == Kind::noteOn && d2 == 0) return noteOff(d1, 0, channel);
    return MIDIEvent{*kind, d1, d2, channel};
}

std::optional<MIDIEvent> MIDIEvent::fromMIDI1UMP(std::uint32_t word) noexcept
{
    // The type is the top nibble; the group nibble is ignored; status, data1 and data2 sit in bits
    // 16–23, 8–15 and 0–7.
    if (word >> 28 != 2) return std::nullopt;
    return make(static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
                static_cast<std::uint8_t>(word));
}

std::optional<MIDIEvent> MIDIEvent::fromSystemUMP(std::uint32_t word) noexcept
{
    if (word >> 28 != 1) return std::nullopt;
    const std::uint8_t status = static_cast<std::uint8_t>(word >> 16);
    const auto kind = kindOf(status);
    // Without the 0xF8 bound, a type-1 word holding 0x90 would decode as a note-on.
    if (!kind || status < 0xF8) return std::nullopt;
    return MIDIEvent{*kind};
}

std::uint32_t MIDIEvent::umpWord() const noexcept
{
    const std::uint32_t status = statusOf(kind);
    // System kinds carry only their status. For a channel kind the channel fills the status's low
    // nibble: noteOn(60, 100, 2) gives 0x20923C64.
    if (!isChannelMessage()) return 0x10000000u | status << 16;
    return 0x20000000u | status << 16 | std::uint32_t(channelByte & 0x0F) << 16 | std::uint32_t(data1 & 0x7F) << 8 |
           std::uint32_t(data2 & 0x7F);
}

std::size_t MIDIEvent::bytes(std::uint8_t out[3]) const noexcept
{
    const std::uint32_t word = umpWord();
    // The bytes are read back out of the word, so they carry the same masking as umpWord.
    out[0] = static_cast<std::uint8_t>(word >> 16);
    if (!isChannelMessage()) return 1;
    out[1] = static_cast<std::uint8_t>(word >> 8);
    out[2] = static_cast<std::uint8_t>(word);
    return 3;
}

MIDIEventListWriter::MIDIEventListWriter(std::uint8_t* buffer, std::size_t capacity) noexcept
    : buffer_(buffer), capacity_(capacity)
{
    init();
}

void MIDIEventListWriter::init() noexcept
{
    used_ = current_ = 0;
    packets_ = 0;
    // A buffer smaller than the header leaves used_ at 0, and every later add then fails.
    if (capacity_ < headerBytes) return;
    store<std::uint32_t>(buffer_, protocolMIDI1);
    store<std::uint32_t>(buffer_ + 4, 0);
    used_ = headerBytes;
}

bool MIDIEventListWriter::add(std::uint64_t timeStamp, std::uint32_t word) noexcept
{
    if (used_ < headerBytes) return false;
    if (packets_ > 0) {
        // The word count follows the packet's 8-byte time stamp. A word joins the last packet only
        // if its time stamp matches and the packet holds fewer than 64 words.
        const std::uint32_t count = load<std::uint32_t>(buffer_ + current_ + 8);
        if (load<std::uint64_t>(buffer_ + current_) == timeStamp && count < maxWordsPerPacket) {
            if (capacity_ - used_ < 4) return false;
            store(buffer_ + used_, word);
            store(buffer_ + current_ + 8, count + 1);
            used_ += 4;
            return true;
        }
    }
    if (capacity_ - used_ < packetHeaderBytes + 4) return false;
    current_ = used_;
    store(buffer_ + used_, timeStamp);
    store<std::uint32_t>(buffer_ + used_ + 8, 1);
    store(buffer_ + used_ + packetHeaderBytes, word);
    used_ += packetHeaderBytes + 4;
    // The header's packet count is updated for each new packet, so bytes() is a complete list
    // after every add.
    store(buffer_ + 4, ++packets_);
    return true;
}

namespace UMP {

int wordCount(std::uint8_t messageType) noexcept { return wordCounts[messageType & 0x0F]; }

std::vector<MIDIEvent> events(std::span<const std::uint32_t> words)
{
    std::vector<MIDIEvent> out;
    std::size_t i = 0;
    while (i < words.size()) {
        const std::uint32_t word = words[i];
        const std::uint8_t type = static_cast<std::uint8_t>(word >> 28);
        const std::size_t size = static_cast<std::size_t>(wordCount(type));
        // Comparing against the words left avoids overflow; a message cut short ends the decoding.
        if (size > words.size() - i) break;
        i += size;
        if (size != 1) continue;
        std::optional<MIDIEvent> event;
        if (type == 1)
            event = MIDIEvent::fromSystemUMP(word);
        else if (type == 2)
            event = MIDIEvent::fromMIDI1UMP(word);
        if (event) out.push_back(*event);
    }
    return out;
}

std::vector<MIDIEvent> events(std::span<const std::uint8_t> list)
{
    std::vector<MIDIEvent> out;
    // Each packet is decoded on its own, so a message cut off at the end of a packet stops only
    // that packet.
    forEachPacket(list, [&](std::uint64_t, std::span<const std::uint32_t> words) {
        const auto packet = events(words);
        out.insert(out.end(), packet.begin(), packet.end());
    });
    return out;
}

std::vector<MIDIEvent> events(const std::uint8_t* bytes, std::size_t count)
{
    std::vector<MIDIEvent> out;
    // A new decoder per call, so no running status carries over from an earlier buffer.
    ByteDecoder decoder;
    for (std::size_t i = 0; i < count; ++i)
        if (const auto event = decoder.feed(bytes[i])) out.push_back(*event);
    return out;
}

std::optional<MIDIEvent> ByteDecoder::feed(std::uint8_t byte) noexcept
{
    if (byte >= 0xF8) { // real time: may sit anywhere, changes nothing around it
        if (const auto kind = kindOf(byte)) return MIDIEvent{*kind};
        return std::nullopt;
    }
    if (byte >= 0x80) { // a status byte ends whatever came before it, complete or not
        have_ = 0;
        if (byte >= 0xF0) {
            running_ = 0;
            skipping_ = true; // SysEx, or system common: its data, up to the next status
            return std::nullopt;
        }
        running_ = byte;
        skipping_ = false;
        need_ = dataBytesAfter(byte);
        return std::nullopt;
    }
    if (skipping_ || running_ == 0) return std::nullopt;
    // have_ is reset once it reaches need_ (at most 2), so data_ is never written past its end.
    data_[have_++] = byte;
    if (have_ < need_) return std::nullopt;
    // running_ is kept for running status: 0x90 60 100 62 0 gives noteOn(60, 100, 0) and then
    // noteOff(62, 0, 0).
    have_ = 0;
    return MIDIEvent::make(running_, data_[0], need_ > 1 ? data_[1] : 0);
}

} // namespace UMP

} // namespace veltrane
