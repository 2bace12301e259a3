/*
 * Expands printf-style format strings into text for arguments held in FmtArg values. FormatArgs
 * walks the format, reads each directive's flags, width and precision into a Spec, and passes one
 * argument at a time to FormatOne, which picks a renderer by verb and argument kind and sends the
 * result through Pad. Mismatches never stop the output: a wrong verb, or a missing, extra or
 * bad-width argument, leaves a %!... marker and formatting goes on. Widths, string precisions and
 * the PadLeft/PadRight helpers count code points, and Quote does the escaping for %q.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace zentu {
namespace {

// Directive options; -1 in width or prec means none was given, so 0 stays a real precision (%.0f).
struct Spec {
  bool minus = false, plus = false, space = false, zero = false, sharp = false;
  int width = -1;
  int prec = -1;
};

// Type label used inside the %!verb(type=value) and EXTRA markers.
const char* TypeName(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::String: return "string";
    case FmtArg::Kind::Int: return "int";
    case FmtArg::Kind::Uint: return "uint";
    case FmtArg::Kind::Float: return "float64";
    case FmtArg::Kind::Bool: return "bool";
    case FmtArg::Kind::Err: return "*errors.errorString";
  }
  return "?";
}

// Pads `body` to the requested width; zero padding goes after a leading sign.
void Pad(std::string& out, std::string_view body, const Spec& sp, bool numeric) {
  size_t n = CodePoints(body);
  if (sp.width < 0 || n >= static_cast<size_t>(sp.width)) {
    out.append(body);
    return;
  }
  // Example: body "-42" at width 6 gives "-00042" with the 0 flag on a number, "   -42" otherwise,
  // and "-42   " with '-'.
  size_t fill = static_cast<size_t>(sp.width) - n;
  if (sp.minus) {
    out.append(body);
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out.append(body.substr(0, sign));
    out.append(fill, '0');
    out.append(body.substr(sign));
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

std::string IntText(const FmtArg& a, int base, bool upper, const Spec& sp) {
  bool neg = a.kind() == FmtArg::Kind::Int && a.i() < 0;
  // The magnitude is negated through uint64_t, so INT64_MIN gives 9223372036854775808 with no
  // signed overflow; the sign is put back at the end.
  uint64_t mag = a.kind() == FmtArg::Kind::Int ? (neg ? 0 - static_cast<uint64_t>(a.i()) : static_cast<uint64_t>(a.i())) : a.u();
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, mag, base);
  std::string digits(buf, r.ptr);
  if (upper)
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Precision is a minimum digit count: %.3d of 7 gives "007".
  if (sp.prec >= 0 && digits.size() < static_cast<size_t>(sp.prec)) digits.insert(0, sp.prec - digits.size(), '0');
  // With precision 0 a zero value prints no digits, so %.0d of 0 is empty before padding.
  if (sp.prec == 0 && mag == 0) digits.clear();
  // The prefix goes after the precision zeros: %#.4x of 255 gives "0x00ff".
  if (sp.sharp && base == 16) digits.insert(0, upper ? "0X" : "0x");
  if (neg) return "-" + digits;
  if (sp.plus) return "+" + digits;
  if (sp.space) return " " + digits;
  return digits;
}

// Shortest representation in Go's %v / %g style for float64.
std::string ShortestG(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision to_chars gives the shortest round-tripping digits, and the scientific form
  // exposes the decimal exponent.
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, r.ptr);  // d.ddddde±XX
  size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  // Example: 2.5e7 has exponent 7 and gives "2.5e+07"; 0.00001 has exponent -5 and gives "1e-05";
  // 123.5 has exponent 2 and is printed in fixed form.
  if (exp < -4 || exp >= 6) {  // Go: shortest %g switches to an exponent at 1e6
    // Go writes at least two exponent digits.
    std::string mant = sci.substr(0, e);
    char sign = exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    std::string ex = std::to_string(a);
    if (ex.size() < 2) ex.insert(0, "0");
    return mant + "e" + sign + ex;
  }
  r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string FloatText(double f, char verb, const Spec& sp) {
  // The + flag only adds a sign to non-negative values, since negatives already carry '-'.
  if (verb == 'v' || (verb == 'g' && sp.prec < 0)) {
    std::string s = ShortestG(f);
    if (sp.plus && f >= 0) s.insert(0, "+");
    return s;
  }
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // Other cases go through snprintf with a precision defaulting to 6: %.2f of 3.14159 builds
  // "%.2f" and gives "3.14".
  std::string fmt = "%";
  if (sp.plus) fmt += '+';
  if (sp.space) fmt += ' ';
  fmt += '.';
  fmt += std::to_string(sp.prec < 0 ? 6 : sp.prec);
  fmt += verb;
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, fmt.c_str(), f);
  if (n < 0) return "";
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, n);
  // snprintf reported the full length without the terminator; one more byte fits it, and the
  // resize drops it again.
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), fmt.c_str(), f);
  big.resize(n);
  return big;
}

// Two digits per byte, high nibble first: "Hi" gives "4869".
std::string HexOfBytes(std::string_view s, bool upper) {
  static const char* lo = "0123456789abcdef";
  static const char* hi = "0123456789ABCDEF";
  const char* d = upper ? hi : lo;
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string ValueText(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::String:
    case FmtArg::Kind::Err: return std::string(a.str());
    case FmtArg::Kind::Int: return std::to_string(a.i());
    case FmtArg::Kind::Uint: return std::to_string(a.u());
    case FmtArg::Kind::Float: return ShortestG(a.f());
    case FmtArg::Kind::Bool: return a.b() ? "true" : "false";
  }
  return "";
}

// Mismatch marker: %d of "abc" gives %!d(string=abc).
void BadVerb(std::string& out, char verb, const FmtArg& a) {
  out += "%!";
  out += verb;
  out += '(';
  out += TypeName(a);
  out += '=';
  out += ValueText(a);
  out += ')';
}

// Keeps n code points rather than n bytes, so a precision never splits a multi-byte character.
std::string CutCodePoints(std::string_view s, int n) {
  size_t i = 0;
  for (int k = 0; k < n && i < s.size(); ++k) i += Utf8SeqLen(s, i);
  return std::string(s.substr(0, i));
}

void FormatOne(std::string& out, char verb, const Spec& sp, const FmtArg& a) {
  using K = FmtArg::Kind;
  bool isInt = a.kind() == K::Int || a.kind() == K::Uint;
  bool isStr = a.kind() == K::String || a.kind() == K::Err;
  switch (verb) {
    case 'v':
    case 'w':
      if (a.kind() == K::Float) return Pad(out, FloatText(a.f(), 'v', sp), sp, true);
      if (isInt) return Pad(out, IntText(a, 10, false, sp), sp, true);
      // Strings, errors and booleans under %v/%w continue into the text path below.
      [[fallthrough]];
    case 's':
      if (isStr || verb != 's' || a.kind() == K::Bool) {
        // So %s of true gives %!s(bool=true) while %v gives "true".
        if (verb == 's' && a.kind() == K::Bool) return BadVerb(out, verb, a);
        std::string s = ValueText(a);
        // Precision truncates text: %.2s of "héllo" gives "hé".
        if (sp.prec >= 0) s = CutCodePoints(s, sp.prec);
        return Pad(out, s, sp, false);
      }
      return BadVerb(out, verb, a);
    case 'q':
      if (isStr) return Pad(out, Quote(sp.prec >= 0 ? CutCodePoints(a.str(), sp.prec) : std::string(a.str())), sp, false);
      if (isInt) {
        std::string ch;
        AppendUtf8(ch, static_cast<char32_t>(a.kind() == K::Int ? a.i() : static_cast<int64_t>(a.u())));
        std::string q = Quote(ch);
        // Quote gives a double-quoted text; its ends become single quotes, so 65 gives 'A'.
        q.front() = q.back() = '\'';
        return Pad(out, q, sp, false);
      }
      return BadVerb(out, verb, a);
    case 'd':
      if (isInt) return Pad(out, IntText(a, 10, false, sp), sp, true);
      return BadVerb(out, verb, a);
    case 'x':
    case 'X':
      if (isInt) return Pad(out, IntText(a, 16, verb == 'X', sp), sp, true);
      if (isStr) return Pad(out, HexOfBytes(a.str(), verb == 'X'), sp, false);
      return BadVerb(out, verb, a);
    case 'f':
    case 'g':
      if (a.kind() == K::Float) return Pad(out, FloatText(a.f(), verb, sp), sp, true);
      return BadVerb(out, verb, a);
    default:
      return BadVerb(out, verb, a);
  }
}

}  // namespace

std::string FormatArgs(std::string_view format, std::span<const FmtArg> args, const Error** wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t argi = 0;
  size_t i = 0;
  while (i < format.size()) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    // A '%' at the very end of the format has no verb.
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec sp;
    for (; i < format.size(); ++i) {
      char c = format[i];
      // '-' turns zero padding off, and a later '0' is ignored while '-' is set.
      if (c == '-') sp.minus = true, sp.zero = false;
      else if (c == '+') sp.plus = true;
      else if (c == ' ') sp.space = true;
      else if (c == '0') sp.zero = !sp.minus;
      else if (c == '#') sp.sharp = true;
      else break;
    }
    // Reads a width or precision: '*' takes the next argument, digits are read in place, and
    // target stays -1 when neither is there.
    auto number = [&](int& target) {
      if (i < format.size() && format[i] == '*') {
        ++i;
        // Only a signed integer can feed '*'; any other argument is still consumed and a
        // %!(BADWIDTH) marker is written.
        if (argi < args.size() && args[argi].kind() == FmtArg::Kind::Int) {
          int64_t v = args[argi++].i();
          // A negative '*' value means left alignment at its absolute value.
          if (v < 0) {
            sp.minus = true;
            sp.zero = false;
            v = v < -1000000 ? 1000000 : -v;  // never negate INT64_MIN
          }
          target = static_cast<int>(std::min<int64_t>(v, 1000000));
        } else {
          if (argi < args.size()) ++argi;
          out += "%!(BADWIDTH)";
        }
        return;
      }
      int v = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (format[i] - '0');
        if (v > 1000000) v = 1000000;
        ++i;
      }
      target = v;
    };
    number(sp.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      number(sp.prec);
      // A '.' with no number means precision 0, as in %.f.
      if (sp.prec < 0) sp.prec = 0;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    // %% writes a percent sign and uses no argument.
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Running out of arguments writes e.g. %!d(MISSING) and goes on.
    if (argi >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FmtArg& a = args[argi++];
    // Only the first %w argument holding an error is handed back to the caller.
    if (verb == 'w' && wrapped && !*wrapped && a.err()) *wrapped = a.err();
    FormatOne(out, verb, sp, a);
  }
  // Leftover arguments are listed, e.g. %!(EXTRA int=1, string=x).
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += TypeName(args[k]);
      out += '=';
      out += ValueText(args[k]);
    }
    out += ')';
  }
  return out;
}

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    char32_t r = DecodeUtf8(s, i, &len);
    // A failed decode is recognised by kInvalidRune with length 1; that single byte becomes \xHH,
    // e.g. byte 0xff gives \xff.
    if (r == kInvalidRune && len == 1) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
      i += 1;
      continue;
    }
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrintRune(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7f) {
            out += "\\x";
            out += hex[(r >> 4) & 15];
            out += hex[r & 15];
          } else if (r < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out += hex[(r >> sh) & 15];
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out += hex[(r >> sh) & 15];
          }
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

// Counts sequences as Utf8SeqLen measures them, so the two-byte "é" counts as 1.
size_t CodePoints(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += Utf8SeqLen(s, i)) ++n;
  return n;
}

// "é" padded to width 3 gets two spaces, though it is two bytes long.
std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = CodePoints(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string PadLeft(std::string_view s, size_t width) {
  size_t n = CodePoints(s);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out.append(s);
  return out;
}

}  // namespace zentu
