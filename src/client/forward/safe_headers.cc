/*
 * Builds the header snapshot kept with a recorded request: names are brought to canonical form,
 * repeats are joined, secret names get a fixed mask, and both the entry count and value lengths
 * are capped. safeHeaders drives the rest: appendValue bounds growth while fields are collected,
 * and CutBytes trims each joined value at a UTF-8 boundary once all fields are seen.
 */
#include "client/forward/safe_headers.h"

#include <array>

namespace zentu::client {
namespace {

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 folds 'A'-'Z' onto 'a'-'z'; any other byte lands outside that range, so only
  // letters pass this test.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isSecret(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kSecret = {"authorization", "proxy-authorization", "cookie",
                                                              "set-cookie", "x-api-key"};
  std::string l = lower(name);
  for (auto s : kSecret)
    if (l == s) return true;
  return false;
}

// Appends without ever holding much more than the cut keeps.
void appendValue(std::string& to, std::string_view v) {
  // Once a value is past 200 bytes, later repeats are dropped. Each piece keeps up to 204 bytes,
  // so the byte at position 200, which CutBytes inspects, is still present.
  if (to.size() > kMaxSafeHeaderValue) return;
  if (!to.empty()) to += ", ";
  to.append(v.substr(0, kMaxSafeHeaderValue + 4));
}

}  // namespace

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name)
    if (!isTokenChar(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    // Example: "x-API-key" becomes "X-Api-Key", while a name containing a space is returned as
    // given.
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string_view CutBytes(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // Example: "aé" with max 2: s[2] is the continuation byte of é, so n steps back to 1 and "a" is
  // returned.
  size_t n = max;
  // Step back over continuation bytes so a multi-byte character is not split.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

HeaderMap safeHeaders(const boost::beast::http::fields& fields, std::string_view host) {
  HeaderMap out;
  out.emplace("Host", std::string(host));
  for (const auto& f : fields) {
    std::string key = CanonicalHeaderKey(f.name_string());
    // A Host header from the request, in any letter case, is dropped, so the entry taken from the
    // host argument wins.
    if (key == "Host") continue;
    auto it = out.find(key);
    if (it == out.end()) {
      if (out.size() >= kMaxSafeHeaders) continue;  // later values of names already kept still count
      it = out.emplace(std::move(key), std::string()).first;
    }
    // A secret name gets the mask in place of all its values, repeats included.
    if (isSecret(it->first)) {
      it->second = kMasked;
      continue;
    }
    appendValue(it->second, f.value());
  }
  // The cut comes after joining, so the 200-byte limit applies to the joined value; Host is never
  // cut.
  for (auto& [key, value] : out)
    if (key != "Host") value = std::string(CutBytes(value, kMaxSafeHeaderValue));
  return out;
}

}  // namespace zentu::client
