// JSON text with the program's escaping rules, used for every JSON the client writes (wire
// records, JSON-lines output, log records, state files): '<' '>' '&' become \u003c \u003e
// \u0026, U+2028 and U+2029 are escaped, and invalid UTF-8 becomes U+FFFD.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace zentu {

// The quoted JSON string for `s`.
std::string JSONQuote(std::string_view s);
void AppendJSONQuote(std::string& out, std::string_view s);

// Compact JSON text of a value; object members keep their order (ordered_json).
std::string JSONText(const nlohmann::ordered_json& v);
// Indented form (two spaces, "key": value), as used by the state files.
std::string JSONIndent(const nlohmann::ordered_json& v, int indent = 2);

}  // namespace zentu
