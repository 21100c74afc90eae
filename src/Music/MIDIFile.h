#pragma once
// Standard MIDI File reader: the notes, the first tempo, time signature and key signature, and the
// track names of a file (formats 0, 1 and 2, ticks-per-quarter timing). Everything else in a file is
// skipped. Reading is a pure function of the bytes; the first failure ends it with MIDIFile::Failure.
// A file of more than `maxNotes` notes is refused.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrane {

class MIDIFile {
public:
    // Ticks are 64-bit: a track may add up to 2^28 ticks per event, far beyond 32 bits in a long file.
    struct Note {
        int64_t tick = 0;   // start, from the start of its track
        int64_t length = 1; // >= 1
        int key = 0;        // 0...127
        int velocity = 0;   // note-on velocity 1...127
        int channel = 0;    // 0...15; 9 is the drum channel
        int track = 0;      // index among the track chunks only
        bool operator==(const Note&) const = default;
    };

    struct TimeSignature {
        int numerator = 4;
        int denominator = 4; // the real denominator, a power of two 1...64
        bool operator==(const TimeSignature&) const = default;
    };

    struct KeySignature {
        int sharps = 0; // negative for flats
        bool minor = false;
        bool operator==(const KeySignature&) const = default;
    };

    // The reader's (and the import's) error; what() is the message shown to the user.
    class Failure : public std::runtime_error {
    public:
        enum class Kind { unsupported, notMIDI, truncated, noNotes };

        static Failure unsupported(std::string detail);
        static Failure notMIDI();
        static Failure truncated();
        static Failure noNotes();

        Kind kind() const noexcept { return kind_; }
        // The detail of an `unsupported` failure ("format 3", "SMPTE timing"); empty otherwise.
        const std::string& detail() const noexcept { return detail_; }

        bool operator==(const Failure& other) const noexcept
        {
            return kind_ == other.kind_ && detail_ == other.detail_;
        }

    private:
        Failure(Kind kind, std::string detail, const std::string& message);
        Kind kind_;
        std::string detail_;
    };

    // The longest melody an import makes. Far beyond any real piece, it stops a hostile file (huge delta
    // times over a tiny division) from asking for billions of bars.
    static constexpr int maxMelodyBars = 2000;

    // The most notes a file may hold, drums included: the reader refuses more (`unsupported`, "more
    // than 100,000 notes") at the note past the limit, before it holds them. Long orchestral files hold
    // a few tens of thousands. The player sets no bound of its own on a tune's total (its 32 key
    // voices and the kernel's ring of 4,096 events bound what sounds at once), but every start copies
    // and sorts the tune, a stop releases every note held and a melody flight's plan walks the notes
    // once per bar: at this limit one chord of every note starts and stops in the sound bridge in
    // 85 ms, and a flight over 2,000 bars of them plans in about 0.2 s (bench/README.md).
    static constexpr int maxNotes = 100'000;
    // The detail of the failure for a file past `maxNotes`.
    static std::string tooManyNotes();

    // The largest file a melody is read from; callers read with Files::readAll(path, maxFileBytes),
    // which refuses a larger one before reading it. A note is two events of at most seven bytes (a
    // four-byte delta time, a status and two data bytes), so `maxNotes` notes take at most 1.4 MB;
    // the densest sequencer files add controller, pitch-bend and lyric events worth a few times their
    // notes' bytes. 16 MB leaves ten times the notes' own bytes for those, and refuses at once a file
    // made of one long SysEx dump, which a melody has no use for. (The one MIDI file the program
    // writes, a locked tone's controller export, takes 127 bytes.)
    static constexpr std::uint64_t maxFileBytes = std::uint64_t(16) << 20;

    // The channel of drums (10, counted from 1): a melody leaves it out.
    static constexpr int drumChannel = 9;

    MIDIFile() = default;
    // Throws Failure.
    explicit MIDIFile(std::span<const uint8_t> data);

    // What a list of files needs of one, read without holding a note: its track names and how many
    // of its notes lie off the drum channel. Throws the failures reading the whole file throws.
    struct Names {
        std::map<int, std::string> trackNames; // as `trackNames`
        int64_t playableNotes = 0;
    };
    static Names readNames(std::span<const uint8_t> data);

    int format = 0;
    int ticksPerQuarter = 480; // >= 1 in a file that was read
    std::vector<Note> notes;   // sorted by tick, key, track; stable
    std::optional<int> tempo;  // microseconds per quarter note, first tempo event read
    std::optional<TimeSignature> timeSignature;
    std::optional<KeySignature> keySignature;
    std::map<int, std::string> trackNames; // first non-empty name of each track

    bool operator==(const MIDIFile&) const = default;
};

} // namespace veltrane
