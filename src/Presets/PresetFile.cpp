#include "Presets/PresetFile.h"

#include "Platform/Json/JsonFields.h"
#include "Support/Utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

namespace veltrane::PresetFile {

namespace {

Envelope readEnvelope(const Json::Value& json)
{
    Envelope envelope;
    envelope.version = Json::requiredInteger(json, "version", "Preset file");
    if (const auto it = json.find("exportedAt"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) throw Json::wrongType("exportedAt", "Preset file", "a text");
        envelope.exportedAt = it->get<std::string>();
    }
    const Json::Value& list = Json::field(json, "presets", "Preset file");
    if (!list.is_array()) throw Json::wrongType("presets", "Preset file", "a list");
    envelope.presets = list.get<std::vector<Preset>>();
    return envelope;
}

// nlohmann reports its own type errors with its own exception; the file's callers see Json::Error.
template <class F>
auto asJsonError(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const Json::Value::exception& error) {
        throw Json::Error(error.what());
    }
}

} // namespace

std::string internetDateTime(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    const int millis = static_cast<int>(ms - static_cast<long long>(seconds) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

std::vector<std::uint8_t> encode(const std::vector<Preset>& presets, std::chrono::system_clock::time_point exportedAt)
{
    Json::Value json = Json::Value::object();
    json["version"] = currentVersion;
    json["exportedAt"] = internetDateTime(exportedAt);
    json["presets"] = presets;
    const std::string text = Json::write(json, Json::Style::pretty);
    return {text.begin(), text.end()};
}

std::vector<Preset> decode(std::span<const std::uint8_t> bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The text is parsed once; the three attempts of the format differ only in how they read it.
    std::optional<Json::Value> json;
    try {
        json = Json::parse(text);
    } catch (const Json::Error&) {}
    if (json) {
        try {
            Envelope envelope = asJsonError([&] { return readEnvelope(*json); });
            if (envelope.version != 1 && envelope.version != 2) throw Error::unsupportedVersion(envelope.version);
            return std::move(envelope.presets);
        } catch (const Json::Error&) {}
        if (json->is_array()) {
            try {
                return asJsonError([&] { return json->get<std::vector<Preset>>(); });
            } catch (const Json::Error&) {}
        }
    }
    // Neither form: the envelope reading's own error describes the first problem.
    if (!json) json = Json::parse(text); // throws the parser's error
    asJsonError([&] { return readEnvelope(*json); });
    throw Error::invalidFormat();
}

namespace {

bool allFinite(const Preset& p)
{
    bool finite = std::isfinite(p.centerX) && std::isfinite(p.centerY) && std::isfinite(p.zoom) &&
                  std::isfinite(p.rotation) && (!p.log2Zoom || std::isfinite(*p.log2Zoom)) &&
                  (!p.juliaC || (std::isfinite(p.juliaC->x) && std::isfinite(p.juliaC->y)));
    // Every number of the sound: its JSON writer refuses a non-finite one (a float field past the
    // range of a float reads as infinite).
    try {
        Json::Value sound;
        to_json(sound, p.audioParams);
    } catch (const Json::Error&) {
        finite = false;
    }
    return finite;
}

// Where a preset as written back would differ from the object it was read from: the key path of the
// first value the writing loses or changes; nothing when it keeps everything. A null is as good as
// a missing key (both read as the default).
struct Loss {
    std::string path;
    bool unknownKey = false;
    const Json::Value* value = nullptr;
};

std::optional<Loss> firstLoss(const Json::Value& read, const Json::Value& written, const std::string& path = {})
{
    if (read.is_object() && written.is_object()) {
        for (const auto& [key, value] : read.items()) {
            if (value.is_null()) continue;
            const std::string at = path.empty() ? key : path + "." + key;
            const auto it = written.find(key);
            if (it == written.end()) return Loss{at, true, &value};
            if (auto loss = firstLoss(value, *it, at)) return loss;
        }
        return std::nullopt;
    }
    // An integer and a floating-point number compare by value, as wanted ("1e3" is 1000).
    if (read == written) return std::nullopt;
    return Loss{path, false, &read};
}

std::string quoted(const std::string& text) { return Json::write(Json::Value(Preset::cappedName(text))); }

std::string describe(const Loss& loss)
{
    const std::string shown = loss.value ? Json::write(*loss.value) : std::string();
    const std::string value = shown.size() > 80 ? shown.substr(0, 77) + "..." : shown;
    // Unknown values of these read as a default (or, for the scale, as none: no key written).
    if (loss.path == "colorPalette") return "has an unknown palette " + value;
    if (loss.path == "scale") return "has an unknown scale " + value;
    if (loss.unknownKey) return "has a key this version does not know: " + quoted(loss.path);
    return "has a value under " + quoted(loss.path) + " that would not be kept as it is (" + value + ")";
}

bool holdsReplacement(const Json::Value& value)
{
    static const std::string mark = [] {
        std::string text;
        Utf8::appendCodePoint(text, Utf8::replacement);
        return text;
    }();
    if (value.is_string()) return value.get_ref<const std::string&>().find(mark) != std::string::npos;
    if (value.is_object())
        for (const auto& [key, child] : value.items())
            if (key.find(mark) != std::string::npos || holdsReplacement(child)) return true;
    if (value.is_array())
        for (const auto& child : value)
            if (holdsReplacement(child)) return true;
    return false;
}

// Where the text stops being JSON, in words, by line and column (in characters) rather than byte.
std::string damageAt(std::string_view text, const Json::ParseError& error)
{
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "the file is empty";
    const Json::Place place = Json::placeOf(text, error.offset);
    if (error.offset >= text.size()) return "the file is cut off at line " + std::to_string(place.line);
    return "the file stops being JSON at " + place.text() + " (" + error.reason + ")";
}

// Reads the list of presets of an envelope or a bare array from the event reader, one preset at a
// time: each entry is built as a document of its own (at most maxValuesPerPreset values), judged,
// and dropped, so that memory holds one entry besides the presets kept. Members of the envelope other
// than its list are checked for their kind but not built.
class ListReader final : public Json::Events {
public:
    ListReader(Contents& out, bool repaired) : out_(out), repaired_(repaired) {}

    void null() override
    {
        if (!passing()) scalar(Json::Value(nullptr));
    }
    void boolean(bool value) override
    {
        if (!passing()) scalar(Json::Value(value));
    }
    void integer(std::int64_t value) override
    {
        if (!passing()) scalar(Json::Value(value));
    }
    void number(double value) override
    {
        if (passing()) return;
        if (!std::isfinite(value)) nonFinite_ = true;
        scalar(Json::Value(value));
    }
    void string(std::string& value) override
    {
        if (!passing()) scalar(Json::Value(std::move(value)));
    }
    void discarded() override
    {
        if (entry_ == Entry::building) {
            deep_ = true;
            stopBuilding();
        }
    }
    void key(std::string& name) override
    {
        if (entry_ == Entry::building)
            builder_.key(name);
        else if (entry_ == Entry::none && depth_ == 1 && root_ == Root::envelope)
            member_ = name;
    }
    void beginObject() override { open(Json::Value::value_t::object); }
    void beginArray() override { open(Json::Value::value_t::array); }
    void endObject() override { close(); }
    void endArray() override { close(); }

private:
    enum class Root { none, envelope, list };
    enum class Entry { none, building, skipping, unread };

    bool atEntry() const { return listDepth_ > 0 && depth_ == listDepth_; }

    // Whether a scalar here is only passed over, inside what is not read.
    bool passing() const
    {
        return entry_ == Entry::skipping || entry_ == Entry::unread || (entry_ == Entry::none && skipTo_);
    }

    void scalar(Json::Value&& value)
    {
        if (entry_ == Entry::building) {
            if (counted()) builder_.add(std::move(value));
            return;
        }
        if (entry_ != Entry::none || skipTo_) return;
        if (depth_ == 0) throw Json::Error("Preset file: expected an object");
        if (atEntry()) {
            startEntry();
            if (entry_ == Entry::building && counted()) builder_.add(std::move(value));
            finishEntry();
        } else if (root_ == Root::envelope && depth_ == 1) {
            member(value);
        }
    }

    void open(Json::Value::value_t type)
    {
        if (entry_ == Entry::building) {
            if (counted()) builder_.open(Json::Value(type));
        } else if (entry_ == Entry::none && !skipTo_) {
            if (depth_ == 0) {
                root_ = type == Json::Value::value_t::array ? Root::list : Root::envelope;
                if (root_ == Root::list) listDepth_ = 1;
            } else if (atEntry()) {
                startEntry();
                if (entry_ == Entry::building && counted()) builder_.open(Json::Value(type));
            } else if (root_ == Root::envelope && depth_ == 1 && member_ == "presets" &&
                       type == Json::Value::value_t::array) {
                listDepth_ = 2;
                sawList_ = true;
            } else {
                if (root_ == Root::envelope && depth_ == 1) member(Json::Value(type));
                skipTo_ = depth_;
            }
        }
        ++depth_;
    }

    void close()
    {
        --depth_;
        if (entry_ != Entry::none) {
            if (entry_ == Entry::building) builder_.close();
            if (depth_ == listDepth_) finishEntry();
        } else if (skipTo_ && depth_ == *skipTo_) {
            skipTo_.reset();
        } else if (listDepth_ > 0 && depth_ == listDepth_ - 1) {
            listDepth_ = 0;
        } else if (depth_ == 0) {
            checkEnvelope();
        }
    }

    // A value of the envelope outside its list: only its kind is checked, as decode checks it.
    void member(const Json::Value& value)
    {
        if (member_ == "version") {
            version_ = value.is_number_integer() ? std::optional(value.get<std::int64_t>()) : std::nullopt;
            sawVersion_ = true;
        } else if (member_ == "exportedAt") {
            if (!value.is_null() && !value.is_string()) badExportedAt_ = true;
        } else if (member_ == "presets") {
            sawList_ = true;
            badList_ = true;
        }
    }

    void checkEnvelope() const
    {
        if (!sawVersion_) throw Json::Error("Preset file: missing key \"version\"");
        if (!version_) throw Json::wrongType("version", "Preset file", "a signed 64-bit integer");
        if (badExportedAt_) throw Json::wrongType("exportedAt", "Preset file", "a text");
        if (!sawList_) throw Json::Error("Preset file: missing key \"presets\"");
        if (badList_) throw Json::wrongType("presets", "Preset file", "a list");
        if (*version_ != 1 && *version_ != 2) throw Error::unsupportedVersion(*version_);
    }

    void startEntry()
    {
        if (out_.entries >= maxPresets) {
            entry_ = Entry::unread;
            return;
        }
        entry_ = Entry::building;
        document_ = Json::Value();
        values_ = 0;
        deep_ = tooMany_ = nonFinite_ = false;
    }

    // Whether the entry being built takes one more value; once it holds too many it is built no more.
    bool counted()
    {
        if (++values_ <= maxValuesPerPreset) return true;
        tooMany_ = true;
        stopBuilding();
        return false;
    }

    void stopBuilding()
    {
        entry_ = Entry::skipping;
        builder_.clear();
    }

    void finishEntry()
    {
        if (entry_ == Entry::unread)
            ++out_.unread;
        else
            judge();
        entry_ = Entry::none;
        builder_.clear();
        document_ = Json::Value();
    }

    void judge()
    {
        const std::size_t place = ++out_.entries;
        const auto name = document_.is_object() ? document_.find("name") : document_.end();
        const std::string named = document_.is_object() && name != document_.end() && name->is_string()
                                      ? "the preset " + quoted(name->get<std::string>())
                                      : "preset " + std::to_string(place);
        const auto leaveOut = [&](const std::string& why) {
            if (out_.leftOut.size() < namedFaults) out_.leftOut.push_back(named + " " + why);
            ++out_.leftOutCount;
        };
        if (deep_) return leaveOut("has a value nested deeper than " + std::to_string(Json::maxDepth) + " levels");
        if (tooMany_) return leaveOut("holds more than " + std::to_string(maxValuesPerPreset) + " values");
        if (nonFinite_) return leaveOut("has a number that is not finite");
        Preset preset;
        try {
            from_json(document_, preset);
        } catch (const Json::Error& error) {
            return leaveOut(std::string("cannot be read: ") + error.what());
        } catch (const Json::Value::exception&) {
            return leaveOut("cannot be read: a value is not of its field's kind");
        }
        if (!allFinite(preset)) return leaveOut("has a number that is not finite");
        if (!(preset.effectiveZoom() > 0)) return leaveOut("has a zoom of 0 or less");
        if (const auto type = document_.find("fractalType"); type != document_.end() && !type->is_null())
            if (!type->is_string() || !fromText<FractalType>(type->get_ref<const std::string&>()))
                return leaveOut("has an unknown fractal type " + Json::write(*type));

        std::optional<std::string> altered;
        if (repaired_ && holdsReplacement(document_)) {
            altered = "has text that is not UTF-8, read with \uFFFD in its place";
        } else {
            Json::Value written;
            to_json(written, preset);
            if (const auto loss = firstLoss(document_, written)) altered = describe(*loss);
        }
        if (altered) {
            if (out_.altered.size() < namedFaults) out_.altered.push_back(named + " " + *altered);
            ++out_.alteredCount;
        }
        out_.presets.push_back(std::move(preset));
    }

    Contents& out_;
    bool repaired_;
    Root root_ = Root::none;
    std::size_t depth_ = 0;             // containers open
    std::size_t listDepth_ = 0;         // the depth of the list's entries; 0 outside the list
    std::optional<std::size_t> skipTo_; // inside a member not read, until the depth falls back to it
    std::string member_;                // the envelope's member whose value comes next
    bool sawVersion_ = false, sawList_ = false, badList_ = false, badExportedAt_ = false;
    std::optional<std::int64_t> version_;

    Entry entry_ = Entry::none;
    Json::Value document_;
    Json::Builder<Json::Value> builder_{document_};
    std::size_t values_ = 0;
    bool deep_ = false, tooMany_ = false, nonFinite_ = false;
};

} // namespace

Contents decodeEach(std::span<const std::uint8_t> bytes)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string repaired;
    const bool illFormed = !Utf8::isWellFormed(text);
    if (illFormed) {
        repaired = Utf8::repaired(text);
        text = repaired;
    }
    Contents out;
    ListReader reader(out, illFormed);
    try {
        Json::parseEvents(text, reader, {.discardDeep = true, .nonFinite = true});
    } catch (const Json::ParseError& error) {
        out.damage = damageAt(text, error);
    }
    return out;
}

} // namespace veltrane::PresetFile
