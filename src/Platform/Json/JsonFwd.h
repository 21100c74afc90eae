#pragma once
// The names of the JSON layer's document types and its error, without the parser and its templates:
// for headers that only declare a type's `to_json`/`from_json`. Code that builds, reads or writes
// documents includes Json.h.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>

namespace veltrane::Json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text found not to be JSON, by either reader in the event reader's words: what() is "JSON parse
// error at byte 12: invalid literal"; `offset` (the byte) and `reason` ("invalid literal") are there
// for a message of the caller's own.
class ParseError : public Error {
public:
    ParseError(std::size_t offset, const std::string& reason)
        : Error("JSON parse error at byte " + std::to_string(offset) + ": " + reason), offset(offset), reason(reason)
    {}
    std::size_t offset;
    std::string reason;
};

} // namespace veltrane::Json
