/*
 * Makes readable generated names and checks and normalizes host names. GenerateName draws from two
 * fixed 32-word lists and a two-digit number. ValidHostName checks each dot-separated label with
 * ValidSubdomain. HostOfURL strips the scheme and anything after the authority, then hands the
 * rest to HostOfHeader, which removes the port, lower-cases the host and validates it.
 */
#include "names.h"

#include <array>

#include "base/strings.h"

namespace zentu::server {

namespace {

constexpr std::array<std::string_view, 32> kAdjectives = {
    "quiet", "brave", "calm",  "eager", "fancy", "gentle", "happy", "jolly", "kind",  "lively", "merry",
    "nimble", "proud", "silly", "swift", "witty", "amber",  "bold",  "crisp", "dusty", "early",  "fresh",
    "golden", "hidden", "icy",  "lucky", "misty", "noble",  "quick", "rapid", "sunny", "tidy"};
constexpr std::array<std::string_view, 32> kNouns = {
    "river", "forest", "meadow", "harbor", "canyon", "island", "valley", "summit", "lake",  "ocean", "prairie",
    "garden", "bridge", "castle", "comet",  "desert", "falcon", "glacier", "hollow", "lagoon", "maple", "orchard",
    "pebble", "quarry", "reef",  "shore",  "thunder", "tundra", "willow", "breeze", "cedar", "dune"};

}  // namespace

std::string GenerateName(std::mt19937_64& rng) {
  // 32 adjectives × 32 nouns × 90 numbers gives 92,160 distinct names.
  std::uniform_int_distribution<size_t> adj(0, kAdjectives.size() - 1), noun(0, kNouns.size() - 1);
  std::uniform_int_distribution<int> num(10, 99);
  return std::string(kAdjectives[adj(rng)]) + "-" + std::string(kNouns[noun(rng)]) + "-" + std::to_string(num(rng));
}

bool ValidSubdomain(std::string_view s) {
  // Only lower-case letters pass, so callers lower-case the text before checking it.
  if (s.empty() || s.size() > 63 || s.front() == '-' || s.back() == '-') return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool ValidHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  // An empty label, as in "a..b" or ".a", fails because ValidSubdomain rejects empty text. A
  // trailing dot leaves nothing after it and ends the loop, so "a." passes.
  while (!s.empty()) {
    size_t dot = s.find('.');
    if (!ValidSubdomain(s.substr(0, dot))) return false;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return true;
}

std::string HostOfHeader(std::string_view host) {
  host = TrimSpace(host);
  if (host.starts_with("[")) {
    // For a bracketed IPv6 host, the text between the brackets is returned lower-cased without the
    // host-name check; anything after ']' must begin with ':'.
    size_t close = host.find(']');
    if (close == std::string_view::npos) return "";
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return "";
    return ToLowerASCII(host.substr(1, close - 1));
  }
  size_t colon = host.find(':');
  if (colon != std::string_view::npos) {
    // The port may only hold digits; "host:" (empty port) is accepted. An unbracketed "::1" splits
    // at its first colon and leaves an empty host, which fails below.
    std::string_view port = host.substr(colon + 1);
    for (char c : port)
      if (c < '0' || c > '9') return "";
    host = host.substr(0, colon);
  }
  // One trailing dot (the fully qualified form) is dropped before validation.
  if (host.ends_with(".")) host.remove_suffix(1);
  std::string out = ToLowerASCII(host);
  return ValidHostName(out) ? out : "";
}

std::string HostOfURL(std::string_view url) {
  std::string lower = ToLowerASCII(url);
  std::string_view rest = lower;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  else if (rest.starts_with("http://")) rest.remove_prefix(7);
  else return "";
  size_t end = rest.find_first_of("/?#");
  return HostOfHeader(rest.substr(0, end));
}

}  // namespace zentu::server
