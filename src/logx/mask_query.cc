/*
 * Rewrites the query of a request target so that the values of listed parameters become "***". The
 * query is parsed into a name-sorted map, masked names are matched case-insensitively, and the
 * parameters are re-escaped in map order. A query that fails to parse is dropped whole.
 */
#include "logx/mask_query.h"

#include <utf8proc.h>

#include <map>
#include <optional>
#include <set>

#include "base/utf8.h"

namespace zentu::logx {

// Compared after lowercasing, so "Token" and "API_KEY" match too.
const std::vector<std::string> kDefaultMaskQueryKeys = {
    "token", "key", "password", "secret", "access_token", "code", "api_key", "apikey"};
namespace {

constexpr std::string_view kMasked = "***";

std::string LowerCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeUtf8(s, i, &len);
    // Lowercases per code point with utf8proc, so non-ASCII names are folded as well.
    AppendUtf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r))));
    i += len;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-component decoding: %XX escapes, '+' as space; nullopt on a broken escape.
std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both hex digits must exist: "%4" at the end, or a lone "%", fails.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi << 4 | lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

void AppendQueryEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += c;
    } else if (c == ' ') {
      // Spaces become '+', the reverse of QueryUnescape; '*' is not unreserved, so the mask itself
      // is written as "%2A%2A%2A".
      out += '+';
    } else {
      unsigned char b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
}

// Parameters by name (byte order), values in their order of appearance.
using Params = std::map<std::string, std::vector<std::string>>;

std::optional<Params> ParseQuery(std::string_view query) {
  Params params;
  bool failed = false;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A ';' anywhere fails the whole query, though the loop keeps going; empty pairs, as in
    // "a=1&&b=2", are skipped, and a pair without '=' gets an empty value.
    if (pair.find(';') != std::string_view::npos) {
      failed = true;
      continue;
    }
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) {
      failed = true;
      continue;
    }
    params[std::move(*key)].push_back(std::move(*value));
  }
  if (failed) return std::nullopt;
  return params;
}

}  // namespace

std::string MaskQuery(std::string_view pathAndQuery, const std::vector<std::string>& keys) {
  size_t q = pathAndQuery.find('?');
  if (q == std::string_view::npos) return std::string(pathAndQuery);
  std::string_view path = pathAndQuery.substr(0, q);
  std::optional<Params> params = ParseQuery(pathAndQuery.substr(q + 1));
  // None of the original query is kept for an unparsable input.
  if (!params) return std::string(path) + "?[unparsable]";

  std::set<std::string> masked;
  for (const std::string& k : keys) masked.insert(LowerCase(k));
  std::string out(path);
  out += '?';
  bool first = true;
  for (auto& [name, values] : *params) {
    // All values of a masked name collapse into one: "/cb?b=2&Token=x&token=y" becomes
    // "/cb?Token=%2A%2A%2A&b=2&token=%2A%2A%2A", ordered by name bytes with uppercase first.
    if (masked.count(LowerCase(name))) values.assign(1, std::string(kMasked));
    for (const std::string& v : values) {
      if (!first) out += '&';
      first = false;
      AppendQueryEscaped(out, name);
      out += '=';
      AppendQueryEscaped(out, v);
    }
  }
  return out;
}

}  // namespace zentu::logx
