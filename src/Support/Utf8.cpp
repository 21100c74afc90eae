#include "Support/Utf8.h"

namespace veltrane::Utf8 {

std::size_t firstIllFormed(std::string_view text) noexcept
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Step step = decode(text, i);
        if (!step.wellFormed) return i;
        i += step.length;
    }
    return std::string_view::npos;
}

void appendCodePoint(std::string& out, char32_t c)
{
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
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Step step = decode(text, i);
        if (!step.wellFormed) {
            out.append(text.data() + run, i - run);
            appendCodePoint(out, replacement);
            run = i + step.length;
        }
        i += step.length;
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

} // namespace veltrane::Utf8
