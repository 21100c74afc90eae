#include "Support/Utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

using namespace veltrane;

namespace {

// Encodes a scalar value by the definition of UTF-8, independently of the decoder under test.
std::string encodeScalar(char32_t c)
{
    std::string s;
    if (c < 0x80)
        s += char(c);
    else if (c < 0x800)
        s += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
    else if (c < 0x10000)
        s += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
    else
        s += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)),
              char(0x80 | (c & 0x3F))};
    return s;
}

const std::string fffd = "\xEF\xBF\xBD";

} // namespace

// Every scalar value decodes to itself; every other sequence of one to four bytes that its encoding
// would not give is ill-formed.
TEST(Utf8, EveryScalarValueAndNothingElseIsWellFormed)
{
    std::set<std::string> valid;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string s = encodeScalar(c);
        const Utf8::Step step = Utf8::decode(s, 0);
        ASSERT_TRUE(step.wellFormed && step.codePoint == c && step.length == s.size()) << std::hex << std::uint32_t(c);
        std::string appended;
        Utf8::appendCodePoint(appended, c);
        ASSERT_EQ(appended, s);
        if (s.size() <= 2) valid.insert(s);
    }
    // Two-byte texts: exhaustively, one decoding or two, well formed only as the encoder gives them
    // (or as two ASCII bytes).
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string s{char(a), char(b)};
            const bool expected = valid.count(s) || (a < 0x80 && b < 0x80);
            ASSERT_EQ(Utf8::isWellFormed(s), expected) << a << " " << b;
        }
    // Surrogates and values past U+10FFFF have no encoding.
    for (const char* s : {"\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xC0\xAF",
                          "\xE0\x80\xAF", "\xF0\x80\x80\xAF"})
        EXPECT_FALSE(Utf8::isWellFormed(s)) << s;
    std::string out;
    Utf8::appendCodePoint(out, 0xD800);
    Utf8::appendCodePoint(out, 0x110000);
    EXPECT_EQ(out, fffd + fffd);
}

// The examples of Unicode's chapter 3 ("U+FFFD substitution of maximal subparts") and Latin-1 text.
TEST(Utf8, RepairsEachMaximalSubpartToOneReplacement)
{
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xE9.mid", "caf" + fffd + ".mid"},
        {"caf\xC3\xA9", "caf\xC3\xA9"}, // well formed stays byte for byte
        {"", ""},
        // Table 3-8: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
        // Overlong, surrogate and out-of-range sequences: each byte on its own.
        {"\xC0\xAF", fffd + fffd},
        {"\xE0\x80\xAF", fffd + fffd + fffd},
        {"\xED\xA0\x80", fffd + fffd + fffd},
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        // A cut-off sequence takes no following ASCII byte, nor the end.
        {"\xE2\x82", fffd},
        {"\xE2\x82\"", fffd + "\""},
        {"\xF0\x9F\x8E", fffd},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Utf8::repaired(text), expected) << text;
        EXPECT_TRUE(Utf8::isWellFormed(Utf8::repaired(text)));
        EXPECT_EQ(Utf8::isWellFormed(text), text == expected) << text;
    }
    EXPECT_EQ(Utf8::firstIllFormed("ab\xE9"), 2u);
    EXPECT_EQ(Utf8::firstIllFormed("abc"), std::string_view::npos);
}

// A text shown in a message: what could garble or steer a terminal shows as its bytes, each as \xHH;
// printable text, Unicode's included, stays as it is.
TEST(Utf8, EscapesIllFormedBytesAndControlCharactersForMessages)
{
    using namespace std::literals;
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xB5 a\\b", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x8E\xB5 a\\b"},
        {"caf\xE9.json", "caf\\xE9.json"},
        {"a\x1B[2Jb\n\t\x7F", "a\\x1B[2Jb\\x0A\\x09\\x7F"},
        {"a\0b"sv, "a\\x00b"},
        {"\xC2\x9B"
         "1m \xC2\xA0",
         "\\xC2\\x9B1m \xC2\xA0"},      // C1's CSI; a no-break space is printable
        {"\xE2\x82\"", "\\xE2\\x82\""}, // a cut-off sequence, as one subpart
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Utf8::escaped(text), expected) << Utf8::escaped(text);
}
