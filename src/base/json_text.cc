/*
 * Writes ordered_json as text by hand, not through the library's dump, so strings, floats and
 * layout follow the rules in the header. Write walks the value recursively, sending strings and
 * keys through AppendJSONQuote and floats through AppendFloat. JSONText and JSONIndent differ only
 * in the indent they pass, where 0 means compact. AppendJSONQuote copies runs of plain ASCII in
 * bulk and deals with control characters, HTML-sensitive characters and multi-byte UTF-8 one at a
 * time.
 */
#include "base/json_text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace zentu {
namespace {

// Numbers as Go's encoder writes float64: plain decimal unless the exponent is very small or
// large, shortest round-trip digits.
void AppendFloat(std::string& out, double f) {
  // NaN and the infinities have no JSON form, so they are written as null.
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  double a = std::fabs(f);
  char buf[64];
  std::to_chars_result r;
  // Zero and magnitudes from 1e-6 up to below 1e21 use fixed notation; 1e20 prints as
  // 100000000000000000000, while 1e21 and 1e-7 go scientific.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Go writes e-07, not e-7: keep at least two exponent digits.
    size_t e = s.find('e');
    // Counted from 'e', "e-7" is three characters; a '0' goes in after the sign, giving "e-07".
    if (e != std::string::npos && s.size() - e == 3) s.insert(e + 2, "0");
    out += s;
    return;
  }
  // Without a precision, to_chars gives the shortest digits that read back to the same double, so
  // 0.1 prints as "0.1".
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void Write(std::string& out, const nlohmann::ordered_json& v, int indent, int depth) {
  // Compact output (indent 0 or less) gets no line breaks at all; otherwise each level adds indent
  // spaces, so indent 2 at depth 3 gives 6 spaces.
  auto newline = [&](int d) {
    if (indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(indent * d), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    // Discarded and binary values have no JSON text and are written as null.
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: AppendFloat(out, v.get<double>()); break;
    case nlohmann::json::value_t::string: AppendJSONQuote(out, v.get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::binary: out += "null"; break;
    case nlohmann::json::value_t::array: {
      // Empty containers stay "[]" and "{}" even when indented, rather than opening a line that
      // holds nothing.
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        Write(out, e, indent, depth + 1);
      }
      // The closing bracket goes on its own line at the parent's depth, below the last element.
      newline(depth);
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        AppendJSONQuote(out, it.key());
        // The space after the colon appears only in the indented form.
        out += indent > 0 ? ": " : ":";
        Write(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out += '}';
      break;
    }
  }
}

}  // namespace

// Printable ASCII that a JSON string holds as it is (HTML-sensitive characters are escaped).
static bool isPlainJSONChar(unsigned char c) {
  // Bytes from 0x80 up are excluded, so UTF-8 sequences always go through the decoder below.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendJSONQuote(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Copy a run of characters that need no escape in one go.
    size_t run = i;
    while (run < s.size() && isPlainJSONChar(static_cast<unsigned char>(s[run]))) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      // When the run reaches the end, stopping here keeps s[i] from being read past the string.
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    size_t len;
    char32_t r = DecodeUtf8(s, i, &len);
    if (r == kInvalidRune && len == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

std::string JSONQuote(std::string_view s) {
  std::string out;
  // Room for the text plus its two quotes; any escapes grow the string past this.
  out.reserve(s.size() + 2);
  AppendJSONQuote(out, s);
  return out;
}

std::string JSONText(const nlohmann::ordered_json& v) {
  std::string out;
  Write(out, v, 0, 0);
  return out;
}

std::string JSONIndent(const nlohmann::ordered_json& v, int indent) {
  std::string out;
  Write(out, v, indent, 0);
  return out;
}

}  // namespace zentu
