/*
 * Writes JSON text from nlohmann values and through a streaming Writer, and reads it either into a
 * document or as a stream of events. Both writers share appendNumber, which prints a double in the
 * shortest form that reads back, and writeString, which escapes text and repairs its UTF-8. parse
 * and parseOrdered run nlohmann's event parser into a DocumentBuilder that refuses nesting past
 * maxDepth. Any refusal is then handed to the hand-written EventParser, whose ParseError carries
 * the byte offset and reason, and placeOf and describe turn that offset into a line and column.
 * The Writer checks the order of its calls with a stack of levels and requires object keys in
 * strictly increasing order.
 */
#include "Platform/Json/Json.h"

#include "Support/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>
#include <system_error>

namespace veltrane::Json {

void appendNumber(std::string& out, double value)
{
    // Checked first because JSON text has no token for NaN or the infinities.
    if (!std::isfinite(value)) throw Error("JSON cannot hold a non-finite number");
    if (value == 0) {
        out.push_back('0'); // also -0, as JavaScript prints it
        return;
    }

    // Shortest round-trip digits in scientific form: "d.ddde±XX".
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same double:
    // 1234.5 comes out as 1.2345e+03.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    if (ec != std::errc()) throw Error("JSON number could not be formatted");
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[32];
    int k = 0;
    // Collects the significant digits without the point: 1.2345e+03 gives the digits 12345 and k =
    // 5.
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    int exp10 = 0;
    // from_chars on integers accepts a leading minus but not a plus, so a '+' after the 'e' is
    // stepped over.
    std::from_chars(p + 1 + (p[1] == '+'), end, exp10);
    const int n = exp10 + 1; // value = 0.digits × 10^n

    // The layout depends on where the point falls. 100 (digits 1, n 3) becomes 1 and two zeros,
    // and 1234.5 (n 4) splits as 1234.5. 0.000001 (n -5) becomes 0. then five zeros then 1. 1e21
    // (n 22) and 1e-7 (n -6) fall through to exponent form.
    if (k <= n && n <= 21) {
        out.append(digits, static_cast<size_t>(k));
        out.append(static_cast<size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, static_cast<size_t>(n));
        out.push_back('.');
        out.append(digits + n, static_cast<size_t>(k - n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-n), '0');
        out.append(digits, static_cast<size_t>(k));
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits + 1, static_cast<size_t>(k - 1));
        }
        out.push_back('e');
        // The exponent always carries its sign and has no padding, as in 1e+21 or 1.5e-7.
        out.push_back(n - 1 >= 0 ? '+' : '-');
        char e[8];
        const auto [eEnd, eErr] = std::to_chars(e, e + sizeof e, std::abs(n - 1));
        out.append(e, eEnd);
    }
}

std::string formatNumber(double value)
{
    std::string out;
    appendNumber(out, value);
    return out;
}

// Reads the float's own shortest digits back as a double, so 0.1f becomes 0.1 rather than the
// float's exact value 0.10000000149.... Non-finite values are refused as in appendNumber.
double floatNumber(float value)
{
    if (!std::isfinite(value)) throw Error("JSON cannot hold a non-finite number");
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) throw Error("JSON number could not be formatted");
    double result = 0;
    std::from_chars(buf, end, result);
    return result;
}

namespace {

// Appends s as a quoted JSON string. Plain printable ASCII is copied in runs starting at `run`,
// and only a quote, a backslash, a control byte or ill-formed UTF-8 interrupts a run.
void writeString(std::string& out, std::string_view s)
{
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0; // start of the bytes not yet copied: they need no escape and are well formed
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // A well-formed sequence stays in the run. An ill-formed one is replaced by U+FFFD and
            // skipped by the length decode reports.
            const Utf8::Step step = Utf8::decode(s, i);
            if (!step.wellFormed) {
                out.append(s.data() + run, i - run);
                Utf8::appendCodePoint(out, Utf8::replacement);
                run = i + step.length;
            }
            i += step.length;
            continue;
        }
        // The pending run is flushed before the escape so the output keeps the input's byte order.
        out.append(s.data() + run, i - run);
        run = ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    out.append(s.data() + run, s.size() - run);
    out.push_back('"');
}

// Appends v recursively in J's own iteration order. Pretty output puts each member on its own
// line, indented two spaces per depth; compact output has no whitespace at all.
template <class J>
void writeValue(std::string& out, const J& v, bool pretty, int depth)
{
    auto newline = [&](int d) {
        if (!pretty) return;
        out.push_back('\n');
        out.append(static_cast<size_t>(2 * d), ' ');
    };
    switch (v.type()) {
    case nlohmann::json::value_t::null: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); break;
    // Floats go through appendNumber, so a float 1.0 is written as 1, the same text as the integer
    // 1.
    case nlohmann::json::value_t::number_float: appendNumber(out, v.template get<double>()); break;
    case nlohmann::json::value_t::string: writeString(out, v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array: {
        // Empty containers stay on one line even in pretty output.
        if (v.empty()) {
            out += "[]";
            break;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            writeValue(out, item, pretty, depth + 1);
        }
        newline(depth);
        out.push_back(']');
        break;
    }
    case nlohmann::json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            writeString(out, it.key());
            out += pretty ? ": " : ":";
            writeValue(out, it.value(), pretty, depth + 1);
        }
        newline(depth);
        out.push_back('}');
        break;
    }
    case nlohmann::json::value_t::binary:
    // Binary values and the parser's discarded marker have no JSON text.
    case nlohmann::json::value_t::discarded: throw Error("JSON value cannot be written");
    }
}

template <class J>
std::string writeDocument(const J& value, Style style)
{
    std::string out;
    writeValue(out, value, style == Style::pretty, 0);
    return out;
}

} // namespace

std::string write(const Value& value, Style style) { return writeDocument(value, style); }
std::string write(const OrderedValue& value, Style style) { return writeDocument(value, style); }

// ---- document reader ----
//
// nlohmann's parser keeps its own nesting on the heap, but what it builds is then copied, compared
// and written by functions that recurse, ours among them: the depth is bounded while the document is
// built, by a builder of our own on the parser's event interface (the parser's own builder offers no
// hook for it).
//
// A text the parser refuses is read again by the event reader, which accepts exactly the same texts,
// for where and why in our words: the parser's own message quotes the text's bytes as they are.

namespace {

// Thrown from inside an event callback to leave sax_parse at once when nesting would pass
// maxDepth.
struct TooDeep {};

// Event handler for nlohmann's sax_parse that passes each value, key and container boundary to
// Builder<J>, which fills the root given to the constructor. Depth is checked at each container
// opening.
template <class J>
class DocumentBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    explicit DocumentBuilder(J& root) : builder_(root) {}

    bool null() { return value(J(nullptr)); }
    bool boolean(bool v) { return value(J(v)); }
    bool number_integer(number_integer_t v) { return value(J(v)); }
    bool number_unsigned(number_unsigned_t v) { return value(J(v)); }
    bool number_float(number_float_t v, const string_t&) { return value(J(v)); }
    bool string(string_t& v) { return value(J(std::move(v))); }
    bool binary(binary_t& v) { return value(J::binary(std::move(v))); } // never from JSON text
    bool start_object(std::size_t) { return open(J::value_t::object); }
    bool start_array(std::size_t) { return open(J::value_t::array); }
    bool key(string_t& name)
    {
        builder_.key(name);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Returning false makes sax_parse stop and return false, which parseDocument hands to refuse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) { return false; }

private:
    bool value(J&& v)
    {
        builder_.add(std::move(v));
        return true;
    }
    bool open(typename J::value_t type)
    {
        // Checked before the container opens, so a document may reach exactly maxDepth levels. The
        // event reader refuses at the same opening byte.
        if (builder_.depth() == maxDepth) throw TooDeep{};
        builder_.open(J(type));
        return true;
    }
    bool close()
    {
        builder_.close();
        return true;
    }

    Builder<J> builder_;
};

// Runs the event reader over the refused text with a handler that ignores events, so its
// ParseError, with offset and reason, is what propagates.
[[noreturn]] void refuse(std::string_view text)
{
    NoEvents none;
    parseEvents(text, none);
    // Only where the two readers disagree, which the take fuzzer looks for.
    throw ParseError(0, "not accepted by the document parser");
}

template <class J>
J parseDocument(std::string_view text)
{
    // The parser's lexer takes a NUL byte for the end of the text, which would let anything after a
    // document through; a NUL is never JSON (no token outside a string, an unescaped control
    // character inside one).
    if (std::memchr(text.data(), 0, text.size())) refuse(text);
    J root;
    DocumentBuilder<J> builder(root);
    try {
        // A syntax error, a depth refusal and a nlohmann exception all end in refuse.
        if (!J::sax_parse(text.begin(), text.end(), &builder)) refuse(text);
    } catch (const TooDeep&) {
        refuse(text);
    } catch (const nlohmann::json::exception&) {
        refuse(text);
    }
    return root;
}

} // namespace

// Both entry points share the same builder and checks; only the value type differs.
Value parse(std::string_view text) { return parseDocument<Value>(text); }
OrderedValue parseOrdered(std::string_view text) { return parseDocument<OrderedValue>(text); }

// Finds the line and column of a byte offset, counted from Place's starting values; an offset past
// the end is clamped. Each newline before the offset adds a line, and each character after the
// last newline adds a column, a UTF-8 sequence counting once. Example: for x, newline, é (two
// bytes), y and offset 5, the line advances by one and the column by two.
Place placeOf(std::string_view text, std::size_t offset)
{
    const std::string_view before = text.substr(0, std::min(offset, text.size()));
    const std::size_t newline = before.rfind('\n');
    Place place;
    place.line += static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    for (std::size_t i = newline == std::string_view::npos ? 0 : newline + 1; i < before.size(); ++place.column)
        i += static_cast<unsigned char>(before[i]) < 0x80 ? 1 : Utf8::decode(before, i).length;
    return place;
}

std::string Place::text() const { return "line " + std::to_string(line) + ", column " + std::to_string(column); }

std::string describe(const ParseError& error, std::string_view text)
{
    return placeOf(text, error.offset).text() + ": " + error.reason;
}

// ---- streaming writer ----

void Writer::beforeValue()
{
    // At top level only one value is allowed, and wroteValue_ is set once a top-level value is
    // complete.
    if (levels_.empty()) {
        if (wroteValue_) throw Error("JSON writer: a second document");
        return;
    }
    Level& level = levels_.back();
    // Inside an object a value must follow a key: keyDue is false only between a key and its
    // value. It is set again here, so the next call must be a key or the end of the object.
    if (level.object) {
        if (level.keyDue) throw Error("JSON writer: a value where a key is due");
        level.keyDue = true;
    } else {
        // Arrays write a comma before every element except the first.
        if (!level.empty) out_.push_back(',');
        level.empty = false;
    }
}

void Writer::key(std::string_view name)
{
    // A key is accepted only inside an object while keyDue is set, that is, first or right after a
    // value.
    if (levels_.empty() || !levels_.back().object || !levels_.back().keyDue)
        throw Error("JSON writer: a key outside an object");
    Level& level = levels_.back();
    // Ordered as written: two keys in order may come out of order, or alike, once repaired.
    std::string written;
    Utf8::appendRepaired(written, name);
    if (!level.empty) {
        // Keys must strictly increase as repaired text: "a" then "b" passes, but a second "a", or
        // "a" after "b", throws.
        if (!(level.lastKey < written))
            throw Error("JSON writer: key \"" + written + "\" out of order after \"" + level.lastKey + "\"");
        out_.push_back(',');
    }
    level.empty = false;
    level.keyDue = false;
    writeString(out_, written);
    level.lastKey = std::move(written);
    out_.push_back(':');
}

void Writer::beginObject()
{
    beforeValue();
    out_.push_back('{');
    levels_.push_back({.object = true});
}

void Writer::beginArray()
{
    beforeValue();
    out_.push_back('[');
    levels_.push_back({.object = false});
}

void Writer::endObject()
{
    // Refused right after a key, because that key's value is still owed.
    if (levels_.empty() || !levels_.back().object || !levels_.back().keyDue)
        throw Error("JSON writer: an object ends where it cannot");
    levels_.pop_back();
    out_.push_back('}');
    // Closing the outermost container completes the document.
    wroteValue_ = wroteValue_ || levels_.empty();
}

void Writer::endArray()
{
    if (levels_.empty() || levels_.back().object) throw Error("JSON writer: an array ends where it cannot");
    levels_.pop_back();
    out_.push_back(']');
    wroteValue_ = wroteValue_ || levels_.empty();
}

void Writer::number(double value)
{
    // Checked before beforeValue, so a refused number writes no comma and leaves the levels
    // unchanged.
    if (!std::isfinite(value)) throw Error("JSON cannot hold a non-finite number");
    beforeValue();
    appendNumber(out_, value);
    wroteValue_ = wroteValue_ || levels_.empty();
}

void Writer::floatNumber(float value) { number(Json::floatNumber(value)); }

void Writer::integer(std::int64_t value)
{
    beforeValue();
    // 24 bytes hold any int64; the longest, -9223372036854775808, is 20 characters.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out_.append(buf, end);
    wroteValue_ = wroteValue_ || levels_.empty();
}

void Writer::string(std::string_view value)
{
    beforeValue();
    writeString(out_, value);
    wroteValue_ = wroteValue_ || levels_.empty();
}

void Writer::boolean(bool value)
{
    beforeValue();
    out_ += value ? "true" : "false";
    wroteValue_ = wroteValue_ || levels_.empty();
}

void Writer::null()
{
    beforeValue();
    out_ += "null";
    wroteValue_ = wroteValue_ || levels_.empty();
}

// ---- event reader ----
//
// A reader of its own rather than the document parser's event interface: takes are tens of
// megabytes, mostly long Base64 texts, which this reads in runs instead of byte by byte. It accepts
// exactly what the document parser accepts (RFC 8259, UTF-8 checked, a leading byte-order mark
// skipped, numbers that overflow a double refused, nesting past maxDepth refused at the same byte);
// the take fuzzer holds the two side by side.

namespace {

ParseError tooDeep(std::size_t at)
{
    return ParseError(at, "nested deeper than " + std::to_string(maxDepth) + " levels");
}

// Reads JSON without recursion. stack_ holds the open containers, and run's loop alternates
// between reading a value (needValue) and reading what follows it. Events reach h_ only while
// loud(). Leniency can let containers deeper than maxDepth be read past, and can let NaN and
// Infinity be taken as numbers.
class EventParser {
public:
    EventParser(std::string_view text, Events& handler, Leniency leniency)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), h_(handler), lenient_(leniency)
    {}

    void run()
    {
        // A UTF-8 byte-order mark is skipped before the first value.
        if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
        bool needValue = true;
        for (;;) {
            if (needValue) {
                skipSpace();
                if (p_ == end_) fail("unexpected end of input");
                // With maxDepth containers already open, a further opening is refused at its own
                // offset, unless discardDeep lets it be read silently.
                if ((*p_ == '{' || *p_ == '[') && stack_.size() == maxDepth && !lenient_.discardDeep)
                    throw tooDeep(static_cast<std::size_t>(p_ - begin_));
                if (*p_ == '{' || *p_ == '[') {
                    const bool object = *p_++ == '{';
                    stack_.push_back(object);
                    if (loud()) {
                        if (object)
                            h_.beginObject();
                        else
                            h_.beginArray();
                    }
                    skipSpace();
                    // An empty container closes at once. Otherwise an object's first key is read,
                    // and the loop continues with needValue still set so that it reads the value
                    // next.
                    if (p_ < end_ && *p_ == (object ? '}' : ']')) {
                        ++p_;
                        close();
                    } else {
                        if (object) readKey();
                        continue;
                    }
                } else {
                    scalar();
                }
                needValue = false;
            }
            skipSpace();
            // With no container open the document is complete and only whitespace may follow: "[1]
            // x" fails here.
            if (stack_.empty()) {
                if (p_ != end_) fail("unexpected text after the document");
                return;
            }
            if (p_ == end_) fail("unexpected end of input");
            const char c = *p_++;
            if (c == ',') {
                needValue = true;
                // After a comma inside an object the key is read here, and the value on the next
                // turn of the loop.
                if (stack_.back()) {
                    skipSpace();
                    readKey();
                }
            } else if (c == (stack_.back() ? '}' : ']')) {
                close();
            } else {
                // Steps back so the error's offset is the offending byte.
                --p_;
                fail(stack_.back() ? "expected ',' or '}'" : "expected ',' or ']'");
            }
        }
    }

private:
    [[noreturn]] void fail(const char* what) const { throw ParseError(static_cast<std::size_t>(p_ - begin_), what); }

    // Whether events are reported here: not inside a container read past for its depth.
    bool loud() const { return stack_.size() <= maxDepth; }

    void close()
    {
        const bool object = stack_.back();
        stack_.pop_back();
        // Popping back to maxDepth ends the outermost container that was read past. It is reported
        // once as discarded, and its contents never are.
        if (stack_.size() == maxDepth)
            h_.discarded(); // the outermost of those read past
        else if (loud() && object)
            h_.endObject();
        else if (loud())
            h_.endArray();
    }

    void skipSpace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    void readKey()
    {
        if (p_ == end_ || *p_ != '"') fail("expected a key");
        readString();
        if (loud()) h_.key(text_);
        skipSpace();
        if (p_ == end_ || *p_ != ':') fail("expected ':'");
        ++p_;
    }

    void literal(std::string_view word)
    {
        // The length is checked first, so a truncated literal such as tru at the end fails instead
        // of reading past end_.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            fail("invalid literal");
        p_ += word.size();
    }

    void scalar()
    {
        switch (*p_) {
        case '"':
            readString();
            if (loud()) h_.string(text_);
            return;
        case 't':
            literal("true");
            if (loud()) h_.boolean(true);
            return;
        case 'f':
            literal("false");
            if (loud()) h_.boolean(false);
            return;
        case 'n':
            literal("null");
            if (loud()) h_.null();
            return;
        default:
            if (lenient_.nonFinite && (*p_ == 'N' || *p_ == 'I' || (*p_ == '-' && end_ - p_ > 1 && p_[1] == 'I')) &&
                nonFiniteToken())
                return;
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
            fail("unexpected character");
        }
    }

    bool nonFiniteToken()
    {
        static constexpr struct {
            std::string_view text;
            double value;
        } tokens[] = {{"NaN", std::numeric_limits<double>::quiet_NaN()},
                      {"Infinity", std::numeric_limits<double>::infinity()},
                      {"-Infinity", -std::numeric_limits<double>::infinity()}};
        for (const auto& token : tokens)
            if (std::string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with(token.text)) {
                p_ += token.text.size();
                if (loud()) h_.number(token.value);
                return true;
            }
        return false;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    void number()
    {
        const char* start = p_;
        if (*p_ == '-') ++p_;
        // A sign must be followed by a digit, and a leading 0 ends the integer part: 01 reads as
        // 0, and the stray 1 then fails in run.
        if (p_ == end_ || !digit(*p_)) fail("invalid number");
        if (*p_ == '0')
            ++p_;
        else
            while (p_ < end_ && digit(*p_)) ++p_;
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) fail("invalid number");
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) fail("invalid number");
            while (p_ < end_ && digit(*p_)) ++p_;
        }
        if (integral) {
            std::int64_t value = 0;
            // An integer that fits int64 is reported as an integer; one that does not, such as
            // 9223372036854775808, is read as a double.
            const auto [at, ec] = std::from_chars(start, p_, value);
            if (ec == std::errc() && at == p_) {
                if (loud()) h_.integer(value);
                return;
            }
        }
        double value = 0;
        const auto [at, ec] = std::from_chars(start, p_, value);
        // Reached when from_chars reports the value out of range. strtod turns 1e999 into
        // infinity, which fails below, and 1e-400 into zero or a tiny value.
        if (ec != std::errc() || at != p_) {
            // Out of range: strtod tells an overflow (refused) from an underflow (towards 0).
            const std::string token(start, p_);
            value = std::strtod(token.c_str(), nullptr);
        }
        if (!std::isfinite(value) && !lenient_.nonFinite) fail("number overflow");
        if (loud()) h_.number(value);
    }

    // Reads exactly four hex digits in either case and moves p_ past them.
    int hex4()
    {
        if (end_ - p_ < 4) fail("invalid \\u escape");
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= c - '0';
            else if (c >= 'a' && c <= 'f')
                v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v |= c - 'A' + 10;
            else
                fail("invalid \\u escape");
        }
        return v;
    }

    // One UTF-8 sequence of two to four bytes starting at p_; an ill-formed one is refused, as the
    // document parser refuses it.
    void multibyte()
    {
        // The text from p_ to the end is decoded from its start, so only the sequence at p_ is
        // judged.
        const Utf8::Step step = Utf8::decode(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (!step.wellFormed) fail("invalid UTF-8");
        text_.append(p_, step.length);
        p_ += step.length;
    }

    // The string at p_ (its opening quote) into text_.
    void readString()
    {
        ++p_;
        text_.clear();
        for (;;) {
            const char* run = p_;
            // Plain bytes are scanned and appended as one run, stopping at a quote, a backslash, a
            // control byte or a non-ASCII byte.
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            text_.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) fail("missing closing quote");
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c < 0x20) fail("control character in a string");
            if (c >= 0x80) {
                multibyte();
                continue;
            }
            ++p_; // the backslash
            if (p_ == end_) fail("missing closing quote");
            switch (*p_++) {
            case '"': text_.push_back('"'); break;
            case '\\': text_.push_back('\\'); break;
            case '/': text_.push_back('/'); break;
            case 'b': text_.push_back('\b'); break;
            case 'f': text_.push_back('\f'); break;
            case 'n': text_.push_back('\n'); break;
            case 'r': text_.push_back('\r'); break;
            case 't': text_.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = static_cast<std::uint32_t>(hex4());
                if (cp >= 0xDC00 && cp <= 0xDFFF) fail("a low surrogate without a high one");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') fail("a high surrogate without a low one");
                    p_ += 2;
                    const auto low = static_cast<std::uint32_t>(hex4());
                    if (low < 0xDC00 || low > 0xDFFF) fail("a high surrogate without a low one");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8::appendCodePoint(text_, cp);
                break;
            }
            // Steps back so the error points at the escape letter.
            default: --p_; fail("invalid escape");
            }
        }
    }

    // Start of the text, from which error offsets are measured.
    const char* begin_;
    const char* p_;
    const char* end_;
    Events& h_;
    Leniency lenient_;
    std::vector<bool> stack_; // the open containers, true for an object
    // The last string or key read, cleared and reused for each one.
    std::string text_;
};

} // namespace

// Reads the whole text in one pass. Events reach the handler up to the end of the text or the
// first ParseError, which is thrown with its byte offset.
void parseEvents(std::string_view text, Events& handler, Leniency leniency)
{
    EventParser(text, handler, leniency).run();
}

} // namespace veltrane::Json
