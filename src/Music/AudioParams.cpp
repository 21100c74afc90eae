/*
 * Converts AudioParams and its enum fields to and from JSON. Both directions walk the same (key,
 * member pointer) list from AudioParams::forEachField. Writing refuses non-finite numbers and
 * builds the object aside. Reading starts from defaults and fills only the keys that are present
 * and non-null, checking each value through a readField overload chosen by the member's type. A
 * failure in either direction throws Json::Error and leaves the target as it was.
 */
#include "Music/AudioParams.h"

#include "Platform/Json/EnumTextJson.h"

#include <cmath>
#include <string>
#include <utility>

namespace veltrane {

namespace {

// Visits the fields of one record: `visit(key, field)`.
template <class Params, class Visit>
void forEachField(Params& p, Visit&& visit)
{
    // `member` is a pointer to member; `p.*member` picks that field out of this object and keeps
    // `p`'s constness.
    AudioParams::forEachField([&](const char* key, auto member) { visit(key, p.*member); });
}

std::string fieldError(const char* key, const char* what)
{
    return std::string("AudioParams \"") + key + "\": " + what;
}

void readField(const Json::Value& json, const char* key, double& field)
{
    if (!json.is_number()) throw Json::Error(fieldError(key, "expected a number"));
    field = json.get<double>();
}

template <TextEnum E>
void readField(const Json::Value& json, const char* key, E& field)
{
    enumFromJson(json, field, std::string("AudioParams \"") + key + "\"");
}

void readField(const Json::Value& json, const char* key, AudioParams::Rolloff& field)
{
    // An integral number only: -12.0 reads as -12, -12.5 and "-12" do not.
    if (!json.is_number()) throw Json::Error(fieldError(key, "expected an integer"));
    const double value = json.get<double>();
    std::optional<AudioParams::Rolloff> rolloff;
    // The 1e9 bound keeps the cast to int in range. For example, -24.0 passes both tests and maps
    // to a rolloff, while 1e12 skips the cast and fails as not a valid value.
    if (value == std::floor(value) && std::abs(value) < 1e9) rolloff = rolloffFromRawValue(static_cast<int>(value));
    if (!rolloff) throw Json::Error(fieldError(key, "not one of -12, -24, -48"));
    field = *rolloff;
}

Json::Value number(const char* key, double value)
{
    // JSON has no NaN or infinity, so such a value is refused rather than written.
    if (!std::isfinite(value)) throw Json::Error(fieldError(key, "cannot write a non-finite number"));
    return value;
}

} // namespace

void to_json(Json::Value& json, AudioParams::FilterType value) { enumToJson(json, value); }
void from_json(const Json::Value& json, AudioParams::FilterType& value) { enumFromJson(json, value, "filterType"); }
void to_json(Json::Value& json, AudioParams::NoiseType value) { enumToJson(json, value); }
void from_json(const Json::Value& json, AudioParams::NoiseType& value) { enumFromJson(json, value, "noiseType"); }
void to_json(Json::Value& json, AudioParams::SynthMode value) { enumToJson(json, value); }
void from_json(const Json::Value& json, AudioParams::SynthMode& value) { enumFromJson(json, value, "synthMode"); }
// Written as its raw integer, such as -24, which the Rolloff readField accepts back.
void to_json(Json::Value& json, AudioParams::Rolloff value) { json = rawValue(value); }
void from_json(const Json::Value& json, AudioParams::Rolloff& value) { readField(json, "filterRolloff", value); }

void to_json(Json::Value& json, const AudioParams& params)
{
    // Built aside and moved in at the end: nlohmann calls this from inside a Json::Value
    // constructor, where a throw after `json` took an object would leak that object.
    Json::Value result = Json::Value::object();
    forEachField(params, [&result](const char* key, const auto& field) {
        // Only doubles pass through the finiteness check; enums and the rolloff use their own
        // to_json.
        if constexpr (std::is_same_v<std::decay_t<decltype(field)>, double>)
            result[key] = number(key, field);
        else
            result[key] = field;
    });
    json = std::move(result);
}

void from_json(const Json::Value& json, AudioParams& params)
{
    if (!json.is_object()) throw Json::Error("AudioParams: expected an object");
    // A missing or null key keeps its default, so an object that lacks a field still reads.
    AudioParams result = AudioParams::defaults();
    forEachField(result, [&json](const char* key, auto& field) {
        const auto it = json.find(key);
        if (it != json.end() && !it->is_null()) readField(*it, key, field);
    });
    params = result; // nothing partial reaches the caller
}

} // namespace veltrane
