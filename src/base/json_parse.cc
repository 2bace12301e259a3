/*
 * Turns JSON text into nlohmann values without letting exceptions escape. Both public parsers
 * share one template that catches the library's parse error and rewrites it as a short text naming
 * the offending byte and its zero-based offset. DecodeStringMap builds on ParseJSON and uses
 * JSONKind to name the kind it did not expect.
 */
#include "base/json_parse.h"

#include "base/format.h"

namespace zentu {
namespace {

template <class J>
Result<J> Parse(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // The reported byte is treated as one past the offending character, so one is subtracted and a
    // zero stays zero; for "{x" a report of 2 gives offset 1, shown as "invalid character 'x' at
    // offset 1".
    size_t pos = e.byte > 0 ? e.byte - 1 : 0;
    // An offset at or past the end means the text ran out before the document was complete.
    if (pos >= text.size()) return Error("unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(text[pos]);
    // Printable ASCII is shown as itself and any other byte as \xNN, so the message stays on one
    // readable line.
    std::string shown = c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c)) : Sprintf("\\x%02x", c);
    return Error("invalid character '" + shown + "' at offset " + std::to_string(pos));
  } catch (const std::exception& e) {
    // Any other exception raised while parsing gets one generic text with no position.
    return Error("invalid JSON");
  }
}

}  // namespace

Result<nlohmann::json> ParseJSON(std::string_view text) { return Parse<nlohmann::json>(text); }
Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text) { return Parse<nlohmann::ordered_json>(text); }

std::string JSONKind(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::null: return "null";
    // Integer, unsigned and floating numbers all land here, and so do the binary and discarded
    // kinds.
    default: return "number";
  }
}

Result<std::map<std::string, std::string>> DecodeStringMap(std::string_view text) {
  auto parsed = ParseJSON(text);
  if (!parsed) return parsed.error();
  const nlohmann::json& j = *parsed;
  // Only an object is accepted; the first value that is not a string stops decoding, and its key
  // is named in the error.
  if (!j.is_object()) return Error("json: cannot unmarshal " + JSONKind(j) + " into a map of strings");
  std::map<std::string, std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it.value().is_string())
      return Error("json: cannot unmarshal " + JSONKind(it.value()) + " into a string (key " + Quote(it.key()) + ")");
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

}  // namespace zentu
