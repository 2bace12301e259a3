/*
 * Splits an admin request target at its first '?', percent-decodes the path, then splits the query
 * on '&' and each pair at its first '=', decoding key and value the same way. The resulting
 * AdminTarget answers key lookups with a default, and Int adds strict whole-number parsing on top.
 */
#include "admin_query.h"

#include <charconv>

namespace zentu::devserver {

namespace {

// '+' becomes a space and '%XX' becomes one byte. A '%' with fewer than two characters after it,
// or with non-hex digits, makes the whole string invalid, for example "a%2" or "a%zz".
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (s.size() - i < 3) return std::nullopt;
      unsigned v = 0;
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      if (ec != std::errc() || p != s.data() + i + 3) return std::nullopt;
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string AdminTarget::Get(const std::string& key, const std::string& def) const {
  auto it = params.find(key);
  return it == params.end() ? def : it->second;
}

// An empty value counts as absent. Overflow, trailing text such as "5x", and negative numbers all
// give nothing.
std::optional<long long> AdminTarget::Int(const std::string& key, long long def) const {
  auto it = params.find(key);
  if (it == params.end() || it->second.empty()) return def;
  long long v = 0;
  auto [p, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), v);
  if (ec != std::errc() || p != it->second.data() + it->second.size() || v < 0) return std::nullopt;
  return v;
}

std::optional<AdminTarget> ParseAdminTarget(std::string_view target) {
  AdminTarget out;
  size_t q = target.find('?');
  auto path = unescape(target.substr(0, q));
  if (!path) return std::nullopt;
  out.path = *path;
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped. A pair without '=' gets
    // an empty value.
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto k = unescape(pair.substr(0, eq));
    auto v = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!k || !v) return std::nullopt;
    out.params[*k] = *v;
  }
  return out;
}

}  // namespace zentu::devserver
