#include "Platform/Json/Json.h"
#include "Support/Utf8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace veltrane;

namespace {

// `levels` arrays or objects ({"a":...}) one inside the other, around a 1.
std::string nested(std::size_t levels, bool objects)
{
    std::string text;
    text.reserve(levels * (objects ? 6 : 2) + 1);
    for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"a\":" : "[";
    text += '1';
    text.append(levels, objects ? '}' : ']');
    return text;
}

} // namespace

TEST(Json, NumbersPrintLikeJavaScript)
{
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {90, "90"},
        {0.1, "0.1"},
        {-0.0, "0"},
        {1e300, "1e+300"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {123.456, "123.456"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {-2.5e-10, "-2.5e-10"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.30000000000000004, "0.30000000000000004"},
        {-12, "-12"},
        {2600, "2600"},
        {0.5, "0.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(Json::formatNumber(c.value), c.text) << c.text;
}

TEST(Json, FloatFieldsPrintShortestFloatText)
{
    EXPECT_EQ(Json::formatNumber(Json::floatNumber(0.1f)), "0.1");
    EXPECT_EQ(Json::formatNumber(Json::floatNumber(1.0f / 3.0f)), "0.33333334");
    EXPECT_EQ(static_cast<float>(Json::floatNumber(16777217.0f)), 16777217.0f);
}

TEST(Json, NonFiniteIsAnError)
{
    EXPECT_THROW(Json::formatNumber(std::nan("")), Json::Error);
    EXPECT_THROW(Json::floatNumber(std::numeric_limits<float>::infinity()), Json::Error);
    Json::Value v = {{"x", std::numeric_limits<double>::infinity()}};
    EXPECT_THROW(Json::write(v), Json::Error);
}

TEST(Json, ObjectsSortedByByteOrderOrKeptInOrder)
{
    Json::Value sorted = {{"b", 1}, {"a", 2.5}, {"B", "x"}, {"aa", {1, 2}}};
    EXPECT_EQ(Json::write(sorted), R"({"B":"x","a":2.5,"aa":[1,2],"b":1})");

    Json::OrderedValue ordered;
    ordered["z"] = 1;
    ordered["a"] = true;
    EXPECT_EQ(Json::write(ordered), R"({"z":1,"a":true})");
}

TEST(Json, PrettyAndEscapes)
{
    Json::Value v = {{"k", Json::Value::array({1, Json::Value::object()})}, {"s", "a\"\\\n\x01é"}};
    EXPECT_EQ(Json::write(v, Json::Style::pretty),
              "{\n  \"k\": [\n    1,\n    {}\n  ],\n  \"s\": \"a\\\"\\\\\\n\\u0001é\"\n}");
    EXPECT_EQ(Json::parse(Json::write(v)), v);
}

// Text that is not UTF-8 (a Latin-1 file name) is written with each maximal subpart of an ill-formed
// sequence as one U+FFFD, by every writer, in values and keys: what comes out is what the readers,
// which refuse ill-formed UTF-8, read back, and the bytes around the repair (a quote right after a
// cut-off sequence, the escapes) are written as ever.
TEST(Json, IllFormedTextIsWrittenRepaired)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xE9.mid", "caf" + fffd + ".mid"},
        {"ab\xE2\x82", "ab" + fffd},                 // cut off at the end
        {"\xE2\x82\"x\\", fffd + "\"x\\"},           // cut off before a quote
        {"\xF0\x9F\x8E\n", fffd + "\n"},             // and before an escape
        {"\xC0\xAF", fffd + fffd},                   // overlong
        {"\xED\xA0\x80!", fffd + fffd + fffd + "!"}, // a surrogate
        {"\xFF", fffd},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, // well formed: as it is
    };
    for (const auto& [text, repaired] : cases) {
        std::vector<std::pair<const char*, std::string>> written;
        const Json::Value value = {{text, text}};
        Json::OrderedValue ordered = Json::OrderedValue::object();
        ordered[text] = Json::OrderedValue::array({text});
        written.emplace_back("compact", Json::write(value));
        written.emplace_back("pretty", Json::write(value, Json::Style::pretty));
        written.emplace_back("ordered", Json::write(ordered, Json::Style::pretty));
        std::string streamed;
        Json::Writer w(streamed);
        w.beginObject();
        w.key(text);
        w.string(text);
        w.endObject();
        written.emplace_back("streamed", streamed);

        for (const auto& [how, out] : written) {
            SCOPED_TRACE(std::string(how) + ": " + out);
            Json::Value back;
            ASSERT_NO_THROW(back = Json::parse(out));
            ASSERT_TRUE(back.is_object() && back.size() == 1u);
            EXPECT_EQ(back.begin().key(), repaired);
            const Json::Value& member = back.begin().value();
            EXPECT_EQ(member.is_array() ? member[0] : member, repaired);
            Json::NoEvents ignore;
            EXPECT_NO_THROW(Json::parseEvents(out, ignore));
        }
        EXPECT_EQ(streamed, Json::write(value)) << "the two writers agree";
    }

    // The streaming writer's keys are ordered as written: two in byte order may not be, once repaired.
    std::string out;
    Json::Writer w(out);
    w.beginObject();
    w.key("a\xE8");
    w.null();
    EXPECT_THROW(w.key("a\xE9"), Json::Error) << "both write as a" + fffd;
    EXPECT_THROW(w.key("a\xEF\xBF\xBD"), Json::Error);
    EXPECT_NO_THROW(w.key("a\xEF\xBF\xBE"));
}

TEST(Json, MalformedTextIsAnError)
{
    EXPECT_THROW(Json::parse("{\"a\":"), Json::Error);
    EXPECT_THROW(Json::parse(""), Json::Error);
}

// The streaming writer prints what the document writer prints for the same (sorted) document.
TEST(Json, StreamingWriterMatchesTheDocumentWriterAndKeepsKeysSorted)
{
    const auto document = Json::parse(R"({"a":[1,-2.5,1e-7,"t\n\"",true,null,{}],"b":{"x":0.1,"y":[]},"c":1e+300})");
    std::string text;
    Json::Writer w(text);
    w.beginObject();
    w.key("a");
    w.beginArray();
    w.integer(1);
    w.number(-2.5);
    w.number(1e-7);
    w.string("t\n\"");
    w.boolean(true);
    w.null();
    w.beginObject();
    w.endObject();
    w.endArray();
    w.key("b");
    w.beginObject();
    w.key("x");
    w.floatNumber(0.1f);
    w.key("y");
    w.beginArray();
    w.endArray();
    w.endObject();
    w.key("c");
    w.number(1e300);
    w.endObject();
    EXPECT_TRUE(w.complete());
    EXPECT_EQ(text, Json::write(document));

    std::string other;
    Json::Writer bad(other);
    bad.beginObject();
    bad.key("b");
    bad.integer(1);
    EXPECT_THROW(bad.key("a"), Json::Error);
    EXPECT_THROW(bad.key("b"), Json::Error) << "a repeated key";
    EXPECT_THROW(bad.integer(2), Json::Error) << "a value where a key is due";
    EXPECT_THROW(bad.number(std::nan("")), Json::Error);
    EXPECT_THROW(bad.endArray(), Json::Error);
}

namespace {

// The event reader's calls, one short word each, in the order they came.
struct EventLog final : Json::Events {
    std::string out;
    void null() override { out += "n "; }
    void boolean(bool v) override { out += v ? "T " : "F "; }
    void integer(std::int64_t v) override { out += "i" + std::to_string(v) + " "; }
    void number(double v) override
    {
        out += std::isnan(v) ? "nan " : std::isinf(v) ? (v > 0 ? "inf " : "-inf ") : "d" + Json::formatNumber(v) + " ";
    }
    void string(std::string& v) override { out += "s" + v + " "; }
    void beginObject() override { out += "{ "; }
    void key(std::string& k) override { out += "k" + k + " "; }
    void endObject() override { out += "} "; }
    void beginArray() override { out += "[ "; }
    void endArray() override { out += "] "; }
    void discarded() override { out += "x "; }
};

} // namespace

// The event reader reports integers and other numbers apart, and stops on malformed text.
TEST(Json, EventReaderReportsTheDocumentInOrder)
{
    EventLog log;
    Json::parseEvents(R"({"a":[1,-2,2.0,18446744073709551615,"x",null,false],"b":{}})", log);
    EXPECT_EQ(log.out, "{ ka [ i1 i-2 d2 d18446744073709552000 sx n F ] kb { } } ");
    EventLog broken;
    EXPECT_THROW(Json::parseEvents(R"({"a":[1,)", broken), Json::Error);
    EXPECT_EQ(broken.out, "{ ka [ i1 ");
}

// Asked to, the event reader lets through what a reader of files from elsewhere would rather lose on
// its own: a part nested too deep (one `discarded` in its place) and non-finite numbers. Otherwise it
// stops where the text stops being JSON, and says where.
TEST(Json, EventReaderLetsThroughWhatItIsAskedTo)
{
    const Json::Leniency none, deep{.discardDeep = true}, nonFinite{.nonFinite = true};
    // Inside a list, maxDepth levels more reach one too deep: the innermost.
    const std::string tooDeep = nested(Json::maxDepth, false);
    const auto repeat = [](const char* text, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += text;
        return out;
    };
    const std::string opened = "[ i1 " + repeat("[ ", Json::maxDepth - 1);
    const struct {
        std::string text;
        Json::Leniency leniency;
        std::string events;
        std::optional<std::size_t> failsAt; // the byte of the ParseError
    } cases[] = {
        {"[1,NaN,Infinity,-Infinity,1e400,-1e400,-1]", nonFinite, "[ i1 nan inf -inf inf -inf i-1 ] ", {}},
        {"[1,NaN]", none, "[ i1 ", 3},
        {"[1,1e400]", none, "[ i1 ", 8},
        {"[Nan]", nonFinite, "[ ", 1},
        {"[1," + tooDeep + ",2]", deep, opened + "x " + repeat("] ", Json::maxDepth - 1) + "i2 ] ", {}},
        {"[1," + nested(Json::maxDepth - 1, false) + "]", deep, opened + "i1 " + repeat("] ", Json::maxDepth), {}},
        {"[1," + tooDeep + "]", none, opened, 3 + Json::maxDepth - 1},
        // A part read past is still checked.
        {"[1," + std::string(Json::maxDepth, '[') + "1,]" + std::string(Json::maxDepth - 1, ']') + "]", deep, opened,
         3 + Json::maxDepth + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        EventLog log;
        try {
            Json::parseEvents(c.text, log, c.leniency);
            EXPECT_FALSE(c.failsAt);
        } catch (const Json::ParseError& error) {
            ASSERT_TRUE(c.failsAt) << error.what();
            EXPECT_EQ(error.offset, *c.failsAt);
            EXPECT_EQ(std::string(error.what()),
                      "JSON parse error at byte " + std::to_string(error.offset) + ": " + error.reason);
        }
        EXPECT_EQ(log.out, c.events);
    }
}

// The event reader accepts exactly what the document parser accepts (the take fuzzer compares the
// two on arbitrary bytes; these are the corners worth naming).
// The document parser and the event reader accept the same texts; where they refuse one, both say
// where and why alike. A NUL byte is never JSON, after a document or anywhere else.
TEST(Json, EventReaderAcceptsWhatTheDocumentParserAcceptsAndRefusesInTheSameWords)
{
    using namespace std::literals;
    const std::string_view texts[] = {
        "\xEF\xBB\xBF{}",
        "\xEF\xBB{}",
        " [1 , 2 ] ",
        "[1,]",
        "{\"a\":1,}",
        "01",
        "-",
        "-0",
        "1.",
        ".5",
        "1e",
        "1e+5",
        "1E400",
        "1e-400",
        "-9223372036854775809",
        "18446744073709551616",
        "\"\\ud83d\\ude00\"",
        "\"\\ud83d\"",
        "\"\\ude00\"",
        "\"\\u00zz\"",
        "\"\xC0\xAF\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xE2\x82\xAC\"",
        "\"\t\"",
        "\"\\/\"",
        "\"\\x\"",
        "tru",
        "nul",
        "[[[[]]]]",
        "{\"a\" 1}",
        "{1:2}",
        "[1 2]",
        "",
        "  ",
        "{}{}",
        "{}\0"sv,
        "{\"a\":1}\0{\"a\":2}"sv,
        "[1]\0garbage"sv,
        "1\0"sv,
        "\0"sv,
        "[1,\0]"sv,
        "\"a\0b\""sv,
        "tr\0ue"sv,
        "{\"a\"\0:1}"sv,
    };
    for (const std::string_view text : texts) {
        const std::string shown = Utf8::escaped(text);
        const auto refusal = [&](auto&& read) -> std::optional<std::string> {
            try {
                read();
            } catch (const Json::ParseError& error) {
                return error.what();
            }
            return std::nullopt;
        };
        Json::NoEvents ignore;
        const auto events = refusal([&] { Json::parseEvents(text, ignore); });
        EXPECT_EQ(refusal([&] { Json::parse(text); }), events) << shown;
        EXPECT_EQ(refusal([&] { Json::parseOrdered(text); }), events) << shown;
        if (text.find('\0') != std::string_view::npos) EXPECT_TRUE(events) << shown;
    }
}

// A refusal for a person: lines from 1 at each '\n', columns from 1 in characters, a multi-byte
// character and an ill-formed sequence each one.
TEST(Json, ARefusalSaysItsLineAndColumnInCharacters)
{
    using namespace std::literals;
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"tru", "line 1, column 1: invalid literal"},
        {"{\"a\": 1,\n \"b\": 2\n \"c\": 3}", "line 3, column 2: expected ',' or '}'"},
        {"\n\n", "line 3, column 1: unexpected end of input"},
        {"{\"\xC3\xA9t\xC3\xA9\": [1 2]}", "line 1, column 12: expected ',' or ']'"},
        {"[\"\xF0\x9F\x8E\xB5\", \"caf\xE9\"]", "line 1, column 11: invalid UTF-8"},
        {"[1]\r\n\0garbage"s, "line 2, column 1: unexpected text after the document"},
    };
    for (const auto& c : cases) {
        try {
            Json::parse(c.text);
            ADD_FAILURE() << "read: " << Utf8::escaped(c.text);
        } catch (const Json::ParseError& error) {
            EXPECT_EQ(Json::describe(error, c.text), c.says) << Utf8::escaped(c.text);
        }
    }
    // A place past the end stands at the end.
    EXPECT_EQ(Json::placeOf("ab\ncd", 99).text(), "line 2, column 3");
}

// Every reader of text refuses nesting past maxDepth at the byte of the bracket that goes too deep,
// the document readers and the event reader alike, however deep the text goes; up to it, all read.
TEST(Json, NestingPastTheLimitIsRefusedAtItsByte)
{
    // A text with brackets in its strings before the nesting: they are no levels.
    const std::string prefix = R"({"[[{": "]}\"[", "n": )";
    const struct {
        std::size_t levels;
        bool objects;
    } cases[] = {{Json::maxDepth - 1, false},
                 {Json::maxDepth - 1, true},
                 {Json::maxDepth, false},
                 {100000, false},
                 {100000, true},
                 {1000000, false},
                 {1000000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.levels) + (c.objects ? " objects" : " arrays"));
        const std::string text = prefix + nested(c.levels, c.objects) + "}";
        const std::size_t bracket = prefix.size() + (Json::maxDepth - 1) * (c.objects ? 5 : 1);
        const std::string expected = "JSON parse error at byte " + std::to_string(bracket) + ": nested deeper than " +
                                     std::to_string(Json::maxDepth) + " levels";
        const auto refusal = [&](auto&& read) -> std::string {
            try {
                read();
            } catch (const Json::Error& error) {
                return error.what();
            }
            return "";
        };
        const bool fits = c.levels + 1 <= Json::maxDepth;
        Json::NoEvents ignore;
        for (const std::string& error :
             {refusal([&] { Json::parse(text); }), refusal([&] { Json::parseOrdered(text); }),
              refusal([&] { Json::parseEvents(text, ignore); })})
            EXPECT_EQ(error, fits ? "" : expected);
        if (fits) {
            EXPECT_EQ(Json::parse(Json::write(Json::parse(text))), Json::parse(text));
        }
    }
}
