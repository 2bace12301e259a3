/*
 * Splits and joins host:port addresses and turns port text into a number, through digits or a tcp
 * service name. Failures come back as errors naming the address and the reason.
 */
#include "base/host_port.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <array>

namespace zentu {
namespace {

Error addrError(std::string_view address, const char* why) {
  std::string text = "address ";
  text.append(address).append(": ").append(why);
  return Error(std::move(text));
}

}  // namespace

Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  // The last colon splits, so "[::1]:80" gives host "::1" and port "80"; an empty port, as in
  // "host:", is accepted.
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return addrError(address, "missing port in address");
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return addrError(address, "missing ']' in address");
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return addrError(address, "too many colons in address");
  }
  if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos)
    return addrError(address, "unexpected bracket in address");
  return std::pair{std::string(host), std::string(port)};
}

Result<uint16_t> LookupPort(std::string_view port) {
  std::string_view digits = port;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool numeric = !digits.empty();
  for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
  if (numeric) {
    // Leading zeros and a long run of digits must not wrap around.
    long value = 0;
    // Capping at 100000 stops long digit runs from overflowing; leading zeros are fine, so "00080"
    // gives 80.
    for (char c : digits) value = std::min(value * 10 + (c - '0'), 100000L);
    // "-0" is accepted as 0; any other negative value is rejected.
    if (port[0] == '-' && value != 0) value = -1;
    if (value < 0 || value > 65535) return addrError(port, "invalid port");
    return static_cast<uint16_t>(value);
  }
  std::string name(port);
  // A name holding NUL is refused, since c_str would cut it short.
  if (name.empty() || name.find('\0') != std::string::npos) return addrError(port, "invalid port");
  servent entry{};
  servent* found = nullptr;
  std::array<char, 1024> buf{};
  if (getservbyname_r(name.c_str(), "tcp", &entry, buf.data(), buf.size(), &found) != 0 || !found)
    return Error("lookup tcp/" + name + ": unknown port");
  // The service entry stores the port in network byte order.
  return static_cast<uint16_t>(ntohs(static_cast<uint16_t>(found->s_port)));
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  // A host with a colon is bracketed: ("::1", "443") gives "[::1]:443".
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(port);
  return out;
}

}  // namespace zentu
