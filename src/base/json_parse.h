// JSON decoding for files and answers from outside: parse errors come back as short texts
// ("unexpected end of JSON input", "invalid character 'x' at offset 3") rather than exceptions.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zentu {

// Parses one JSON document (trailing white space allowed, nothing else after it).
Result<nlohmann::json> ParseJSON(std::string_view text);
Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text);

// A JSON object whose values are all strings.
Result<std::map<std::string, std::string>> DecodeStringMap(std::string_view text);

// The JSON kind as a word for error texts: "object", "array", "string", "number", "bool", "null".
std::string JSONKind(const nlohmann::json& v);

}  // namespace zentu
