// Address lists of tunnels (allow_ips): single addresses and CIDR ranges, IPv4 and IPv6.
// Registration parses them once; the public fronts check each visitor against them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentu::server {

struct IPNet {
  std::array<uint8_t, 16> addr{};  // IPv4 as IPv4-mapped IPv6
  int bits = 128;                  // prefix length over the 16 bytes
};

// "10.0.0.0/8", "192.168.1.7", "::1", "fd00::/8"; nothing when malformed.
std::optional<IPNet> ParseIPNet(std::string_view text);

// True when `ip` (a plain address text) lies in one of the ranges. An empty list allows all.
bool IPAllowed(const std::vector<IPNet>& allow, std::string_view ip);

}  // namespace zentu::server
