/*
 * Parses allow-list entries and visitor addresses into one 16-byte form, with IPv4 stored as
 * IPv4-mapped IPv6, so a single byte-prefix comparison serves both families. ParseIPNet runs once
 * per entry at registration, and IPAllowed runs once per visitor; both go through parseAddr, so an
 * entry and an address always compare in the same layout.
 */
#include "ip_match.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace zentu::server {

namespace {

// IPv4 is tried first and becomes ::ffff:a.b.c.d (bytes 10 and 11 set to 0xff, the address in
// bytes 12 to 15); *v4 is only written when one of the two parses succeeds.
std::optional<std::array<uint8_t, 16>> parseAddr(std::string_view text, bool* v4) {
  std::string s(text);
  std::array<uint8_t, 16> out{};
  in_addr a4;
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, &a4, 4);
    *v4 = true;
    return out;
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    std::memcpy(out.data(), &a6, 16);
    *v4 = false;
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<IPNet> ParseIPNet(std::string_view text) {
  size_t slash = text.find('/');
  bool v4 = false;
  auto addr = parseAddr(text.substr(0, slash), &v4);
  if (!addr) return std::nullopt;
  IPNet net;
  net.addr = *addr;
  if (slash != std::string_view::npos) {
    std::string_view b = text.substr(slash + 1);
    int bits = -1;
    auto [p, ec] = std::from_chars(b.data(), b.data() + b.size(), bits);
    if (ec != std::errc() || p != b.data() + b.size() || bits < 0 || bits > (v4 ? 32 : 128)) return std::nullopt;
    net.bits = v4 ? 96 + bits : bits;
  }
  return net;
}

bool IPAllowed(const std::vector<IPNet>& allow, std::string_view ip) {
  if (allow.empty()) return true;
  bool v4 = false;
  auto addr = parseAddr(ip, &v4);
  if (!addr) return false;
  for (const IPNet& n : allow) {
    // The prefix is compared as whole bytes, then one masked partial byte: bits 100 gives full 12
    // and rest 4, so the mask is 0xf0; bits 128 gives full 16 and rest 0, so no byte past the
    // array is read.
    int full = n.bits / 8, rest = n.bits % 8;
    if (std::memcmp(addr->data(), n.addr.data(), static_cast<size_t>(full)) != 0) continue;
    if (rest) {
      uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
      if ((addr->at(full) & mask) != (n.addr[full] & mask)) continue;
    }
    return true;
  }
  return false;
}

}  // namespace zentu::server
