/*
 * Renders log records and attributes as single text or JSON lines appended to a caller's string.
 * AppendRecord writes the time, level and message, then the pre-encoded fixed part, then each
 * attribute through AppendAttr. Text values are quoted only when NeedsQuoting asks; JSON strings
 * are always quoted.
 */
#include "logx/encoder.h"

#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/json_text.h"
#include "base/utf8.h"

namespace zentu::logx {
namespace {

// Text values are bare unless they could be misread: empty, or holding a space, '=', a
// quote, a control character, or a non-printable or invalid code point.
bool NeedsQuoting(std::string_view s) {
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      // Bytes up to ' ' cover the space and every C0 control character; 0x7f is DEL.
      if (b <= ' ' || b == '=' || b == '"' || b == 0x7f) return true;
      ++i;
      continue;
    }
    size_t len;
    char32_t r = DecodeUtf8(s, i, &len);
    // Bytes that do not decode as UTF-8 also force quoting.
    if (r == kInvalidRune || !IsPrintRune(r)) return true;
    i += len;
  }
  return false;
}

void AppendTextString(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) out += Quote(s);
  else out += s;
}

// Numbers as JSON encoders commonly write them: plain decimals between 1e-6 and 1e21,
// shortest exponent form ("1e-7", "1e+21") outside. NaN and infinities become strings.
void AppendJSONFloat(std::string& out, double f) {
  if (!std::isfinite(f)) {
    AppendJSONQuote(out, Sprintf("%v", f));
    return;
  }
  double a = std::fabs(f);
  // Zero stays in fixed form ("0"), as do values like 1.5 or 123456.
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, r.ptr);
  if (exp) {
    // Exponents here are at least 21 or at most -7, so only a one-digit negative exponent carries
    // the leading zero that to_chars writes; "1e-10" and "1e+21" pass unchanged.
    size_t n = s.size();
    // "1e-07" -> "1e-7"
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
}

std::string ScalarText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return std::to_string(v.i());
    case Value::Kind::Uint: return std::to_string(v.u());
    case Value::Kind::Float: return Sprintf("%v", v.f());
    case Value::Kind::Bool: return v.b() ? "true" : "false";
    case Value::Kind::Duration: return FormatDuration(Nanos(v.i()));
    case Value::Kind::String: break;
  }
  return std::string(v.str());
}

}  // namespace

void AppendAttr(std::string& out, Format format, const Attr& attr) {
  const Value& v = attr.Val;
  if (format == Format::Text) {
    out += ' ';
    AppendTextString(out, attr.Key);
    out += '=';
    if (v.kind() == Value::Kind::String) AppendTextString(out, v.str());
    else AppendTextString(out, ScalarText(v));
    return;
  }
  out += ',';
  AppendJSONQuote(out, attr.Key);
  out += ':';
  switch (v.kind()) {
    case Value::Kind::String: AppendJSONQuote(out, v.str()); break;
    // Durations are strings in JSON; Int, Uint and Bool are written bare by the default branch.
    case Value::Kind::Duration: AppendJSONQuote(out, ScalarText(v)); break;
    case Value::Kind::Float: AppendJSONFloat(out, v.f()); break;
    default: out += ScalarText(v); break;
  }
}

void AppendRecord(std::string& out, Format format, SysTime t, Level level, std::string_view msg,
                  std::string_view fixed, std::span<const Attr> attrs) {
  if (format == Format::Text) {
    out += "time=";
    // Text lines carry milliseconds; the JSON line passes -1 instead of 3 to AppendRFC3339.
    AppendRFC3339(out, t, Zone::Local, 3);
    out += " level=";
    out += LevelString(level);
    out += " msg=";
    AppendTextString(out, msg);
  } else {
    out += "{\"time\":\"";
    AppendRFC3339(out, t, Zone::Local, -1);
    out += "\",\"level\":\"";
    out += LevelString(level);
    out += "\",\"msg\":";
    AppendJSONQuote(out, msg);
  }
  out += fixed;
  for (const Attr& a : attrs) AppendAttr(out, format, a);
  // JSON closes its object before the newline, so every record in either format ends with exactly
  // one '\n'.
  out += format == Format::Text ? "\n" : "}\n";
}

}  // namespace zentu::logx
