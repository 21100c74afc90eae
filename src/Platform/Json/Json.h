#pragma once
// The one JSON layer of the program.
//
// Reading: nlohmann-json documents (`Json::Value`, objects kept sorted by key in byte order, or
// `Json::OrderedValue`, objects kept in insertion order for formats with a fixed key order).
// Writing: our own writer, so every file format follows the same rules:
//   - numbers in the shortest text that reads back to the same double, printed the way JavaScript
//     prints numbers (90, 0.1, 1e-7, 1e+300; never "90.0");
//   - a value that stands for a 32-bit float is stored with `Json::floatNumber` and prints as the
//     shortest text that reads back to that float (0.1f prints "0.1", not "0.10000000149011612");
//   - a non-finite number is an error (`Json::Error`), never "null";
//   - compact (no whitespace at all) or pretty (two-space indent, one member per line).
// Strings are written as UTF-8 with only the escapes JSON requires. Text that is not well-formed
// UTF-8 (a Latin-1 file name, a name inside a file) is written repaired, values and keys alike: each
// maximal subpart of an ill-formed sequence becomes one U+FFFD (Support/Utf8.h), so whatever the
// writer makes, the readers (which refuse ill-formed UTF-8) read back. Two keys of one object that
// differ only in ill-formed bytes are written alike, and a reader keeps the last of them.
//
// For documents too large to hold twice (takes), `Writer` streams the same compact output straight
// into a text, and `parseEvents` reads a text as a stream of events without building a document.
#include "Platform/Json/JsonFwd.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::Json {

enum class Style { compact, pretty };

std::string write(const Value& value, Style style = Style::compact);
std::string write(const OrderedValue& value, Style style = Style::compact);

// How deep arrays and objects may nest in a text that is read. Nothing the program writes comes near
// it (its files nest four or five levels); past it a text is refused, so that no walk over a document
// (ours, and the library's copies, comparisons and dumps, which recurse) can run out of stack on a
// file made to be hostile.
inline constexpr std::size_t maxDepth = 512;

// Parses UTF-8 text; throws ParseError on malformed input (ill-formed UTF-8 and a NUL byte anywhere
// included), and on an array or object nested deeper than maxDepth, at the byte and with the reason
// parseEvents gives ("JSON parse error at byte 512: nested deeper than 512 levels").
Value parse(std::string_view text);
OrderedValue parseOrdered(std::string_view text);

// Where byte `offset` of a text stands for someone reading it: lines from 1 (each '\n' ends one),
// columns from 1 in characters (an ill-formed sequence counts as the one character its repair shows).
struct Place {
    std::size_t line = 1;
    std::size_t column = 1;
    std::string text() const; // "line 3, column 14"
};
Place placeOf(std::string_view text, std::size_t offset);

// Why `text` is not JSON, for a message: "line 3, column 14: expected ',' or '}'".
std::string describe(const ParseError& error, std::string_view text);

// JavaScript's Number-to-string for a finite double; throws Error for NaN and infinities.
std::string formatNumber(double value);

// formatNumber appended to `out`, without a temporary text.
void appendNumber(std::string& out, double value);

// The double whose shortest text equals the float's shortest text, for storing float fields.
// Throws Error for a non-finite value.
double floatNumber(float value);

// Compact output written as it is produced, under the rules above. The keys of one object must come
// in ascending byte order as written, repaired (sorted files stay sorted by construction): a key that
// does not follow the one before it throws Error, as does a value where a key is due or a misplaced
// end.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    void number(double value);     // Error for a non-finite value
    void floatNumber(float value); // the float's shortest text; Error for a non-finite value
    void integer(std::int64_t value);
    void string(std::string_view value);
    void boolean(bool value);
    void null();
    // True when every object and array begun has ended.
    bool complete() const { return levels_.empty() && wroteValue_; }

private:
    struct Level {
        bool object;
        bool empty = true;
        bool keyDue = true; // objects: a key comes next
        std::string lastKey;
    };
    void beforeValue();
    std::string& out_;
    std::vector<Level> levels_;
    bool wroteValue_ = false;
};

// Builds a document from its values in document order (a parser's events), into `root`.
template <class J>
class Builder {
public:
    explicit Builder(J& root) : root_(root) {}
    // Places a value: as the root, as the next element of the innermost open array, or as the member
    // of the innermost open object named by the last key.
    void add(J&& value) { place(std::move(value)); }
    // Places an empty array or object; what follows goes in it until it is closed.
    void open(J&& container) { open_.push_back(place(std::move(container))); }
    void key(typename J::string_t& name) { slot_ = &(*open_.back())[std::move(name)]; }
    void close() { open_.pop_back(); }
    // Forgets the open containers, for a document left unfinished.
    void clear() { open_.clear(); }
    std::size_t depth() const { return open_.size(); } // containers open

private:
    // Only the open containers are pointed to: no element is added to a container while one of its
    // elements is open, so no pointer moves.
    J* place(J&& value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        J& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }

    J& root_;
    std::vector<J*> open_;
    J* slot_ = nullptr; // the innermost open object's member whose value comes next
};

// What `parseEvents` reports, in document order. Integers that fit a signed 64-bit integer come as
// `integer`; every other number (fractions, exponents, larger integers) as `number`. A handler stops
// the reading by throwing; its exception leaves `parseEvents` unchanged.
class Events {
public:
    virtual ~Events() = default;
    // An array or object read past for its depth (Leniency::discardDeep), in its place.
    virtual void discarded() {}
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void integer(std::int64_t value) = 0;
    virtual void number(double value) = 0;
    virtual void string(std::string& value) = 0; // the handler may move the text away
    virtual void beginObject() = 0;
    virtual void key(std::string& name) = 0;
    virtual void endObject() = 0;
    virtual void beginArray() = 0;
    virtual void endArray() = 0;
};

// Events that go nowhere: for reading a text only to learn whether it is JSON, or where and why not.
class NoEvents final : public Events {
public:
    void null() override {}
    void boolean(bool) override {}
    void integer(std::int64_t) override {}
    void number(double) override {}
    void string(std::string&) override {}
    void beginObject() override {}
    void key(std::string&) override {}
    void endObject() override {}
    void beginArray() override {}
    void endArray() override {}
};

// What a reader of files from elsewhere lets through instead of failing the whole text, so that it
// can lose only the part concerned. Nothing by default.
struct Leniency {
    // An array or object that opens deeper than maxDepth is read past, still checked as JSON, and
    // stands as one `discarded` event.
    bool discardDeep = false;
    // The tokens NaN, Infinity and -Infinity, which some writers put where JSON has no number, and a
    // number past the range of a double come as `number` events of that value.
    bool nonFinite = false;
};

// Reads UTF-8 text as events; throws ParseError on malformed input and on nesting deeper than
// maxDepth, as parse does (after the events of the part that parsed).
void parseEvents(std::string_view text, Events& handler, Leniency leniency = {});

} // namespace veltrane::Json
