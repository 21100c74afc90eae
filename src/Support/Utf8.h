#pragma once
// UTF-8 as every part of the program reads and writes it: one decoder, by the well-formed byte
// sequences of Unicode's table 3-7 (no overlong forms, no surrogates, nothing past U+10FFFF).
//
// Text from outside (file names, names inside MIDI files and preset files) may hold bytes that are
// not UTF-8 at all (a Latin-1 "caf\xE9.mid"). Such a text is repaired rather than refused: each
// maximal subpart of an ill-formed sequence (the longest start of a well-formed sequence that is
// there, or else one byte) becomes one U+FFFD, as Unicode recommends, so "caf\xE9" reads "caf\uFFFD"
// and a cut-off sequence before an ASCII byte takes no ASCII byte with it. A well-formed text is
// left as it is, byte for byte.
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrane::Utf8 {

inline constexpr char32_t replacement = U'\uFFFD';

// The code point that starts at byte `at` of `text` (at < text.size()) and how many bytes it takes;
// for an ill-formed sequence, U+FFFD with the length of its maximal subpart (at least 1).
struct Step {
    char32_t codePoint;
    std::size_t length;
    bool wellFormed;
};
constexpr Step decode(std::string_view text, std::size_t at) noexcept
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;               // continuation bytes after the lead
    unsigned char lo = 0x80, hi = 0xBF; // the range of the first continuation byte
    char32_t c = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0; // overlong below U+0800
        if (lead == 0xED) hi = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        c = lead & 0x07;
        if (lead == 0xF0) lo = 0x90; // overlong below U+10000
        if (lead == 0xF4) hi = 0x8F; // past U+10FFFF
    } else {
        return {replacement, 1, false};
    }
    std::size_t j = at + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        const unsigned char lower = k == 0 ? lo : 0x80, upper = k == 0 ? hi : 0xBF;
        if (j >= text.size() || byte(j) < lower || byte(j) > upper) return {replacement, j - at, false};
        c = c << 6 | (byte(j) & 0x3F);
    }
    return {c, j - at, true};
}

// Where the first ill-formed sequence starts; npos when there is none.
std::size_t firstIllFormed(std::string_view text) noexcept;
inline bool isWellFormed(std::string_view text) noexcept { return firstIllFormed(text) == std::string_view::npos; }

// Appends the code point's UTF-8 bytes (a surrogate or a value past U+10FFFF as U+FFFD).
void appendCodePoint(std::string& out, char32_t codePoint);
// Appends `text` with each ill-formed sequence's maximal subpart as U+FFFD (see above).
void appendRepaired(std::string& out, std::string_view text);
std::string repaired(std::string_view text);

// `text` for a message (a name or a value from a file, a file's path): the bytes of each ill-formed
// sequence and of each control character (U+0000 to U+001F, U+007F to U+009F) as \xHH, the rest as
// it is, so that what a file holds shows what it is and can neither garble nor steer the terminal or
// the log that prints it: "caf\xE9", "a\x1B[2Jb".
std::string escaped(std::string_view text);

} // namespace veltrane::Utf8
