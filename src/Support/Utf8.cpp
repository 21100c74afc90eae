/*
 * Scans and rewrites UTF-8 text with the header's decoder. nextIllFormed steps over ASCII bytes
 * directly and calls decode only at bytes of 0x80 or more, returning the start and maximal-subpart
 * length of the first ill-formed sequence. firstIllFormed and appendRepaired are both built on
 * that one scan, so repair replaces exactly the sequences that firstIllFormed finds. escaped
 * decodes every position itself, so that it can also catch well-formed control characters.
 */
#include "Support/Utf8.h"

namespace veltrane::Utf8 {

namespace {

// The first ill-formed sequence at or after `from`, its start and length; npos when there is none.
struct IllFormed {
    std::size_t at = std::string_view::npos;
    std::size_t length = 0;
};

IllFormed nextIllFormed(std::string_view text, std::size_t from) noexcept
{
    std::size_t i = from;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        // decode always returns a length of at least 1, so i moves forward on every pass and the
        // loop ends.
        const Step step = decode(text, i);
        if (!step.wellFormed) return {i, step.length};
        i += step.length;
    }
    return {};
}

} // namespace

std::size_t firstIllFormed(std::string_view text) noexcept { return nextIllFormed(text, 0).at; }

void appendCodePoint(std::string& out, char32_t c)
{
    // Surrogates and values past U+10FFFF have no UTF-8 form, so they are written as U+FFFD
    // instead of as bytes that decode would reject.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement;
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void appendRepaired(std::string& out, std::string_view text)
{
    std::size_t run = 0; // start of the well-formed bytes not yet copied
    for (IllFormed bad = nextIllFormed(text, 0); bad.at != std::string_view::npos; bad = nextIllFormed(text, run)) {
        out.append(text.data() + run, bad.at - run);
        appendCodePoint(out, replacement);
        run = bad.at + bad.length;
    }
    out.append(text.data() + run, text.size() - run);
}

std::string repaired(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendRepaired(out, text);
    return out;
}

std::string escaped(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Step step = decode(text, i);
        const char32_t c = step.codePoint;
        // Ill-formed bytes and C0 or C1 controls are written one byte at a time as \xHH. A
        // well-formed U+0085 (bytes C2 85) therefore shows as "\xC2\x85".
        if (step.wellFormed && !(c < 0x20 || (c >= 0x7F && c < 0xA0))) {
            out.append(text, i, step.length);
        } else {
            for (std::size_t k = i; k < i + step.length; ++k) {
                const auto byte = static_cast<unsigned char>(text[k]);
                out += "\\x";
                out += hex[byte >> 4];
                out += hex[byte & 15];
            }
        }
        i += step.length;
    }
    return out;
}

} // namespace veltrane::Utf8
