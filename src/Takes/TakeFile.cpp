// The take file: writing with the streaming JSON writer and reading with the event reader, so that a
// long take is never held as a JSON document as well as a take.
#include "Takes/Take.h"

#include "Platform/Files/Files.h"
#include "Platform/Json/JsonFields.h"
#include "Support/Base64.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

namespace veltrane {

namespace {

// The HUD state is written and read as Base64 text.
struct Base64Text {
    // Points at the HUD frame's state string; the reader stores this wrapper by value, so the
    // pointer alone carries where the decoded bytes go.
    std::string* bytes;
};

// Each record's keys, in sorted order, and its fields, listed once: the writer and the reader both
// walk them. The writer refuses keys out of order, so the file stays sorted by construction.
template <class V>
void fields(Take::Event& r, V&& v)
{
    // The position of each call is the field's index: the reader's key lookup, markSeen and
    // requireAll all count calls in this order, so bit 0 of seen_ is "frame", bit 1 "id", and so
    // on.
    v("frame", r.frame);
    v("id", r.id);
    v("param", r.param);
    v("type", r.type);
    v("value", r.value);
    v("value2", r.value2);
    v("value3", r.value3);
}
template <class V>
void fields(Take::OrbitSnapshot& r, V&& v)
{
    v("frame", r.frame);
    v("length", r.length);
    v("points", r.points);
}
template <class V>
void fields(Take::View& r, V&& v)
{
    // "colour" is the second call, index 1, which finishRecord passes as the optional bit; a key
    // sorted in before it would move that bit.
    v("bloom", r.bloom);
    v("colour", r.colour);
    v("frame", r.frame);
    v("grain", r.grain);
    // A Complex, read as a nested object through Context::complex; its index is remembered in
    // complexField_ while its own x and y keys overwrite fieldIndex_.
    v("juliaC", r.juliaC);
    v("maxIterations", r.maxIterations);
    v("palette", r.palette);
    v("rotation", r.rotation);
    v("type", r.type);
    v("x", r.x);
    v("y", r.y);
    v("zoom", r.zoom);
}
template <class V>
void fields(Take::HUDFrame& r, V&& v)
{
    v("frame", r.frame);
    // The wrapper is a temporary built on every walk, so visitors get an rvalue and must not keep
    // its address.
    v("state", Base64Text{&r.state});
}
template <class V>
void fields(Complex& r, V&& v)
{
    // Both bits must be set, complexSeen_ == 3, before the reader accepts a juliaC.
    v("x", r.x);
    v("y", r.y);
}

template <class R>
concept Record = requires(R& r)
{
    // Any type with a fields overload that takes a generic visitor counts as a record; Complex
    // qualifies, so a juliaC is written as a nested object.
    fields(r, [](const char*, auto&&) {});
};

// ---- writing ----

template <class T>
void put(Json::Writer& out, const T& value);

template <Record R>
void putRecord(Json::Writer& out, const R& record)
{
    out.beginObject();
    // fields takes a non-const reference so one walk serves reader and writer; this visitor only
    // reads, through a const reference.
    fields(const_cast<R&>(record), [&out](const char* key, const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        if constexpr (std::is_same_v<F, std::optional<double>>) {
            // Both the key and the value are left out, so the file never holds a null colour.
            if (!field) return; // an absent colour is left out
        }
        out.key(key);
        put(out, field);
    });
    out.endObject();
}

template <class T>
void put(Json::Writer& out, const T& value)
{
    if constexpr (Record<T>) {
        putRecord(out, value);
    } else if constexpr (std::is_same_v<T, Base64Text>) {
        std::string text;
        Base64::encode(*value.bytes, text);
        out.string(text);
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
        // Reached only with a value: putRecord has already dropped empty optionals.
        out.number(*value);
    } else if constexpr (TextEnum<T>) {
        out.string(toText(value));
    } else if constexpr (std::is_same_v<T, float>) {
        out.floatNumber(value);
    } else if constexpr (std::is_same_v<T, double>) {
        out.number(value);
    } else if constexpr (std::is_integral_v<T>) {
        out.integer(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.string(value);
    } else {
        // Any other field type fails to compile, so a new field type needs a branch here and an
        // alternative in Target.
        static_assert(std::is_same_v<T, std::vector<double>>);
        out.beginArray();
        for (double x : value) out.number(x);
        out.endArray();
    }
}

template <class T>
void putList(Json::Writer& out, const char* key, const std::vector<T>& list)
{
    out.key(key);
    out.beginArray();
    // Items go straight to putRecord: every element of a list is an object.
    for (const T& item : list) putRecord(out, item);
    out.endArray();
}

} // namespace

namespace {

// One record as the file writes it, without the comma before it.
template <Record R>
std::uint64_t encodedBytes(const R& record)
{
    // Reused so its capacity survives between calls; cleared each time so a measure never includes
    // the previous record.
    thread_local std::string scratch; // kept: a recording measures every item it takes in
    scratch.clear();
    try {
        Json::Writer out(scratch);
        putRecord(out, record);
    } catch (const Json::Error&) {
        // A record the writer refuses measures 0, which fileBytes turns into the single byte of
        // its comma.
        return 0; // see fileBytes
    }
    return scratch.size();
}

// The longest texts the writer gives a signed 64-bit integer ("-9223372036854775808") and a double
// ("-0.0000012345678901234567": seventeen digits after five zeros).
constexpr std::uint64_t kLongestInteger = 20;
// The text of a double at its longest, the "-0.0000012345678901234567" form.
constexpr std::uint64_t kLongestNumber = 25;

} // namespace

// The extra byte is the comma that separates an item from the one before it in its list.
std::uint64_t Take::fileBytes(const Event& item) { return encodedBytes(item) + 1; }
std::uint64_t Take::fileBytes(const OrbitSnapshot& item) { return encodedBytes(item) + 1; }
std::uint64_t Take::fileBytes(const View& item) { return encodedBytes(item) + 1; }
std::uint64_t Take::fileBytes(const HUDFrame& item) { return encodedBytes(item) + 1; }

// The empty take's text plus room for the digits its zeros can grow into: two integers of up to 20
// characters and one double of up to 25, less the "0" each already takes, 2 × 19 + 24 = 62 bytes.
std::uint64_t Take::fileBytesBesideItems(std::string_view createdAt)
{
    // Length, sample rate and version are written as "0" here.
    Take zeros(0, std::string(createdAt), 0, {}, {}, {}, {});
    zeros.version = 0;
    return zeros.encoded().size() + 2 * (kLongestInteger - 1) + (kLongestNumber - 1);
}

std::string Take::encoded() const
{
    // Keys go out in sorted order (createdAt, events, hud, length, orbits, sampleRate, version,
    // views), the order the writer insists on.
    std::string text;
    Json::Writer out(text);
    out.beginObject();
    out.key("createdAt");
    out.string(createdAt);
    putList(out, "events", events);
    putList(out, "hud", hud); // always written, even empty
    out.key("length");
    out.integer(length);
    putList(out, "orbits", orbits);
    out.key("sampleRate");
    out.number(sampleRate);
    out.key("version");
    out.integer(version);
    putList(out, "views", views);
    out.endObject();
    return text;
}

// ---- reading ----

namespace {

// Where the next value goes.
using Target = std::variant<std::monostate, std::int64_t*, std::int32_t*, double*, float*, std::optional<double>*,
                            std::string*, Base64Text, FractalType*, Palette*, std::vector<double>*, Complex*>;

// The order matches kListKeys and kRecordNames, which what() and wrong() index by list_.
enum class List { events, orbits, views, hud };

constexpr const char* kListKeys[] = {"events", "orbits", "views", "hud"};
constexpr const char* kRecordNames[] = {"take event", "take orbit", "take view", "take HUD frame"};

} // namespace

// A state machine over the reader's events: the top object, the four lists of records, a view's
// Julia constant and an orbit's points; everything under an unknown key is skipped.
class TakeFileReader final : public Json::Events {
public:
    // What a handler throws once `keepGoing` answers false.
    struct Stopped {};

    // With a null pointer poll never asks, so decoding runs to the end or to an error.
    explicit TakeFileReader(const std::function<bool()>* keepGoing = nullptr) : keepGoing_(keepGoing) {}

    Take finish()
    {
        // done_ is set only when the top object closes and passes finishTop, so truncated input is
        // refused here.
        if (!done_) throw Json::Error("take: the file ends early");
        // The take is moved out: finish is meant to be called once.
        return std::move(take_);
    }

    void null() override
    {
        poll();
        if (skipped()) return;
        // A pending colour target takes null as nullopt, and the key still counts as seen.
        if (auto* colour = std::get_if<std::optional<double>*>(&target_)) {
            **colour = std::nullopt; // null reads as absent
            markSeen();
            target_ = {};
            return;
        }
        if (context() == Context::top && listTarget_ == List::hud) {
            // A "hud" key whose value is null leaves the list empty; its bit in topSeen_ was
            // already set by topKey.
            listTarget_.reset(); // null reads as absent: no HUD frames
            return;
        }
        wrong();
    }
    void boolean(bool) override
    {
        poll();
        // No field holds a boolean, so any boolean that is not skipped is a type error.
        if (!skipped()) wrong();
    }
    void integer(std::int64_t value) override
    {
        poll();
        if (skipped()) return;
        // A 64-bit target takes the integer as it is; a 32-bit one only after the range check.
        if (auto* i64 = std::get_if<std::int64_t*>(&target_)) {
            **i64 = value;
        } else if (auto* i32 = std::get_if<std::int32_t*>(&target_)) {
            // For example, 2147483648 is refused rather than wrapped to a negative value.
            if (value < INT32_MIN || value > INT32_MAX) throw Json::wrongType(key_, what(), "a signed 32-bit integer");
            **i32 = static_cast<std::int32_t>(value);
        } else {
            // Every other target, including each point inside "points" (where target_ is empty),
            // handles the integer as a double, so an integer 3 in points is pushed as 3.0.
            number(static_cast<double>(value));
            return;
        }
        markSeen();
        target_ = {};
    }
    void number(double value) override
    {
        poll();
        if (skipped()) return;
        // Checked before anything else, so no NaN or infinity reaches a field or the points.
        if (!std::isfinite(value)) throw Json::Error(what() + ": \"" + key_ + "\" is not a finite number");
        if (context() == Context::points) {
            // Points are appended one by one and are not marked seen; endArray marks "points" once
            // the whole list has been read.
            current_.orbit.points.push_back(value);
            return;
        }
        if (auto* d = std::get_if<double*>(&target_)) {
            **d = value;
        } else if (auto* o = std::get_if<std::optional<double>*>(&target_)) {
            **o = value;
        } else if (auto* f = std::get_if<float*>(&target_)) {
            // A magnitude above FLT_MAX, such as 1e39, is refused rather than becoming infinity as
            // a float.
            if (!(std::fabs(value) <= FLT_MAX)) throw Json::wrongType(key_, what(), "a finite 32-bit float");
            **f = static_cast<float>(value);
        } else if (std::holds_alternative<std::int64_t*>(target_)) {
            // A value the parser delivers as a double cannot fill an integer field, even when it
            // is whole.
            throw Json::wrongType(key_, what(), "a signed 64-bit integer");
        } else if (std::holds_alternative<std::int32_t*>(target_)) {
            throw Json::wrongType(key_, what(), "a signed 32-bit integer");
        } else {
            wrong();
        }
        markSeen();
        target_ = {};
    }
    void string(std::string& value) override
    {
        poll();
        if (skipped()) return;
        if (auto* s = std::get_if<std::string*>(&target_)) {
            **s = std::move(value);
        } else if (auto* b = std::get_if<Base64Text>(&target_)) {
            // Decoding fails on text that is not Base64; the HUD state is replaced only when
            // decoding succeeds.
            auto bytes = Base64::decode(value);
            if (!bytes) throw Json::wrongType(key_, what(), "standard Base64 text");
            *b->bytes = std::move(*bytes);
        } else if (auto* t = std::get_if<FractalType*>(&target_)) {
            const auto parsed = fromText<FractalType>(value);
            if (!parsed) throw Json::Error(what() + ": unknown fractal type \"" + value + "\"");
            **t = *parsed;
        } else if (auto* p = std::get_if<Palette*>(&target_)) {
            const auto parsed = fromText<Palette>(value);
            if (!parsed) throw Json::Error(what() + ": unknown palette \"" + value + "\"");
            **p = *parsed;
        } else {
            wrong();
        }
        markSeen();
        target_ = {};
    }

    void beginObject() override
    {
        poll();
        // Inside a skipped value, or as the value of an unknown key, the object only deepens
        // skip_.
        if (enterSkipped()) return;
        switch (context()) {
        case Context::root: stack_.push_back(Context::top); return;
        case Context::list:
            // Each object in a list starts a fresh record: the scratch records and the seen bits
            // are reset, so no field carries over from the record before.
            current_ = {};
            seen_ = 0;
            stack_.push_back(Context::record);
            return;
        default: break;
        }
        if (auto* c = std::get_if<Complex*>(&target_)) {
            // Remembered because the keys "x" and "y" inside the object overwrite fieldIndex_, and
            // the view's juliaC bit must be marked when the object closes.
            complexTarget_ = *c;
            complexField_ = fieldIndex_;
            complexSeen_ = 0;
            target_ = {};
            stack_.push_back(Context::complex);
            return;
        }
        wrong();
    }
    void key(std::string& name) override
    {
        poll();
        // Keys inside a skipped container change nothing, not even skipNext_.
        if (skip_ > 0) return;
        key_ = name;
        target_ = {};
        // Assumed unknown until a lookup matches, so the value of an unknown key is skipped.
        skipNext_ = true;
        int index = 0;
        // index counts every call, matched or not, so it matches the bit order of the fields walk;
        // only the first match takes the target, and a repeated key overwrites the earlier value.
        auto find = [&](const char* k, auto&& field) {
            if (skipNext_ && name == k) {
                skipNext_ = false;
                fieldIndex_ = index;
                target_ = targetOf(field);
            }
            ++index;
        };
        switch (context()) {
        case Context::top: topKey(name); return;
        case Context::complex: fields(*complexTarget_, find); return;
        case Context::record:
            switch (list_) {
            case List::events: fields(current_.event, find); return;
            case List::orbits: fields(current_.orbit, find); return;
            case List::views: fields(current_.view, find); return;
            case List::hud: fields(current_.hud, find); return;
            }
            return;
        default: return;
        }
    }
    void endObject() override
    {
        poll();
        if (leaveSkipped()) return;
        const Context c = context();
        // Popped before markSeen, so the juliaC bit lands in the view's seen_ rather than
        // complexSeen_.
        stack_.pop_back();
        if (c == Context::complex) {
            if (complexSeen_ != 3) throw Json::Error(what() + ": \"juliaC\" needs \"x\" and \"y\"");
            fieldIndex_ = complexField_;
            markSeen(); // the view's juliaC
        } else if (c == Context::record) {
            finishRecord();
        } else if (c == Context::top) {
            finishTop();
        }
    }
    void beginArray() override
    {
        poll();
        if (enterSkipped()) return;
        // The array opened right after a list key becomes that list; listTarget_ is cleared so
        // later arrays are not taken as lists.
        if (context() == Context::top && listTarget_) {
            list_ = *listTarget_;
            listTarget_.reset();
            stack_.push_back(Context::list);
            return;
        }
        if (auto* points = std::get_if<std::vector<double>*>(&target_)) {
            (*points)->clear();
            target_ = {};
            stack_.push_back(Context::points);
            return;
        }
        wrong();
    }
    void endArray() override
    {
        poll();
        if (leaveSkipped()) return;
        const Context c = context();
        stack_.pop_back();
        // No key occurs inside an array, so fieldIndex_ still holds the index of "points".
        if (c == Context::points) markSeen();
    }

private:
    enum class Context { root, top, list, record, complex, points };

    // Every 4096 values: a few microseconds of the decode apart, and nothing beside its cost.
    void poll()
    {
        // The counter grows with every value, container and key, so with a keepGoing set the
        // callback is asked once per 4096 of them.
        if (keepGoing_ && ++polled_ % 4096 == 0 && !(*keepGoing_)()) throw Stopped{};
    }
    enum TopKey { createdAt, events, hud, length, orbits, sampleRate, version, views, topKeyCount };
    // Every top key but "hud": with eight keys, 255 with bit 2 cleared, 251.
    static constexpr unsigned kRequiredTop = ~(1u << hud) & ((1u << topKeyCount) - 1);

    Context context() const { return stack_.empty() ? Context::root : stack_.back(); }

    template <class F>
    static Target targetOf(F&& field)
    {
        // The Base64Text is a temporary inside fields, so its address would dangle once the
        // visitor returns; every other field is reached by its address in current_ or the complex
        // target.
        if constexpr (std::is_same_v<std::remove_cvref_t<F>, Base64Text>)
            return field;
        else
            return &field;
    }

    void topKey(const std::string& name)
    {
        static constexpr const char* keys[] = {"createdAt", "events",     "hud",     "length",
                                               "orbits",    "sampleRate", "version", "views"};
        for (int i = 0; i < topKeyCount; ++i) {
            if (name != keys[i]) continue;
            skipNext_ = false;
            fieldIndex_ = i;
            switch (i) {
            case createdAt: target_ = &take_.createdAt; break;
            case length: target_ = &take_.length; break;
            case sampleRate: target_ = &take_.sampleRate; break;
            case version: target_ = &take_.version; break;
            case events:
                listTarget_ = List::events;
                // A list key clears its list, so a repeated key starts the list over instead of
                // appending to it.
                take_.events.clear();
                break;
            case orbits:
                listTarget_ = List::orbits;
                take_.orbits.clear();
                break;
            case views:
                listTarget_ = List::views;
                take_.views.clear();
                break;
            case hud:
                listTarget_ = List::hud;
                take_.hud.clear();
                break;
            }
            if (listTarget_) topSeen_ |= 1u << i; // a list counts once its array begins
            return;
        }
    }

    // Skipping: the value under an unknown key, whatever its shape.
    bool skipped()
    {
        // A scalar is dropped when it lies inside a skipped container, or when it is the value of
        // an unknown key; that second case uses skipNext_ up.
        if (skip_ > 0) return true;
        if (skipNext_) {
            skipNext_ = false;
            return true;
        }
        return false;
    }
    bool enterSkipped()
    {
        if (skip_ > 0 || skipNext_) {
            skipNext_ = false;
            // A container starts a skipped depth that its matching end undoes in leaveSkipped, so
            // nested values of any shape are passed over.
            ++skip_;
            return true;
        }
        return false;
    }
    bool leaveSkipped()
    {
        if (skip_ == 0) return false;
        --skip_;
        return true;
    }

    void markSeen()
    {
        switch (context()) {
        case Context::top: topSeen_ |= 1u << fieldIndex_; break;
        case Context::complex: complexSeen_ |= 1u << fieldIndex_; break;
        default: seen_ |= 1u << fieldIndex_; break;
        }
    }

    std::string what() const
    {
        switch (context()) {
        case Context::record:
        case Context::complex:
        // Messages inside a record name the record's kind, for example "take orbit".
        case Context::points: return kRecordNames[static_cast<int>(list_)];
        default: return "take";
        }
    }

    [[noreturn]] void wrong() const
    {
        if (context() == Context::root) throw Json::Error("take: expected an object");
        if (context() == Context::list)
            throw Json::wrongType(kListKeys[static_cast<int>(list_)], "take", "a list of objects");
        if (context() == Context::points) throw Json::wrongType("points", what(), "a list of numbers");
        throw Json::Error(what() + ": \"" + key_ + "\" has the wrong type");
    }

    template <class R>
    void requireAll(R& record, unsigned optional = 0)
    {
        int index = 0;
        fields(record, [&](const char* k, auto&&) {
            // A field is missing when neither its seen bit nor its bit in `optional` is set; the
            // message names the first missing key in walk order.
            if (!(seen_ & (1u << index)) && !(optional & (1u << index)))
                throw Json::Error(std::string(what()) + ": missing key \"" + k + "\"");
            ++index;
        });
    }

    void finishRecord()
    {
        switch (list_) {
        case List::events:
            requireAll(current_.event);
            take_.events.push_back(current_.event);
            break;
        case List::orbits:
            requireAll(current_.orbit);
            // Each point is an x, y pair: 10 numbers make 5 pairs, so a length of 6 is refused.
            if (current_.orbit.length > static_cast<std::int64_t>(current_.orbit.points.size() / 2))
                throw Json::Error("take orbit: \"length\" " + std::to_string(current_.orbit.length) + " exceeds its " +
                                  std::to_string(current_.orbit.points.size() / 2) + " point pairs");
            take_.orbits.push_back(std::move(current_.orbit));
            break;
        case List::views:
            requireAll(current_.view, 1u << 1); // "colour" may be missing
            // The interpolation takes the zoom's logarithm, and the precision of the centre grows with it.
            if (!(current_.view.zoom > 0)) throw Json::Error("take view: \"zoom\" must be above 0");
            take_.views.push_back(std::move(current_.view));
            break;
        case List::hud:
            requireAll(current_.hud);
            take_.hud.push_back(std::move(current_.hud));
            break;
        }
    }

    void finishTop()
    {
        static constexpr const char* keys[] = {"createdAt", "events",     "hud",     "length",
                                               "orbits",    "sampleRate", "version", "views"};
        for (int i = 0; i < topKeyCount; ++i)
            if ((kRequiredTop & (1u << i)) && !(topSeen_ & (1u << i)))
                throw Json::Error(std::string("take: missing key \"") + keys[i] + "\"");
        // Written as a negated range test, so an out-of-range value in either direction fails.
        if (!(take_.sampleRate >= Take::minSampleRate && take_.sampleRate <= Take::maxSampleRate))
            throw Json::Error("take: \"sampleRate\" " + Json::formatNumber(take_.sampleRate) +
                              " is outside 8000 ... 384000 Hz");
        // The length is checked against the take's own sample rate, so the same frame count can
        // pass at one rate and fail at a lower one.
        if (take_.length < 0 || static_cast<double>(take_.length) > Take::maxSeconds * take_.sampleRate)
            throw Json::Error("take: \"length\" " + std::to_string(take_.length) +
                              " is below 0 or longer than 24 hours");
        done_ = true;
    }

    // One scratch record of each kind; only the one for list_ is filled between a record's braces.
    struct Current {
        Take::Event event;
        Take::OrbitSnapshot orbit;
        Take::View view;
        Take::HUDFrame hud;
    };

    Take take_;
    std::vector<Context> stack_;
    // Where the next scalar goes; monostate when no known key is waiting for a value.
    Target target_;
    // Set by a list key and used up by the array that follows it.
    std::optional<List> listTarget_;
    List list_ = List::events;
    Current current_;
    // Points at the juliaC of current_.view while its object is open.
    Complex* complexTarget_ = nullptr;
    std::string key_;
    int fieldIndex_ = 0;
    int complexField_ = 0;
    // One bit per field index, in the order of its fields walk or TopKey.
    unsigned seen_ = 0, complexSeen_ = 0, topSeen_ = 0;
    // How deep the reader is inside skipped containers.
    int skip_ = 0;
    // Set by each key until a lookup matches; the next value is skipped while it stays set.
    bool skipNext_ = false;
    bool done_ = false;
    const std::function<bool()>* keepGoing_;
    std::uint64_t polled_ = 0;
};

namespace {

// The take in `bytes`; with `keepGoing`, TakeFileReader::Stopped is thrown once it answers false.
Take decoded(std::string_view bytes, const std::function<bool()>* keepGoing = nullptr)
{
    TakeFileReader reader(keepGoing);
    // The parser drives the reader through its handlers; a handler's Json::Error or Stopped passes
    // out of here.
    Json::parseEvents(bytes, reader);
    return reader.finish();
}

} // namespace

Take Take::decode(std::string_view bytes) { return decoded(bytes); }

// An empty keepGoing is never asked and never stops the decode, so this overload always gets a
// take or an exception, and the dereference holds.
Take Take::read(const std::filesystem::path& path) { return *read(path, {}); }

std::optional<Take> Take::read(const std::filesystem::path& path, const std::function<bool()>& keepGoing)
{
    std::vector<std::uint8_t> bytes;
    try {
        // A file larger than maxFileBytes fails here, with the path added to the message.
        bytes = Files::readAll(path, maxFileBytes);
    } catch (const Files::Error& error) {
        throw FileError(path.string() + ": " + error.what());
    }
    // A cancel that came during the read is heard before the decode begins.
    if (keepGoing && !keepGoing()) return std::nullopt;
    try {
        return decoded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       keepGoing ? &keepGoing : nullptr);
    } catch (const TakeFileReader::Stopped&) {
        // Stopped means keepGoing answered false during the decode, so it reads as a cancel rather
        // than an error.
        return std::nullopt;
    } catch (const Json::Error& error) {
        // Malformed or incomplete content becomes a FileError that names the path.
        throw FileError(path.string() + " is not a take: " + error.what());
    }
}

} // namespace veltrane
