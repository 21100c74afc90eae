/*
 * Converts the fractal core's value types to and from JSON: Complex as an object with "x" and "y",
 * FractalTarget as an object with its four view fields, and FractalType and Palette through the
 * shared enum text helpers.
 */
#include "FractalCore/CoreJson.h"

#include "Platform/Json/JsonFields.h"
#include "Platform/Json/EnumTextJson.h"

namespace veltrane {

void to_json(Json::Value& json, const Complex& value) { json = Json::Value{{"x", value.x}, {"y", value.y}}; }

void from_json(const Json::Value& json, Complex& value)
{
    // Both fields are read into a local first, so `value` is assigned only after every read has
    // returned; a read that throws leaves it unchanged.
    Complex parsed;
    parsed.x = Json::requiredNumber(json, "x", "Complex");
    parsed.y = Json::requiredNumber(json, "y", "Complex");
    value = parsed;
}

void to_json(Json::Value& json, const FractalTarget& value)
{
    json = Json::Value{
        {"centerX", value.centerX}, {"centerY", value.centerY}, {"zoom", value.zoom}, {"rotation", value.rotation}};
}

void from_json(const Json::Value& json, FractalTarget& value)
{
    // Same pattern as Complex: all four fields must be present before `value` is replaced.
    FractalTarget parsed;
    parsed.centerX = Json::requiredNumber(json, "centerX", "FractalTarget");
    parsed.centerY = Json::requiredNumber(json, "centerY", "FractalTarget");
    parsed.zoom = Json::requiredNumber(json, "zoom", "FractalTarget");
    parsed.rotation = Json::requiredNumber(json, "rotation", "FractalTarget");
    value = parsed;
}

void to_json(Json::Value& json, FractalType value) { enumToJson(json, value); }
// The type name is passed to the helper for its error context.
void from_json(const Json::Value& json, FractalType& value) { enumFromJson(json, value, "FractalType"); }

void to_json(Json::Value& json, Palette value) { enumToJson(json, value); }
void from_json(const Json::Value& json, Palette& value) { enumFromJson(json, value, "Palette"); }

} // namespace veltrane
